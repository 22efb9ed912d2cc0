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

// The fixed-fraction form: the same curve through weights, within rounding of read() at
// any fraction, exact at whole delays, and a scale of -1 flips the sign exactly.
TEST(DelayLine, WeightedReadAgreesWithTheCubicRead) {
    DelayLine line;
    line.prepare(64);
    // Past several laps, so that the taps straddle the wrap for some delays.
    for (int n = 0; n < 64 * 3 + 5; ++n) line.write(std::sin(1.3f * n) * std::cos(0.07f * n));
    for (int whole = 1; whole < line.size() - 3; whole += 3) {
        for (float t : {0.0f, 1e-7f, 0.125f, 0.3f, 0.5f, 0.77f, 0.999f, std::nextafter(1.0f, 0.0f)}) {
            const float delay = static_cast<float>(whole) + t;
            const float fraction = delay - static_cast<float>(whole);
            const float weighted = line.readWeighted(whole, DelayLine::cubicWeights(fraction));
            if (fraction == 0.0f)
                ASSERT_EQ(weighted, line.read(delay)) << "delay " << delay;
            else
                ASSERT_NEAR(weighted, line.read(delay), 1e-6f) << "delay " << delay;
            ASSERT_EQ(line.readWeighted(whole, DelayLine::cubicWeights(fraction, -1.0f)), -weighted)
                << "delay " << delay;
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
