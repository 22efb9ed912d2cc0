/*
 * Checks a phase-distortion oscillator at three levels: the shaper that bends a cosine's phase,
 * the parameter setup that turns slot values into targets and rates, and the source that renders
 * samples. Most tests write values by offset into a one-voice fixture, call its start, which runs
 * setup before starting the source, and then render. The fixture keeps the oscillator phase, so
 * consecutive renders continue one note. Expectations come from harmonic amplitudes, from pairs of
 * settings that must sound alike, and from a plain reference filter. The last test runs the block
 * form beside the sample form and compares output bits and end states.
 */
#include "engine/sources/pd/pd_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_shaper.h"
#include "engine/sources/pd/pd_tables.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

// The test pitches are chosen so that a cycle is a whole number of samples at this rate: 100 Hz
// takes 480 samples and 200 Hz takes 240. Changing the rate would put the analysis windows out of
// step with the cycles.
constexpr float kRate = 48000.0f;
constexpr double kTwoPi = 6.283185307179586;
// Indexed by shape number, so the order has to follow the shape constants. The strings appear only
// in failure messages.
const char* const kShapeNames[kPdShapeCount] = {"Saw",       "Square", "Pulse",  "Double sine",
                                                "Saw pulse", "Reso 1", "Reso 2", "Reso 3"};

// Gives a full table of parameter defaults, indexed as setup reads it, so a test has to write only
// the values it is about.
std::vector<float> defaultValues() {
    std::vector<float> values(kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) values[i] = kParamTable[i].def;
    return values;
}

// Amplitude of the sinusoid at f cycles per sample in a window of whole cycles.
double amplitudeAt(const float* y, std::size_t n, double f) { return 2.0 * test::dftMagnitude(y, n, f) / n; }
double amplitudeAt(const std::vector<float>& y, double f) { return amplitudeAt(y.data(), y.size(), f); }

// One voice of a phase-distortion source in slot 0, driven from parameter values as the
// control tick and the renderer drive it: the renderer keeps the oscillator phase.
struct PdVoiceFixture {
    std::vector<float> values = defaultValues();
    PdParams params;
    PdSource source;
    float phase = 0.0f;
    float increment = 0.0f;
    // Handed to each tick unchanged. It has no effect on the sound until a test raises the
    // velocity parameter, which the constructor sets to 0.
    float velocity = 1.0f;

