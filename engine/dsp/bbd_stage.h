#pragma once
// State of one bucket-brigade (BBD) colour stage, and the rule that sets its low-pass
// from the delay it stands for.

#include <cstdint>

namespace velquorin {

struct BbdStage {
    float stages = 0.0f;       // number of bucket-brigade stages
    float coefficient = 0.0f;  // one-pole coefficient, 1 - pole
    float lowpass1 = 0.0f;
    float lowpass2 = 0.0f;
    float noise = 0.0f;             // smoothed noise value
    uint32_t random = 1013904242u;  // Lcg state of the noise

    // Sets the number of stages and clears the filter and noise state; the noise
    // generator's state runs on.
    void reset(float stageCount) {
        stages = stageCount;
        lowpass1 = lowpass2 = noise = 0.0f;
    }
};

// Sets the stage's low-pass for a delay of delaySamples: a third of the bucket-brigade
// clock, kept within 800 Hz..ceiling and below 0.45 x sampleRate. Returns the pole.
float bbdCutoff(BbdStage& stage, float delaySamples, float sampleRate, float ceiling);

}  // namespace velquorin
