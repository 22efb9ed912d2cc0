#pragma once
// Per-voice state of one FM source slot: the six operators' phases, envelopes,
// increments and levels, and the feedback operator's last two sine values.

#include <cmath>
#include <cstdint>

#include "engine/sources/fm/fm_algorithms.h"

namespace velquorin {

// Operator envelope stages.
inline constexpr int32_t kFmStageAttack = 0;
inline constexpr int32_t kFmStageDecay = 1;  // decay, then sustain
inline constexpr int32_t kFmStageRelease = 2;

struct FmVoiceState {
    float phase[kFmOperators] = {};      // cycles, 0 <= phase < 1
    float envelope[kFmOperators] = {};   // 0..1
    float increment[kFmOperators] = {};  // cycles per sample, at most 0.45
    float level[kFmOperators] = {};      // amount x key scaling x velocity
    int32_t stage[kFmOperators] = {};
    float feedbackHistory[2] = {};  // newest first

    // Note start. Every envelope restarts its attack; a voice that was free also starts
    // its operators from silence at one phase: frac(note x 0.618034) in Fixed ratio mode
    // (so fixed-frequency notes do not all start alike), else 0. A voice taken over while
    // sounding keeps its phases and levels, so the new attack starts where it is.
    void start(bool wasFree, bool fixedRatio, int32_t note) {
        for (int32_t i = 0; i < kFmOperators; ++i) stage[i] = kFmStageAttack;
        if (!wasFree) return;
        float startPhase = 0.0f;
        if (fixedRatio) {
            const float x = static_cast<float>(note) * 0.618034f;
            startPhase = x - std::floor(x);
            if (!(startPhase < 1.0f)) startPhase = 0.0f;
        }
        for (int32_t i = 0; i < kFmOperators; ++i) {
            phase[i] = startPhase;
            envelope[i] = 0.0f;
        }
        feedbackHistory[0] = feedbackHistory[1] = 0.0f;
    }
};

}  // namespace velquorin
