#pragma once
// Values of the fourteen modulation slots: LFO 1-4 (0..3), Env 1 and Env 2 (4, 5) and
// matrix rows 1-8 (6..13). The engine gathers its plain inputs into ModSources; a voice,
// when there is one, contributes its note, velocity and modulation envelope levels.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kModSlotCount = 14;
inline constexpr int32_t kMatrixRowCount = 8;

// Matrix sources ("Velocity|Aftertouch|Key|Mod wheel|LFO 1|LFO 2|LFO 3|LFO 4|Env 1|Env 2").
inline constexpr int32_t kMatrixVelocity = 0;
inline constexpr int32_t kMatrixAftertouch = 1;
inline constexpr int32_t kMatrixKey = 2;
inline constexpr int32_t kMatrixModWheel = 3;
inline constexpr int32_t kMatrixLfo1 = 4;
inline constexpr int32_t kMatrixEnv1 = 8;
inline constexpr int32_t kMatrixEnv2 = 9;

// Mod wheel destinations ("Vibrato|Cutoff|Position|Vowel|FM carrier ratio|FM mod ratio|
// FM index|FM harmonics|FM feedback|FM detune|FM mix|FM mod env|PD amount|PD resonance").
inline constexpr int32_t kModWheelVibrato = 0;
inline constexpr int32_t kModWheelCutoff = 1;
inline constexpr int32_t kModWheelPosition = 2;
inline constexpr int32_t kModWheelVowel = 3;
inline constexpr int32_t kModWheelFmCarrierRatio = 4;
inline constexpr int32_t kModWheelFmModRatio = 5;
inline constexpr int32_t kModWheelFmIndex = 6;
inline constexpr int32_t kModWheelFmHarmonics = 7;
inline constexpr int32_t kModWheelFmFeedback = 8;
inline constexpr int32_t kModWheelFmDetune = 9;
inline constexpr int32_t kModWheelFmMix = 10;
inline constexpr int32_t kModWheelFmModEnv = 11;
inline constexpr int32_t kModWheelPdAmount = 12;
inline constexpr int32_t kModWheelPdResonance = 13;

// Engine-wide inputs, all plain values.
struct ModSources {
    float lfoOut[4] = {};                      // LFO outputs of the last control tick
    float lfoDepth[4] = {};                    // lfo<K>Depth
    float envAmount[2] = {};                   // env1Amount, env2Amount
    float matrixSource[kMatrixRowCount] = {};  // matrix<K>Source (a choice, truncated)
    float matrixAmount[kMatrixRowCount] = {};  // matrix<K>Amount
    float aftertouch = 0.0f;
    float modWheel = 0.0f;      // the smoothed mod wheel
    float lastVelocity = 0.0f;  // velocity of the voice started last
    int32_t lastNote = 60;      // note of the voice started last
};

// What a voice contributes.
struct ModVoiceSources {
    int32_t note = 60;
    float velocity = 0.0f;
    float env1 = 0.0f;  // modulation envelope levels
    float env2 = 0.0f;
};

// Value of slot 0..13 for the voice, or for no voice (null): the envelopes then give 0
// and velocity and key come from the voice started last. Other slots give 0.
float modSourceValue(int32_t slot, const ModSources& sources, const ModVoiceSources* voice);

}  // namespace velquorin