    PdVoiceFixture() {
        // A steady tone unless a test asks for the envelope or velocity.
        param(param::src::PdEnv, 0.0f);
        param(param::src::PdVelocity, 0.0f);
    }
    void param(int32_t offset, float value) { values[param::sourceParam(0, offset)] = value; }
    // Setup has to come first, because a source started as a free voice takes its amount,
    // resonance and skew from the targets in params. Values written after this call are not heard
    // until setup runs again. The oscillator phase is left where it was; a new fixture begins at
    // 0.
    void start(double cyclesPerSample, float modWheel = 0.0f) {
        params.setup(values.data(), 0, modWheel, kRate);
        source.start(params, true);
        increment = static_cast<float>(cyclesPerSample);
    }
    // Each sample is computed at the current phase before the phase advances, so the first one is
    // at phase 0. A single subtraction is enough to wrap because the increments used here are
    // below 1. With the gate false the same note goes on into its release.
    std::vector<float> render(int32_t n, bool gate = true) {
        std::vector<float> y(static_cast<std::size_t>(n));
        for (float& v : y) {
            v = source.tick(params, pdTables(), phase, increment, gate, velocity);
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        return y;
    }
    // A settled window of whole cycles.
    std::vector<float> steady(int32_t warmUp = 4800, int32_t window = 4800) {
        // The output of the warm-up is thrown away, but its state is kept: filter histories,
        // smoothers and envelope have moved on by the time the window is taken. The default window
        // of 4800 samples is ten cycles at 100 Hz.
        render(warmUp);
        return render(window);
    }
};

TEST(PdShaper, EveryShapeAtAmountZeroIsACosine) {
    const PdTables& tables = pdTables();
    for (int32_t shape = 0; shape < kPdShapeCount; ++shape) {
        PdShaper shaper;
        // Resonance 7 and skew 0.8 are deliberately far from neutral: with the amount at zero
        // neither may leave a trace, and each shape has to fall back to the same cosine.
        shaper.set(shape, 0.0f, 7.0f, 0.8f, 0.01f);
        for (int32_t k = 0; k <= 64; ++k) {
            // The last step would give 64/64 = 1, which is already the next cycle, so it is held
            // at 0.9999. That tests the end of the cycle while the phase stays below 1.
            const float x = std::min(k / 64.0f, 0.9999f);
            EXPECT_NEAR(shaper.evaluate(tables.sine, shape, x), std::cos(kTwoPi * x), 2e-6)
                << kShapeNames[shape] << " at " << x;
        }
    }
}

TEST(PdShaper, AmountAndResonanceAreLimitedByThePitch) {
    struct Case {
        int32_t shape;
        float amount;
        float resonance;
        float skew;
        float increment;
        float expectedAmount;
        float expectedResonance;
    };
    // In the unskewed saw rows the limit is 1 minus twice the knee: at increment 0.02 the knee is
    // 2.5 x 0.02 = 0.05, giving 0.9. In the skewed row the knee is 2.5 x 0.004 = 0.01, made five
    // times wider by the faster half, so 1 - 2 x 0.05 is 0.9 again. For the resonance, 0.25 / 0.02
    // = 12.5 cuts 16 down but leaves 8 alone, while 0.25 / 0.4 = 0.625 is raised to 1.
    const Case cases[] = {
        // About 960 Hz at 48 kHz: a knee may not get narrower than 2.5 samples.
        {kPdShapeSaw, 1.0f, 1.0f, 0.0f, 0.02f, 0.9f, 1.0f},
        {kPdShapeSquare, 1.0f, 1.0f, 0.0f, 0.02f, 0.9f, 1.0f},
        {kPdShapePulse, 1.0f, 1.0f, 0.0f, 0.02f, 1.0f, 1.0f},
        {kPdShapeDoubleSine, 1.0f, 1.0f, 0.0f, 0.02f, 1.0f, 1.0f},
        {kPdShapeSawPulse, 1.0f, 1.0f, 0.0f, 0.02f, 0.8291796f, 1.0f},
        {kPdShapeSaw, 0.5f, 1.0f, 0.0f, 0.02f, 0.5f, 1.0f},  // below the limit: untouched
        {kPdShapePulse, 1.0f, 1.0f, 0.0f, 0.1f, 0.625f, 1.0f},
        // Low notes: the limit bottoms out at 1 - 2 x 0.01.
        {kPdShapeSaw, 1.0f, 1.0f, 0.0f, 0.0001f, 0.98f, 1.0f},
        // Skew 1 at full amount: the steep half is 0.1 of the cycle, five times faster.
        {kPdShapeSaw, 1.0f, 1.0f, 1.0f, 0.004f, 0.9f, 1.0f},
        // Resonance: at most 0.25 / h, never below 1.
        {kPdShapeReso1, 1.0f, 16.0f, 0.0f, 0.02f, 1.0f, 12.5f},
        {kPdShapeReso2, 1.0f, 8.0f, 0.0f, 0.02f, 1.0f, 8.0f},
        {kPdShapeReso3, 1.0f, 16.0f, 0.0f, 0.4f, 1.0f, 1.0f},
        {kPdShapeReso3, 1.0f, 0.2f, 0.0f, 0.001f, 1.0f, 1.0f},
        {kPdShapeSawPulse, 1.0f, 1.0f, 0.0f, 0.45f, 0.0f, 1.0f},  // never negative
    };
    for (const Case& c : cases) {
        PdShaper shaper;
        shaper.set(c.shape, c.amount, c.resonance, c.skew, c.increment);
        const std::string where = std::string(kShapeNames[c.shape]) + " increment " + std::to_string(c.increment);
        EXPECT_NEAR(shaper.amount, c.expectedAmount, 1e-5f) << where;
        EXPECT_NEAR(shaper.resonance, c.expectedResonance, 1e-4f) << where;
        // The skew point follows the amount after limiting, not the one asked for. In the row with
        // skew 1 the amount comes out as 0.9, so the point is 0.5 + 0.4 x 0.9 = 0.86 and not 0.9.
        EXPECT_FLOAT_EQ(shaper.skewPoint, 0.5f + 0.4f * c.skew * shaper.amount) << where;
    }
}

TEST(PdSource, AmountZeroRendersAPureSineOfEveryShape) {
    for (int32_t shape = 0; shape < kPdShapeCount; ++shape) {
        PdVoiceFixture f;
        f.param(param::src::PdShape, static_cast<float>(shape));
        f.param(param::src::PdAmount, 0.0f);
        // A skew that would be plainly audible at a higher amount; the skew point is scaled by the
        // amount, so at zero it stays at 0.5 and adds no harmonics.
        f.param(param::src::PdSkew, 0.7f);
        f.start(100.0 / kRate);
        const std::vector<float> y = f.steady();
        EXPECT_NEAR(amplitudeAt(y, 100.0 / kRate), 1.0, 1e-3) << kShapeNames[shape];
        for (int32_t h = 2; h <= 10; ++h) {
            // The window holds ten whole cycles, so each harmonic completes a whole number of
            // periods in it and the fundamental does not leak into the others. That is what makes
            // a threshold as low as 1e-4 usable.
            EXPECT_LT(amplitudeAt(y, h * 100.0 / kRate), 1e-4) << kShapeNames[shape] << " harmonic " << h;
        }
    }
}

// Harmonic amplitudes 1..16 of a shape at full amount, 100 Hz.
std::vector<double> fullAmountHarmonics(int32_t shape, float resonance) {
    PdVoiceFixture f;
    f.param(param::src::PdShape, static_cast<float>(shape));
    f.param(param::src::PdAmount, 1.0f);
    f.param(param::src::PdResonance, resonance);
    // The fixture has switched the envelope and velocity depths off, so the amount stays at its
    // target for the whole window. The pitch limit still applies: at 100 Hz a saw is held to 0.98,
    // the value where the limit bottoms out.
    f.start(100.0 / kRate);
    const std::vector<float> y = f.steady();
    // Seventeen entries let the index be the harmonic number; entry 0 stays zero and stands for
    // nothing.
    std::vector<double> harmonics(17, 0.0);
    for (int32_t h = 1; h <= 16; ++h) harmonics[h] = amplitudeAt(y, h * 100.0 / kRate);
    return harmonics;
}

TEST(PdSource, FullAmountGivesEachShapeItsCharacter) {
    {
        // Saw: every harmonic, falling steadily.
        const std::vector<double> a = fullAmountHarmonics(kPdShapeSaw, 1.0f);
        for (int32_t h = 2; h <= 16; ++h) {
            // The floor shrinks with the harmonic number, so harmonic 10 has to exceed 0.03.
            // Together with the next check this asks for a spectrum that keeps falling but never
            // drops out.
            EXPECT_GT(a[h], 0.3 / h) << "Saw harmonic " << h;
            EXPECT_LT(a[h], a[h - 1]) << "Saw harmonic " << h;
        }
    }
    {
        // Square: odd harmonics falling about as 1/n, no even ones.
        const std::vector<double> a = fullAmountHarmonics(kPdShapeSquare, 1.0f);
        for (int32_t h = 3; h <= 15; h += 2) {
            EXPECT_GT(a[h], 0.6 / h) << "Square harmonic " << h;
            EXPECT_LT(a[h], a[h - 2]) << "Square harmonic " << h;
        }
        for (int32_t h = 2; h <= 16; h += 2) EXPECT_LT(a[h], 1e-3) << "Square harmonic " << h;
    }
    {
        // Double sine at full amount folds the cycle into the octave.
        const std::vector<double> a = fullAmountHarmonics(kPdShapeDoubleSine, 1.0f);
        EXPECT_NEAR(a[2], 1.0, 1e-3);
        for (int32_t h = 1; h <= 16; ++h) {
            if (h != 2) {
                EXPECT_LT(a[h], 1e-3) << "Double sine harmonic " << h;
            }
        }
    }
    {
        // Pulse: one fast cosine in the first fifth of the cycle, a broad band up to the 5th.
        const std::vector<double> a = fullAmountHarmonics(kPdShapePulse, 1.0f);
        for (int32_t h = 1; h <= 5; ++h) EXPECT_GT(a[h], 0.25) << "Pulse harmonic " << h;
        for (int32_t h = 9; h <= 16; ++h) EXPECT_LT(a[h], 0.05) << "Pulse harmonic " << h;
    }
    {
        // Saw pulse: a saw squeezed into half the cycle, every harmonic present.
        const std::vector<double> a = fullAmountHarmonics(kPdShapeSawPulse, 1.0f);
        for (int32_t h = 2; h <= 16; ++h) EXPECT_GT(a[h], 0.3 / h) << "Saw pulse harmonic " << h;
    }
    // The resonant shapes ring at the resonance ratio.
    for (const int32_t shape : {kPdShapeReso1, kPdShapeReso2, kPdShapeReso3}) {
        for (const float resonance : {4.0f, 6.0f, 9.0f}) {
            const std::vector<double> a = fullAmountHarmonics(shape, resonance);
            // The search starts at entry 2 so that a strong fundamental cannot win over the
            // resonance peak. Subtracting a.begin() rather than the start of the search turns the
            // result back into a harmonic number.
            const auto strongest = std::max_element(a.begin() + 2, a.end()) - a.begin();
            EXPECT_NEAR(static_cast<double>(strongest), resonance, 1.0)
                << kShapeNames[shape] << " resonance " << resonance;
        }
    }
}

TEST(PdSource, EveryShapeComesOutWithoutDcAtTheRmsOfASine) {
    for (int32_t shape = 0; shape < kPdShapeCount; ++shape) {
        for (const float amount : {0.3f, 0.7f, 1.0f}) {
            for (const float skew : {-0.6f, 0.0f, 0.6f}) {
                PdVoiceFixture f;
                f.param(param::src::PdShape, static_cast<float>(shape));
                f.param(param::src::PdAmount, amount);
                f.param(param::src::PdSkew, skew);
                f.param(param::src::PdResonance, 5.5f);
                f.start(100.0 / kRate);
                // 2400 samples are five whole cycles, so the mean and the mean square are taken
                // over complete periods and a part of a cycle cannot pass for an offset.
                const std::vector<float> y = f.steady(2400, 2400);
                double sum = 0.0;
                double squares = 0.0;
                for (const float v : y) {
                    sum += v;
                    squares += static_cast<double>(v) * v;
                }
                const std::string where = std::string(kShapeNames[shape]) + " amount " + std::to_string(amount) +
                                          " skew " + std::to_string(skew);
                EXPECT_NEAR(sum / y.size(), 0.0, 0.02) << where;
                // The expected value is 1 / sqrt(2), the RMS of a sine of amplitude 1. Holding it
                // across shape, amount and skew shows that the normalization follows all three, so
                // moving a control changes the tone without changing the level.
                EXPECT_NEAR(std::sqrt(squares / y.size()), 0.70710678, 0.02) << where;
            }
        }
    }
}

TEST(PdSource, AmountEnvelopeRisesDecaysAndReleasesWithTheAmpRelease) {
    PdVoiceFixture f;
    f.param(param::src::PdAttack, 0.01f);  // 480 samples
    f.param(param::src::PdDecay, 0.1f);    // 60 dB towards sustain in 4800 samples
    f.param(param::src::PdSustain, 0.3f);
    f.param(param::src::AmpRelease, 0.2f);  // the envelope's release
    f.start(0.005);
    f.render(478);
    EXPECT_EQ(f.source.stage, kPdStageAttack);
    // The attack rises in equal steps of 1/480, so 478 samples leave it two steps short of the
    // top. The next four samples carry it past 480 with room for rounding in the accumulated
    // steps.
    EXPECT_NEAR(f.source.envelope, 478.0f / 480.0f, 1e-4f);
    f.render(4);
    EXPECT_EQ(f.source.stage, kPdStageDecay);
    f.render(4800);
    // A fall of 60 dB leaves a thousandth of the distance to the sustain level: from 1 to 0.3 that
    // distance is 0.7, so 0.3007 is expected. The tolerance covers the few samples between the end
    // of the attack and the start of this count.
    EXPECT_NEAR(f.source.envelope, 0.3f + 0.7f * 0.001f, 2e-4f);
    f.render(48000);
    EXPECT_NEAR(f.source.envelope, 0.3f, 2e-5f);  // as close as float steps get
    f.render(9600, false);
    EXPECT_EQ(f.source.stage, kPdStageRelease);
    // The release of 0.2 s is 9600 samples, exactly the length rendered, so the sustain level 0.3
    // has dropped to a thousandth, 0.0003.
    EXPECT_NEAR(f.source.envelope, 0.3f * 0.001f, 2e-5f);
}

// Pairs of settings that must sound the same once the smoothers and the envelope have
// settled: the envelope, velocity and resonance envelope each move the amount or the
// resonance by what their depth says.
TEST(PdSource, EnvelopeAndVelocityMoveTheAmountAsSet) {
    struct Setting {
        int32_t shape;
        float amount;
        float resonance;
        float envDepth;
        float resEnvDepth;
        float velocityChoice;
        float velocity;
    };
    struct Case {
        const char* what;
        Setting a;
        Setting b;
    };
    // The depth multiplies the envelope and is added to the amount: 0 + 1 x 0.3 and 0.6 - 1 x 0.3
    // both land on 0.3. The velocity row scales instead, 0.6 x 0.5 = 0.3. Each second setting
    // reaches the same value with all depths at zero.
    const Case cases[] = {
        {"envelope at sustain 0.3",
         {kPdShapeSaw, 0.0f, 4.0f, 1.0f, 0.0f, 0, 1.0f},
         {kPdShapeSaw, 0.3f, 4.0f, 0.0f, 0.0f, 0, 1.0f}},
        {"negative envelope depth",
         {kPdShapeSquare, 0.6f, 4.0f, -1.0f, 0.0f, 0, 1.0f},
         {kPdShapeSquare, 0.3f, 4.0f, 0.0f, 0.0f, 0, 1.0f}},
        {"half velocity at High",
         {kPdShapeSaw, 0.6f, 4.0f, 0.0f, 0.0f, 3, 0.5f},
         {kPdShapeSaw, 0.3f, 4.0f, 0.0f, 0.0f, 0, 1.0f}},
        // Resonance 2 raised by 2^(4 x 1 x 0.3) at the sustain level.
        {"resonance envelope",
         {kPdShapeReso1, 0.8f, 2.0f, 0.0f, 1.0f, 0, 1.0f},
         {kPdShapeReso1, 0.8f, 2.0f * std::exp2(1.2f), 0.0f, 0.0f, 0, 1.0f}},
    };
    auto render = [](const Setting& s) {
        PdVoiceFixture f;
        f.param(param::src::PdShape, static_cast<float>(s.shape));
        f.param(param::src::PdAmount, s.amount);
        f.param(param::src::PdResonance, s.resonance);
        f.param(param::src::PdEnv, s.envDepth);
        f.param(param::src::PdResEnv, s.resEnvDepth);
        // The parameter is the index of a menu choice, not a depth; choice 3 gives a depth of 1,
        // and choice 0 makes the velocity irrelevant.
        f.param(param::src::PdVelocity, s.velocityChoice);
        f.param(param::src::PdDecay, 0.05f);
        f.param(param::src::PdSustain, 0.3f);
        f.velocity = s.velocity;
        f.start(200.0 / kRate);
        // The warm-up lasts 0.5 s, ten times the decay of 0.05 s, so the envelope is at its
        // sustain level before the comparison window of ten cycles begins.
        return f.steady(24000, 2400);
    };
    for (const Case& c : cases) {
        const std::vector<float> a = render(c.a);
        const std::vector<float> b = render(c.b);
        double difference = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Comparing sample by sample works because both renders start at phase 0 with the same
            // increment. The largest difference is used so that a short deviation is not averaged
            // away.
            difference = std::max(difference, static_cast<double>(std::abs(a[i] - b[i])));
        }
        EXPECT_LT(difference, 1e-3) << c.what;
    }

