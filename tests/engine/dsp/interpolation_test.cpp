#include "engine/dsp/interpolation.h"

#include <gtest/gtest.h>

#include <vector>

namespace velquorin {
namespace {

// Catmull-Rom takes its slopes from central differences, which are exact for a
// quadratic, so it reproduces any quadratic exactly (and only approximates a cubic).
TEST(CubicInterpolate, ReproducesAQuadratic) {
    auto quadratic = [](double x) { return 0.5 * x * x - 3.0 * x + 2.0; };
    std::vector<float> values;
    for (int i = 0; i < 12; ++i) values.push_back(static_cast<float>(quadratic(i)));
    for (double x : {1.0, 1.25, 2.5, 3.75, 5.0, 6.1, 8.999}) {
        EXPECT_NEAR(cubicInterpolate(values.data(), x), quadratic(x), 1e-5) << "at " << x;
    }
}

TEST(CubicInterpolate, HitsTheSamplesAndStaysNearACubic) {
    auto cubic = [](double x) { return 0.01 * x * x * x - 0.2 * x * x + x; };
    std::vector<float> values;
    for (int i = 0; i < 16; ++i) values.push_back(static_cast<float>(cubic(i)));
    for (int i = 1; i < 13; ++i) EXPECT_EQ(cubicInterpolate(values.data(), i), values[i]);
    // For a cubic both central-difference slopes are off by f''' / 6 = 0.01, which moves
    // the value by 0.01 x t (1 - t) (1 - 2t): at most about 0.001, and none at t = 0.5.
    for (double x : {1.25, 4.5, 10.75}) {
        EXPECT_NEAR(cubicInterpolate(values.data(), x), cubic(x), 2e-3) << "at " << x;
    }
}

TEST(CubicInterpolate, GuardSamplesSupplyTheNeighboursAtTheEnds) {
    // Two zeros before and four after, as sample data is stored: reading at index 0 and
    // at the last index only touches the guards.
    const std::vector<float> stored = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    const float* data = stored.data() + 2;
    EXPECT_EQ(cubicInterpolate(data, 0.0), 1.0f);
    EXPECT_EQ(cubicInterpolate(data, 3.0), 1.0f);
    const float tail = cubicInterpolate(data, 3.5);
    EXPECT_GT(tail, 0.0f);
    EXPECT_LT(tail, 1.0f);
}

}  // namespace
}  // namespace velquorin
