/*
 * Drives the envelope step by step through attack, decay, sustain, release and idle, and checks
 * its levels and stage changes against curves worked out in double precision. Times and curves
 * first go through setTimes, which fills an EnvelopeRates; each tick then advances an Envelope by
 * those rates, while enterAttack and enterRelease switch stages from whatever level has been
 * reached. Two tests compare the code with itself instead: rates set repeatedly against rates set
 * once, and tickBlock against single ticks. The sustain is part of the decay stage, so a held
 * envelope leaves it only through enterAttack or enterRelease.
 */
#include "engine/modulation/envelope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace velquorin {
namespace {

constexpr float kSampleRate = 48000.0f;

// Bundles one envelope with its rates and the length of a step, so that tests can count in steps
// or in seconds. The members are open because tests place the envelope in a chosen state or move
// the sustain level directly.
struct Stepper {
    Envelope env;
    EnvelopeRates rates;
    // Seconds per step: the interval is in samples, so 16 samples at 48000 Hz give 1/3000 s.
    double dt;

    Stepper(float attack, float decay, float sustain, float release, int32_t attackCurve, int32_t decayCurve,
            int32_t releaseCurve, float interval)
        : dt(interval / kSampleRate) {
        Envelope::setTimes(rates, attack, decay, sustain, release, attackCurve, decayCurve, releaseCurve, interval,
                           kSampleRate);
    }
    // Steps until the stage changes; returns the number of steps taken.
    int runStage(int limit = 10000000) {
        const int32_t stage = env.stage;
        int n = 0;
        // The step that changes the stage is counted too. The limit ends the loop for a stage that
        // doesn't finish by itself, such as a decay holding at its sustain level.
        while (env.stage == stage && n < limit) {
            Envelope::tick(env, rates);
            ++n;
        }
        return n;
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) Envelope::tick(env, rates);
    }
    // Rounds to the nearest step because the division seldom comes out whole: 0.3 s at 16 samples
    // per step is 900 steps, and truncation could give 899.
    int stepsFor(double seconds) const { return static_cast<int>(std::lround(seconds / dt)); }
};

// Closed-form attack level at a fraction c of the attack time, starting from `from`.
double attackShape(int32_t curve, double c, double from) {
    switch (curve) {
        case kCurveLog:
            // The curve aims at 1.2, above the peak, so that it crosses 1 at a finite time. From 0
            // at c = 1 it has reached 1.2 - 1.2 / 5.999999, a hair below 1.
            return 1.2 - (1.2 - from) * std::exp(-std::log(5.999999) * c);
        case kCurveExp:
            // Cubic, so it starts slowly: from 0, half the time gives only 0.125 of the rise.
            return from + (1.0 - from) * c * c * c;
        default:
            return from + (1.0 - from) * c;
    }
}

// Rates set again and again keep what they computed while the inputs hold and follow
// every input that moves: each result equals that of rates set once from scratch.
TEST(EnvelopeRates, SetAgainEqualsSetAfresh) {
    struct Inputs {
        float attack, decay, sustain, release;
        int32_t attackCurve, decayCurve, releaseCurve;
        float interval, sampleRate;
    };
    // Each row changes one input of the row before, so an input missed when deciding what to
    // recompute shows up as a stale rate. The second and the last row repeat their predecessor to
    // cover the case where nothing moved.
    const Inputs sequence[] = {
        {0.01f, 0.5f, 0.7f, 0.3f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.01f, 0.5f, 0.7f, 0.3f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.5f, 0.7f, 0.3f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.7f, 0.3f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 0.3f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLin, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveExp, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveLin, kCurveExp, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveLin, kCurveLog, 16.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveLin, kCurveLog, 1.0f, 48000.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveLin, kCurveLog, 1.0f, 44100.0f},
        {0.02f, 0.6f, 0.2f, 2.0f, kCurveLog, kCurveLin, kCurveLog, 1.0f, 44100.0f},
    };
    // Lives across the whole sequence, whereas the fresh rates are built anew for each row and
    // have nothing to reuse.
    EnvelopeRates kept;
    for (const Inputs& in : sequence) {
        EnvelopeRates fresh;
        for (EnvelopeRates* r : {&kept, &fresh})
            Envelope::setTimes(*r, in.attack, in.decay, in.sustain, in.release, in.attackCurve, in.decayCurve,
                               in.releaseCurve, in.interval, in.sampleRate);
        // Exact equality is right here: both sides should come from the same arithmetic on the
        // same inputs, so even a last-digit difference means a rate was carried over wrongly.
        EXPECT_EQ(kept.attackCoef, fresh.attackCoef);
        EXPECT_EQ(kept.attackStep, fresh.attackStep);
        EXPECT_EQ(kept.decayCoef, fresh.decayCoef);
        EXPECT_EQ(kept.decayStep, fresh.decayStep);
        EXPECT_EQ(kept.releaseCoef, fresh.releaseCoef);
        EXPECT_EQ(kept.releaseStep, fresh.releaseStep);
        EXPECT_EQ(kept.sustain, fresh.sustain);
        EXPECT_EQ(kept.attackCurve, fresh.attackCurve);
        EXPECT_EQ(kept.decayCurve, fresh.decayCurve);
        EXPECT_EQ(kept.releaseCurve, fresh.releaseCurve);
    }
}