    // Before it settles the envelope brightens the tone: a saw at envelope depth 1 starts
    // far richer than its sustain.
    PdVoiceFixture f;
    f.param(param::src::PdAmount, 0.0f);
    f.param(param::src::PdEnv, 1.0f);
    f.param(param::src::PdDecay, 0.2f);
    f.param(param::src::PdSustain, 0.3f);
    f.start(200.0 / kRate);
    std::vector<double> secondHarmonic;
    for (int32_t cycle = 0; cycle < 100; ++cycle) {
        // One cycle at 200 Hz is 240 samples, so each pass gives one reading of the second
        // harmonic while the envelope falls.
        const std::vector<float> y = f.render(240);
        secondHarmonic.push_back(amplitudeAt(y, 2.0 * 200.0 / kRate));
    }
    // Reading 0 is passed over because it contains the attack, 48 samples at the default of 1 ms,
    // and the filters filling up. From reading 1 on the envelope only falls, so the harmonic may
    // not rise again beyond a small margin for measuring.
    EXPECT_GT(secondHarmonic[1], 2.0 * secondHarmonic.back());
    for (std::size_t k = 2; k < secondHarmonic.size(); ++k) {
        EXPECT_LE(secondHarmonic[k], secondHarmonic[k - 1] + 1e-4) << "cycle " << k;
    }
}

