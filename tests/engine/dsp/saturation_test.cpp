#include "engine/dsp/saturation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velquorin {
namespace {

TEST(SoftSaturate, KnownValues) {
    struct Case {
        float x;
        float amount;
        float expected;
    };
    const Case cases[] = {
        {0.3f, 0.0f, 0.3f},                               // no amount: the input, exactly
        {-7.0f, 0.0f, -7.0f},       {5.0f, -1.0f, 5.0f},  // a negative amount counts as none
        {10.0f, 1.0f, 1.0f / 1.5f}, {-10.0f, 1.0f, -1.0f / 1.5f},
        {2.0f, 1.0f, 1.0f / 1.5f},                               // u = 3: 3 x 36 / 108 = 1, the edge of the clip
        {0.0f, 1.0f, 0.0f},         {1.0f, 1.0f, 0.619047619f},  // u = 1.5: 1.5 x 29.25 / 47.25 / 1.5
        {1.0f, 0.5f, 0.809523810f},                              // half way between 1 and the saturated value
    };
    for (const Case& c : cases) {
        if (c.amount <= 0.0f) {
            EXPECT_EQ(softSaturate(c.x, c.amount), c.expected) << c.x << ", " << c.amount;
        } else {
            EXPECT_NEAR(softSaturate(c.x, c.amount), c.expected, 1e-6f) << c.x << ", " << c.amount;
        }
    }
}

TEST(SoftSaturate, FullAmountIsOddMonotonicAndBounded) {
    float previous = softSaturate(-6.0f, 1.0f);
    for (int i = -599; i <= 600; ++i) {
        const float x = i * 0.01f;
        const float y = softSaturate(x, 1.0f);
        // x + (s / 1.5 - x) rounds to a few ulps of x in the clipped range.
        ASSERT_GE(y, previous - 1e-6f) << "at " << x;
        ASSERT_LE(std::abs(y), 1.0f / 1.5f + 1e-7f) << "at " << x;
        ASSERT_EQ(softSaturate(-x, 1.0f), -y) << "at " << x;
        previous = y;
    }
}

}  // namespace
}  // namespace velquorin