TEST(EnvelopeRates, CoefficientsKeepPrecisionForLongTimesAtSampleRate) {
    // Per-sample rates of long stages are tiny; they must not lose their digits.
    struct Case {
        float time;
        float interval;
    };
    const Case cases[] = {{20.0f, 1.0f}, {5.0f, 1.0f}, {0.001f, 1.0f}, {0.3f, 16.0f}, {30.0f, 16.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << " interval " << c.interval);
        EnvelopeRates r;
        Envelope::setTimes(r, c.time, c.time, 0.25f, c.time, kCurveLog, kCurveExp, kCurveExp, c.interval,
                           kSampleRate);
        // The reference values are computed in double, so that rounding in the expectation can't
        // hide a loss of digits in the float rates.
        const double dt = c.interval / static_cast<double>(kSampleRate);
        const double attackCoef = 1.0 - std::exp(-std::log(5.999999) * dt / c.time);
        // 6.9078 is about ln(1000), so multiplying by this factor for the full time leaves a
        // thousandth of the distance, which is 60 dB.
        const double fallCoef = std::exp(-6.9078 * dt / c.time);
        // Compared as a ratio, since an absolute tolerance would pass almost anything this small.
        // For 20 s at one sample the coefficient is about 1.9e-6, while floats just below 1 lie
        // 6e-8 apart: taking it as 1 minus a float exponential would be off by up to a few
        // percent.
        EXPECT_NEAR(r.attackCoef / attackCoef, 1.0, 1e-6);
        EXPECT_NEAR(r.attackStep / (dt / c.time), 1.0, 1e-6);
        // The fall factors lie close to 1 for long times, where a float can't resolve much better
        // than 1e-7, so an absolute tolerance fits.
        EXPECT_NEAR(r.decayCoef, fallCoef, 1e-7);
        EXPECT_NEAR(r.releaseCoef, fallCoef, 1e-7);
        EXPECT_NEAR(r.releaseStep / (dt / c.time), 1.0, 1e-6);
        EXPECT_EQ(r.sustain, 0.25f);
        EXPECT_EQ(r.attackCurve, kCurveLog);
        EXPECT_EQ(r.decayCurve, kCurveExp);
    }
}

