#pragma once
// A held note in its sustain computes the same control results tick after tick: its pitch
// and filter inputs stand still. The control tick keeps such a voice's results instead of
// computing them again, under two conditions checked bit for bit:
// - the engine-wide values the voice tick reads are those of the tick the voice was last
//   computed at (the engine counts a new epoch whenever they move), and
// - the values the voice's results are computed from (its glide pitch, sweep offset, the
//   levels of filter envelopes that have an amount, its start) are those of that tick.
// The envelopes, glide and sweep still take their step every tick, as the full tick takes it.
// Patches whose voices carry state that moves every tick (drift, FM operators, resonators,
// the Air source, per-voice modulation routes) are always computed.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "engine/modulation/envelope.h"
#include "engine/voice.h"

namespace velquorin {

// Values kept as their bits, one word each.
template <int32_t Capacity>
struct StateBits {
    uint32_t bits[Capacity] = {};
    int32_t count = 0;
};

// Builds a run of values as their bits (in registers where it can), then puts it in place
// of the one a StateBits holds and tells whether any differed.
template <int32_t Capacity>
class StateWriter {
public:
    void put(float x) { bits_[count_++] = std::bit_cast<uint32_t>(x); }
    void put(int32_t x) { bits_[count_++] = static_cast<uint32_t>(x); }
    void put(bool x) { bits_[count_++] = x ? 1u : 0u; }
    void put(uint64_t x) {
        put(static_cast<int32_t>(static_cast<uint32_t>(x)));
        put(static_cast<int32_t>(static_cast<uint32_t>(x >> 32)));
    }
    // Count consecutive four-byte values (floats, int32_t) from first, as they are held.
    void putWords(const void* first, int32_t count) {
        std::memcpy(bits_ + count_, first, sizeof(uint32_t) * static_cast<size_t>(count));
        count_ += count;
    }
    // True when the run differs from the one held before, in a value or in length.
    bool replace(StateBits<Capacity>& kept) const {
        const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(count_);
        if (count_ == kept.count && std::memcmp(kept.bits, bits_, bytes) == 0) return false;
        std::memcpy(kept.bits, bits_, bytes);
        kept.count = count_;
        return true;
    }

private:
    uint32_t bits_[Capacity];
    int32_t count_ = 0;
};

struct SteadyVoices {
    // Engine-wide inputs: a header, two values per active source, up to 22 per filter block,
    // the route masks.
    static constexpr int32_t kInputCapacity = 64 + 2 * kSourceSlots + 22 * 18 + 8;

    StateBits<kInputCapacity> inputs;  // of the current tick
    uint64_t epoch = 0;                // moves whenever the inputs do
    bool eligible = false;             // this tick's voices may keep their results
    // The filter blocks that are on for the active sources, then the global ones: each
    // one's block, its slot (kSourceSlots for the global pair) and place in the pair, and
    // whether its envelope amount is not 0 (its level is heard).
    int32_t filterBlocks[18] = {};
    int32_t filterSlot[18] = {};
    int32_t filterPlace[18] = {};
    const EnvelopeRates* filterRates[18] = {};
    uint32_t envelopeHeard = 0;  // bit i: filter i's envelope amount is not 0
    int32_t filterBlockCount = 0;
    Envelope before[18];  // the filter envelopes of the voice being ticked, before its steps

    struct Kept {
        // The values the results were computed from: the voice's start and state, the
        // gain-ramp flags, the glide pitch, the sweep's offset, and each listed filter's
        // envelope level where it is keyed (heard, or not finite), as bits.
        uint64_t serial = 0;
        int32_t state = 0;
        int32_t note = 0;
        uint32_t rampFlags = 0;
        uint32_t glidePitch = 0;
        uint32_t sweepOffset = 0;
        uint32_t levelKeyed = 0;  // bit i: filter i's level is keyed
        uint32_t level[18] = {};
        uint64_t epoch = 0;
        bool valid = false;
        // Every envelope the tick steps (env 1 and 2, the listed filters') came out of its
        // last step unchanged. Between ticks only a note event writes a voice's envelopes,
        // and it gives the voice a new serial or state; the rates are part of the engine's
        // inputs. So while the start values and the epoch hold, the envelopes stay where
        // they are and are not stepped.
        bool envelopesStill = false;
        // The renderer's chunk set-up of the voice (VoiceBuffers::chunk) stands while the
        // voice's results, start and state and the engine's chunk inputs stay; a chunk with
        // gain ramps is never kept.
        bool chunkValid = false;
        uint64_t chunkEpoch = 0;
        uint64_t chunkSerial = 0;
        int32_t chunkState = 0;
    } voice[kMaxVoices];

    // What the chunk set-ups read of the engine: the chunk's set-up and the active sources'
    // gains, tables and filter activity.
    static constexpr int32_t kChunkInputCapacity = 8 + 14 * kSourceSlots;
    StateBits<kChunkInputCapacity> chunkInputs;
    uint64_t chunkEpoch = 0;
};

}  // namespace velquorin
