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
    phase += rate * static_cast<float>(interval) / sampleRate;
    phase -= std::floor(phase);
    const float angle[2] = {2.0f * kPi * phase, 2.0f * kPi * phase + widthDegrees * kPi / 180.0f};
    for (int32_t c = 0; c < 2; ++c) {
        const float f = std::min(800.0f * std::exp2(2.0f * depth * std::sin(angle[c])), 0.45f * sampleRate);
        const float t = std::tan(kPi * f / sampleRate);
        coefficient[c] = (t - 1.0f) / (t + 1.0f);
    }
}

}  // namespace velquorin