TEST(Envelope, AttackReachesPeakInItsTimeWithItsCurve) {
    struct Case {
        int32_t curve;
        float attack;
        float interval;
        float from;
    };
    const Case cases[] = {
        {kCurveLin, 0.01f, 1.0f, 0.0f},
        {kCurveLog, 0.01f, 1.0f, 0.0f},
        {kCurveExp, 0.01f, 1.0f, 0.0f},
        {kCurveLin, 0.3f, 16.0f, 0.0f},
        {kCurveLog, 0.3f, 16.0f, 0.0f},
        {kCurveExp, 0.3f, 16.0f, 0.0f},
        // A restart rises from where the envelope is, over the full attack time.
        {kCurveLin, 0.05f, 1.0f, 0.6f},
        {kCurveExp, 0.05f, 1.0f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " attack " << c.attack << " interval " << c.interval
                                        << " from " << c.from);
        Stepper s(c.attack, 1.0f, 0.5f, 1.0f, c.curve, kCurveExp, kCurveExp, c.interval);
        s.env.level = c.from;
        s.env.progress = 0.7f;  // left over from an earlier stage
        s.env.stage = kStageDecay;
        // Must take the current level as the new start and clear the old progress; with 0.7 left
        // in place the attack would begin most of the way through.
        Envelope::enterAttack(s.env);
        EXPECT_EQ(s.env.start, c.from);
        EXPECT_EQ(s.env.progress, 0.0f);

        const int total = s.stepsFor(c.attack);
        int done = 0;
        for (double fraction : {0.25, 0.5, 0.75}) {
            const int target = static_cast<int>(fraction * total);
            // Advances only by the difference, as the steps add up over the fractions. With 480
            // steps in total the checks fall at 120, 240 and 360.
            s.steps(target - done);
            done = target;
            EXPECT_NEAR(s.env.level, attackShape(c.curve, fraction, c.from), 1e-4) << "at " << fraction;
            EXPECT_EQ(s.env.stage, kStageAttack);
        }
        const int rest = s.runStage();
        // A Log attack needs its time and one more step (5.999999 falls short of 6).
        EXPECT_NEAR(done + rest, total, 2);
        EXPECT_EQ(s.env.stage, kStageDecay);
        // The peak is exact, not merely near, although the Log curve passes above 1 on its last
        // step. The decay then starts from 1 with its progress cleared.
        EXPECT_EQ(s.env.level, 1.0f);
        EXPECT_EQ(s.env.start, 1.0f);
        EXPECT_EQ(s.env.progress, 0.0f);
    }
}

TEST(Envelope, DecayFallsToSustainInItsTimeAndHolds) {
    struct Case {
        int32_t curve;
        float sustain;
    };
    const Case cases[] = {{kCurveLin, 0.5f}, {kCurveLog, 0.5f}, {kCurveExp, 0.5f},
                          {kCurveLin, 0.0f}, {kCurveLog, 0.2f}, {kCurveExp, 0.0f}};
    const float decay = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " sustain " << c.sustain);
        Stepper s(0.001f, decay, c.sustain, 1.0f, kCurveLin, c.curve, kCurveExp, 16.0f);
        // Starts at the peak directly, in the order stage, level, start, progress, so the step
        // count holds no attack steps.
        s.env = {kStageDecay, 1.0f, 1.0f, 0.0f};
        const int total = s.stepsFor(decay);
        s.steps(total / 2);
        const double s0 = c.sustain;
        if (c.curve == kCurveExp) {
            EXPECT_NEAR(s.env.level, s0 + (1.0 - s0) * std::exp(-6.9078 * 0.5), 1e-5);
        } else {
            // Log applies the cube of the progress, 0.5 * 0.5 * 0.5 = 0.125, so halfway to a
            // sustain of 0.5 it is still at 0.9375 where Lin is at 0.75.
            const double shaped = c.curve == kCurveLog ? 0.125 : 0.5;
            EXPECT_NEAR(s.env.level, 1.0 + (s0 - 1.0) * shaped, 1e-5);
        }
        s.steps(total - total / 2);
        if (c.curve == kCurveExp) {
            // 60 dB of the way down after the decay time, never quite at the sustain level.
            EXPECT_NEAR(s.env.level, s0 + (1.0 - s0) * 0.001, 1e-6);
            EXPECT_GT(s.env.level, c.sustain);
        } else {
            // At the sustain level within a step or two of the decay time.
            s.steps(1);
            // Adding up 600 float steps may leave the progress slightly short of 1, hence a
            // tolerance here and exact equality one step later.
            EXPECT_NEAR(s.env.level, c.sustain, 1e-7);
            s.steps(1);
            EXPECT_EQ(s.env.level, c.sustain);
        }
        // Sustain holds: no stage change however long the key is held. (The float
        // exponential settles a few ulps per step short of its target.)
        s.steps(10 * total);
        EXPECT_EQ(s.env.stage, kStageDecay);
        EXPECT_NEAR(s.env.level, c.sustain, 1e-5);
    }
}

