#pragma once
// One of the engine's 16 voices: the whole per-note state of its eight source slots,
// its own pair of global filters, its modulation envelopes and its pitch state.

#include <cstdint>

#include "engine/resonator_state.h"
#include "engine/sample_voice_state.h"

namespace velquorin {

inline constexpr int32_t kMaxVoices = 16;
inline constexpr int32_t kSourceSlots = 8;

struct Voice {
    enum State : int32_t { Free = 0, Playing = 1, Releasing = 3 };

    int32_t state = Free;
    int32_t key = -1;       // key that started the voice; -1 before the first start
    int32_t note = 0;       // sounding note: key plus chord interval
    float glidePitch = 0.0f;
    float sweep = 0.0f;
    bool gate = false;
    // Per active-source index.
    float phase[kSourceSlots] = {};
    float increment[kSourceSlots] = {};
    float subPhase[kSourceSlots] = {};
    float pinkState[3] = {};
    int32_t tableLevel[kSourceSlots] = {};
    SampleVoiceState sample[kSourceSlots];
    Resonator resonator[kSourceSlots];  // per source slot
    float velocity = 0.0f;
    float driftPhase = 0.0f;
    float driftPrevious = 0.0f;
    float driftCurrent = 0.0f;
    uint32_t driftRandom = 1;
    uint32_t noiseRandom = 1;
    uint64_t serial = 0;
};

}  // namespace velquorin
