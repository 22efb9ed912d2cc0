#include "engine/dsp/halfband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/dft.h"

namespace velquorin {
namespace {

TEST(DesignHalfband, KernelsAreSymmetricHalfBandsWithUnityDcGain) {
    struct Case {
        int32_t count;
        double beta;
    };
    for (const Case& c : {Case{11, 5.0}, Case{31, 8.0}}) {
        std::vector<float> taps(static_cast<std::size_t>(c.count));
        designHalfband(taps.data(), c.count, c.beta);
        const int32_t m = (c.count - 1) / 2;
        double sum = 0.0;
        for (int32_t j = 0; j < c.count; ++j) {
            sum += taps[j];
            EXPECT_NEAR(taps[j], taps[c.count - 1 - j], 1e-7f) << "tap " << j;
            const int32_t offset = j - m;
            if (offset != 0 && offset % 2 == 0) {
                EXPECT_EQ(taps[j], 0.0f) << "tap " << j;
            } else {
                EXPECT_NE(taps[j], 0.0f) << "tap " << j;
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << c.count << " taps";
        EXPECT_NEAR(taps[m], 0.5f, 0.002f) << c.count << " taps";
    }
}

TEST(DesignHalfband, ShortKernelValues) {
    float taps[11];
    designHalfband(taps, 11, 5.0);
    EXPECT_EQ(taps[4], taps[6]);
    // Ideal taps 0.5, 1 / pi, -1 / (3 pi), 1 / (5 pi), shaped by a Kaiser window of beta 5.
    EXPECT_NEAR(taps[5], 0.500811f, 1e-5f);
    EXPECT_NEAR(taps[6], 0.291348f, 1e-5f);
    EXPECT_NEAR(taps[8], -0.0440941f, 1e-6f);
    EXPECT_NEAR(taps[10], 0.00234088f, 1e-7f);
}

// The decimator's response at the input rate, taken apart into its two phases: an
// impulse on the first input of a pair and one on the second each yield every second
// tap, and interleaving them gives the whole impulse response.
std::vector<float> decimatorImpulseResponse(const float* kernel) {
    std::vector<float> response(32, 0.0f);
    for (int phase = 0; phase < 2; ++phase) {
        HalfbandDecimator decimator;
        for (int m = 0; m < 16; ++m) {
            const float first = (m == 0 && phase == 0) ? 1.0f : 0.0f;
            const float second = (m == 0 && phase == 1) ? 1.0f : 0.0f;
            const float y = decimator.process(kernel, first, second);
            // Impulse on the second input of pair 0 (input 1): output m is the response at 2m.
            // Impulse on the first input (input 0): output m is the response at 2m + 1.
            response[static_cast<std::size_t>(2 * m + (phase == 0 ? 1 : 0))] = y;
        }
    }
    return response;
}

TEST(HalfbandDecimator, ImpulseResponseIsTheKernel) {
    float kernel[kHalfbandDecimatorTaps];
    designHalfband(kernel, kHalfbandDecimatorTaps, 5.0);
    const std::vector<float> response = decimatorImpulseResponse(kernel);
    for (std::size_t k = 0; k < response.size(); ++k) {
        const float expected = k < 11 ? kernel[k] : 0.0f;
        EXPECT_NEAR(response[k], expected, 1e-7f) << "sample " << k;
    }
}

TEST(HalfbandDecimator, PassBandIsFlatAndStopBandIsAttenuated) {
    float kernel[kHalfbandDecimatorTaps];
    designHalfband(kernel, kHalfbandDecimatorTaps, 5.0);
    const std::vector<float> response = decimatorImpulseResponse(kernel);
    // Frequencies in cycles per input sample; the band edge of the output is 0.25.
    for (int i = 0; i <= 100; ++i) {
        const double f = 0.1 * i / 100.0;
        EXPECT_NEAR(test::decibels(test::dftMagnitude(response, f)), 0.0, 0.1) << "f " << f;
    }
    EXPECT_NEAR(test::decibels(test::dftMagnitude(response, 0.25)), -6.02, 0.1);
    for (int i = 0; i <= 100; ++i) {
        const double f = 0.4 + 0.1 * i / 100.0;
        EXPECT_LT(test::decibels(test::dftMagnitude(response, f)), -40.0) << "f " << f;
    }
}

TEST(HalfbandDecimator, StreamsASineWithoutLossAndResetClearsTheHistory) {
    float kernel[kHalfbandDecimatorTaps];
    designHalfband(kernel, kHalfbandDecimatorTaps, 5.0);
    HalfbandDecimator decimator;
    // A tone at 0.05 of the input rate comes out at 0.1 of the output rate, unchanged in
    // level and delayed by the kernel's 5 input samples (2.5 output samples).
    const double w = 2.0 * 3.14159265358979 * 0.05;
    for (int m = 0; m < 400; ++m) {
        const float y = decimator.process(kernel, static_cast<float>(std::sin(w * (2 * m))),
                                          static_cast<float>(std::sin(w * (2 * m + 1))));
        if (m >= 8) {
            ASSERT_NEAR(y, std::sin(w * (2 * m + 1 - 5)), 0.01) << "output " << m;
        }
    }
    decimator.reset();
    EXPECT_EQ(decimator.position, 0);
    EXPECT_EQ(decimator.process(kernel, 0.0f, 0.0f), 0.0f);
}

}  // namespace
}  // namespace velquorin
