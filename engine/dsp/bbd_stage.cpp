#include "engine/dsp/bbd_stage.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/one_pole.h"

namespace velquorin {

float bbdCutoff(BbdStage& stage, float delaySamples, float sampleRate, float ceiling) {
    const float seconds = std::max(1.0f, delaySamples) / sampleRate;
    // Each bucket is passed on at half the clock; the cutoff sits at a third of it.
    float fc = stage.stages / (2.0f * seconds) / 3.0f;
    fc = fc < 800.0f ? 800.0f : std::min(ceiling, fc);
    const float f = std::min(0.45f * sampleRate, fc);
    const float pole = poleFromFrequency(f, sampleRate);
    stage.coefficient = 1.0f - pole;
    return pole;
}

}  // namespace velquorin
