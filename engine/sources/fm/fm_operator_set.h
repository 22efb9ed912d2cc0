#pragma once
// The six-operator FM source. One FmOperatorSet per source slot is built at every
// control tick from the slot's parameters and shared by all voices; each voice keeps an
// FmVoiceState per slot, whose increments and levels are updated at the tick and whose
// operators run once per sample.

#include <cstdint>

#include "engine/dsp/lanes.h"
#include "engine/sources/fm/fm_algorithms.h"
#include "engine/sources/fm/fm_voice_state.h"

namespace velquorin {

// Ratio of a ratio knob 0..1: 2^(5 knob) / 2, so 0.5 to 16 with 1 at 0.2. Harmonic
// snaps it to 0.5 below 0.75, else to the nearest whole number.
float fmRatio(float knob, bool harmonic);

// Ratio modes.
inline constexpr int32_t kFmRatioHarmonic = 0;
inline constexpr int32_t kFmRatioFree = 1;
inline constexpr int32_t kFmRatioFixed = 2;

// The eight continuous knobs of an FM source, in setup order.
enum FmKnob : int32_t {
    kFmKnobCarrierRatio = 0,
    kFmKnobModRatio,
    kFmKnobIndex,
    kFmKnobHarmonics,
    kFmKnobFeedback,
    kFmKnobDetune,
    kFmKnobMix,
    kFmKnobModEnv,
    kFmKnobCount
};

// The longest block tickBlock renders: one control interval.
inline constexpr int32_t kFmBlockMax = 16;

struct FmOperatorSet {
    int32_t algorithm = 0;  // 0..9
    bool fixed = false;     // frequency holds Hz instead of ratios
    bool ownCarrierEnvelope = false;
    float frequency[kFmOperators] = {};      // ratio to the source pitch, or Hz when fixed
    float amount[kFmOperators] = {};         // carriers: output gain; modulators: depth in cycles
    float keyScaling[kFmOperators] = {};     // 0.5 for modulators, 0 for carriers
    float velocityDepth[kFmOperators] = {};  // modulators only
    float feedback = 0.0f;
    float modAttackRate = 0.0f;
    float modDecayCoef = 0.0f;
    float modSustain = 0.0f;
    float carrierAttackRate = 0.0f;
    float carrierDecayCoef = 0.0f;
    float releaseCoef = 0.0f;

    // Rebuilds the set. knobs are the eight FmKnob values (each at most 1), the velocity
    // depth a kFmVelocityDepth entry.
    void setup(int32_t algorithmIndex, int32_t ratioMode, float velocityDepthOfModulators, bool ownCarrierEnv,
               const float (&knobs)[kFmKnobCount], float sampleRate);

    // The control tick's call: setup from the live values of source slot 0..7, with the
    // smoothed mod wheel 0..1 added to the knob that the mod-wheel destination names.
    void setupFromParams(const float* values, int32_t slot, float modWheel, float sampleRate);

    // Per-voice update at the control tick. sourceIncrement is this source's phase
    // increment for the voice (cycles per sample, capped at 0.45); pitch the voice's
    // pitch in semitones with glide, tune and bend; velocity its note velocity 0..1.
    void update(FmVoiceState& state, float sourceIncrement, float pitch, float velocity, float sampleRate) const;

    // One sample of the six operators; returns the carrier sum. sine is the 2049-point
    // sine cycle; gate is false while the voice releases.
    float tick(FmVoiceState& state, const float* sine, bool gate) const;

    // n (at most kFmBlockMax) samples of tick into out, the same values tick gives one by
    // one: the layout and the feedback path are chosen once for the block, the phases and
    // envelopes run first, then each operator over the whole block, four samples at a time,
    // or eight where width is 8 and the processor has AVX2.
    void tickBlock(FmVoiceState& state, const float* sine, bool gate, float* out, int32_t n,
                   int32_t width = laneWidth()) const;
};

}  // namespace velquorin
