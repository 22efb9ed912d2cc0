/*
 * Sorts the filter blocks into groups with identical settings, so that one block's computed update
 * can stand in for another's. Each block becomes a key of raw 32-bit words, and the first block in
 * update order with an equal key gives the group its index. The same pass stores the key tracking
 * values that keyOctaves reads afterwards.
 */
#include "engine/filters/filter_update_share.h"

#include <algorithm>
#include <cstring>

namespace velquorin {

// A further setting that updates read has to enter the key here, with kKeyWords raised to match,
// or blocks that differ in it would share results.
FilterUpdateShare::BlockKey FilterUpdateShare::keyOf(const FilterModBlock& block, const float* params,
                                                     const ParamSpec& cutoff) {
    BlockKey key{};
    int32_t n = 0;
    // The zeroed word gives types narrower than 32 bits fixed upper bytes, which the memcmp in
    // group relies on.
    auto put = [&](auto x) {
        uint32_t w = 0;
        static_assert(sizeof(x) <= sizeof(w));
        std::memcpy(&w, &x, sizeof(x));
        key.words[n++] = w;
    };
    put(block.on);
    put(block.type);
    put(block.cutoffOctaves);
    put(block.resonanceOffset);
    put(block.keyOffset);
    put(block.envelopeOffset);
    put(block.resonanceModulated);
    const EnvelopeRates& r = block.envelopeRates;
    put(r.attackCoef);
    put(r.attackStep);
    put(r.decayCoef);
    put(r.decayStep);
    put(r.releaseCoef);
    put(r.releaseStep);
    put(r.sustain);
    put(r.attackCurve);
    put(r.decayCurve);
    put(r.releaseCurve);
    for (int32_t i = FilterModBlock::kCutoff; i <= FilterModBlock::kEnvelope; ++i) put(params[i]);
    // The Vox vowel and the All-pass phase map the cutoff through its record.
    put(static_cast<int32_t>(cutoff.kind));
    put(cutoff.min);
    put(cutoff.max);
    put(cutoff.def);
    put(cutoff.skew);
    put(cutoff.step);
    return key;
}

void FilterUpdateShare::group(const FilterModBlock* blocks, const float* values, const int32_t* order, int32_t count,
                              uint32_t generation, float sampleRate, bool moving) {
    grouped_ = true;
    // Updates are shared within one tick only.
    for (Entry& e : entries_) e.result = nullptr;
    bool sameOrder = count == orderCount_;
    for (int32_t i = 0; sameOrder && i < count; ++i) sameOrder = order[i] == order_[i];
    const bool kept = grouping_.same(static_cast<int32_t>(generation), sampleRate) && !moving;
    if (kept && sameOrder) return;

    BlockKey keys[kFilterModBlockCount];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = order[i];
        const int32_t first = filterBlockFirst(b);
        keys[i] = keyOf(blocks[b], values + first, kParamTable[first + FilterModBlock::kCutoff]);
        // The search needs no bound: key i matches itself, even with a NaN in it, because bytes
        // are compared. With order 4, 2, 7 and equal keys for 2 and 7, j stops at 1 for block 7,
        // whose group becomes 2.
        int32_t j = 0;
        while (std::memcmp(&keys[j], &keys[i], sizeof(BlockKey)) != 0) ++j;
        Block& k = blocks_[b];
        k.group = order[j];
        const FilterModBlock& block = blocks[b];
        k.keyOffset = block.keyOffset;
        k.key = std::clamp(values[first + FilterModBlock::kKey] + block.keyOffset, 0.0f, 1.0f);
        k.vox = block.type == kFilterVox;
        order_[i] = static_cast<int8_t>(b);
    }
    orderCount_ = count;
}

}  // namespace velquorin
