#include "engine/effects/fx_gains.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velquorin {
namespace {

// Slots that glide, slots that have settled and slots a step no longer moves, stepped a
// block at a time and a sample at a time: the same values after every step.
TEST(FxGains, BlockStepsAgreeWithStepsOneByOne) {
    FxGains blocks;
    blocks.prepare(48000.0f);
    for (int32_t slot = 0; slot < FxGains::Count; ++slot) {
        blocks.current[slot] = slot % 3 == 0 ? 1.0f : 0.25f * static_cast<float>(slot);
        blocks.target[slot] = slot % 2 == 0 ? blocks.current[slot] : 1.0f - 0.1f * static_cast<float>(slot);
    }
    // An ulp away: no step reaches it.
    blocks.target[FxGains::PhaserFeedback] = std::nextafter(blocks.current[FxGains::PhaserFeedback], 2.0f);
    FxGains each = blocks;
    FxGains rests = blocks;
    float rows[FxGains::Count][kChainBlock];
    for (int32_t block = 0; block < 400; ++block) {
        const int32_t n = 1 + block % kChainBlock;
        const uint32_t still = blocks.stepBlock(n, rows);
        rests.stepAll(n);
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t slot = 0; slot < FxGains::Count; ++slot) {
                const float before = each.current[slot];
                each.step(slot);
                if (((still >> slot) & 1u) != 0) {
                    ASSERT_EQ(each.current[slot], before) << slot;
                }
                ASSERT_EQ(rows[slot][j], each.current[slot]) << slot << " in block " << block;
            }
        }
        for (int32_t slot = 0; slot < FxGains::Count; ++slot) {
            ASSERT_EQ(blocks.current[slot], each.current[slot]) << slot << " in block " << block;
            ASSERT_EQ(rests.current[slot], each.current[slot]) << slot << " in block " << block;
        }
    }
}

}  // namespace
}  // namespace velquorin
