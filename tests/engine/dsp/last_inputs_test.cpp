#include "engine/dsp/last_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velquorin {
namespace {

// same() answers whether the inputs are those of the last call, bit for bit: +0 and -0
// differ (1 / x tells them apart), a NaN equals only the same NaN, and a first call or a
// call after forget() never finds its inputs.
TEST(LastInputs, SameOnlyForTheBitsOfTheLastCall) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        float x;
        int32_t n;
        bool same;
    };
    const Step steps[] = {
        {0.0f, 1, false}, {0.0f, 1, true},   {-0.0f, 1, false}, {-0.0f, 1, true},
        {0.0f, 2, false}, {nan, 2, false},   {nan, 2, true},    {1.0f, 2, false},
        {1.0f, 2, true},  {1.0f, -2, false}, {1.0f, -2, true},  {std::nextafter(1.0f, 2.0f), -2, false},
    };
    LastInputs<2> last;
    for (const Step& s : steps) EXPECT_EQ(last.same(s.x, s.n), s.same) << s.x << " " << s.n;
    last.forget();
    EXPECT_FALSE(last.same(steps[11].x, steps[11].n));
    EXPECT_TRUE(last.same(steps[11].x, steps[11].n));
}

}  // namespace
}  // namespace velquorin
