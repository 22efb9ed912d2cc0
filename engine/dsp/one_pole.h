#pragma once
// Coefficients of the one-pole smoothers and filters used throughout the engine.

#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {

// k of the smoother y += (x - y) k, stepped every `interval` samples, that covers
// 1 - 1/e (63 %) of a jump in `seconds`. Computed in double: for long times
// 1 - exp(-x) in float loses most of its digits.
inline float onePoleCoefficient(double seconds, double sampleRate, double interval = 1.0) {
    return static_cast<float>(1.0 - std::exp(-interval / (seconds * sampleRate)));
}

// The pole p of the low-pass y = (1 - p) x + p y with its -3 dB corner near hz.
inline float poleFromFrequency(float hz, float sampleRate) { return std::exp(-kTwoPi * hz / sampleRate); }

}  // namespace velquorin
