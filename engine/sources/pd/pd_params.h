#pragma once
// Settings of one phase-distortion source slot, rebuilt at every control tick from the
// slot's parameters and read by every voice's PdSource.

#include <cstdint>

namespace velquorin {

// Amount scale by the velocity choice "Off", "Low", "Medium", "High".
inline constexpr float kPdVelocityDepth[4] = {0.0f, 0.33f, 0.66f, 1.0f};

struct PdParams {
    int32_t shape = 0;         // 0..7
    int32_t secondShape = -1;  // 0..7, or -1 for none
    float amountTarget = 0.0f;
    float resonanceTarget = 1.0f;
    float skewTarget = 0.0f;
    float envDepth = 0.0f;
    float resEnvDepth = 0.0f;
    float velocityDepth = 0.0f;
    float attackRate = 0.0f;  // amount envelope rise per sample
    float decayCoef = 0.0f;   // per sample, towards sustain
    float sustain = 0.0f;
    float releaseCoef = 0.0f;  // per sample, with the source's amp release time
    float smoothing = 0.0f;    // one-pole factor of the amount, resonance and skew smoothers

    // The control tick's call: the settings from the live values of source slot 0..7,
    // with the smoothed mod wheel 0..1 when it goes to "PD amount" or "PD resonance".
    void setup(const float* values, int32_t slot, float modWheel, float sampleRate);
};

}  // namespace velquorin