TEST(PdSource, SecondShapeAlternatesCyclesStartingWithTheFirst) {
    constexpr int32_t kPeriod = 480;  // 100 Hz
    auto render = [](int32_t shape, int32_t secondChoice) {
        PdVoiceFixture f;
        f.param(param::src::PdShape, static_cast<float>(shape));
        f.param(param::src::PdShape2, static_cast<float>(secondChoice));
        f.param(param::src::PdAmount, 1.0f);
        f.start(1.0 / kPeriod);
        return f.render(kPeriod * 8);
    };
    // Choice 0 means no second shape, so a shape's number is raised by one to select it here. The
    // two plain renders are the references for the alternating one.
    const std::vector<float> both = render(kPdShapeSaw, 1 + kPdShapeDoubleSine);
    const std::vector<float> first = render(kPdShapeSaw, 0);
    const std::vector<float> second = render(kPdShapeDoubleSine, 0);
    // A bent cycle begins where the oscillator phase passes 0.25; the output is aligned
    // with the oscillator, so the first whole cycle starts at sample 120.
    auto largestDifference = [](const std::vector<float>& x, const std::vector<float>& y, int32_t from, int32_t to) {
        double d = 0.0;
        for (int32_t i = from; i < to; ++i) d = std::max(d, static_cast<double>(std::abs(x[i] - y[i])));
        return d;
    };
    // Samples 0 to 15 are left out while the filters fill from empty histories. The end at 104
    // stops 16 samples short of the boundary at 120, since the filters blend both shapes near a
    // change.
    EXPECT_LT(largestDifference(both, first, 16, 104), 1e-5) << "the partial first cycle";
    for (int32_t cycle = 1; cycle < 7; ++cycle) {
        // Cycle 1 is compared from sample 136 up to 584, again keeping 16 samples clear of each
        // boundary. The partial cycle before it counts as the first shape's turn, so odd cycles
        // must match the second shape.
        const int32_t from = 120 + kPeriod * (cycle - 1) + 16;
        const int32_t to = 120 + kPeriod * cycle - 16;
        const std::vector<float>& expected = (cycle % 2 == 1) ? second : first;
        const std::vector<float>& other = (cycle % 2 == 1) ? first : second;
        EXPECT_LT(largestDifference(both, expected, from, to), 1e-5) << "cycle " << cycle;
        // Without this check the test would also pass if the two shapes sounded alike and the
        // alternation did nothing.
        EXPECT_GT(largestDifference(both, other, from, to), 0.1) << "cycle " << cycle;
    }
}

