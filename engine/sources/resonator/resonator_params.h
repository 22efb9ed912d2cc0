#pragma once
// The resonator design of one source slot, shared by all voices: exciter settings, the
// 32 mode tables and the inputs they were computed from. Rewritten at every control tick;
// the mode tables change only when one of their inputs changes, and `serial` counts those
// recomputations so that voices retune lazily.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kResonatorModes = 32;

// Exciter choices, in the order of the "Exciter" parameter.
inline constexpr int32_t kExciterImpulse = 0;
inline constexpr int32_t kExciterNoise = 1;
inline constexpr int32_t kExciterMallet = 2;
inline constexpr int32_t kExciterPluck = 3;
inline constexpr int32_t kExciterBlow = 4;
inline constexpr int32_t kExciterParticle = 5;
inline constexpr int32_t kExciterBow = 6;
inline constexpr int32_t kExciterCount = 7;

// Model choices.
inline constexpr int32_t kModelModal = 0;
inline constexpr int32_t kModelString = 1;

// Special values of `ResonatorParams::input`; 0 or more is an active-source index.
inline constexpr int32_t kInputInternal = -1;  // the slot's own exciter
inline constexpr int32_t kInputNone = -2;      // no excitation at all

struct ResonatorParams {
    int32_t exciter = kExciterMallet;
    int32_t model = kModelModal;
    int32_t input = kInputInternal;
    bool inputGate = true;    // an input source is scaled by the exciter envelope
    bool envelopeOn = false;  // the exciter envelope runs
    bool bow = false;         // "Bow" driven by the internal exciter
    float bowPressure = 3.0f;
    float attackRate = 1.0f;  // envelope rise per sample
    float decayCoef = 0.0f;
    float sustain = 0.0f;
    float releaseCoef = 0.0f;
    float colour = 0.5f;
    float colourCoef = 1.0f;    // one-pole coefficient of the exciter colour filter
    float malletWidth = 48.0f;  // samples
    float particleRate = 0.0f;  // chance per sample that a particle fires
    float ratios[kResonatorModes] = {};
    float amplitudes[kResonatorModes] = {};
    float decays[kResonatorModes] = {};  // samples to -60 dB
    float decaySamples = 48000.0f;       // base decay time, used by the string
    float bright = 0.6f;
    float structure = 0.25f;
    float strikePosition = 0.3f;
    float inputScale = 1.0f;  // string input scale for continuous exciters
    // `bbd` and `invert` are written only when the tables are recomputed, so they double
    // as the last values that the recompute test compares against.
    bool bbd = false;
    bool invert = false;
    float sampleRate = 48000.0f;
    int32_t serial = 0;
    // Inputs of the last recomputation.
    float lastStructure = -1.0f;
    float lastBright = -1.0f;
    float lastDamping = -1.0f;
    float lastStrike = -1.0f;
    float lastSampleRate = 0.0f;
    bool lastContinuous = false;
    int32_t lastModel = -1;

    // The mallet pulse that a block last asked for, from sample count `from` on at `width`:
    // voices struck at one tick ask for the same values, which are worked out once.
    struct MalletPulse {
        int32_t from = -1;
        int32_t length = 0;
        float width = 0.0f;
        float values[16] = {};
    };
    mutable MalletPulse malletPulse;
};

}  // namespace velquorin
