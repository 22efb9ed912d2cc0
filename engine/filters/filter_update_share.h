#pragma once
// Voices' filter updates that repeat one already made in the same control tick. The
// filters of a patch's source slots often have the same settings, and the notes of a chord
// start together: their envelopes step alike and their updates read the same values. Such
// an update takes the results of the one before it (the envelope after its step and the
// filter's coefficients and kept set-up inputs) instead of computing them again.
//
// An update reads its block's settings and parameter values, its envelope state, the
// voice's overrides and key tracking, and values that are the same for every voice in a
// tick. Blocks whose settings agree bit for bit form a group; within a tick, an update of
// a group whose envelope state, overrides and key tracking are those of the group's last
// computed update copies that update's results.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/dsp/last_inputs.h"
#include "engine/filters/filter_mod_block.h"
#include "engine/filters/voice_filter.h"
#include "engine/params/param_registry.h"

namespace velquorin {

class FilterUpdateShare {
public:
    // Tests switch it off to hold the engine against one that computes every update.
    bool enabled = true;

    // Once per control tick, before the voices' updates: the updates of earlier ticks are
    // not shared any more (group forgets them).
    void startTick() { grouped_ = false; }
    // Whether group has to run before this tick's first update.
    bool needsGroups() const { return !grouped_; }
    // Forgets the updates of earlier ticks and groups the blocks; order holds them in the
    // order the voices update them. The blocks' settings follow the parameter values
    // (generation counts their changes) and the sample rate, and move with their LFOs
    // (moving): while none of these has moved since the last grouping and the order
    // holds, the groups stand.
    void group(const FilterModBlock* blocks, const float* values, const int32_t* order, int32_t count,
               uint32_t generation, float sampleRate, bool moving);

    // The octave offset of block b's key tracking for a voice at pitch (filterKeyPitch):
    // filterKeyTrack's octaves, from the values beginTick kept.
    float keyOctaves(int32_t b, uint8_t flags, const float* overrides, float pitch) const {
        const Block& k = blocks_[b];
        const float key = (flags & kFilterOverrideKey) ? std::clamp(overrides[2] + k.keyOffset, 0.0f, 1.0f) : k.key;
        return k.vox ? 0.0f : pitch * key / 12.0f;
    }

    // The filter whose update block b's update would repeat, or nullptr.
    const VoiceFilter* find(int32_t b, const Envelope& before, uint8_t flags, const float* overrides,
                            float keyOctaves) const {
        const Entry& e = entries_[blocks_[b].group];
        if (e.result == nullptr) return nullptr;
        uint32_t differ = static_cast<uint32_t>(e.flags ^ flags) | (bits(e.keyOctaves) ^ bits(keyOctaves));
        if (std::memcmp(&e.before, &before, sizeof(Envelope)) != 0) return nullptr;
        if (flags != 0)
            for (int32_t i = 0; i < 4; ++i)
                if ((flags >> i) & 1u) differ |= bits(e.overrides[i]) ^ bits(overrides[i]);
        return differ == 0 ? e.result : nullptr;
    }

    // Keeps a computed update of block b: result holds its results until the tick ends.
    void keep(int32_t b, const Envelope& before, uint8_t flags, const float* overrides, float keyOctaves,
              const VoiceFilter* result) {
        if (!enabled) return;
        Entry& e = entries_[blocks_[b].group];
        e.flags = flags;
        e.keyOctaves = keyOctaves;
        e.before = before;
        for (int32_t i = 0; i < 4; ++i) e.overrides[i] = (flags >> i) & 1u ? overrides[i] : 0.0f;
        e.result = result;
    }

    // Copies what an update writes: the envelope after its step and the filter's fields
    // but its channel states (the Vox formants and All-pass rotation only for those types).
    static void copyUpdate(const VoiceFilter& from, VoiceFilter& to) {
        to.envelope = from.envelope;
        const auto* source = reinterpret_cast<const unsigned char*>(&from.filter);
        auto* target = reinterpret_cast<unsigned char*>(&to.filter);
        const int32_t type = from.filter.type;
        if (type == kFilterVox || type == kFilterAllPass)
            std::memcpy(target, source, kHead);
        else
            std::memcpy(target, source, kStateVariableHead);
        std::memcpy(target + kTail, source + kTail, sizeof(Filter) - kTail);
    }

private:
    static uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

    // A filter's fields before and after its channel states; the state-variable types
    // use those before the formants.
    static_assert(std::is_trivially_copyable_v<Filter> && std::is_standard_layout_v<Filter>);
    static constexpr std::size_t kHead = offsetof(Filter, channels);
    static constexpr std::size_t kStateVariableHead = offsetof(Filter, formants);
    static constexpr std::size_t kTail = offsetof(Filter, channels) + sizeof(Filter::channels);
    static_assert(kStateVariableHead == offsetof(Filter, mixLow) + sizeof(float));

    // What an update reads of its block: settings, parameter values and the cutoff's record.
    static constexpr int32_t kKeyWords = 27;
    struct BlockKey {
        uint32_t words[kKeyWords];
    };
    static BlockKey keyOf(const FilterModBlock& block, const float* params, const ParamSpec& cutoff);

    struct Block {
        int32_t group = 0;  // the first block in update order with the same key
        float key = 0.0f;   // key tracking without a per-voice override
        float keyOffset = 0.0f;
        bool vox = false;
    };
    struct Entry {
        const VoiceFilter* result = nullptr;  // none kept in this tick
        Envelope before;
        float keyOctaves = 0.0f;
        uint8_t flags = 0;
        float overrides[4] = {};
    };

    Block blocks_[kFilterModBlockCount];
    int8_t order_[kFilterModBlockCount] = {};
    int32_t orderCount_ = -1;  // -1: no groups yet
    LastInputs<2> grouping_;   // the parameter generation and sample rate of the last grouping
    bool grouped_ = false;
    Entry entries_[kFilterModBlockCount];
};

}  // namespace velquorin
