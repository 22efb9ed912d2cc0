/*
 * Steps an LFO one control tick at a time and compares its output, phase and random state with
 * values worked out apart from it. Expected shapes come from a double-precision formula, and
 * expected random draws from a second generator started on the same seed. One tick covers 16
 * samples at 48 kHz, so 3000 ticks make a second. A tick moves the phase first and then reads the
 * shape at the new phase, which lets a chosen rate place a fresh LFO on a chosen phase. Restart,
 * clear and single-shot runs are checked through the same public state.
 */
#include "engine/modulation/lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/lcg.h"

namespace velquorin {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int32_t kInterval = 16;
const double kPi = std::acos(-1.0);
// Share of a step that the Square and Random smoothing closes per control tick.
const double kSmoothing = 1.0 - std::exp(-16.0 / (48000.0 * 0.003));

// Bipolar reference for the unsmoothed shapes, with p in cycles. The triangle starts at -1, peaks
// at p = 0.5 and crosses zero at 0.25 and 0.75. Square and the random shapes would fall through to
// the sine here, so tests of those must not take their expected value from this function.
double shapeAt(int32_t shape, double p) {
    switch (shape) {
        case kLfoTriangle:
            return 1.0 - 4.0 * std::fabs(p - 0.5);
        case kLfoSawUp:
            return 2.0 * p - 1.0;
        case kLfoSawDown:
            return 1.0 - 2.0 * p;
        default:
            return std::sin(2.0 * kPi * p);
    }
}

// Rate at which one control tick from phase 0 lands on phase p.
float rateForPhase(double p) { return static_cast<float>(p * kSampleRate / kInterval); }

TEST(Lfo, ShapeValuesAtPhase) {
    struct Case {
        int32_t shape;
        double phase;
    };
    const Case cases[] = {
        {kLfoSine, 0.125},   {kLfoSine, 0.25},     {kLfoSine, 0.5},     {kLfoSine, 0.75},   {kLfoTriangle, 0.125},
        {kLfoTriangle, 0.5}, {kLfoTriangle, 0.75}, {kLfoTriangle, 0.9}, {kLfoSawUp, 0.25},  {kLfoSawUp, 0.5},
        {kLfoSawUp, 0.9},    {kLfoSawDown, 0.25},  {kLfoSawDown, 0.5},  {kLfoSawDown, 0.9}, {7, 0.25},
        {-1, 0.125},  // unknown shapes act as Sine
    };
    for (const Case& c : cases) {
        for (bool unipolar : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "shape " << c.shape << " phase " << c.phase << " unipolar " << unipolar);
            // A fresh LFO per case matters: rateForPhase assumes a start at phase 0. For phase
            // 0.25 it gives 750 Hz, and 750 * 16 / 48000 is 0.25 of a cycle in one tick.
            Lfo lfo(1);
            const float v = lfo.tick(rateForPhase(c.phase), c.shape, false, unipolar, kInterval, kSampleRate);
            const double g = shapeAt(c.shape, c.phase);
            EXPECT_NEAR(lfo.phase, c.phase, 1e-6);
            EXPECT_NEAR(v, unipolar ? (g + 1.0) * 0.5 : g, 1e-5);
            EXPECT_NEAR(lfo.output, g, 1e-5);  // the stored output stays bipolar
        }
    }
}

TEST(Lfo, SquareIsSmoothedOverAboutThreeMilliseconds) {
    Lfo lfo(1);
    const float rate = 0.5f;  // stays in the first half for a second
    EXPECT_NEAR(lfo.tick(rate, kLfoSquare, false, false, kInterval, kSampleRate), kSmoothing, 1e-6);
    // Each tick leaves about 0.895 of the remaining distance, so after 101 ticks roughly 0.00001
    // is left, well inside the tolerance. The phase has moved only about 0.017 by then, still far
    // from the falling edge.
    for (int i = 0; i < 100; ++i) lfo.tick(rate, kLfoSquare, false, false, kInterval, kSampleRate);
    EXPECT_NEAR(lfo.output, 1.0, 1e-4);
    // Into the second half: the step to -1 is taken at the same pace.
    lfo.phase = 0.5f;
    const float before = lfo.output;
    EXPECT_NEAR(lfo.tick(rate, kLfoSquare, false, false, kInterval, kSampleRate),
                before + (-1.0 - before) * kSmoothing, 1e-6);
}

TEST(Lfo, UnipolarSineIsHalfAtPhaseZero) {
    Lfo lfo(1);
    lfo.phase = 0.5f;
    // Half a cycle added to 0.5 reaches exactly 1, which has to wrap to 0 rather than stay at 1.
    // The sine is then 0 and its unipolar form (0 + 1) / 2.
    EXPECT_FLOAT_EQ(lfo.tick(rateForPhase(0.5), kLfoSine, false, true, kInterval, kSampleRate), 0.5f);
    EXPECT_EQ(lfo.phase, 0.0f);
}

