#pragma once
// One of the engine's 16 voices: the whole per-note state of its eight source slots,
// its own pair of global filters, its modulation envelopes, the results of per-voice
// modulation and its pitch state.
//
// Arrays marked "per active index" are indexed by a source's position in the active-source
// list of the current control tick; arrays marked "per slot" by the source slot 0..7.

#include <cstdint>

#include "engine/sources/wave/air_filter_state.h"
#include "engine/modulation/envelope.h"
#include "engine/sources/fm/fm_voice_state.h"
#include "engine/sources/pd/pd_source.h"
#include "engine/sources/resonator/resonator.h"
#include "engine/sources/sample/sample_voice_state.h"
#include "engine/filters/voice_filter.h"

namespace velquorin {

inline constexpr int32_t kMaxVoices = 16;
inline constexpr int32_t kSourceSlots = 8;

// Bits of the per-voice modulation masks.
inline constexpr uint8_t kModPosition = 1;  // sources: position; filters: cutoff
inline constexpr uint8_t kModLevel = 2;     // sources: level; filters: resonance
inline constexpr uint8_t kModPitch = 4;     // sources: pitch; filters: key track
inline constexpr uint8_t kModPan = 8;       // sources: pan; filters: envelope amount

struct Voice {
    enum State : int32_t { Free = 0, Playing = 1, Releasing = 3 };

    int32_t state = Free;
    int32_t key = -1;                    // key that started the voice; -1 before the first start
    int32_t note = 0;                    // sounding note: key plus chord interval
    float glidePitch = 0.0f;             // current pitch as a fractional note number
    float sweep = 0.0f;                  // pitch-sweep envelope, 1 at every start
    bool gate = false;                   // the key is still held
    float phase[kSourceSlots] = {};      // per active index
    float increment[kSourceSlots] = {};  // per active index, at most 0.45
    float subPhase[kSourceSlots] = {};   // per active index
    float pinkState[3] = {};
    int32_t tableLevel[kSourceSlots] = {};       // per active index, band-limited level 0..9
    SampleVoiceState sample[kSourceSlots];       // per active index
    Resonator resonator[kSourceSlots];           // per slot
    FmVoiceState fm[kSourceSlots];               // per slot
    PdSource pd[kSourceSlots];                   // per slot
    Envelope ampEnv[kSourceSlots];               // per slot
    VoiceFilter sourceFilters[kSourceSlots][2];  // per slot: filters A and B
    VoiceFilter globalFilters[2];                // this voice's global filters A and B
    AirFilterState air[kSourceSlots];            // per slot
    float velocity = 0.0f;                       // of the key at the last start
    Envelope env1;
    Envelope env2;
    bool levelPanModulated = false;
    bool restartGainRamps = true;                    // the renderer starts its gain ramps from the new values
    float sourceFilterMod[kSourceSlots][2][4] = {};  // cutoff, resonance, key track, envelope
    uint8_t sourceFilterModMask[kSourceSlots][2] = {};
    float globalFilterMod[2][4] = {};
    uint8_t globalFilterModMask[2] = {};
    float levelMod[kSourceSlots] = {};     // per active index
    float pitchMod[kSourceSlots] = {};     // per active index, semitones
    float panMod[kSourceSlots] = {};       // per active index
    float positionMod[kSourceSlots] = {};  // per active index
    uint8_t sourceModMask[kSourceSlots] = {};
    float gainRamp[4][kSourceSlots] = {};  // level, sub, left, right ramp starts, per active index
    float driftPhase = 0.0f;
    float driftPrevious = 0.0f;
    float driftCurrent = 0.0f;
    uint32_t driftRandom = 1;
    uint32_t noiseRandom = 1;
    uint64_t serial = 0;  // the engine's start serial at the last start

    // Puts the voice into its release: every envelope that is not idle releases from its
    // current level. A voice that is already releasing keeps the release it is in.
    void release();
    // Frees the voice: state free, key -1, every amp and filter envelope cleared.
    void free();
};

}  // namespace velquorin