TEST(Envelope, SustainChangeIsFollowedAtOnceOrExponentially) {
    for (int32_t curve : {kCurveLin, kCurveLog, kCurveExp}) {
        SCOPED_TRACE(testing::Message() << "curve " << curve);
        Stepper s(0.001f, 0.01f, 0.5f, 1.0f, kCurveLin, curve, kCurveExp, 16.0f);
        s.env = {kStageDecay, 1.0f, 1.0f, 0.0f};
        // The decay lasts 30 steps, so after 1000 it is long over and the level rests on the
        // sustain.
        s.steps(1000);
        ASSERT_NEAR(s.env.level, 0.5f, 1e-6);
        const float before = s.env.level;
        // Written straight into the rates, without setTimes or a stage change: a tick has to read
        // the sustain level anew for the change to be heard.
        s.rates.sustain = 0.8f;
        s.steps(1);
        if (curve == kCurveExp) {
            // One step keeps decayCoef of the distance. Here that is about 0.794, so the level
            // goes from 0.5 to roughly 0.56 rather than jumping to 0.8.
            EXPECT_NEAR(s.env.level, 0.8f + (before - 0.8f) * s.rates.decayCoef, 1e-6);
        } else {
            EXPECT_EQ(s.env.level, 0.8f);
        }
    }
}

TEST(Envelope, ReleaseEndsIdleFromAnyStageForEveryCurve) {
    enum class From { Attack, Decay, Sustain };
    const float release = 0.1f;
    for (int32_t curve : {kCurveLin, kCurveLog, kCurveExp}) {
        for (From from : {From::Attack, From::Decay, From::Sustain}) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << " from " << static_cast<int>(from));
            Stepper s(0.05f, 0.05f, 0.4f, release, kCurveLin, kCurveLin, curve, 1.0f);
            Envelope::enterAttack(s.env);
            if (from == From::Attack) {
                s.steps(s.stepsFor(0.025));  // halfway up
                ASSERT_EQ(s.env.stage, kStageAttack);
            } else {
                s.runStage();
                // Counted from the peak: 0.02 s into the 0.05 s linear decay gives 1 - 0.6 * 0.4 =
                // 0.76, and 0.5 s is well into the sustain at 0.4.
                s.steps(from == From::Decay ? s.stepsFor(0.02) : s.stepsFor(0.5));
                ASSERT_EQ(s.env.stage, kStageDecay);
            }
            const double level = s.env.level;
            Envelope::enterRelease(s.env);
            EXPECT_EQ(s.env.stage, kStageRelease);
            EXPECT_EQ(s.env.start, s.env.level);
            EXPECT_EQ(s.env.progress, 0.0f);

            if (curve == kCurveExp) {
                // 60 dB down after the release time.
                Envelope probe = s.env;
                // Steps a copy, so that the count of the real release below still begins at its
                // first step.
                for (int i = 0; i < s.stepsFor(release); ++i) Envelope::tick(probe, s.rates);
                EXPECT_NEAR(probe.level, level * 0.001, level * 1e-5);
            }
            const int n = s.runStage();
            EXPECT_EQ(s.env.stage, kStageIdle);
            EXPECT_EQ(s.env.level, 0.0f);
            // Lin and Log end at the release time; Exp once it is below 0.0001.
            const double expected = curve == kCurveExp ? release * std::log(1e-4 / level) / std::log(0.001) : release;
            EXPECT_NEAR(n * s.dt, expected, 2.5 * s.dt);
            // Idle stays idle, and releasing an idle envelope does nothing.
            s.steps(10);
            Envelope::enterRelease(s.env);
            EXPECT_EQ(s.env.stage, kStageIdle);
            EXPECT_EQ(s.env.level, 0.0f);
        }
    }
}

