#include "engine/dsp/delay_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velquorin {
namespace {

TEST(DelayLine, PrepareRoundsUpToAPowerOfTwoOfAtLeastSixteen) {
    struct Case {
        int32_t minimum;
        int32_t size;
    };
    const Case cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {964, 1024}, {1024, 1024}, {120012, 131072}};
    for (const Case& c : cases) {
        DelayLine line;
        line.prepare(c.minimum);
        EXPECT_EQ(line.size(), c.size) << "minimum " << c.minimum;
        EXPECT_EQ(static_cast<int32_t>(line.buffer.size()), c.size);
        EXPECT_EQ(line.mask, c.size - 1);
        EXPECT_EQ(line.position, 0);
    }
}

TEST(DelayLine, ReadsTheNewestSamplesBack) {
    DelayLine line;
    line.prepare(16);
    for (float x : {1.0f, 2.0f, 3.0f}) line.write(x);
    EXPECT_EQ(line.read(0.0f), 3.0f);
    EXPECT_EQ(line.read(1.0f), 2.0f);
    EXPECT_EQ(line.read(2.0f), 1.0f);
    const float between = line.read(1.5f);
    EXPECT_GT(between, 1.0f);
    EXPECT_LT(between, 2.0f);
}

TEST(DelayLine, IntegerDelaysAreExactAcrossTheWrap) {
    DelayLine line;
    line.prepare(64);
    // Several laps, so the write position has wrapped many times.
    const int written = 64 * 5 + 17;
    for (int n = 0; n < written; ++n) line.write(std::sin(0.37f * n) + 0.01f * n);
    for (int d = 0; d < line.size(); ++d) {
        const int n = written - 1 - d;
        ASSERT_EQ(line.read(static_cast<float>(d)), std::sin(0.37f * n) + 0.01f * n) << "delay " << d;
    }
}

TEST(DelayLine, CubicReadFollowsARampExactly) {
    DelayLine line;
    line.prepare(256);
    for (int n = 0; n < 1000; ++n) line.write(static_cast<float>(n));
    for (float d : {1.0f, 1.25f, 1.5f, 7.125f, 100.75f, 200.5f}) {
        EXPECT_NEAR(line.read(d), 999.0f - d, 1e-3f) << "delay " << d;
    }
}

TEST(DelayLine, CubicReadOfASineAtFractionalDelays) {
    // The Catmull-Rom error grows with frequency; these bounds are a few times the
    // interpolator's own error, far below what a wrong tap or weight would give.
    struct Case {
        double hz;
        float tolerance;
    };
    const Case cases[] = {{100.0, 2e-6f}, {1000.0, 2e-4f}, {4000.0, 1e-2f}};
    const double rate = 48000.0;
    for (const Case& c : cases) {
        DelayLine line;
        line.prepare(2048);
        const double w = 2.0 * std::numbers::pi * c.hz / rate;
        const int written = 3000;
        for (int n = 0; n < written; ++n) line.write(static_cast<float>(std::sin(w * n)));
        for (float d : {1.1f, 1.5f, 2.25f, 33.7f, 500.5f, 2040.9f}) {
            const double expected = std::sin(w * ((written - 1) - static_cast<double>(d)));
            EXPECT_NEAR(line.read(d), expected, c.tolerance) << c.hz << " Hz, delay " << d;
        }
    }
}

TEST(DelayLine, ClearSilencesAndKeepsTheSize) {
    DelayLine line;
    line.prepare(100);
    for (int n = 0; n < 50; ++n) line.write(1.0f);
    line.clear();
    EXPECT_EQ(line.size(), 128);
    EXPECT_EQ(line.position, 0);
    for (int d = 0; d < line.size(); ++d) ASSERT_EQ(line.read(static_cast<float>(d) + 0.5f), 0.0f);
}

}  // namespace
}  // namespace velquorin