// The output against a plain reference of the same sub-samples: four per sample at the
// documented phases, filtered by the 11-tap kernel and every second value kept, then by
// the 31-tap kernel and every second value kept.
TEST(PdSource, DecimationMatchesAPlainTwoStageFilter) {
    struct Case {
        int32_t shape;
        float amount;
        float resonance;
        float skew;
        double increment;
    };
    for (const Case& c : {Case{kPdShapeSaw, 0.8f, 1.0f, 0.5f, 0.013}, Case{kPdShapeReso2, 0.9f, 5.0f, -0.3f, 0.0071},
                          Case{kPdShapeSquare, 1.0f, 1.0f, 0.0f, 0.08}}) {
        PdVoiceFixture f;
        f.param(param::src::PdShape, static_cast<float>(c.shape));
        f.param(param::src::PdAmount, c.amount);
        f.param(param::src::PdResonance, c.resonance);
        f.param(param::src::PdSkew, c.skew);
        f.start(c.increment);
        constexpr int32_t kSamples = 600;
        const std::vector<float> y = f.render(kSamples);
        std::vector<float> phases(kSamples);
        float phase = 0.0f;
        // Repeats the additions of the fixture's render in the same float type, so the rounding of
        // the phase is the same on both sides and cannot add up to a difference.
        for (float& p : phases) {
            p = phase;
            phase += f.increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }

        const PdTables& tables = pdTables();
        PdShaper shaper;
        // The targets can be given to the shaper directly: a free voice starts with its smoothers
        // already on target, and the envelope depths are zero. The shaper limits the amount for
        // this pitch, so the square at increment 0.08 runs at 1 - 2 x 2.5 x 0.08 = 0.6. The
        // normalization has to be read after this, since it depends on the limited values.
        shaper.set(c.shape, c.amount, c.resonance, c.skew, f.increment);
        float dc = 0.0f;
        float gain = 1.0f;
        tables.normalization(c.shape, shaper, dc, gain);
        std::vector<double> sub;
        for (int32_t n = 0; n < kSamples; ++n) {
            // The eight increments cancel the filter delay. The middle tap of the long kernel, 15,
            // takes output n to value 2n - 14 of the first stage, and the middle tap of the short
            // one, 5, takes that to sub-sample 4n - 32, eight samples back. The 0.75 turns the
            // cosine into a sine, so an unbent tone starts at zero with the oscillator.
            float base = phases[n] + 8.0f * f.increment + 0.75f;
            // The sum can exceed 2, for example 0.99 + 8 x 0.08 + 0.75 = 2.38, so one subtraction
            // would not do. In the loop below the phase moves on by less than one increment, and
            // there a single subtraction is enough.
            base -= std::floor(base);
            for (int32_t i = 0; i < 4; ++i) {
                float e = base + 0.25f * static_cast<float>(i) * f.increment;
                if (e >= 1.0f) e -= 1.0f;
                // The skew spends the first half of the waveform before the skew point and the
                // second half after it, each at its own slope. Both halves meet at 0.5. With skew
                // 0.5 and an amount of 0.8 the point lies at 0.5 + 0.4 x 0.5 x 0.8 = 0.66.
                const float p = e < shaper.skewPoint ? e * shaper.skewSlopeLow
                                                     : (e - shaper.skewPoint) * shaper.skewSlopeHigh + 0.5f;
                sub.push_back((shaper.evaluate(tables.sine, c.shape, p) - dc) * gain);
            }
        }
        auto decimate = [](const std::vector<double>& x, const float* kernel, int32_t taps) {
            std::vector<double> out(x.size() / 2, 0.0);
            for (std::size_t m = 0; m < out.size(); ++m) {
                // Output m is formed when the second value of its pair has arrived, so the newest
                // input is 2m + 1. Using 2m instead would shift each stage by one input value and
                // spoil the alignment with the source.
                const std::ptrdiff_t newest = static_cast<std::ptrdiff_t>(2 * m + 1);
                for (int32_t t = 0; t < taps; ++t) {
                    // Inputs from before the note count as zero, which matches the cleared
                    // histories of a free voice and lets the comparison begin at sample 0.
                    if (newest - t >= 0) out[m] += kernel[t] * x[newest - t];
                }
            }
            return out;
        };
        const std::vector<double> reference =
            decimate(decimate(sub, tables.halfbandShort, kPdShortTaps), tables.halfbandLong, kPdLongTaps);
        for (int32_t n = 0; n < kSamples; ++n) {
            ASSERT_NEAR(y[n], reference[n], 2e-5) << kShapeNames[c.shape] << " sample " << n;
        }
    }
}

