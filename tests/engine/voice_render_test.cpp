// Voice rendering measured at the engine's output: wave shapes and their levels, sub and
// wavefolder, pan law, how sources sum, band-limiting, frame interpolation, freeing of
// voices and numerical hygiene.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"
#include "engine/params/wave_choices.h"
#include "tests/support/signal_measure.h"

namespace velquorin {
namespace {

using test::amplitudeAt;
using test::makeEngine;
using test::noteHz;
using test::render;
using test::setSource;
const double kOutputGain = test::kDefaultOutputGain;
const double kOneSource = test::kOneSourceGain;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;


// Plays note at velocity 1, renders through the attack and returns the next `seconds`.
test::StereoBuffer playSteady(Engine& e, int32_t note, double seconds, double settle = 0.3) {
    e.noteOn(note, 1.0f);
    render(e, static_cast<int64_t>(settle * kRate));
    return render(e, static_cast<int64_t>(seconds * kRate));
}

double mean(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += v;
    return s / static_cast<double>(x.size());
}

// The computed waves: harmonics 1 to 3 of a 110 Hz note against their Fourier series,
// each wave scaled by its level trim.
TEST(VoiceRender, ComputedWavesHaveTheirShapesAndLevels) {
    const double w5 = 0.05;  // pulse width at Position 1
    struct Case {
        const char* name;
        int32_t wave;
        float position;
        double harmonic[3];  // amplitudes before the mix gain
    };
    const Case cases[] = {
        {"saw", kWaveSaw, 0.0f, {2.0 / kPi, 1.0 / kPi, 2.0 / (3.0 * kPi)}},
        {"square", kWaveSquare, 0.0f, {0.7 * 4.0 / kPi, 0.0, 0.7 * 4.0 / (3.0 * kPi)}},
        {"pulse 5 %",
         kWaveSquare,
         1.0f,
         {0.7 * 4.0 / kPi * std::sin(kPi * w5), 0.7 * 4.0 / (2.0 * kPi) * std::sin(2.0 * kPi * w5),
          0.7 * 4.0 / (3.0 * kPi) * std::sin(3.0 * kPi * w5)}},
        {"triangle", kWaveTriangle, 0.0f, {1.5 * 8.0 / (kPi * kPi), 0.0, 1.5 * 8.0 / (9.0 * kPi * kPi)}},
        {"sine", kWaveSine, 0.0f, {1.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        setSource(*e, 0, param::src::Wave, static_cast<float>(c.wave));
        setSource(*e, 0, param::src::Pos, c.position);
        // 110 Hz: 0.5 s holds exactly 55 cycles, so the plain mean is the DC term.
        const test::StereoBuffer out = playSteady(*e, 45, 0.5);
        const double scale = kOneSource * kOutputGain;
        for (int32_t h = 0; h < 3; ++h) {
            const double measured = amplitudeAt(out.left, kRate, 110.0 * (h + 1)) / scale;
            EXPECT_NEAR(measured, c.harmonic[h], 0.01 * c.harmonic[0]) << "harmonic " << h + 1;
        }
        // Every wave, the narrow pulse included, is free of DC.
        EXPECT_NEAR(mean(out.left) / scale, 0.0, 0.002);
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(VoiceRender, SubOscillatorAddsASineAnOctaveDown) {
    struct Case {
        float sub, level;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        auto e = makeEngine();
        setSource(*e, 0, param::src::Sub, c.sub);
        setSource(*e, 0, param::src::Level, c.level);
        const test::StereoBuffer out = playSteady(*e, 69, 0.5);
        const double scale = kOneSource * kOutputGain;
        EXPECT_NEAR(amplitudeAt(out.left, kRate, 440.0) / scale, c.level, 0.003);
        EXPECT_NEAR(amplitudeAt(out.left, kRate, 220.0) / scale, c.sub * c.level, 0.003);
    }
}

// The folder replaces the wave by sin(2 pi (s + v) g / 4) - sin(2 pi s g / 4) in the
// proportion of its mix. Compared sample by sample with the oscillator's own phase.
TEST(VoiceRender, WavefolderFoldsTheWave) {
    struct Case {
        float fold, symmetry;
    };
    const Case cases[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.125f, 0.0f}, {0.5f, 0.3f}, {1.0f, -0.7f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fold " << c.fold << " symmetry " << c.symmetry);
        auto e = makeEngine();
        setSource(*e, 0, param::src::Fold, c.fold);
        setSource(*e, 0, param::src::Symmetry, c.symmetry);
        playSteady(*e, 57, 0.0);
        float p = e->voices[0].phase[0];
        const float dt = e->voices[0].increment[0];
        const test::StereoBuffer out = render(*e, 2000);

        const double g = 1.0 + 7.0 * c.fold;
        const double m = std::min(1.0, 4.0 * static_cast<double>(c.fold));
        const double s = c.symmetry;
        double worst = 0.0;
        for (std::size_t j = 0; j < out.left.size(); ++j) {
            const double v = std::sin(2.0 * kPi * p);
            const double folded = std::sin(2.0 * kPi * (s + v) * g / 4.0) - std::sin(2.0 * kPi * s * g / 4.0);
            const double expected = (v + (folded - v) * m) * kOneSource * kOutputGain;
            worst = std::max(worst, std::fabs(out.left[j] - expected));
            p += dt;
            if (p >= 1.0f) p -= 1.0f;
        }
        EXPECT_LT(worst, 2e-4 * kOneSource * kOutputGain);
    }
}

TEST(VoiceRender, PanLawKeepsTheNearSideAtFullGain) {
    struct Case {
        float pan;
        double left, right;
    };
    const Case cases[] = {
        {-1.0f, 1.0, 0.0}, {-0.5f, 1.0, std::sqrt(0.5)}, {0.0f, 1.0, 1.0}, {0.5f, std::sqrt(0.5), 1.0},
        {1.0f, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        auto e = makeEngine();
        setSource(*e, 0, param::src::Pan, c.pan);
        const test::StereoBuffer out = playSteady(*e, 69, 0.25);
        const double scale = kOneSource * kOutputGain;
        EXPECT_NEAR(amplitudeAt(out.left, kRate, 440.0) / scale, c.left, 1e-3);
        EXPECT_NEAR(amplitudeAt(out.right, kRate, 440.0) / scale, c.right, 1e-3);
    }
}

// The sum is normalized by the number of sources that are not Air: one sine at
// 0.05 sqrt(3), three at 0.05 each; an Air source keeps its own level and changes
// nobody else's.
TEST(VoiceRender, MixGainFollowsTheNumberOfNonAirSources) {
    const float pitches[4] = {0.0f, 12.0f, 19.0f, 24.0f};
    struct Case {
        int32_t sources;
        int32_t airSlot;  // -1: none
        double each;      // amplitude of every sine
    };
    const Case cases[] = {
        {1, -1, kOneSource}, {3, -1, 0.05}, {2, 1, kOneSource}, {4, 3, 0.05}, {4, 0, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sources << " sources, Air in slot " << c.airSlot);
        auto e = makeEngine();
        e->setParam(param::oscCount, static_cast<float>(c.sources - 1));
        for (int32_t k = 0; k < c.sources; ++k) setSource(*e, k, param::src::Pitch, pitches[k]);
        if (c.airSlot >= 0) {
            setSource(*e, c.airSlot, param::src::Type, static_cast<float>(kSourceAir));
            setSource(*e, c.airSlot, param::src::Level, 0.3f);
        }
        const test::StereoBuffer out = playSteady(*e, 57, 0.5);
        for (int32_t k = 0; k < c.sources; ++k) {
            if (k == c.airSlot) continue;
            const double hz = noteHz(57.0 + pitches[k]);
            EXPECT_NEAR(amplitudeAt(out.left, kRate, hz) / kOutputGain, c.each, 0.005 * c.each) << "slot " << k;
        }
    }
}

// An Air source alone sounds at level^2 x 0.14 of its noise, whatever else plays.
TEST(VoiceRender, AirLevelIsIndependentOfTheOtherSources) {
    auto rms = [](int32_t others) {
        auto e = makeEngine();
        e->setParam(param::oscCount, static_cast<float>(others));
        setSource(*e, 0, param::src::Type, static_cast<float>(kSourceAir));
        setSource(*e, 0, param::src::Level, 0.5f);
        for (int32_t k = 1; k <= others; ++k) setSource(*e, k, param::src::Level, 0.0f);
        const test::StereoBuffer out = playSteady(*e, 60, 1.0);
        double s = 0.0;
        for (float v : out.left) s += static_cast<double>(v) * v;
        return std::sqrt(s / static_cast<double>(out.left.size()));
    };
    const double alone = rms(0);
    EXPECT_GT(alone, 0.0);
    EXPECT_NEAR(rms(1) / alone, 1.0, 1e-6);
    EXPECT_NEAR(rms(5) / alone, 1.0, 1e-6);
}

TEST(VoiceRender, UserWaveWithoutTableIsASineAndSampleWithoutSampleIsSilent) {
    auto renderWave = [](int32_t wave) {
        auto e = makeEngine();
        setSource(*e, 0, param::src::Wave, static_cast<float>(wave));
        return playSteady(*e, 64, 0.2, 0.05);
    };
    const test::StereoBuffer sine = renderWave(kWaveSine);
    EXPECT_EQ(renderWave(kWaveUser).left, sine.left);
    for (float v : renderWave(kWaveSample).left) ASSERT_EQ(v, 0.0f);
}

// A sample replaced by the Instance may be freed soon after; the engine takes the new
// pointer at the start of the next call, not only at the next control tick.
TEST(VoiceRender, ReplacedSampleIsNotReadAfterTheNextCall) {
    auto e = makeEngine();
    setSource(*e, 0, param::src::Wave, static_cast<float>(kWaveSample));
    // Samples are only ever built by Sample::create: a stereo one, then a mono one.
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(0.05f * static_cast<float>(i));
    const float* stereo[] = {tone.data(), tone.data()};
    const float* mono[] = {tone.data()};
    std::shared_ptr<const Sample> first = Sample::create(stereo, 2, 4800, 48000.0f, "C4.wav");
    ASSERT_TRUE(first);
    e->samples[0].store(first.get());
    e->noteOn(60, 1.0f);
    render(*e, 20);
    EXPECT_EQ(e->activeSample[0], first.get());
    EXPECT_TRUE(e->activeStereoSample[0]);

    std::shared_ptr<const Sample> second = Sample::create(mono, 1, 4800, 48000.0f, "C4.wav");
    ASSERT_TRUE(second);
    e->samples[0].store(second.get());
    first.reset();
    render(*e, 5);  // no tick in these samples
    EXPECT_EQ(e->activeSample[0], second.get());
    EXPECT_FALSE(e->activeStereoSample[0]);

    e->samples[0].store(nullptr);
    second.reset();
    for (float v : render(*e, 5).left) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(e->activeSample[0], nullptr);
}

// A bank wave between two frames is the linear mix of the two; at the last position it
// is exactly the last frame. Identical engines start identical phases.
TEST(VoiceRender, PositionInterpolatesBetweenFrames) {
    auto renderAt = [](float pos) {
        auto e = makeEngine();
        setSource(*e, 0, param::src::Wave, 5.0f);  // "Formant"
        setSource(*e, 0, param::src::Pos, pos);
        e->prepare(kRate);  // snaps the smoothed position
        return playSteady(*e, 57, 0.05, 0.1).left;
    };
    struct Case {
        float a, b, between;
    };
    const Case cases[] = {{0.0f, 1.0f / 7.0f, 0.5f / 7.0f}, {5.0f / 7.0f, 6.0f / 7.0f, 5.25f / 7.0f}};
    for (const Case& c : cases) {
        const std::vector<float> a = renderAt(c.a);
        const std::vector<float> b = renderAt(c.b);
        const std::vector<float> m = renderAt(c.between);
        const double t = (c.between - c.a) / (c.b - c.a);
        double worst = 0.0, difference = 0.0;
        for (std::size_t j = 0; j < m.size(); ++j) {
            worst = std::max(worst, std::fabs(m[j] - (a[j] + (b[j] - a[j]) * t)));
            difference = std::max(difference, static_cast<double>(std::fabs(b[j] - a[j])));
        }
        EXPECT_GT(difference, 0.01) << "neighbouring frames should differ";
        EXPECT_LT(worst, 1e-5);
    }
    // Position 1 plays frame 7 alone (frame 6 mixed by a fraction of exactly 1).
    const std::vector<float> last = renderAt(1.0f);
    const std::vector<float> near = renderAt(6.999f / 7.0f);
    for (std::size_t j = 0; j < last.size(); ++j) ASSERT_NEAR(last[j], near[j], 1e-3);
}

// A jump of the Position knob reaches the oscillator through a 20 ms smoother.
TEST(VoiceRender, PositionGlidesToANewKnobValue) {
    auto e = makeEngine();
    setSource(*e, 0, param::src::Wave, 5.0f);
    e->noteOn(57, 1.0f);
    render(*e, 4800);
    EXPECT_EQ(e->activePosition[0], 0.0f);
    setSource(*e, 0, param::src::Pos, 1.0f);
    render(*e, 16);
    const float first = e->activePosition[0];
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(first, 0.2f);
    render(*e, 960 - 16);  // 20 ms: one time constant
    EXPECT_NEAR(e->activePosition[0], 7.0 * (1.0 - std::exp(-1.0)), 0.1);
    render(*e, 9600);
    EXPECT_NEAR(e->activePosition[0], 7.0f, 1e-3f);
}

// Band-limiting: at a high note only the harmonics below half the sample rate are
// read, so nothing folds back. The same wave at a low note shows the harmonics that
// would otherwise alias.
TEST(VoiceRender, BankWaveAtAHighNoteDoesNotAlias) {
    const int32_t wave = 38;  // "Saw Stack"
    auto renderNote = [&](int32_t note) {
        auto e = makeEngine();
        setSource(*e, 0, param::src::Wave, static_cast<float>(wave));
        test::StereoBuffer out = playSteady(*e, note, 0.5);
        return std::make_pair(out.left, e->voices[0].tableLevel[0]);
    };

    // At note 40 (82 Hz) the wave is rich above its 8th harmonic.
    const auto [low, lowLevel] = renderNote(40);
    EXPECT_EQ(lowLevel, 1);  // 256 harmonics
    const double f0 = noteHz(40);
    const double lowFundamental = amplitudeAt(low, kRate, f0);
    double rich = 0.0;
    for (int32_t k = 9; k <= 20; ++k) rich = std::max(rich, amplitudeAt(low, kRate, k * f0));
    EXPECT_GT(rich, 0.01 * lowFundamental);

    // At note 100 (2637 Hz) the level keeps 8 harmonics, the highest at 21.1 kHz.
    const auto [high, level] = renderNote(100);
    EXPECT_EQ(level, 6);
    const double f = noteHz(100);
    const double fundamental = amplitudeAt(high, kRate, f);
    EXPECT_GT(fundamental, 0.0);
    int32_t checked = 0;
    for (int32_t k = 9; k <= 64; ++k) {
        // Where harmonic k would land after folding at the sample rate.
        double alias = std::fmod(k * f, kRate);
        if (alias > kRate / 2) alias = kRate - alias;
        bool nearHarmonic = alias < 100.0;
        for (int32_t h = 1; h <= 8; ++h) nearHarmonic = nearHarmonic || std::fabs(alias - h * f) < 100.0;
        if (nearHarmonic) continue;
        ++checked;
        EXPECT_LT(amplitudeAt(high, kRate, alias), 1e-4 * fundamental) << "harmonic " << k << " at " << alias;
    }
    EXPECT_GT(checked, 40);
}

TEST(VoiceRender, NoiseWavesAreDeterministicAndScaled) {
    struct Case {
        int32_t wave;
        double minRms, maxRms;  // relative to the mix gain
    };
    // White noise is uniform in [-1, 1): rms 1 / sqrt(3).
    const Case cases[] = {{kWaveNoise, 0.57, 0.585}, {kWavePinkNoise, 0.05, 2.0}};
    for (const Case& c : cases) {
        auto run = [&]() {
            auto e = makeEngine();
            setSource(*e, 0, param::src::Wave, static_cast<float>(c.wave));
            return playSteady(*e, 60, 1.0).left;
        };
        const std::vector<float> a = run();
        EXPECT_EQ(a, run());
        double s = 0.0;
        for (float v : a) s += static_cast<double>(v) * v;
        const double rms = std::sqrt(s / static_cast<double>(a.size())) / (kOneSource * kOutputGain);
        EXPECT_GT(rms, c.minRms);
        EXPECT_LT(rms, c.maxRms);
    }
}

// A source level modulated per voice changes by a ramp across each chunk instead of a
// step at each tick; the first modulated chunk starts at the modulated value.
TEST(VoiceRender, PerVoiceLevelModulationRampsAcrossEachChunk) {
    auto e = makeEngine();
    e->setParam(param::lfo1Rate, 5.0f);
    e->setParam(param::lfo1Depth, 0.4f);
    setSource(*e, 0, param::src::Level, 0.5f);
    playSteady(*e, 57, 0.0);
    float p = e->voices[0].phase[0];
    const float dt = e->voices[0].increment[0];
    e->setModTarget(0, param::sourceParam(0, param::src::Level));

    std::vector<float> y = render(*e, 16).left;
    const float first = 0.5f + 0.4f * e->lfoOut[0];
    const std::vector<float> rest = render(*e, 4800).left;
    y.insert(y.end(), rest.begin(), rest.end());

    // The level of each sample, where the oscillator is far enough from zero to read it.
    std::vector<double> level(y.size(), -1.0);
    for (std::size_t j = 0; j < y.size(); ++j) {
        const double s = std::sin(2.0 * kPi * p);
        if (std::fabs(s) > 0.2) level[j] = y[j] / (s * kOneSource * kOutputGain);
        p += dt;
        if (p >= 1.0f) p -= 1.0f;
    }
    for (std::size_t j = 0; j < 16; ++j) {
        if (level[j] < 0.0) continue;
        EXPECT_NEAR(level[j], first, 1e-4);
    }
    // The LFO moves the level by up to 0.4 x 2 pi x 5 x 16 / 48000 = 0.004 per tick,
    // spread over the 16 samples of the chunk.
    double largest = 0.0;
    for (std::size_t j = 1; j < y.size(); ++j)
        if (level[j] >= 0.0 && level[j - 1] >= 0.0) largest = std::max(largest, std::fabs(level[j] - level[j - 1]));
    EXPECT_LT(largest, 0.0008);
    EXPECT_GT(largest, 0.0001);
}

// A releasing voice is freed once its envelopes have died away (the default Exp release
// of 0.6 s falls 80 dB in 0.8 s) and is silent from then on; a playing voice is never
// freed, not even when its envelope has decayed to nothing.
TEST(VoiceRender, ReleasingVoicesAreFreedAndPlayingOnesAreNot) {
    auto e = makeEngine();
    e->noteOn(60, 1.0f);
    render(*e, 4800);
    e->noteOff(60);
    render(*e, static_cast<int64_t>(0.78 * kRate));
    EXPECT_EQ(e->voices[0].state, Voice::Releasing);
    render(*e, static_cast<int64_t>(0.03 * kRate));
    EXPECT_EQ(e->voices[0].state, Voice::Free);
    EXPECT_EQ(e->voices[0].key, -1);
    for (float v : render(*e, 1000).left) ASSERT_EQ(v, 0.0f);

    auto held = makeEngine();
    setSource(*held, 0, param::src::AmpSustain, 0.0f);
    setSource(*held, 0, param::src::AmpDecay, 0.05f);
    held->noteOn(60, 1.0f);
    render(*held, static_cast<int64_t>(3.0 * kRate));
    EXPECT_LT(held->voices[0].ampEnv[0].level, 1e-6f);
    EXPECT_EQ(held->voices[0].state, Voice::Playing);
}

// A busy patch (every computed wave, noises, Air, resonant filters of several types, a
// folded and a sub source, modulation) played and released for a long time: every output
// sample is finite, bounded and never subnormal.
TEST(VoiceRender, LongRenderStaysFiniteAndNormal) {
    auto e = makeEngine();
    e->setParam(param::oscCount, 7.0f);
    const float waves[8] = {kWaveSaw, kWaveSquare, kWaveTriangle, 20.0f, kWaveNoise, kWavePinkNoise, 0.0f, 0.0f};
    for (int32_t k = 0; k < 8; ++k) {
        setSource(*e, k, param::src::Wave, waves[k]);
        setSource(*e, k, param::src::Level, 0.8f);
        setSource(*e, k, param::src::AmpRelease, 0.05f + 0.1f * k);
    }
    setSource(*e, 1, param::src::Pos, 0.7f);
    setSource(*e, 2, param::src::Fold, 0.6f);
    setSource(*e, 3, param::src::Sub, 0.8f);
    setSource(*e, 6, param::src::Type, static_cast<float>(kSourceAir));
    setSource(*e, 6, param::src::AirType, 2.0f);  // Breath
    setSource(*e, 7, param::src::Type, static_cast<float>(kSourceAir));
    setSource(*e, 7, param::src::AirType, 3.0f);  // Grain
    const int32_t types[8] = {2, 3, 4, 5, 6, 7, 8, 9};
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t f = param::sourceFilterBase(k, 0);
        e->setParam(f + param::flt::Type, static_cast<float>(types[k]));
        e->setParam(f + param::flt::Cutoff, 300.0f + 500.0f * k);
        e->setParam(f + param::flt::Res, 1.0f);
        e->setParam(f + param::flt::Env, 0.5f);
    }
    e->setParam(param::filter1Cutoff, 800.0f);
    e->setParam(param::filter1Res, 0.95f);
    e->setParam(param::filter1Env, 0.6f);
    e->setParam(param::filter2On, 1.0f);
    e->setParam(param::filter2Type, 3.0f);
    e->setParam(param::filterRouting, 1.0f);
    e->setParam(param::spread, 30.0f);
    e->setParam(param::vibDepth, 30.0f);
    e->setModTarget(0, param::sourceParam(0, param::src::Pos));
    e->setModTarget(1, param::filter1Cutoff);

    double peak = 0.0;
    const int32_t chords[4][3] = {{48, 55, 64}, {36, 72, 96}, {60, 63, 67}, {24, 108, 120}};
    for (int32_t round = 0; round < 8; ++round) {
        const int32_t* chord = chords[round % 4];
        for (int32_t i = 0; i < 3; ++i) e->noteOn(chord[i], 0.3f + 0.2f * i);
        for (int32_t pass = 0; pass < 2; ++pass) {
            const test::StereoBuffer out = render(*e, static_cast<int64_t>(0.6 * kRate), 61);
            if (pass == 0)
                for (int32_t i = 0; i < 3; ++i) e->noteOff(chord[i]);
            for (const std::vector<float>* ch : {&out.left, &out.right})
                for (float v : *ch) {
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
                    peak = std::max(peak, static_cast<double>(std::fabs(v)));
                }
        }
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(peak, 4.0);
}

}  // namespace
}  // namespace velquorin
