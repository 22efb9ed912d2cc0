// The engine plays: pitch and level of the default patch, bend and tune, glide, sweep,
// vibrato and drift measured from the rendered pitch, spread, band-limited level
// selection, the Air filter frequency, split invariance and allocation-free rendering.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/wave_choices.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/signal_measure.h"

namespace velquorin {
namespace {

using test::amplitudeAt;
using test::cents;
using test::makeEngine;
using test::noteHz;
using test::peakFrequency;
using test::render;
using test::setSource;
const double kOutputGain = test::kDefaultOutputGain;
const double kOneSource = test::kOneSourceGain;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;


// Compares the pitch of every rendered cycle with a model of the pitch (a note number as
// a function of the control tick since the note started, constant within a tick): the
// measured frequency of a cycle is its mean frequency, so the model is averaged over the
// same span. Returns the largest difference in cents among cycles that begin at or after
// `from` samples.
double worstPitchError(const std::vector<float>& x, const std::function<double(int64_t)>& noteAtTick,
                       double from = 0.0) {
    const std::vector<double> t = test::risingCrossings(x);
    double worst = 0.0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i - 1] < from) continue;
        // Mean of the model's frequency over [t[i-1], t[i]).
        double integral = 0.0;
        double a = t[i - 1];
        while (a < t[i]) {
            const int64_t tick = static_cast<int64_t>(std::floor(a / 16.0));
            const double b = std::min(t[i], 16.0 * static_cast<double>(tick + 1));
            integral += noteHz(noteAtTick(tick)) * (b - a);
            a = b;
        }
        const double modelHz = integral / (t[i] - t[i - 1]);
        const double measuredHz = kRate / (t[i] - t[i - 1]);
        worst = std::max(worst, std::fabs(cents(measuredHz, modelHz)));
    }
    return worst;
}

// Pitch offset in semitones of the cycle nearest to sample time s.
double offsetNear(const std::vector<float>& x, double s, double note) {
    double best = 1e30, offset = 0.0;
    for (const test::CycleFrequency& c : test::cycleFrequencies(x, kRate)) {
        if (std::fabs(c.time - s) < best) {
            best = std::fabs(c.time - s);
            offset = cents(c.hz, noteHz(note)) / 100.0;
        }
    }
    return offset;
}

TEST(EnginePlays, DefaultPatchPlaysInTuneAtItsLevel) {
    struct Case {
        int32_t note;
        float bend, tune;  // semitones
    };
    const Case cases[] = {{69, 0.0f, 0.0f},  {81, 0.0f, 0.0f},    {69, 2.0f, 0.0f},
                          {69, 0.0f, -1.5f}, {57, -12.0f, 0.25f}, {100, 0.5f, 12.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " bend " << c.bend << " tune " << c.tune);
        auto e = makeEngine();
        e->pitchBend = c.bend;
        e->setParam(param::tune, c.tune);
        e->noteOn(c.note, 1.0f);
        render(*e, static_cast<int64_t>(0.3 * kRate));
        const test::StereoBuffer out = render(*e, static_cast<int64_t>(0.5 * kRate));

        const double expected = noteHz(c.note + c.bend + c.tune);
        const double measured = peakFrequency(out.left, kRate, expected, 0.01 * expected);
        EXPECT_NEAR(cents(measured, expected), 0.0, 0.1);
        EXPECT_NEAR(cents(test::crossingFrequency(out.left, kRate), expected), 0.0, 0.1);
        // One sine at full level, amp envelope at its sustain of 1, every effect off.
        EXPECT_NEAR(amplitudeAt(out.left, kRate, expected) / (kOneSource * kOutputGain), 1.0, 1e-3);
        EXPECT_EQ(out.left, out.right);
    }
}