TEST(PdSource, OutputStaysFiniteAndBounded) {
    for (int32_t shape = 0; shape < kPdShapeCount; ++shape) {
        for (const float amount : {0.0f, 0.5f, 1.0f}) {
            for (const float resonance : {1.0f, 16.0f}) {
                for (const float skew : {-1.0f, 1.0f}) {
                    for (const double increment : {0.0005, 0.05, 0.2, 0.45}) {
                        PdVoiceFixture f;
                        f.param(param::src::PdShape, static_cast<float>(shape));
                        // The modulus is 9 because the choice has an off position besides the
                        // eight shapes: shape 6 gives (6 + 3) % 9 = 0, which runs without a second
                        // shape.
                        f.param(param::src::PdShape2, static_cast<float>((shape + 3) % 9));
                        f.param(param::src::PdAmount, amount);
                        f.param(param::src::PdResonance, resonance);
                        f.param(param::src::PdSkew, skew);
                        // The sign drives the amount out of its range on purpose: amount 0 with
                        // depth -1 pulls below 0, and 0.5 or 1 with depth +1 pushes above 1. The
                        // resonance depth takes the skew's sign, so the resonance is pushed both
                        // up and down as well.
                        f.param(param::src::PdEnv, amount > 0.4f ? 1.0f : -1.0f);
                        f.param(param::src::PdResEnv, skew);
                        f.param(param::src::PdDecay, 0.005f);
                        f.start(increment);
                        std::vector<float> y = f.render(1500);
                        const std::vector<float> released = f.render(500, false);
                        y.insert(y.end(), released.begin(), released.end());
                        for (const float v : y) {
                            ASSERT_TRUE(std::isfinite(v)) << kShapeNames[shape];
                            ASSERT_LT(std::abs(v), 8.0f)
                                << kShapeNames[shape] << " amount " << amount << " increment " << increment;
                        }
                    }
                }
            }
        }
    }
}

TEST(PdParams, SetupReadsTheSlotAndTheModWheel) {
    const std::vector<float> defaults = defaultValues();
    PdParams p;
    p.setup(defaults.data(), 0, 0.7f, kRate);  // the wheel goes to vibrato by default
    EXPECT_EQ(p.shape, kPdShapeSaw);
    EXPECT_EQ(p.secondShape, -1);
    EXPECT_FLOAT_EQ(p.amountTarget, 0.25f);
    EXPECT_FLOAT_EQ(p.resonanceTarget, 4.0f);
    EXPECT_FLOAT_EQ(p.skewTarget, 0.0f);
    EXPECT_FLOAT_EQ(p.envDepth, 0.5f);
    EXPECT_FLOAT_EQ(p.resEnvDepth, 0.0f);
    EXPECT_FLOAT_EQ(p.velocityDepth, 0.33f);
    EXPECT_FLOAT_EQ(p.attackRate, 1.0f / (kRate * 0.001f));
    // After the decay time the factor has been applied kRate x 0.6 times, which makes
    // exp(-6.9078), about 0.001: the 60 dB fall that the envelope test measures.
    EXPECT_FLOAT_EQ(p.decayCoef, std::exp(-6.9078f / (kRate * 0.6f)));
    EXPECT_FLOAT_EQ(p.sustain, 0.3f);
    EXPECT_FLOAT_EQ(p.releaseCoef, std::exp(-6.9078f / (kRate * 0.6f)));
    EXPECT_FLOAT_EQ(p.smoothing, static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * kRate))));  // 5 ms

    struct Case {
        float destination;
        float wheel;
        float amount;
        float resonance;
        float expectedAmount;
        float expectedResonance;
    };
    // Worked through: 0.25 + 0.5 = 0.75, and 0.5 + 0.9 = 1.4 is held at 1. For the resonance a
    // wheel of 0.25 gives 4 x 2 = 8, a wheel of 0.5 gives 1.5 x 4 = 6, and a full wheel gives 4 x
    // 16 = 64, held at 16.
    const Case cases[] = {
        {12, 0.5f, 0.25f, 4.0f, 0.75f, 4.0f},   // "PD amount" adds the wheel
        {12, 0.9f, 0.5f, 4.0f, 1.0f, 4.0f},     // up to 1
        {13, 0.25f, 0.25f, 4.0f, 0.25f, 8.0f},  // "PD resonance" multiplies by 2^(4 wheel)
        {13, 0.5f, 0.25f, 1.5f, 0.25f, 6.0f},  {13, 1.0f, 0.25f, 4.0f, 0.25f, 16.0f},  // up to 16
        {6, 1.0f, 0.25f, 4.0f, 0.25f, 4.0f},  // an FM destination leaves both alone
    };
    for (const Case& c : cases) {
        std::vector<float> values = defaults;
        values[param::modDest] = c.destination;
        // Slot 2 rather than 0, so a setup that ignored its slot argument would read the defaults
        // and fail. The destination above is indexed without a slot.
        values[param::sourceParam(2, param::src::PdAmount)] = c.amount;
        values[param::sourceParam(2, param::src::PdResonance)] = c.resonance;
        PdParams q;
        q.setup(values.data(), 2, c.wheel, kRate);
        EXPECT_FLOAT_EQ(q.amountTarget, c.expectedAmount) << "destination " << c.destination << " wheel " << c.wheel;
        EXPECT_FLOAT_EQ(q.resonanceTarget, c.expectedResonance)
            << "destination " << c.destination << " wheel " << c.wheel;
    }

    // "PD shape 2": "Off" is none, then the eight shapes; the release follows the amp.
    std::vector<float> values = defaults;
    // The second shape is the choice minus one: choice 8 becomes shape 7, and choice 1 becomes
    // shape 0, the saw. Choice 0 would give -1, the value that marks no second shape.
    values[param::sourceParam(5, param::src::PdShape2)] = 8.0f;
    values[param::sourceParam(5, param::src::PdShape)] = 6.0f;
    values[param::sourceParam(5, param::src::AmpRelease)] = 2.0f;
    values[param::sourceParam(5, param::src::PdVelocity)] = 3.0f;
    p.setup(values.data(), 5, 0.0f, kRate);
    EXPECT_EQ(p.shape, kPdShapeReso2);
    EXPECT_EQ(p.secondShape, kPdShapeReso3);
    EXPECT_FLOAT_EQ(p.releaseCoef, std::exp(-6.9078f / (kRate * 2.0f)));
    EXPECT_FLOAT_EQ(p.velocityDepth, 1.0f);
    values[param::sourceParam(5, param::src::PdShape2)] = 1.0f;
    p.setup(values.data(), 5, 0.0f, kRate);
    EXPECT_EQ(p.secondShape, kPdShapeSaw);
}

