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

float Lfo::tick(float rate, int32_t shape, bool singleShot, bool unipolar, int32_t interval, float sampleRate) {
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

    float g;
    bool smoothed = false;
    switch (shape) {
        case kLfoTriangle:
            g = 1.0f - 4.0f * std::fabs(p - 0.5f);
            break;
        case kLfoSawUp:
            g = 2.0f * p - 1.0f;
            break;
        case kLfoSawDown:
            g = 1.0f - 2.0f * p;
            break;
        case kLfoSquare:
            g = p < 0.5f ? 1.0f : -1.0f;
            smoothed = true;
            break;
        case kLfoRandom:
            g = currentRandom;
            smoothed = true;
            break;
        case kLfoSmoothRandom:
            g = previousRandom + (currentRandom - previousRandom) * (0.5f - 0.5f * std::cos(kPi * p));
            break;
        default:
            g = std::sin(kTwoPi * p);
            break;
    }
    if (smoothed) {
        const float coef = onePoleCoefficient(kStepSmoothingSeconds, sampleRate, interval);
        g = output + (g - output) * coef;
    }
    output = g;
    return unipolar ? (g + 1.0f) * 0.5f : g;
}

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