// A free voice glides from the last key: the pitch closes on the note so that 1 % of the
// interval is left after the glide time.
TEST(EnginePlays, GlideReachesTheNoteInTheGlideTime) {
    auto e = makeEngine();
    e->setParam(param::glide, 0.5f);
    setSource(*e, 0, param::src::AmpRelease, 0.005f);
    e->noteOn(57, 1.0f);
    render(*e, 4800);
    e->noteOff(57);
    render(*e, 4800);
    ASSERT_EQ(e->voices[0].state, Voice::Free);

    e->noteOn(69, 1.0f);
    const std::vector<float> x = render(*e, static_cast<int64_t>(0.8 * kRate)).left;
    const double g = std::exp(-73.6 / (0.5 * kRate));
    auto model = [&](int64_t tick) { return 69.0 - 12.0 * std::pow(g, static_cast<double>(tick + 1)); };
    EXPECT_LT(worstPitchError(x, model), 1.0);
    EXPECT_LT(offsetNear(x, 200.0, 69), -11.0);
    EXPECT_NEAR(offsetNear(x, 0.25 * kRate, 69), -12.0 * std::exp(-2.3), 0.03);
    EXPECT_NEAR(offsetNear(x, 0.5 * kRate, 69), -0.12, 0.02);
}

// A sweep of +12 starts the note an octave up and falls to 1 % of it in the sweep time.
TEST(EnginePlays, SweepFallsToTheNoteInTheSweepTime) {
    struct Case {
        float sweep, time;
    };
    const Case cases[] = {{12.0f, 0.08f}, {-24.0f, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sweep);
        auto e = makeEngine();
        e->setParam(param::sweep, c.sweep);
        e->setParam(param::sweepTime, c.time);
        setSource(*e, 0, param::src::AmpAttack, 0.001f);
        e->noteOn(69, 1.0f);
        const std::vector<float> x = render(*e, static_cast<int64_t>((c.time + 0.1) * kRate)).left;
        const double k = std::exp(-4.6 * (16.0 / kRate) / c.time);
        auto model = [&](int64_t tick) { return 69.0 + c.sweep * std::pow(k, static_cast<double>(tick)); };
        EXPECT_LT(worstPitchError(x, model), 1.0);
        // The first cycle is measured at its centre, already a little way down the fall.
        EXPECT_GT(offsetNear(x, 0.0, 69) / c.sweep, 0.8);
        EXPECT_NEAR(offsetNear(x, c.time * kRate, 69), 0.01 * c.sweep, 0.004 * std::fabs(c.sweep));
    }
}

// One vibrato for all voices, its phase running from the engine's preparation; the mod
// wheel adds up to 60 cents when it is aimed at the vibrato.
TEST(EnginePlays, VibratoSwingsAtItsRateAndDepth) {
    struct Case {
        float depth, rate, wheel;
        double swing;  // cents
    };
    const Case cases[] = {{50.0f, 5.0f, 0.0f, 50.0}, {0.0f, 5.0f, 1.0f, 60.0}, {20.0f, 3.0f, 0.5f, 50.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " wheel " << c.wheel);
        auto e = makeEngine();
        e->setParam(param::vibDepth, c.depth);
        e->setParam(param::vibRate, c.rate);
        setSource(*e, 0, param::src::AmpAttack, 0.001f);
        e->modWheel = c.wheel;
        const int64_t before = 16 * 300;  // ticks before the note
        render(*e, before);
        e->noteOn(81, 1.0f);
        const std::vector<float> x = render(*e, static_cast<int64_t>(0.7 * kRate)).left;

        const double q = 1.0 - std::exp(-16.0 / (0.02 * kRate));
        auto model = [&](int64_t tick) {
            const double k = static_cast<double>(before / 16 + tick);  // ticks since preparation
            const double wheel = c.wheel * (1.0 - std::pow(1.0 - q, k + 1.0));
            const double phase = (k + 1.0) * c.rate * 16.0 / kRate;
            return 81.0 + std::sin(2.0 * kPi * phase) * (c.depth + 60.0 * wheel) / 100.0;
        };
        EXPECT_LT(worstPitchError(x, model), 1.0);
        double lo = 0.0, hi = 0.0;
        for (const test::CycleFrequency& f : test::cycleFrequencies(x, kRate)) {
            lo = std::min(lo, cents(f.hz, noteHz(81)));
            hi = std::max(hi, cents(f.hz, noteHz(81)));
        }
        EXPECT_NEAR(hi, c.swing, 1.0);
        EXPECT_NEAR(lo, -c.swing, 1.0);
    }
}