TEST(PdSource, NoteStartResetsAFreeVoiceAndKeepsATakenOverOne) {
    PdVoiceFixture f;
    f.param(param::src::PdShape2, 2.0f);
    f.param(param::src::PdAmount, 0.6f);
    f.param(param::src::PdSkew, 0.4f);
    f.param(param::src::PdEnv, 0.5f);
    f.start(0.01);
    f.render(3000);
    f.render(100, false);
    const PdSource sounding = f.source;
    ASSERT_EQ(sounding.stage, kPdStageRelease);

    PdSource takenOver = sounding;
    // With false the source goes back to the attack but keeps its envelope level, phase, cycle
    // turn and filter histories, so a voice taken over while sounding continues from where it is
    // instead of jumping to silence.
    takenOver.start(f.params, false);
    EXPECT_EQ(takenOver.stage, kPdStageAttack);
    EXPECT_EQ(takenOver.envelope, sounding.envelope);
    EXPECT_EQ(takenOver.lastPhase, sounding.lastPhase);
    EXPECT_EQ(takenOver.useSecondShape, sounding.useSecondShape);
    EXPECT_EQ(takenOver.firstStage.history[3], sounding.firstStage.history[3]);
    EXPECT_EQ(takenOver.secondHistory[7], sounding.secondHistory[7]);

    // A free voice starts from silence at the slot's current targets.
    f.values[param::sourceParam(0, param::src::PdAmount)] = 0.9f;
    // The new amount reaches the source only through setup, so this has to run between writing the
    // value and starting the voice.
    f.params.setup(f.values.data(), 0, 0.0f, kRate);
    PdSource fresh = sounding;
    fresh.start(f.params, true);
    EXPECT_EQ(fresh.stage, kPdStageAttack);
    EXPECT_EQ(fresh.envelope, 0.0f);
    // Exact equality is meant: the smoothers are set to their targets at once. If they travelled
    // from the old 0.6, each new note would begin with an audible sweep.
    EXPECT_EQ(fresh.amount, 0.9f);
    EXPECT_EQ(fresh.resonance, 4.0f);
    EXPECT_EQ(fresh.skew, 0.4f);
    // A real phase lies between 0 and 1, so -1 cannot be mistaken for one left by an earlier
    // sample.
    EXPECT_EQ(fresh.lastPhase, -1.0f);
    EXPECT_FALSE(fresh.useSecondShape);
    for (const float h : fresh.firstStage.history) EXPECT_EQ(h, 0.0f);
    for (const float h : fresh.secondHistory) EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(fresh.secondIndex, 0);

    // And a fresh voice's record before any note.
    const PdSource initial;
    EXPECT_EQ(initial.resonance, 1.0f);
    EXPECT_EQ(initial.lastPhase, -1.0f);
    EXPECT_EQ(initial.stage, kPdStageAttack);
}

