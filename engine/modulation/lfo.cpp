/*
 * Turns a moving phase into one control value per tick. Each tick steps the phase and the random
 * pair, reads the shape at the new phase, smooths the stepped shapes and applies polarity last.
 * The smoother starts from the stored output, so a tick depends on the one before it.
 */
#include "engine/modulation/lfo.h"

#include <cmath>

#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

// Time constant that takes the edges off the Square and Random steps.
constexpr double kStepSmoothingSeconds = 0.003;

}  // namespace

float Lfo::shapeAt(int32_t shape, float p, float previousRandom, float currentRandom) {
    switch (shape) {
        case kLfoTriangle:
            return 1.0f - 4.0f * std::fabs(p - 0.5f);
        case kLfoSawUp:
            return 2.0f * p - 1.0f;
        case kLfoSawDown:
            return 1.0f - 2.0f * p;
        case kLfoSquare:
            return p < 0.5f ? 1.0f : -1.0f;
        case kLfoRandom:
            return currentRandom;
        case kLfoSmoothRandom:
            // Half a cosine eases from the previous value at p = 0 to the current one at p = 1,
            // where a wrap makes current the new previous and the curve joins up.
            return previousRandom + (currentRandom - previousRandom) * (0.5f - 0.5f * std::cos(kPi * p));
        default:
            return std::sin(kTwoPi * p);
    }
}

float Lfo::tick(float rate, int32_t shape, bool singleShot, bool unipolar, int32_t interval, float sampleRate) {
    const float p = advance(rate, singleShot, interval, sampleRate);
    float g = shapeAt(shape, p, previousRandom, currentRandom);
    if (smoothed(shape)) {
        if (!smoothingInputs.same(sampleRate, interval))
            smoothingCoefficient = onePoleCoefficient(kStepSmoothingSeconds, sampleRate, interval);
        g = output + (g - output) * smoothingCoefficient;
    }
    // Stored before the polarity mapping, because the next smoothing step works on bipolar values.
    output = g;
    return unipolar ? (g + 1.0f) * 0.5f : g;
}

// Leaves output alone, so a smoothed shape glides on from its last level.
void Lfo::restart() {
    phase = 0.0f;
    finished = false;
    previousRandom = currentRandom;
    random = lcgNext(random);
    currentRandom = lcgBipolar(random);
}

void Lfo::clear() {
    phase = 0.0f;
    output = 0.0f;
    previousRandom = 0.0f;
    currentRandom = 0.0f;
    finished = false;
}

}  // namespace velquorin