// Slow drift, per voice: Steps holds a random offset within the depth and jumps at each
// wrap of the drift phase; Smooth glides between the offsets. Off, the state stands still.
TEST(EnginePlays, DriftWandersWithinItsDepth) {
    struct Case {
        float shape;  // 0 Smooth, 1 Steps
        bool steps;
    };
    for (const Case& c : {Case{0.0f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.steps ? "steps" : "smooth");
        auto drifting = [&c]() {
            auto e = makeEngine();
            e->setParam(param::driftOn, 1.0f);
            e->setParam(param::driftDepth, 30.0f);
            e->setParam(param::driftRate, 2.0f);
            e->setParam(param::driftShape, c.shape);
            return e;
        };

        // One voice, measured cycle by cycle.
        auto solo = drifting();
        solo->noteOn(69, 1.0f);
        const std::vector<float> y = render(*solo, static_cast<int64_t>(3.0 * kRate)).left;
        const std::vector<test::CycleFrequency> cycles = test::cycleFrequencies(y, kRate);
        double lo = 1e9, hi = -1e9;
        int32_t jumps = 0;
        double largestStep = 0.0;
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const double off = cents(cycles[i].hz, 440.0);
            lo = std::min(lo, off);
            hi = std::max(hi, off);
            if (i > 0) {
                const double step = std::fabs(off - cents(cycles[i - 1].hz, 440.0));
                largestStep = std::max(largestStep, step);
                if (step > 0.05) ++jumps;
            }
        }
        EXPECT_GE(lo, -30.05);
        EXPECT_LE(hi, 30.05);
        EXPECT_GT(hi - lo, 2.0);
        if (c.steps) {
            // 3 s at 2 Hz: five or six wraps, each seen in at most two straddling cycles.
            EXPECT_GE(jumps, 5);
            EXPECT_LE(jumps, 12);
            EXPECT_GT(largestStep, 1.0);
        } else {
            EXPECT_LT(largestStep, 1.0);
        }

        // Two voices drift apart: the octave between them does not stay exact.
        auto e = drifting();
        e->noteOn(69, 1.0f);
        e->noteOn(81, 1.0f);
        bool apart = false;
        for (int32_t block = 0; block < 100 && !apart; ++block) {
            render(*e, 1440);
            const double ratio = static_cast<double>(e->voices[1].increment[0]) / e->voices[0].increment[0];
            apart = std::fabs(cents(ratio, 2.0)) > 1.0;
        }
        EXPECT_TRUE(apart);
    }

    auto off = makeEngine();
    off->noteOn(69, 1.0f);
    const float phase = off->voices[0].driftPhase;
    const uint32_t random = off->voices[0].driftRandom;
    render(*off, 48000);
    EXPECT_EQ(off->voices[0].driftPhase, phase);
    EXPECT_EQ(off->voices[0].driftRandom, random);
    EXPECT_FLOAT_EQ(off->voices[0].increment[0], 440.0f / 48000.0f);
}

