#pragma once
// The spring network: three delay loops of slightly different lengths, each with a chain
// of dispersive all-passes (the chirp of a spring), a damping low-pass and a slowly
// modulated length. Mono in, stereo out.

#include <cstdint>

#include "engine/dsp/delay_line.h"

namespace velquorin {

class SpringReverb {
public:
    static constexpr int32_t kLoops = 3;
    static constexpr int32_t kAllpasses = 60;  // per loop

    SpringReverb();

    // Sizes and clears the loops for a sample rate, then resets.
    void prepare(float sampleRate);
    // Control-rate set-up: loop lengths, gains for the decay time (s), damping, modulation
    // depth; advances the modulation by interval samples.
    void setParams(float size, float decay, float damp, float mod, int32_t interval);
    // One sample: input x, freeze amount f (0..1).
    void process(float x, float f, float& outLeft, float& outRight);
    // Clears the all-pass and damping states; the lengths take their targets again.
    void reset();
    // Moves the length glides one sample on without running the loops.
    void glide() {
        for (int32_t j = 0; j < kLoops; ++j) length[j] += (lengthTarget[j] - length[j]) * smoothing;
    }

    float sampleRate = 48000.0f;
    float smoothing = 0.0f;  // 1 - exp(-1 / (0.15 rate)): length glide
    float modDepth = 0.0f;   // samples
    float dampPole = 0.0f;
    DelayLine lines[kLoops];               // the smallest power of two >= 0.08 x rate + 68
    float apIn[kAllpasses][kLoops] = {};   // previous input of each all-pass
    float apOut[kAllpasses][kLoops] = {};  // previous output of each all-pass
    float damp[kLoops] = {};
    float length[kLoops] = {-1.0f, -1.0f, -1.0f};  // current, samples; -1 after a reset
    float lengthTarget[kLoops] = {};
    float gain[kLoops] = {};
    float lfoPhase[kLoops] = {0.0f, 0.33f, 0.67f};
    float lfoOffset[kLoops] = {};  // sin(2 pi phase) x modDepth, fixed between ticks
    float dispersion = 0.0f;       // samples added to each loop in its gain, set by prepare
    // Knob values of the last set-up (NaN after prepare): gains and poles are recomputed
    // only when they move.
    float lastSize = 0.0f;
    float lastDecay = 0.0f;
    float lastDamp = 0.0f;
};

}  // namespace velquorin
