/*
 * Turns one mono sample into a stereo pair by recirculating it through parallel delay loops. Each
 * loop reads its line, passes the result through its all-pass chain and a one-pole low-pass, then
 * writes it back with gain and fresh input. Call prepare first, then setParams once per control
 * tick, before the first process call and after any reset, because process relies on the lengths,
 * gains and pole that setParams leaves behind.
 */
#include "engine/effects/spring_reverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {
constexpr float kLoopSeconds[SpringReverb::kLoops] = {0.031f, 0.037f, 0.043f};
constexpr float kLfoHz[SpringReverb::kLoops] = {0.53f, 0.67f, 0.81f};
constexpr float kAllpassCoef = 0.7f;
constexpr float kFrozenGain = 0.9999f;
constexpr float kOutputGain = 0.42f;
}  // namespace

SpringReverb::SpringReverb() = default;

void SpringReverb::prepare(float rate) {
    sampleRate = rate;
    smoothing = onePoleCoefficient(0.15, sampleRate);
    // The dispersion term of the loop gains, in samples.
    dispersion = 61.2f / (1.49f - 1.4f * std::cos(kTwoPi * 2000.0f / sampleRate));
    // NaN compares unequal to everything, so the next setParams recomputes all rate-dependent
    // values.
    lastSize = lastDecay = lastDamp = std::numeric_limits<float>::quiet_NaN();
    // At size 1 and mod 1 the longest loop needs 1.4 * 0.043 + 0.0008 = 0.061 s, within the 0.08 s
    // reserved.
    for (DelayLine& line : lines) line.prepare(static_cast<int32_t>(std::ceil(0.08f * sampleRate)) + 68);
    reset();
}

void SpringReverb::reset() {
    for (int32_t s = 0; s < kAllpasses; ++s)
        for (int32_t j = 0; j < kLoops; ++j) apIn[s][j] = apOut[s][j] = 0.0f;
    for (int32_t j = 0; j < kLoops; ++j) {
        damp[j] = 0.0f;
        length[j] = -1.0f;
    }
}

void SpringReverb::setParams(float size, float decay, float dampAmount, float mod, int32_t interval) {
    const float s = 0.8f * size + 0.6f;
    modDepth = 0.0008f * mod * sampleRate;
    const bool lengthsMoved = size != lastSize || decay != lastDecay;
    lastSize = size;
    lastDecay = decay;
    for (int32_t j = 0; j < kLoops; ++j) {
        if (lengthsMoved) {
            lengthTarget[j] = s * kLoopSeconds[j] * sampleRate;
            gain[j] = std::pow(10.0f, -3.0f * (lengthTarget[j] + dispersion) / sampleRate / decay);
        }
        // A negative length marks a reset: jump to the target instead of gliding up from -1.
        if (length[j] < 0.0f) length[j] = lengthTarget[j];
        lfoPhase[j] += static_cast<float>(interval) * kLfoHz[j] / sampleRate;
        // Wrapping to [0, 1) stops the phase losing float precision as it grows.
        lfoPhase[j] -= std::floor(lfoPhase[j]);
        lfoOffset[j] = std::sin(kTwoPi * lfoPhase[j]) * modDepth;
    }
    if (dampAmount != lastDamp) {
        lastDamp = dampAmount;
        // 7000 Hz down to 2000 Hz.
        dampPole = std::exp(-kTwoPi * 7000.0f * std::pow(2.0f / 7.0f, dampAmount) / sampleRate);
    }
}

void SpringReverb::process(float x, float f, float& outLeft, float& outRight) {
    float y[kLoops];
    glide();
    for (int32_t j = 0; j < kLoops; ++j) {
        const float delay = std::max(2.0f, length[j] + lfoOffset[j]);
        // The tiny offset keeps the loops out of denormal numbers.
        y[j] = lines[j].read(delay) + 1e-18f;
    }
    // The three loops run side by side through their all-pass chains, which gives the
    // processor three independent dependency chains to overlap.
    for (int32_t s = 0; s < kAllpasses; ++s) {
        for (int32_t j = 0; j < kLoops; ++j) {
            // Needs the previous input and output, so both are overwritten only afterwards.
            const float out = -kAllpassCoef * y[j] + apIn[s][j] + kAllpassCoef * apOut[s][j];
            apIn[s][j] = y[j];
            apOut[s][j] = out;
            y[j] = out;
        }
    }
    // Full freeze (f = 1) zeroes the pole, bypassing damping, while the loop gain below becomes
    // 0.9999.
    const float pole = dampPole * (1.0f - f);
    for (int32_t j = 0; j < kLoops; ++j) {
        damp[j] = y[j] + (damp[j] - y[j]) * pole;
        lines[j].write(damp[j] * (gain[j] + (kFrozenGain - gain[j]) * f) + x);
    }
    // The third loop enters the sides with opposite signs, so it cancels in a mono sum.
    outLeft = kOutputGain * (damp[0] + 0.5f * damp[2]);
    outRight = kOutputGain * (damp[1] - 0.5f * damp[2]);
}

}  // namespace velquorin