// Spread puts the sources symmetrically over +- spread cents, in pairs from the centre
// outwards.
TEST(EnginePlays, SpreadPlacesTheSourcesSymmetrically) {
    const std::vector<std::vector<double>> positions = {
        {0.0},
        {-1.0, 1.0},
        {0.0, -1.0, 1.0},
        {-1.0 / 3, 1.0 / 3, -1.0, 1.0},
        {0.0, -0.5, 0.5, -1.0, 1.0},
        {-0.2, 0.2, -0.6, 0.6, -1.0, 1.0},
        {0.0, -1.0 / 3, 1.0 / 3, -2.0 / 3, 2.0 / 3, -1.0, 1.0},
        {-1.0 / 7, 1.0 / 7, -3.0 / 7, 3.0 / 7, -5.0 / 7, 5.0 / 7, -1.0, 1.0},
    };
    for (int32_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        auto e = makeEngine();
        e->setParam(param::oscCount, static_cast<float>(n - 1));
        e->setParam(param::spread, 20.0f);
        e->prepare(kRate);  // snaps the smoothed spread
        render(*e, 16);
        ASSERT_EQ(e->activeSourceCount, n);
        for (int32_t a = 0; a < n; ++a)
            EXPECT_NEAR(e->activeRatio[a], std::pow(2.0, positions[n - 1][a] * 20.0 / 1200.0), 1e-6) << a;
    }

    // Three sources an octave apart, each detuned by its own place, measured.
    auto e = makeEngine();
    e->setParam(param::oscCount, 2.0f);
    e->setParam(param::spread, 20.0f);
    setSource(*e, 1, param::src::Pitch, 12.0f);
    setSource(*e, 2, param::src::Pitch, 24.0f);
    e->noteOn(57, 1.0f);
    render(*e, static_cast<int64_t>(0.3 * kRate));
    const std::vector<float> x = render(*e, static_cast<int64_t>(0.5 * kRate)).left;
    const double expected[3] = {220.0, 440.0 * std::pow(2.0, -20.0 / 1200), 880.0 * std::pow(2.0, 20.0 / 1200)};
    for (double hz : expected) EXPECT_NEAR(cents(peakFrequency(x, kRate, hz, 0.005 * hz), hz), 0.0, 0.2);
}

