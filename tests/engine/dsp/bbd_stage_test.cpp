/*
 * Checks that bbdCutoff turns a delay time and stage count into a one-pole lowpass coefficient
 * whose cutoff follows the expected rule. A table pins single values, and a sweep over rates,
 * stage counts and delays then checks the limits. Both recover the cutoff in hertz from the
 * returned pole, so they judge the frequency and not just the number.
 */
#include "engine/dsp/bbd_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velquorin {
namespace {

TEST(BbdStage, StartsWithItsNoiseSeed) {
    const BbdStage stage;
    EXPECT_EQ(stage.random, 1013904242u);
    EXPECT_EQ(stage.lowpass1, 0.0f);
    EXPECT_EQ(stage.lowpass2, 0.0f);
    EXPECT_EQ(stage.noise, 0.0f);
}

TEST(BbdCutoff, CutoffRule) {
    struct Case {
        const char* what;
        float stages;
        float delaySamples;
        float sampleRate;
        float cutoffHz;
    };
    // The cutoff is stages / (2 * delay in seconds) / 3, held between 800 Hz and the lower of 9000
    // Hz and 0.45 x rate. For 216 samples at 48 kHz the delay is 4.5 ms, so 256 / 0.009 / 3 gives
    // about 9481 Hz, which is held to 9000.
    const Case cases[] = {
        {"chorus, 8 ms", 256.0f, 384.0f, 48000.0f, 256.0f / 0.016f / 3.0f},
        {"one stage, one sample", 1.0f, 1.0f, 48000.0f, 8000.0f},
        {"half a sample counts as one", 1.0f, 0.5f, 48000.0f, 8000.0f},
        {"no delay counts as one sample", 1.0f, 0.0f, 48000.0f, 8000.0f},
        {"delay, 2 s: raised to the floor", 4096.0f, 96000.0f, 48000.0f, 800.0f},
        {"very long delay", 256.0f, 1e7f, 48000.0f, 800.0f},
        {"above the ceiling", 256.0f, 216.0f, 48000.0f, 9000.0f},
        {"16 kHz: below 0.45 x rate", 512.0f, 96.0f, 16000.0f, 7200.0f},
        {"16 kHz, short delay", 256.0f, 1.0f, 16000.0f, 7200.0f},
    };
    for (const Case& c : cases) {
        BbdStage stage;
        stage.stages = c.stages;
        const float pole = bbdCutoff(stage, c.delaySamples, c.sampleRate, 9000.0f);
        const double expectedPole = std::exp(-2.0 * std::numbers::pi * c.cutoffHz / c.sampleRate);
        EXPECT_NEAR(pole, expectedPole, 2e-6) << c.what;
        EXPECT_FLOAT_EQ(stage.coefficient, 1.0f - pole) << c.what;
        // The cutoff read back from the pole.
        EXPECT_NEAR(-std::log(pole) * c.sampleRate / (2.0 * std::numbers::pi), c.cutoffHz, c.cutoffHz * 1e-4)
            << c.what;
    }
}

TEST(BbdCutoff, NeverLeavesTheRangeAtAnyDelay) {
    for (float rate : {16000.0f, 44100.0f, 96000.0f}) {
        const float highest = std::min(9000.0f, 0.45f * rate);
        for (float stages : {256.0f, 512.0f, 4096.0f}) {
            // The + 1 gets the sweep off zero, giving 0, 1, 2.5, 4.75 and so on.
            for (float delay = 0.0f; delay < 2.0f * rate; delay = delay * 1.5f + 1.0f) {
                BbdStage stage;
                stage.stages = stages;
                const float pole = bbdCutoff(stage, delay, rate, 9000.0f);
                const double hz = -std::log(pole) * rate / (2.0 * std::numbers::pi);
                ASSERT_GE(hz, 800.0 * (1.0 - 1e-4)) << rate << " " << stages << " " << delay;
                ASSERT_LE(hz, highest * (1.0 + 1e-4)) << rate << " " << stages << " " << delay;
            }
        }
    }
}

}  // namespace
}  // namespace velquorin
