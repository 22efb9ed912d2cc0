#pragma once
// What a bucket-brigade stage does to one delay read: two one-pole low-passes crossfaded
// in by the BBD amount, and the stage's own hiss. Shared by the ensemble, the chorus and
// the delay.

#include "engine/dsp/bbd_stage.h"
#include "engine/dsp/lcg.h"

namespace velquorin {

// The read value coloured by the stage. While the amount is 0 the low-passes track the
// read value, so that switching the colour on starts from the signal, not from silence.
inline float bbdFilter(BbdStage& stage, float read, float amount) {
    if (amount > 0.0f) {
        stage.lowpass1 += (read - stage.lowpass1) * stage.coefficient;
        stage.lowpass2 += (stage.lowpass1 - stage.lowpass2) * stage.coefficient;
        return read + (stage.lowpass2 - read) * amount;
    }
    stage.lowpass1 = read;
    stage.lowpass2 = read;
    return read;
}

// The stage's smoothed noise: it moves toward the next random value in -1..1 by the
// stage's low-pass coefficient.
inline float bbdNoise(BbdStage& stage) {
    stage.random = lcgNext(stage.random);
    stage.noise += (lcgBipolar(stage.random) - stage.noise) * stage.coefficient;
    return stage.noise;
}

// Level of the hiss at a BBD amount of 1.
inline constexpr float kBbdNoiseLevel = 0.0004f;

// Ceiling of every BBD low-pass.
inline constexpr float kBbdCeilingHz = 9000.0f;

}  // namespace velquorin
