#include "engine/dsp/decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/dft.h"

namespace velquorin {
namespace {

TEST(DecimateByTwo, OutputLengths) {
    struct Case {
        int32_t length;
        std::size_t outputs;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{5, 3}, Case{6, 3}, Case{1001, 501}}) {
        const std::vector<float> input(static_cast<std::size_t>(c.length), 1.0f);
        EXPECT_EQ(decimateByTwo(input, c.length).size(), c.outputs) << "length " << c.length;
    }
}

TEST(DecimateByTwo, UnityAtDcAwayFromTheEnds) {
    const std::vector<float> ones(400, 1.0f);
    const std::vector<float> y = decimateByTwo(ones, 400);
    ASSERT_EQ(y.size(), 200u);
    // Output i is centred on input 2i and reaches 23 samples either way; nearer the ends
    // part of the kernel sees silence and the output leaves 1 (below it at first, then
    // ringing around it).
    double edgeDeviation = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const int64_t input = 2 * static_cast<int64_t>(i);
        if (input >= 23 && input + 23 <= 399) {
            EXPECT_NEAR(y[i], 1.0f, 1e-6f) << "output " << i;
        } else {
            edgeDeviation = std::max(edgeDeviation, std::abs(y[i] - 1.0));
        }
    }
    EXPECT_GT(edgeDeviation, 0.03);
    EXPECT_LT(y.front(), 0.8f);
    // A single sample is filtered by the centre tap alone.
    const std::vector<float> one = decimateByTwo(std::vector<float>{1.0f}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GT(one[0], 0.4f);
    EXPECT_LT(one[0], 0.5f);
}

TEST(DecimateByTwo, KeepsPhaseAndRejectsWhatWouldAlias) {
    // Tones in cycles per input sample, each an integer number of cycles over the
    // measured stretch of the output, so the DFT bins do not leak into each other.
    const int outputs = 2000;
    const int length = 2 * outputs + 400;
    struct Case {
        double f;
        bool passes;  // in the pass band, else above the output's Nyquist frequency
    };
    const Case cases[] = {
        {0.05, true},  {0.15, true},  {0.3, false},  // would fold to 0.4 of the output rate
        {0.35, false}, {0.45, false},
    };
    for (const Case& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(length));
        for (int n = 0; n < length; ++n)
            x[static_cast<std::size_t>(n)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * c.f * n));
        const std::vector<float> y = decimateByTwo(x, length);
        // The stretch away from both ends, and where the tone lands at the output rate.
        std::vector<float> stretch(y.begin() + 100, y.begin() + 100 + outputs);
        const double folded = std::abs(2.0 * c.f - std::round(2.0 * c.f));
        const double gain = test::dftMagnitude(stretch, folded) / (outputs / 2.0);
        if (c.passes) {
            EXPECT_NEAR(test::decibels(gain), 0.0, 0.01) << "f " << c.f;
            // No delay: output i is input 2i, filtered.
            for (int i = 100; i < 100 + 50; ++i) {
                ASSERT_NEAR(y[static_cast<std::size_t>(i)], std::sin(2.0 * std::numbers::pi * c.f * 2 * i), 2e-3)
                    << "f " << c.f << ", output " << i;
            }
        } else {
            EXPECT_LT(test::decibels(gain), -80.0) << "f " << c.f;
        }
    }
}

TEST(DecimateByTwo, ShortVectorReadsAsZeros) {
    // A length beyond the vector is read as trailing silence, not past its end.
    const std::vector<float> y = decimateByTwo(std::vector<float>{1.0f, 1.0f}, 6);
    ASSERT_EQ(y.size(), 3u);
    const std::vector<float> same = decimateByTwo(std::vector<float>{1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 6);
    EXPECT_EQ(y, same);
}

}  // namespace
}  // namespace velquorin
