/*
 * Checks how a parameter turns its init arguments into a range, a step and a step count, and how
 * values pass through it afterwards. Plain values are snapped and clamped, while normalized ones
 * go through the shape curve first and are snapped when stored. Out-of-range input ends on the
 * nearer limit, and not-a-number gives the parameter's default.
 */
#include "framework/core/iparam.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace iplug {
namespace {

TEST(IParam, EachKindGetsItsRangeStepAndTexts) {
    IParam toggle;
    toggle.initBool("On", true);
    IParam list;
    list.initEnum("Mode", 2, 3);
    list.setDisplayText(0, "A");
    list.setDisplayText(2, "C");
    IParam pitch;
    pitch.initDouble("Pitch", 0.0, -24.0, 24.0, 1.0, "st", IParam::kFlagStepped);
    IParam cutoff;
    cutoff.initDouble("Cutoff", 1000.0, 20.0, 20000.0, 1.998, "Hz", 0, "", IParam::ShapePowCurve(3.0));

    struct Case {
        const IParam& p;
        IParam::Type type;
        double min, max, step, value;
        bool stepped;
        int32_t stepCount;
    };
    // For pitch the step count is the range divided by the step, (24 - -24) / 1 = 48, and for a
    // list it is one less than the number of entries. Cutoff has a step of 1.998 but no stepped
    // flag, so it counts 0 steps.
    const Case cases[] = {
        {toggle, IParam::Type::Bool, 0, 1, 1, 1, true, 1},
        {list, IParam::Type::Enum, 0, 2, 1, 2, true, 2},
        {pitch, IParam::Type::Double, -24, 24, 1, 0, true, 48},
        {cutoff, IParam::Type::Double, 20, 20000, 1.998, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.name());
        EXPECT_EQ(c.p.type(), c.type);
        EXPECT_EQ(c.p.getMin(), c.min);
        EXPECT_EQ(c.p.getMax(), c.max);
        EXPECT_EQ(c.p.getStep(), c.step);
        EXPECT_EQ(c.p.value(), c.value);
        EXPECT_EQ(c.p.stepped(), c.stepped);
        EXPECT_EQ(c.p.stepCount(), c.stepCount);
    }
    EXPECT_STREQ(toggle.displayText(0), "off");
    EXPECT_STREQ(toggle.displayText(1), "on");
    EXPECT_STREQ(list.displayText(2), "C");
    // Entry 1 was given no text, so the lookup yields a null pointer that callers must check
    // before use.
    EXPECT_EQ(list.displayText(1), nullptr);
    EXPECT_EQ(cutoff.label(), "Hz");
    EXPECT_EQ(cutoff.shapeKind(), IParam::ShapeKind::PowCurve);
    EXPECT_EQ(cutoff.shapeExponent(), 3.0);
}

TEST(IParam, ConstrainSnapsSteppedValuesAndClamps) {
    IParam pitch;
    pitch.initDouble("Pitch", 0.0, -24.0, 24.0, 1.0, "", IParam::kFlagStepped);
    IParam free;
    free.initDouble("Free", 0.0, 0.0, 1.0, 0.25);  // a step without the flag is only a hint
    IParam list;
    list.initEnum("Mode", 0, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero: 0.5 becomes 1 and -0.5 becomes -1, while 0.49 falls to 0. The
    // four-entry list ends at index 3, so 9 becomes 3.
    struct Case {
        const IParam& p;
        double in, out;
    } cases[] = {
        {pitch, 0.5, 1.0}, {pitch, -0.5, -1.0}, {pitch, 0.49, 0.0}, {pitch, 30.0, 24.0},
        {pitch, nan, 0.0}, {free, 0.3, 0.3},    {free, -2.0, 0.0},  {free, 7.0, 1.0},
        {list, 2.5, 3.0},  {list, 2.49, 2.0},   {list, 9.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.name() + " " + std::to_string(c.in));
        EXPECT_EQ(c.p.constrain(c.in), c.out);
    }
}

TEST(IParam, PowerCurveMapsBothWays) {
    IParam p;
    p.initDouble("Cutoff", 1000.0, 20.0, 20000.0, 1.998, "Hz", 0, "", IParam::ShapePowCurve(3.0));
    // A sixteenth is exact in binary, so the sum reaches 1.0 without error and the top end is
    // tested too. At x = 0.5 the plain value is 20 + 19980 * 0.125 = 2517.5.
    for (double x = 0.0; x <= 1.0; x += 0.0625) {
        const double plain = p.fromNormalized(x);
        EXPECT_NEAR(plain, 20.0 + 19980.0 * x * x * x, 1e-9);
        EXPECT_NEAR(p.toNormalized(plain), x, 1e-12);
    }
    EXPECT_EQ(p.toNormalized(-5.0), 0.0);
    EXPECT_EQ(p.toNormalized(1e9), 1.0);
    EXPECT_EQ(p.fromNormalized(-0.5), 20.0);
    EXPECT_EQ(p.fromNormalized(1.5), 20000.0);
    EXPECT_EQ(p.fromNormalized(std::numeric_limits<double>::quiet_NaN()), 1000.0);
}

TEST(IParam, SetStoresTheConstrainedValue) {
    IParam list;
    list.initEnum("Mode", 1, 3);
    EXPECT_EQ(list.getNormalized(), 0.5);
    list.set(1.7);
    EXPECT_EQ(list.value(), 2.0);
    // 0.2 of the range 0 to 2 is 0.4, which snaps down to entry 0.
    list.setNormalized(0.2);
    EXPECT_EQ(list.value(), 0.0);
    list.set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(list.value(), 1.0);

    // A list with one entry has no range to normalize over.
    IParam single;
    single.initEnum("Only", 0, 1);
    // Minimum and maximum are both 0, so a plain division by the range would give not-a-number.
    EXPECT_EQ(single.getNormalized(), 0.0);
    single.setNormalized(1.0);
    EXPECT_EQ(single.value(), 0.0);
}

}  // namespace
}  // namespace iplug
