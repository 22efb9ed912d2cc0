/*
 * Checks an oscillator that turns a (sine, cosine) vector by a fixed step per sample instead of
 * calling sin and cos. setFrequency() computes the step and rescales the vector to length 1, and
 * advance() applies the step, so a frequency must be set before the vector moves. The tests
 * compare it with double-precision references for value, length and long-term frequency.
 */
#include "engine/dsp/phasor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velquorin {
namespace {

TEST(Phasor, ResetStateIsTheUnitVectorAtPhaseZero) {
    Phasor phasor;
    // Moves the state and the step away from their reset values first, so that reset() has
    // something to undo.
    phasor.setFrequency(1000.0f, 48000.0f);
    phasor.advance();
    phasor.reset();
    EXPECT_EQ(phasor.sine, 0.0f);
    EXPECT_EQ(phasor.cosine, 1.0f);
    EXPECT_EQ(phasor.stepSine, 0.0f);
    EXPECT_EQ(phasor.stepCosine, 1.0f);
    // With the reset step it stands still.
    phasor.advance();
    EXPECT_EQ(phasor.sine, 0.0f);
    EXPECT_EQ(phasor.cosine, 1.0f);
}

TEST(Phasor, FollowsSineAndCosineOverOneSecond) {
    for (float hz : {1.0f, 440.0f, 6000.0f}) {
        Phasor phasor;
        const float rate = 48000.0f;
        phasor.setFrequency(hz, rate);
        for (int n = 1; n <= 48000; ++n) {
            phasor.advance();
            // Computed afresh from n, so the reference gathers no rounding error while the phasor,
            // set only once here, does.
            const double phase = 2.0 * std::numbers::pi * hz * n / rate;
            ASSERT_NEAR(phasor.sine, std::sin(phase), 2e-3) << hz << " Hz, sample " << n;
            ASSERT_NEAR(phasor.cosine, std::cos(phase), 2e-3) << hz << " Hz, sample " << n;
        }
    }
}

// Two minutes at 48 kHz with the frequency set again every 16 samples, as the control
// tick does: the magnitude stays at 1 and the rotation keeps its frequency.
TEST(Phasor, StaysOnTheUnitCircleAndOnFrequencyOverALongRun) {
    for (float hz : {0.6f, 110.0f, 3000.0f}) {
        Phasor phasor;
        const float rate = 48000.0f;
        const int64_t samples = 48000LL * 120;
        double turned = 0.0;  // accumulated angle in radians
        double worstMagnitude = 0.0;
        for (int64_t n = 0; n < samples; ++n) {
            if (n % 16 == 0) phasor.setFrequency(hz, rate);
            const double s0 = phasor.sine;
            const double c0 = phasor.cosine;
            phasor.advance();
            // The arguments are the sine and cosine of the angle between the old and new vectors,
            // whatever their lengths. At 3000 Hz a step is 1/16 turn, far below the half turn
            // where atan2 would wrap.
            turned += std::atan2(phasor.sine * c0 - phasor.cosine * s0, phasor.cosine * c0 + phasor.sine * s0);
            const double r = std::hypot(static_cast<double>(phasor.sine), static_cast<double>(phasor.cosine));
            worstMagnitude = std::max(worstMagnitude, std::abs(r - 1.0));
        }
        const double measuredHz = turned / (2.0 * std::numbers::pi) / (static_cast<double>(samples) / rate);
        EXPECT_NEAR(measuredHz, hz, hz * 1e-5) << hz << " Hz";
        EXPECT_LT(worstMagnitude, 1e-5) << hz << " Hz";
    }
}

TEST(Phasor, SetFrequencyPullsTheStateBackOntoTheCircle) {
    Phasor phasor;
    // One call must remove the whole 10 % error: a first-order correction, (3 - 1.21) / 2 = 0.895,
    // would leave the sine at 0.591 and fail the 1e-6 limit.
    phasor.sine = 0.66f;
    phasor.cosine = 0.88f;  // magnitude 1.1 at the angle of (0.6, 0.8)
    phasor.setFrequency(100.0f, 48000.0f);
    EXPECT_NEAR(phasor.sine, 0.6f, 1e-6f);
    EXPECT_NEAR(phasor.cosine, 0.8f, 1e-6f);
    const float w = 2.0f * std::numbers::pi_v<float> * 100.0f / 48000.0f;
    EXPECT_FLOAT_EQ(phasor.stepSine, std::sin(w));
    EXPECT_FLOAT_EQ(phasor.stepCosine, std::cos(w));
}

}  // namespace
}  // namespace velquorin
