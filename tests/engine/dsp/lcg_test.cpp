/*
 * Pins a 32-bit linear congruential generator to fixed outputs and checks how its states map to
 * floats. The free functions are compared with constants first; the double step and the struct are
 * then compared with those functions, so a broken single step can show up in several tests. Seeds
 * are fixed, so runs repeat exactly.
 */
#include "engine/dsp/lcg.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velquorin {
namespace {

TEST(Lcg, StepsFromZeroGiveTheKnownValues) {
    // From state 0 the multiplier drops out, so the first result is the increment alone; the
    // second step brings the multiplier in.
    EXPECT_EQ(lcgNext(0u), 1013904223u);
    EXPECT_EQ(lcgNext2(0u), 1196435762u);
    EXPECT_EQ(lcgNext(lcgNext(0u)), 1196435762u);
}

TEST(Lcg, DoubleStepEqualsTwoSingleStepsFromAnyState) {
    // Walk the generator itself so the states cover the whole 32-bit range.
    uint32_t state = 0x12345678u;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(lcgNext2(state), lcgNext(lcgNext(state))) << "state " << state;
        state = lcgNext(state);
    }
    for (uint32_t edge : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 1u}) {
        EXPECT_EQ(lcgNext2(edge), lcgNext(lcgNext(edge))) << "state " << edge;
    }
}

TEST(Lcg, StructFollowsTheFreeFunctions) {
    Lcg lcg{0u};
    EXPECT_EQ(lcg.next(), 1013904223u);
    EXPECT_EQ(lcg.state, 1013904223u);
    // Saved first, because nextUnit() moves the state on.
    const uint32_t before = lcg.state;
    EXPECT_EQ(lcg.nextUnit(), lcgUnit(lcgNext(before)));
    const uint32_t before2 = lcg.state;
    EXPECT_EQ(lcg.nextBipolar(), lcgBipolar(lcgNext(before2)));
}

TEST(Lcg, UnitAndBipolarValuesAtTheEdges) {
    struct Case {
        uint32_t state;
        float unit;
        float bipolar;
    };
    // The unit value ignores the low 8 bits, so 0x100 gives 1 / 2^24; the bipolar value reads the
    // state as signed, so 0x80000000 gives -1. These fractions are exact in float, hence
    // EXPECT_EQ.
    const Case cases[] = {
        {0x00000000u, 0.0f, 0.0f},   {0x00000100u, 1.0f / 16777216.0f, 256.0f / 2147483648.0f},
        {0x40000000u, 0.25f, 0.5f},  {0x80000000u, 0.5f, -1.0f},
        {0xC0000000u, 0.75f, -0.5f}, {0xFFFFFFFFu, 16777215.0f / 16777216.0f, -1.0f / 2147483648.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lcgUnit(c.state), c.unit) << "state " << c.state;
        EXPECT_EQ(lcgBipolar(c.state), c.bipolar) << "state " << c.state;
    }
    // The largest unit value stays below 1.
    EXPECT_LT(lcgUnit(0xFFFFFFFFu), 1.0f);
}

TEST(Lcg, ValuesStayInRangeAndSpreadEvenly) {
    Lcg lcg{1u};
    double unitSum = 0.0;
    double bipolarSum = 0.0;
    const int count = 100000;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = lcg.next();
        const float u = lcgUnit(s);
        const float b = lcgBipolar(s);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_GE(b, -1.0f);
        // In float the very top states round up to exactly 1.
        ASSERT_LE(b, 1.0f);
        unitSum += u;
        bipolarSum += b;
    }
    // Means of 100000 even, independent draws would scatter by about 0.0009 and 0.0018, well
    // inside these limits.
    EXPECT_NEAR(unitSum / count, 0.5, 0.01);
    EXPECT_NEAR(bipolarSum / count, 0.0, 0.02);
}

}  // namespace
}  // namespace velquorin
