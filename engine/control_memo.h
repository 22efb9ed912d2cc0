#pragma once
// Results of the control tick's set-ups kept with the inputs they came from. A tick whose
// inputs have not moved takes the kept result instead of an exponential, power, tangent or
// parameter mapping, and gets the very same value. Only the control tick reads or writes
// these; nothing has to be cleared when parameters, the sample rate or the voices change,
// because every input a result depends on is part of its key.

#include <cstdint>

#include "engine/dsp/last_inputs.h"
#include "engine/modulation/mod_sources.h"
#include "engine/params/param_index.h"
#include "engine/steady_voice.h"
#include "engine/voice.h"

namespace velquorin {

// One result and the inputs it was computed from.
template <int32_t N, typename Result = float>
struct Memo {
    LastInputs<N> inputs;
    Result result{};
};

// The coefficients of the Air source's filter.
struct AirCoefficients {
    float a = 0.0f;
    float gw = 0.0f;
    float r = 0.0f;
};

// Everything the effects' set-ups read: the ensemble, chorus and phaser settings, the
// lo-fi, delay, reverb and slicer settings, the volume, the host's tempo and the rate.
// While it holds, the set-ups' results stand and only their per-tick steps run. The units
// reset their own results when they are prepared, so the key is forgotten there too.
class EffectSettingsKey {
public:
    bool same(uint32_t paramGeneration, const float* values, float hostTempo, float sampleRate) {
        // No parameter written since the last call: the values are those it stored.
        if (quick_.same(static_cast<int32_t>(paramGeneration), hostTempo, sampleRate)) return true;
        // Every part is compared (and stored) whatever the others give.
        const bool mix = mix_.same(values + param::fxOn);
        const bool units = units_.same(values + param::wowOn);
        const bool rest = rest_.same(values[param::volume], hostTempo, sampleRate);
        return mix & units & rest;
    }
    void forget() {
        quick_.forget();
        mix_.forget();
        units_.forget();
        rest_.forget();
    }

private:
    LastBlock<param::driftOn - param::fxOn> mix_;   // fxOn .. phaserWidth
    LastBlock<param::arpOn - param::wowOn> units_;  // wowOn .. slicerStep16
    LastInputs<3> rest_;
    LastInputs<3> quick_;  // the parameter generation, the tempo and the rate
};

struct ControlMemo {
    // A voice's results that its chunk set-up reads, as its last tick gave them.
    struct ChunkResults {
        bool valid = false;
        int32_t count = 0;      // active sources
        uint32_t bypassed = 0;  // bits: the filters bypassed, level or pan modulated
        int32_t tableLevel[kSourceSlots] = {};
        uint8_t sourceModMask[kSourceSlots] = {};
    };
    Memo<1> smoothing;                  // the parameter smoothers' coefficient, from the sample rate
    Memo<2> glide;                      // from glide and the sample rate
    Memo<2> sweep;                      // from sweep time and the sample rate
    Memo<1> pitchRatio[kSourceSlots];   // 2^(Pitch / 12) per slot
    Memo<1> spreadRatio[kSourceSlots];  // the spread's power of two per active index

    // Per voice.
    struct VoiceMemo {
        Memo<1> pitch;                               // 2^(octaves) of the voice's pitch
        Memo<1, int32_t> tableLevel[kSourceSlots];   // band-limited level per active index
        Memo<1> pitchMod[kSourceSlots];              // 2^(semitones / 12) per active index
        Memo<6, AirCoefficients> air[kSourceSlots];  // per slot
        Memo<3> modulated[kModSlotCount];            // per-voice targets, by their place in the route table
        ChunkResults chunkResults;
    } voice[kMaxVoices];
    // The last modulated value of each per-voice target over all voices: voices modulated by
    // one global source share it.
    Memo<3> modulatedShared[kModSlotCount];

    EffectSettingsKey effects;
    // The parameter and routing generations of the global modulation's last run, and whether
    // it found no slot routed and no macro driving: then it has nothing to do until one moves.
    LastInputs<2> globalModulation;
    bool globalModulationIdle = false;
    // The parameter generation and the sample rate of the last tick: while they hold, the
    // set-ups that read only parameter values keep their results.
    LastInputs<2> setups;
    // The parameter generation, the host's tempo and the rate of the arpeggiator's settings.
    LastInputs<3> arpSettings;
    // From the last source set-up run in full: whether it may be kept (no slot plays a
    // sample, whose loop follows the moving position), and the filter blocks whose LFOs
    // move every tick (bit b: block b).
    bool sourcesKeepable = false;
    uint32_t movingFilterBlocks = 0;
    bool slotDesigns = true;  // an active slot is an FM, phase-distortion or resonator source
    LastInputs<1> spread;     // the smoothed spread of the last tick
    // The frame positions' last step moved none of them, with this mod wheel offset.
    bool positionsSettled = false;
    LastInputs<1> positionOffset;
    // Whole voice ticks kept while neither the voice nor what it reads moves.
    SteadyVoices steadyVoices;
};

}  // namespace velquorin