// The band-limited level is the richest whose highest harmonic stays below half the
// sample rate; increments stop at 0.45 cycles per sample.
TEST(EnginePlays, IncrementAndBandLimitedLevelFollowThePitchAndRate) {
    struct Case {
        double rate;
        int32_t note;
        float pitch;
        int32_t level;
    };
    const Case cases[] = {
        {48000.0, 69, 0.0f, 4},  {44100.0, 69, 0.0f, 4},   {96000.0, 69, 0.0f, 3},   {48000.0, 57, 0.0f, 3},
        {48000.0, 21, 0.0f, 0},  {44100.0, 33, 0.0f, 1},   {96000.0, 127, 0.0f, 8},  {48000.0, 127, 0.0f, 9},
        {44100.0, 127, 0.0f, 9}, {48000.0, 127, 24.0f, 9}, {96000.0, 21, -24.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, note " << c.note << " pitch " << c.pitch);
        auto e = makeEngine(c.rate);
        setSource(*e, 0, param::src::Pitch, c.pitch);
        e->noteOn(c.note, 1.0f);
        render(*e, 16);
        const double increment = std::min(0.45, noteHz(c.note + c.pitch) / c.rate);
        EXPECT_NEAR(e->voices[0].increment[0], increment, 1e-6 * increment);
        EXPECT_EQ(e->voices[0].tableLevel[0], c.level);
    }
}

// The Air filter sits at 300 Hz x 26.67^colour, follows the keyboard by its tracking and
// stays between 30 Hz and 0.45 of the sample rate.
TEST(EnginePlays, AirFilterFrequencyFollowsColourAndKey) {
    struct Case {
        double rate;
        float colour, track;
        int32_t note;
        double hz;
    };
    const Case cases[] = {
        {48000.0, 0.0f, 0.0f, 60, 300.0},   {48000.0, 1.0f, 0.0f, 60, 8000.0}, {48000.0, 0.5f, 1.0f, 72, 3098.4},
        {48000.0, 1.0f, 1.0f, 96, 21600.0}, {44100.0, 0.0f, 1.0f, 0, 30.0},    {44100.0, 1.0f, 0.0f, 100, 8000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colour << " track " << c.track << " note " << c.note);
        auto e = makeEngine(c.rate);
        setSource(*e, 0, param::src::Type, static_cast<float>(kSourceAir));
        setSource(*e, 0, param::src::AirColour, c.colour);
        setSource(*e, 0, param::src::AirTrack, c.track);
        e->noteOn(c.note, 1.0f);
        render(*e, 16);
        const AirFilterState& air = e->voices[0].air[0];
        const double sr = c.rate;
        EXPECT_NEAR(-std::log(air.a) * sr / (2.0 * kPi), c.hz, 0.002 * c.hz);
        EXPECT_NEAR(std::atan(air.gw) * sr / kPi, c.hz, 0.002 * c.hz);
        EXPECT_NEAR(air.r * sr / 2.0, c.hz, 0.002 * c.hz);
    }
}

// A patch with modulation everywhere except on source level and pan (whose gain ramps
// run over each call), and no arpeggiator.
void modulatedPatch(Engine& e) {
    e.setParam(param::oscCount, 3.0f);
    setSource(e, 0, param::src::Wave, static_cast<float>(kWaveSaw));
    setSource(e, 1, param::src::Wave, 7.0f);
    setSource(e, 1, param::src::Sub, 0.5f);
    setSource(e, 2, param::src::Wave, static_cast<float>(kWaveNoise));
    setSource(e, 2, param::src::Level, 0.2f);
    setSource(e, 3, param::src::Type, static_cast<float>(kSourceAir));
    setSource(e, 3, param::src::Fold, 0.3f);
    setSource(e, 0, param::src::Fold, 0.2f);
    e.setParam(param::filter1Cutoff, 2000.0f);
    e.setParam(param::filter1Res, 0.7f);
    e.setParam(param::filter1Env, 0.4f);
    e.setParam(param::spread, 15.0f);
    e.setParam(param::vibDepth, 20.0f);
    e.setParam(param::driftOn, 1.0f);
    e.setParam(param::glide, 0.1f);
    e.setParam(param::matrix1Source, static_cast<float>(kMatrixVelocity));
    e.setParam(param::matrix1Amount, 0.2f);
    e.setModTarget(0, param::filter1Cutoff);                      // LFO 1, per voice
    e.setModTarget(4, param::sourceParam(1, param::src::Pos));    // Env 1, per voice
    e.setModTarget(6, param::sourceParam(0, param::src::Pitch));  // velocity, per voice
    e.setModTarget(1, param::delayMix);                           // LFO 2, global
    e.setMacroTarget(0, 0, param::tune, 0.1f);
    e.setParam(param::macro1, 0.5f);
    e.showModulation = true;
    e.noteOn(60, 0.9f);
    e.noteOn(67, 0.4f);
}

// Splitting a stretch into calls moves no control tick, so the output is the same.
TEST(EnginePlays, SplittingACallChangesNothingWithoutLevelOrPanModulation) {
    for (bool modulated : {false, true}) {
        SCOPED_TRACE(modulated ? "modulated patch" : "default patch");
        auto whole = makeEngine();
        auto split = makeEngine();
        for (Engine* e : {whole.get(), split.get()}) {
            if (modulated) {
                modulatedPatch(*e);
            } else {
                e->noteOn(69, 0.8f);
                e->noteOn(76, 0.5f);
            }
        }
        for (int32_t round = 0; round < 20; ++round) {
            std::vector<float> l1(100), r1(100), l2(100), r2(100);
            whole->process(l1.data(), r1.data(), 100, 0);
            split->process(l2.data(), r2.data(), 37, 0);
            split->process(l2.data() + 37, r2.data() + 37, 63, 37);
            ASSERT_EQ(l1, l2) << "round " << round;
            ASSERT_EQ(r1, r2) << "round " << round;
        }
    }
}

TEST(EnginePlays, RenderingWithModulationDoesNotAllocate) {
    auto e = makeEngine();
    modulatedPatch(*e);
    e->setModTarget(7, param::sourceParam(0, param::src::Level));  // gain ramps too
    e->setModTarget(8, param::sourceParam(1, param::src::Pan));
    std::vector<float> l(512), r(512);
    e->process(l.data(), r.data(), 512, 0);
    test::AllocationScope scope;
    for (int32_t block = 0; block < 300; ++block) {
        for (int32_t i = 0; i < kParamCount; ++i) e->setParam(i, e->targets[i]);
        if (block % 7 == 0) e->noteOn(40 + block % 40, 0.6f);
        if (block % 7 == 4) e->noteOff(40 + (block - 4) % 40);
        e->modWheel = static_cast<float>(block % 10) / 10.0f;
        e->process(l.data(), r.data(), 1 + (block * 53) % 512, 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace velquorin
