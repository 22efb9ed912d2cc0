/*
 * Works out what one modulation slot contributes: a source value times its depth or amount. The
 * slot number picks an LFO, an envelope or a matrix row, and a row picks its source by a choice
 * value. Nothing is stored between calls.
 */
#include "engine/modulation/mod_sources.h"

#include <algorithm>

namespace velquorin {

float modSourceValue(int32_t slot, const ModSources& sources, const ModVoiceSources* voice) {
    const int32_t note = voice ? voice->note : sources.lastNote;
    const float velocity = voice ? voice->velocity : sources.lastVelocity;
    const float env1 = voice ? voice->env1 : 0.0f;
    const float env2 = voice ? voice->env2 : 0.0f;

    if (slot >= 0 && slot < 4) return sources.lfoOut[slot] * sources.lfoDepth[slot];
    if (slot == 4) return env1 * sources.envAmount[0];
    if (slot == 5) return env2 * sources.envAmount[1];
    if (slot < 6 || slot >= kModSlotCount) return 0.0f;

    const int32_t row = slot - 6;
    const float choice = sources.matrixSource[row];
    // A value outside the list (or not a number) selects nothing.
    if (!(choice > -1.0f && choice < 10.0f)) return 0.0f;
    float value;
    // The cast drops the fraction, so 9.7 still selects Env 2 and -0.5 selects Velocity.
    switch (static_cast<int32_t>(choice)) {
        case kMatrixVelocity:
            value = velocity;
            break;
        case kMatrixAftertouch:
            value = sources.aftertouch;
            break;
        case kMatrixKey:
            // Note 60 gives 0 and note 84 gives 0.5; from 108 up and from 12 down the value holds
            // at 1 and -1.
            value = std::clamp(static_cast<float>(note - 60) / 48.0f, -1.0f, 1.0f);
            break;
        case kMatrixModWheel:
            value = sources.modWheel;
            break;
        case kMatrixEnv1:
            value = env1;
            break;
        case kMatrixEnv2:
            value = env2;
            break;
        default:  // LFO 1..4, without their depth
            // Only 4..7 arrive here, so the index stays within 0..3.
            value = sources.lfoOut[static_cast<int32_t>(choice) - kMatrixLfo1];
            break;
    }
    return value * sources.matrixAmount[row];
}

}  // namespace velquorin