TEST(PdSource, ControlAndAudioRateCallsDoNotAllocate) {
    PdVoiceFixture f;
    f.param(param::src::PdShape2, 6.0f);
    f.param(param::src::PdResEnv, 0.5f);
    const PdTables& tables = pdTables();  // built once per process, before any rendering
    // Counting starts here, after the fixture has built its value vector and the tables exist. The
    // count is read before anything else could allocate.
    const test::AllocationScope scope;
    float sum = 0.0f;
    for (int32_t tick = 0; tick < 64; ++tick) {
        f.params.setup(f.values.data(), 0, 0.5f, kRate);
        // The gate is open for the first 40 control ticks and closed for the remaining 24, so the
        // release path is counted too. The sum is checked afterwards, which keeps the results in
        // use.
        for (int32_t n = 0; n < 16; ++n) sum += f.source.tick(f.params, tables, 0.01f * n, 0.01f, tick < 40, 0.7f);
    }
    f.source.start(f.params, true);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace velquorin

namespace velquorin {
namespace {

// The block form against tick, bit for bit, in blocks of uneven lengths: every shape alone
// and with a second shape, steady and with the amount, resonance and skew moving every
// sample (envelope depths on, smoothers travelling after a change of targets), through a
// release, at a low and a high pitch, and near the top of the band, where the limits take
// the bend and the resonance all the way back. The states must end alike too: an envelope that
// moves without being heard still has to move.
TEST(PdSource, BlockFormGivesTheValuesOfTheSampleForm) {
    // The lengths add up to 100, so the samples 800, 1600 and 2400 where the test changes
    // something fall on block boundaries. That matters for the gate, which is one value for a
    // whole block. The 192-sample attack ends inside the nine-sample block that starts at sample
    // 191.
    const int32_t blockLengths[] = {16, 7, 16, 1, 16, 13, 2, 16, 4, 9};
    struct Motion {
        const char* name;
        float env, resEnv, velocity, skew, resonance, sustain;
    };
    // "steady" holds its envelope at full sustain, so its controls settle within a block;
    // "settling" moves the shapers through the attack and holds them from the sample the
    // attack ends, inside a block.
    const Motion motions[] = {
        {"steady", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {"settling", 0.7f, 0.6f, 2.0f, 0.6f, 6.0f, 1.0f},
        {"moving", 0.7f, 0.6f, 2.0f, 0.6f, 6.0f, 0.3f},
    };
    // Both lane widths: the eight-lane form only where this processor runs it.
    for (const int32_t width : {4, 8}) {
        if (width > laneWidth()) continue;
        for (int32_t shape = 0; shape < kPdShapeCount; ++shape)
            for (const int32_t secondChoice : {0, 1 + (shape + 3) % kPdShapeCount})
                for (const Motion& motion : motions)
                    for (const double increment : {0.0031, 0.093, 0.3}) {
                        SCOPED_TRACE(testing::Message()
                                     << "width " << width << " " << kShapeNames[shape] << " second " << secondChoice
                                     << " " << motion.name << " increment " << increment);
                        PdVoiceFixture f;
                        f.param(param::src::PdShape, static_cast<float>(shape));
                        f.param(param::src::PdShape2, static_cast<float>(secondChoice));
                        f.param(param::src::PdAmount, 0.6f);
                        f.param(param::src::PdResonance, motion.resonance);
                        f.param(param::src::PdSkew, motion.skew);
                        f.param(param::src::PdEnv, motion.env);
                        f.param(param::src::PdResEnv, motion.resEnv);
                        f.param(param::src::PdVelocity, motion.velocity);
                        f.param(param::src::PdAttack, 0.004f);
                        f.param(param::src::PdDecay, 0.05f);
                        f.param(param::src::PdSustain, motion.sustain);
                        f.velocity = 0.6f;
                        f.start(increment);
                        // The copy is taken after the start, so both forms leave from the same
                        // state. They share one params object, and a new setup therefore reaches
                        // both at the same sample.
                        PdSource block = f.source;
                        float blockPhase = f.phase;
                        int32_t done = 0;
                        for (int32_t b = 0; done < 2400; ++b) {
                            const int32_t n = blockLengths[b % std::size(blockLengths)];
                            const bool gate = done < 1600;
                            // True for a single block: at done = 800 the coming length is 16 and
                            // 784 < 800, while at 816 the next length is 7 and 809 is already
                            // past. Motions with a zero envelope depth keep their targets
                            // throughout.
                            if (motion.env != 0.0f && done >= 800 && done - n < 800) {
                                // New targets: the smoothers travel from here.
                                f.param(param::src::PdAmount, 0.95f);
                                f.param(param::src::PdSkew, -motion.skew);
                                f.params.setup(f.values.data(), 0, 0.0f, kRate);
                            }
                            float fast[kPdBlockMax];
                            // The block call moves blockPhase on by itself, as the final
                            // comparison with the fixture's phase shows. The plain render must
                            // follow with the same length and gate, or the two states would drift
                            // apart.
                            block.tickBlock(f.params, pdTables(), blockPhase, f.increment, gate, f.velocity, fast, n,
                                            width);
                            const std::vector<float> plain = f.render(n, gate);
                            for (int32_t j = 0; j < n; ++j)
                                ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(plain[j]))
                                    << "sample " << done + j << ": " << fast[j] << " against " << plain[j];
                            // The cycle the next block starts from.
                            ASSERT_EQ(block.lastPhase, f.source.lastPhase) << "after sample " << done + n;
                            ASSERT_EQ(block.useSecondShape, f.source.useSecondShape) << "after sample " << done + n;
                            done += n;
                        }
                        // Equal output alone would not show a state that is wrong but not yet
                        // heard. The ring positions are compared along with the histories, because
                        // the same contents read from another position would give different sound
                        // in the next block.
                        EXPECT_EQ(blockPhase, f.phase);
                        EXPECT_EQ(block.envelope, f.source.envelope);
                        EXPECT_EQ(block.useSecondShape, f.source.useSecondShape);
                        EXPECT_EQ(block.lastPhase, f.source.lastPhase);
                        EXPECT_EQ(block.firstStage.position, f.source.firstStage.position);
                        EXPECT_EQ(block.secondIndex, f.source.secondIndex);
                        EXPECT_TRUE(std::equal(std::begin(block.firstStage.history),
                                               std::end(block.firstStage.history),
                                               std::begin(f.source.firstStage.history)));
                        EXPECT_TRUE(std::equal(std::begin(block.secondHistory), std::end(block.secondHistory),
                                               std::begin(f.source.secondHistory)));
                    }
    }
}

}  // namespace
}  // namespace velquorin