TEST(Lfo, RunsAtItsRateForEveryShape) {
    // One rising zero crossing per cycle for each of these shapes.
    const int32_t shapes[] = {kLfoSine, kLfoTriangle, kLfoSawUp, kLfoSawDown, kLfoSquare};
    const float rates[] = {0.5f, 3.0f, 19.0f};
    const double seconds = 20.0;
    const int ticks = static_cast<int>(seconds * kSampleRate / kInterval);
    for (int32_t shape : shapes) {
        for (float rate : rates) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " rate " << rate);
            Lfo lfo(1);
            float previous = lfo.tick(rate, shape, false, false, kInterval, kSampleRate);
            int crossings = 0;
            for (int i = 1; i < ticks; ++i) {
                const float v = lfo.tick(rate, shape, false, false, kInterval, kSampleRate);
                // Counting zero as the low side makes a landing on exactly 0 count once, on the
                // tick that leaves it. The falling saw crosses upwards at its wrap, the rising saw
                // in mid-cycle. A crossing at either end of the run may be missed or gained, hence
                // the tolerance of one.
                if (previous <= 0.0f && v > 0.0f) ++crossings;
                previous = v;
                ASSERT_GE(lfo.phase, 0.0f);
                ASSERT_LT(lfo.phase, 1.0f);
            }
            EXPECT_NEAR(crossings, rate * seconds, 1.0);
        }
    }
}

TEST(Lfo, RandomDrawsFromItsSeedOnlyWhenThePhaseWraps) {
    const uint32_t seed = 0x5BD1E995u;
    Lcg reference{seed};
    Lfo lfo(seed);
    const float rate = 30.0f;  // a wrap every 100 ticks
    float target = 0.0f;
    int wraps = 0;
    float lastPhase = 0.0f;
    for (int i = 0; i < 5000; ++i) {
        const float before = lfo.output;
        const float v = lfo.tick(rate, kLfoRandom, false, false, kInterval, kSampleRate);
        // A phase lower than the last one is the sign of a wrap. The old target must have moved to
        // previousRandom before the reference draws its next value, so the order of these lines
        // matters. Until the first wrap nothing is drawn and the target stays 0.
        if (lfo.phase < lastPhase) {
            ++wraps;
            EXPECT_EQ(lfo.previousRandom, target);
            target = reference.nextBipolar();
        }
        lastPhase = lfo.phase;
        ASSERT_EQ(lfo.currentRandom, target) << "tick " << i;
        ASSERT_NEAR(v, before + (target - before) * kSmoothing, 1e-6);
        ASSERT_LE(std::fabs(v), 1.0f);
    }
    EXPECT_NEAR(wraps, 50, 1);
    // The same seed repeats the sequence; another seed gives another.
    Lfo same(seed), other(0x27D4EB2Fu);
    int differences = 0;
    for (int i = 0; i < 5000; ++i) {
        const float a = same.tick(rate, kLfoRandom, false, false, kInterval, kSampleRate);
        const float b = other.tick(rate, kLfoRandom, false, false, kInterval, kSampleRate);
        if (a != b) ++differences;
    }
    EXPECT_EQ(same.currentRandom, lfo.currentRandom);
    EXPECT_EQ(same.output, lfo.output);
    // Both runs sit at 0 until their first wrap, about 100 ticks in, so not all 5000 ticks can
    // differ.
    EXPECT_GT(differences, 4000);
}

TEST(Lfo, SmoothRandomGlidesBetweenDrawsWithoutJumps) {
    Lfo lfo(0x165667B1u);
    const float rate = 7.0f;
    float previous = lfo.tick(rate, kLfoSmoothRandom, false, false, kInterval, kSampleRate);
    float largestStep = 0.0f;
    for (int i = 0; i < 30000; ++i) {
        const float v = lfo.tick(rate, kLfoSmoothRandom, false, false, kInterval, kSampleRate);
        const double p = lfo.phase;
        // The weight runs from 0 at phase 0 to 1 at phase 1. The glide therefore ends on
        // currentRandom, and the next one starts there once that value has become previousRandom.
        ASSERT_NEAR(
            v, lfo.previousRandom + (lfo.currentRandom - lfo.previousRandom) * (0.5 - 0.5 * std::cos(kPi * p)), 1e-5);
        ASSERT_LE(std::fabs(v), 1.0f);
        largestStep = std::max(largestStep, std::fabs(v - previous));
        previous = v;
    }
    // At most the full span of 2 spread over half a cosine of 429 ticks.
    EXPECT_LT(largestStep, 2.0 * kPi / 2.0 * 7.0 * kInterval / kSampleRate * 1.01);
}

