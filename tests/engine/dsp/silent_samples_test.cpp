#include "engine/dsp/silent_samples.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velquorin {
namespace {

// Both channels must be zero, of either sign; the smallest number is not silence. The
// first silent sample is found in each group of four and in the samples after the groups.
TEST(SilentSamples, FirstSampleWithBothChannelsAtZero) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* what;
        int32_t n;
        int32_t silentAt;  // -1: none
        float otherChannel;
        int32_t expected;
    };
    const Case cases[] = {
        {"none", 18, -1, 0.0f, 18},
        {"the first", 18, 0, 0.0f, 0},
        {"in the second group", 18, 6, -0.0f, 6},
        {"after the groups", 18, 17, 0.0f, 17},
        {"one channel the smallest number", 18, 6, tiny, 18},
        {"one channel the smallest negative number", 18, 9, -tiny, 18},
        {"fewer than four samples", 3, 2, 0.0f, 2},
    };
    for (const Case& c : cases) {
        std::vector<float> left(static_cast<std::size_t>(c.n), 0.25f);
        std::vector<float> right(static_cast<std::size_t>(c.n), -0.5f);
        if (c.silentAt >= 0) {
            left[static_cast<std::size_t>(c.silentAt)] = -0.0f;
            right[static_cast<std::size_t>(c.silentAt)] = c.otherChannel;
        }
        EXPECT_EQ(firstSilentSample(left.data(), right.data(), c.n), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace velquorin
