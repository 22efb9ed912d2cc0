#pragma once
// Phase-distortion source: the per-slot settings that the control tick rebuilds and the
// per-voice state of one source slot.

#include <cstdint>

namespace velquorin {

// Envelope stages of the amount envelope.
inline constexpr int32_t kPdStageAttack = 0;
inline constexpr int32_t kPdStageDecay = 1;  // decay, then sustain
inline constexpr int32_t kPdStageRelease = 2;

// One per source slot, rebuilt every control tick from the source's parameters.
struct PdParams {
    int32_t shape = 0;         // 0..7
    int32_t secondShape = -1;  // -1 off, else 0..7
    float amountTarget = 0.0f;
    float resonanceTarget = 1.0f;  // 1..16
    float skewTarget = 0.0f;       // -1..1
    float envDepth = 0.0f;
    float resEnvDepth = 0.0f;
    float velocityDepth = 0.0f;
    float attackRate = 0.0f;
    float decayCoef = 0.0f;
    float sustain = 0.0f;
    float releaseCoef = 0.0f;
    float smoothing = 0.0f;
};

inline constexpr int32_t kPdShortHistory = 16;  // 11-tap half-band window
inline constexpr int32_t kPdLongHistory = 32;   // 31-tap half-band window

struct PdSource {
    float envelope = 0.0f;  // amount envelope 0..1
    float amount = 0.0f;    // smoothed amount
    float resonance = 1.0f;
    float skew = 0.0f;
    float lastPhase = -1.0f;  // previous sub-sample phase; -1 after a reset
    int32_t stage = kPdStageAttack;
    bool useSecondShape = false;
    // Decimator histories, each written twice (a mirror one ring length on), so that a
    // filter window is always contiguous.
    float shortHistory[2 * kPdShortHistory] = {};
    float longHistory[2 * kPdLongHistory] = {};
    int32_t shortWrite = 0;
    int32_t longWrite = 0;

    // A voice start: the amount envelope attacks again. A voice that was free also
    // starts silent, with its smoothers at the slot's targets and clean histories.
    void noteStart(bool wasFree, const PdParams& params) {
        stage = kPdStageAttack;
        if (!wasFree) return;
        envelope = 0.0f;
        amount = params.amountTarget;
        resonance = params.resonanceTarget;
        skew = params.skewTarget;
        useSecondShape = false;
        lastPhase = -1.0f;
        for (float& h : shortHistory) h = 0.0f;
        for (float& h : longHistory) h = 0.0f;
        shortWrite = 0;
        longWrite = 0;
    }
};

}  // namespace velquorin
