#include "engine/effects/phaser.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp/pi.h"

namespace velquorin {

void Phaser::prepare(float rate) {
    sampleRate = rate;
    phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        std::fill(std::begin(state[c]), std::end(state[c]), 0.0f);
        feedbackState[c] = 0.0f;
        idle[c] = false;
        quietRun[c] = 0;
    }
}

void Phaser::settle(int32_t channel) {
    quietRun[channel] = 0;
    idle[channel] = true;
    for (float s : state[channel])
        if (!(std::fabs(s) < kInaudible)) idle[channel] = false;
}

void Phaser::setParams(bool eightStages, float rate, float depth, float widthDegrees, int32_t interval) {
    const int32_t count = eightStages ? 8 : 4;
    if (count != stageCount) {
        // Stages that join the chain start from rest.
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = count; i < kMaxStages; ++i) state[c][i] = 0.0f;
        stageCount = count;
    }
    sweepDepth = depth;
    sweepWidth = widthDegrees;
    advanceSweep(rate, interval);
}

void Phaser::advanceSweep(float rate, int32_t interval) {
    phase += rate * static_cast<float>(interval) / sampleRate;
    phase -= std::floor(phase);
    coefficientsDue = true;
}

void Phaser::updateCoefficients() {
    coefficientsDue = false;
    const float angle[2] = {2.0f * kPi * phase, 2.0f * kPi * phase + sweepWidth * kPi / 180.0f};
    for (int32_t c = 0; c < 2; ++c) {
        const float f = std::min(800.0f * std::exp2(2.0f * sweepDepth * std::sin(angle[c])), 0.45f * sampleRate);
        const float t = std::tan(kPi * f / sampleRate);
        coefficient[c] = (t - 1.0f) / (t + 1.0f);
    }
}

template <int32_t stages>
void Phaser::processChannel(int32_t channel, float* io, const float* mix, const float* feedback, int32_t n) {
    float s[stages];
    for (int32_t i = 0; i < stages; ++i) s[i] = state[channel][i];
    const float a = coefficient[channel];
    float fed = feedbackState[channel];
    for (int32_t j = 0; j < n; ++j) {
        const float input = io[j];
        const float m = mix[j];
        if (idle[channel] && faint(input, m)) continue;
        float d = feedback[j] * fed + input + 1e-20f;
        d = allPasses(d, a, s, stages);
        fed = d;
        if (faint(input, m) && std::fabs(d) < kInaudible) {
            if (++quietRun[channel] >= kIdleAfter) {
                for (int32_t i = 0; i < stages; ++i) state[channel][i] = s[i];
                settle(channel);
            }
        } else {
            quietRun[channel] = 0;
            idle[channel] = false;
        }
        io[j] = (1.0f - m * 0.5f) * input + m * 0.5f * d;
    }
    for (int32_t i = 0; i < stages; ++i) state[channel][i] = s[i];
    feedbackState[channel] = fed;
}

void Phaser::processBlock(float* left, float* right, const float* mix, const float* feedback, int32_t n) {
    float* io[2] = {left, right};
    for (int32_t c = 0; c < 2; ++c) {
        bool passes = idle[c];
        for (int32_t j = 0; j < n && passes; ++j) passes = faint(io[c][j], mix[j]);
        if (passes) continue;  // the channel gives its input unchanged
        if (coefficientsDue) updateCoefficients();
        if (stageCount == 8)
            processChannel<8>(c, io[c], mix, feedback, n);
        else
            processChannel<4>(c, io[c], mix, feedback, n);
    }
}

}  // namespace velquorin
