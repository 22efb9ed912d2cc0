#pragma once
// State of the six FM operators of one source slot in one voice.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kFmOperatorCount = 6;

// Operator envelope stages.
inline constexpr int32_t kFmStageAttack = 0;
inline constexpr int32_t kFmStageDecay = 1;  // decay, then sustain
inline constexpr int32_t kFmStageRelease = 2;

struct FmVoiceState {
    float phase[kFmOperatorCount] = {};      // cycles, 0 <= phase < 1
    float envelope[kFmOperatorCount] = {};   // 0..1
    float increment[kFmOperatorCount] = {};  // cycles per sample, at most 0.45
    float level[kFmOperatorCount] = {};      // amount x key scaling x velocity
    int32_t stage[kFmOperatorCount] = {};
    float feedbackHistory[2] = {};  // the feedback operator's last two raw sines, newest first

    // A voice start: every operator attacks again. A voice that was free also starts all
    // operators at startPhase with silent envelopes and no feedback; a voice taken over
    // while sounding keeps its phases and levels, so the attack starts from where it is.
    void noteStart(bool wasFree, float startPhase) {
        for (int32_t i = 0; i < kFmOperatorCount; ++i) {
            stage[i] = kFmStageAttack;
            if (wasFree) {
                phase[i] = startPhase;
                envelope[i] = 0.0f;
            }
        }
        if (wasFree) feedbackHistory[0] = feedbackHistory[1] = 0.0f;
    }
};

}  // namespace velquorin
