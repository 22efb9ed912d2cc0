#pragma once
// Low-frequency oscillator with seven shapes, single-shot mode and polarity. Used for the
// four engine-wide LFOs and the two LFOs of every filter block; ticked at control rate.

#include <cmath>
#include <cstdint>

#include "engine/dsp/last_inputs.h"
#include "engine/dsp/lcg.h"

namespace velquorin {

// Shape choices ("Sine|Triangle|Saw up|Saw down|Square|Random|Smooth random").
inline constexpr int32_t kLfoSine = 0;
inline constexpr int32_t kLfoTriangle = 1;
inline constexpr int32_t kLfoSawUp = 2;
inline constexpr int32_t kLfoSawDown = 3;
inline constexpr int32_t kLfoSquare = 4;
inline constexpr int32_t kLfoRandom = 5;
inline constexpr int32_t kLfoSmoothRandom = 6;

// Random generator seeds of LFO 1 to 4.
inline constexpr uint32_t kGlobalLfoSeeds[4] = {0x1D872B41u, 0x5BD1E995u, 0x27D4EB2Fu, 0x165667B1u};

struct Lfo {
    float phase = 0.0f;             // 0..1
    float output = 0.0f;            // last shape value, bipolar, before polarity
    float previousRandom = 0.0f;    // the random value before the current one
    float currentRandom = 0.0f;     // -1..1
    uint32_t random = 0;            // Lcg state
    bool finished = false;          // a single-shot LFO has reached the end of its cycle
    LastInputs<2> smoothingInputs;  // sample rate and interval of smoothingCoefficient
    float smoothingCoefficient = 0.0f;

    Lfo() = default;
    explicit Lfo(uint32_t seed) : random(seed) {}

    // Advances by interval samples and returns the shape value, mapped to 0..1 when
    // unipolar. Shapes outside 0..6 act as Sine.
    float tick(float rate, int32_t shape, bool singleShot, bool unipolar, int32_t interval, float sampleRate);

    // The first half of tick: moves the phase (and the random values at a wrap) on and
    // returns the phase the shape is read at. For a shape that is not smoothed, tick's
    // value is then shapeAt(shape, p, previousRandom, currentRandom), mapped when unipolar;
    // output is not updated.
    float advance(float rate, bool singleShot, int32_t interval, float sampleRate);
    // Bipolar value of a shape at phase p; Square and Random are given before smoothing.
    static float shapeAt(int32_t shape, float p, float previousRandom, float currentRandom);
    // Whether the shape's steps are smoothed, so that its value depends on the last output.
    static bool smoothed(int32_t shape) { return shape == kLfoSquare || shape == kLfoRandom; }

    // Restart at a voice start: phase 0, running again, and a fresh random value.
    void restart();

    // Clears phase, output and random values; the generator state is kept, so the
    // random sequence carries on.
    void clear();
};

// Inline: the control tick advances every LFO at every tick, read or not.
inline float Lfo::advance(float rate, bool singleShot, int32_t interval, float sampleRate) {
    float p;
    if (singleShot && finished) {
        p = phase;
    } else {
        p = phase + static_cast<float>(interval) * rate / sampleRate;
        phase = p;
    }
    bool wrapped = p >= 1.0f;
    if (singleShot && wrapped) {
        // Stop at the end of the cycle; keep the random value of the last restart.
        phase = 1.0f;
        finished = true;
        p = 1.0f;
        wrapped = false;
    }
    if (!singleShot && p >= 1.0f) {
        p -= std::floor(p);  // exact for p >= 1, so the fraction stays below 1
        phase = p;
    }
    if (wrapped) {
        previousRandom = currentRandom;
        random = lcgNext(random);
        currentRandom = lcgBipolar(random);
    }
    return p;
}

// What one tick leaves of an LFO whose value nothing read at that tick: enough to work the
// value out later, exactly as the tick would have given it.
struct LfoReading {
    bool pending = false;
    int32_t shape = kLfoSine;
    bool unipolar = false;
    float p = 0.0f;
    float previousRandom = 0.0f;
    float currentRandom = 0.0f;
};

}  // namespace velquorin