TEST(Lfo, SingleShotStopsAtTheEndOfItsCycle) {
    struct Case {
        int32_t shape;
        float end;
    };
    const Case cases[] = {
        {kLfoSawUp, 1.0f}, {kLfoSawDown, -1.0f}, {kLfoTriangle, -1.0f}, {kLfoSquare, -1.0f}, {kLfoSine, 0.0f}};
    const float rate = 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape);
        Lfo lfo(0x1D872B41u);
        lfo.restart();
        // At 2 Hz a cycle takes 1500 ticks, so half of this run happens after the end. The phase
        // must hold at 1 instead of wrapping, and the shape is read there: the rising saw rests at
        // 1, the triangle at -1.
        for (int i = 0; i < 3000; ++i) lfo.tick(rate, c.shape, true, false, kInterval, kSampleRate);
        EXPECT_TRUE(lfo.finished);
        EXPECT_EQ(lfo.phase, 1.0f);
        EXPECT_NEAR(lfo.tick(rate, c.shape, true, false, kInterval, kSampleRate), c.end, 1e-5);
        EXPECT_NEAR(lfo.tick(rate, c.shape, true, true, kInterval, kSampleRate), (c.end + 1.0f) * 0.5f, 1e-5);

        // A restart runs it again from phase 0.
        lfo.restart();
        EXPECT_FALSE(lfo.finished);
        EXPECT_EQ(lfo.phase, 0.0f);
        const float v = lfo.tick(rateForPhase(0.25), c.shape, true, false, kInterval, kSampleRate);
        EXPECT_NEAR(lfo.phase, 0.25, 1e-6);
        // The square is left out because its output is smoothed and still depends on where the
        // previous run left it.
        if (c.shape != kLfoSquare) {
            EXPECT_NEAR(v, shapeAt(c.shape, 0.25), 1e-5);
        }
    }
}

TEST(Lfo, SingleShotKeepsTheRandomValueOfItsRestart) {
    for (int32_t shape : {kLfoRandom, kLfoSmoothRandom}) {
        SCOPED_TRACE(testing::Message() << "shape " << shape);
        Lfo lfo(0x27D4EB2Fu);
        lfo.restart();
        const float drawn = lfo.currentRandom;
        const uint32_t state = lfo.random;
        float v = 0.0f;
        // At 5 Hz this is ten times the length of a cycle. The smoothed shape has settled on its
        // target and the gliding one is at full weight, so both end on the value drawn by the
        // restart.
        for (int i = 0; i < 6000; ++i) v = lfo.tick(5.0f, shape, true, false, kInterval, kSampleRate);
        EXPECT_TRUE(lfo.finished);
        EXPECT_EQ(lfo.random, state);  // no draw at the end of the cycle
        EXPECT_EQ(lfo.currentRandom, drawn);
        EXPECT_NEAR(v, drawn, 1e-5);
    }
}

TEST(Lfo, RestartAndClear) {
    const uint32_t seed = 0x6B8B4567u;
    Lcg reference{seed};
    Lfo lfo(seed);
    // A single-shot run draws nothing, so the generator is still at its seed and the restart below
    // must give the reference's first value.
    for (int i = 0; i < 1000; ++i) lfo.tick(9.0f, kLfoRandom, true, false, kInterval, kSampleRate);
    ASSERT_TRUE(lfo.finished);

    lfo.restart();
    const float first = reference.nextBipolar();
    EXPECT_EQ(lfo.phase, 0.0f);
    EXPECT_FALSE(lfo.finished);
    EXPECT_EQ(lfo.previousRandom, 0.0f);
    EXPECT_EQ(lfo.currentRandom, first);
    lfo.restart();
    EXPECT_EQ(lfo.previousRandom, first);
    EXPECT_EQ(lfo.currentRandom, reference.nextBipolar());

    // Clearing zeroes the state but the random sequence carries on.
    lfo.tick(3.0f, kLfoSquare, true, false, kInterval, kSampleRate);
    lfo.clear();
    EXPECT_EQ(lfo.phase, 0.0f);
    EXPECT_EQ(lfo.output, 0.0f);
    EXPECT_EQ(lfo.previousRandom, 0.0f);
    EXPECT_EQ(lfo.currentRandom, 0.0f);
    EXPECT_FALSE(lfo.finished);
    lfo.restart();
    // This is the third draw of the reference. A clear that reseeded the generator would give the
    // first one again.
    EXPECT_EQ(lfo.currentRandom, reference.nextBipolar());
}

}  // namespace
}  // namespace velquorin