TEST(Envelope, ReleaseCurvesHaveTheirShape) {
    // From 0.8: Lin falls straight, Log (cubic) holds first and falls late.
    struct Case {
        int32_t curve;
        double fraction;
        double expected;
    };
    // The Log values are 0.8 * (1 - c^3) for the fraction c: at half the time 0.8 * 0.875 = 0.7.
    const Case cases[] = {
        {kCurveLin, 0.25, 0.8 * 0.75},
        {kCurveLin, 0.5, 0.4},
        {kCurveLin, 0.75, 0.2},
        {kCurveLog, 0.25, 0.8 * (1 - 0.015625)},
        {kCurveLog, 0.5, 0.7},
        {kCurveLog, 0.75, 0.8 * (1 - 0.421875)},
        {kCurveExp, 0.5, 0.8 * std::exp(-6.9078 * 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " at " << c.fraction);
        Stepper s(0.01f, 0.01f, 0.8f, 0.4f, kCurveLin, kCurveLin, c.curve, 16.0f);
        // Start and progress both hold 1 from the finished decay; the release has to replace them,
        // or it would fall from 1 instead of 0.8 and be over at once.
        s.env = {kStageDecay, 0.8f, 1.0f, 1.0f};
        Envelope::enterRelease(s.env);
        s.steps(static_cast<int>(c.fraction * s.stepsFor(0.4)));
        EXPECT_NEAR(s.env.level, c.expected, 1e-5);
    }
}


// Blocks of steps give what single steps give, bit for bit and state for state: through
// every curve of the attack and the decay, their ends inside a block, the sustain, a
// release and an attack restarted from the level the release reached.
TEST(Envelope, BlocksOfStepsEqualSingleSteps) {
    const int32_t curves[] = {kCurveLin, kCurveLog, kCurveExp};
    const int32_t lengths[] = {1, 5, 16};
    for (int32_t attackCurve : curves)
        for (int32_t decayCurve : curves)
            for (int32_t length : lengths) {
                SCOPED_TRACE(testing::Message() << "attack curve " << attackCurve << ", decay curve " << decayCurve
                                                << ", block " << length);
                EnvelopeRates rates;
                // The attack takes 100.8 steps and the decay 158.4, so neither ends on a whole
                // step. The release takes 96, so the restart 80 steps into it still finds a level
                // above zero.
                Envelope::setTimes(rates, 0.0021f, 0.0033f, 0.4f, 0.002f, attackCurve, decayCurve, kCurveExp, 1.0f,
                                   kSampleRate);
                Envelope single, block;
                Envelope::enterAttack(single);
                Envelope::enterAttack(block);
                constexpr int32_t kSteps = 960;
                for (int32_t done = 0; done < kSteps; done += length) {
                    // Release at step 400, attack again at step 480 from the released level.
                    if (done >= 400 && done < 400 + length) {
                        // The stage changes fall between blocks, since 400 and 480 are multiples
                        // of each block length. Both envelopes therefore change at the same step.
                        Envelope::enterRelease(single);
                        Envelope::enterRelease(block);
                    }
                    if (done >= 480 && done < 480 + length) {
                        Envelope::enterAttack(single);
                        Envelope::enterAttack(block);
                    }
                    float out[16];
                    Envelope::tickBlock(block, rates, out, length);
                    for (int32_t j = 0; j < length; ++j) {
                        Envelope::tick(single, rates);
                        // Comparing the bits also tells 0 from -0, which a float comparison treats
                        // as equal.
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[j]), std::bit_cast<uint32_t>(single.level))
                            << "step " << done + j;
                    }
                    // The whole state has to match, not just the output, because the next block
                    // continues from it: a wrong start or progress could stay unseen until a later
                    // stage.
                    ASSERT_EQ(block.stage, single.stage);
                    ASSERT_EQ(std::bit_cast<uint32_t>(block.level), std::bit_cast<uint32_t>(single.level));
                    ASSERT_EQ(std::bit_cast<uint32_t>(block.start), std::bit_cast<uint32_t>(single.start));
                    ASSERT_EQ(std::bit_cast<uint32_t>(block.progress), std::bit_cast<uint32_t>(single.progress));
                }
            }
}

}  // namespace
}  // namespace velquorin
