/*
 * Checks how Sample::create turns raw float channels into a playable sample: which input it
 * refuses, how it caps, normalizes and halves the audio into levels, how it tabulates loudness and
 * how it settles on a root frequency. Most tests build synthetic channels with sine, pass them
 * through makeSample and compare the public fields with values worked out by hand. Stored levels
 * carry guard samples at both ends, so a test either strips them with levelSamples or adds
 * Sample::kGuardBefore to its index. The tests share no state and can run in any order.
 */
#include "engine/sources/sample/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/lcg.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

using Channels = std::vector<std::vector<float>>;

// The frame count comes from the first channel alone, so the other channels must be at least as
// long or create would read past their end. The pointers refer into channels, which therefore has
// to outlive the call. An empty list gives zero channels and zero frames.
std::shared_ptr<const Sample> makeSample(const Channels& channels, float rate, const std::string& name = "take.wav") {
    std::vector<const float*> pointers;
    for (const auto& c : channels) pointers.push_back(c.data());
    const int32_t frames = channels.empty() ? 0 : static_cast<int32_t>(channels[0].size());
    return Sample::create(pointers.data(), static_cast<int32_t>(pointers.size()), frames, rate, name);
}

// Only the ratio hz / rate shapes the result, and the phase starts at 0, so x[0] is always 0. The
// phase is computed in double and narrowed at the end, which keeps long signals accurate.
std::vector<float> sine(double hz, double rate, std::size_t length, double amplitude = 1.0) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

// Level k of channel c without its guard samples.
std::vector<float> levelSamples(const Sample& s, int k, int c) {
    // The requested channel must be filled. The second channel of a mono sample is an empty
    // vector, and offsetting its iterators by the guard sizes would be undefined.
    const std::vector<float>& v = s.levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
    return std::vector<float>(v.begin() + Sample::kGuardBefore, v.end() - Sample::kGuardAfter);
}

// Returns 0 for an empty vector. A NaN is skipped, because std::max(p, NaN) keeps p, so finiteness
// has to be asserted separately.
float peakOf(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::abs(x));
    return p;
}

// Limits are tested from both sides where possible: 4 frames pass and 3 fail, 1000 Hz passes and
// 999 Hz fails. The rejected quiet signal peaks at 9e-7, just under 1e-6.
TEST(Sample, RefusesWhatCannotBePlayed) {
    const std::vector<float> tone = sine(440.0, 44100.0, 4410, 0.5);
    const float* one[] = {tone.data()};
    // The first pointer is valid and the second is null, so a check of the first channel alone
    // would not catch it.
    const float* missing[] = {tone.data(), nullptr};
    const std::vector<float> silent(4410, 0.0f);
    const std::vector<float> quiet(4410, 9e-7f);
    const std::vector<float> broken(4410, std::numeric_limits<float>::quiet_NaN());
    const float* silentData[] = {silent.data()};
    const float* quietData[] = {quiet.data()};
    const float* brokenData[] = {broken.data()};
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        const float* const* data;
        int32_t channels;
        int32_t frames;
        float rate;
        bool accepted;
    };
    const Case cases[] = {
        {"a tone", one, 1, 4410, 44100.0f, true},
        {"no channel array", nullptr, 1, 4410, 44100.0f, false},
        {"no channels", one, 0, 4410, 44100.0f, false},
        {"negative channel count", one, -2, 4410, 44100.0f, false},
        {"a missing channel", missing, 2, 4410, 44100.0f, false},
        {"4 frames", one, 1, 4, 44100.0f, true},
        {"3 frames", one, 1, 3, 44100.0f, false},
        {"negative frame count", one, 1, -1, 44100.0f, false},
        {"1000 Hz", one, 1, 4410, 1000.0f, true},
        {"999 Hz", one, 1, 4410, 999.0f, false},
        {"NaN rate", one, 1, 4410, std::numeric_limits<float>::quiet_NaN(), false},
        {"infinite rate", one, 1, 4410, inf, false},
        {"silence", silentData, 1, 4410, 44100.0f, false},
        {"peak below 1e-6", quietData, 1, 4410, 44100.0f, false},
        {"nothing but NaN", brokenData, 1, 4410, 44100.0f, false},
    };
    for (const Case& c : cases) {
        const auto sample = Sample::create(c.data, c.channels, c.frames, c.rate, "take.wav");
        // Comparing two booleans lets one table hold accepted and refused input; the label tells
        // which row failed.
        EXPECT_EQ(sample != nullptr, c.accepted) << c.what;
    }
}

TEST(Sample, LengthIsCappedAtSixtySeconds) {
    const float rate = 44100.0f;
    const std::size_t ninety = 90 * 44100;
    std::vector<float> late(ninety, 0.0f);
    // The first 60 s stay at zero, so the part that is kept has no peak to normalize by and
    // creation must fail.
    for (std::size_t i = 60 * 44100; i < ninety; ++i) late[i] = 0.5f;
    EXPECT_EQ(makeSample({late}, rate), nullptr) << "sound only after 60 s is past the cap";

    std::vector<float> loud(ninety, 0.0f);
    // Within the cap the peak is 0.25, so this value is scaled by 4 to 1.0. If the 1.0 past the
    // cap counted, the gain would be 1 and the value would stay at 0.25.
    loud[100] = 0.25f;
    loud[60 * 44100 + 5] = 1.0f;  // beyond the cap: must not set the peak
    const auto sample = makeSample({loud}, rate);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frames, 2646000);
    // 60 s at 44100 Hz is 2646000 frames, plus two guard samples before and four after.
    EXPECT_EQ(sample->levels[0][0].size(), 2646000u + 6u);
    EXPECT_EQ(sample->levels[0][0][100 + Sample::kGuardBefore], 1.0f);
}

TEST(Sample, ChannelsAndLevelLayout) {
    struct Case {
        int32_t inputChannels;
        int32_t frames;
        int32_t channels;
    };
    // Three input channels must come out as two. The odd frame counts make the halved lengths
    // round up.
    for (const Case& c : {Case{1, 5, 1}, Case{2, 5, 2}, Case{3, 5, 2}, Case{3, 4411, 2}}) {
        Channels input;
        // A loud third channel must not count: the peak is the 0.9 on channel 0.
        for (int32_t ch = 0; ch < c.inputChannels; ++ch) {
            input.push_back(sine(100.0 * (ch + 1), 8000.0, static_cast<std::size_t>(c.frames), ch == 2 ? 3.0 : 0.5));
        }
        // 0.9 exceeds the 0.5 amplitude of the first two channels, so it sets their common gain of
        // 1 / 0.9. The third channel exceeds 0.9 even within 5 frames, so counting it would change
        // the gain visibly.
        input[0][1] = 0.9f;
        const auto sample = makeSample(input, 8000.0f);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->frames, c.frames);
        EXPECT_EQ(sample->channels, c.channels);
        EXPECT_EQ(sample->sampleRate, 8000.0f);
        for (int k = 0; k < Sample::kLevels; ++k) {
            // Frames divided by 2^k, rounded up. For 4411 frames, level 1 has 4412 >> 1 = 2206 and
            // level 2 has 4414 >> 2 = 1103.
            const std::size_t length = (static_cast<std::size_t>(c.frames) + (1u << k) - 1) >> k;
            for (int ch = 0; ch < 2; ++ch) {
                const std::vector<float>& v =
                    sample->levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(ch)];
                // Mono input leaves the second channel empty at each level; it is not filled with
                // a copy of the first.
                if (ch >= c.channels) {
                    EXPECT_TRUE(v.empty()) << "level " << k << " channel " << ch;
                    continue;
                }
                ASSERT_EQ(v.size(), length + 6) << "level " << k << " channel " << ch;
                // The guard samples must be zero: two in front here, four at the back on the next
                // line.
                for (std::size_t g = 0; g < 2; ++g) EXPECT_EQ(v[g], 0.0f);
                for (std::size_t g = v.size() - 4; g < v.size(); ++g) EXPECT_EQ(v[g], 0.0f);
            }
        }
        // Level 0 holds the input scaled by 1 / 0.9; the second channel is the input's second.
        const std::vector<float> level0 = levelSamples(*sample, 0, 0);
        for (std::size_t i = 0; i < level0.size(); ++i) EXPECT_FLOAT_EQ(level0[i], input[0][i] * (1.0f / 0.9f));
        if (c.channels == 2) {
            const std::vector<float> right = levelSamples(*sample, 0, 1);
            for (std::size_t i = 0; i < right.size(); ++i) EXPECT_FLOAT_EQ(right[i], input[1][i] * (1.0f / 0.9f));
        }
    }
}

TEST(Sample, FiveFramesGiveLevelsOfFiveThreeAndTwo) {
    const auto sample = makeSample({{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}}, 48000.0f);
    ASSERT_NE(sample, nullptr);
    // 5, 3 and 2 samples, each with 6 guard samples added, give 11, 9 and 8.
    EXPECT_EQ(sample->levels[0][0].size(), 11u);
    EXPECT_EQ(sample->levels[1][0].size(), 9u);
    EXPECT_EQ(sample->levels[2][0].size(), 8u);
}

TEST(Sample, NormalizesToAPeakOfOne) {
    struct Case {
        const char* what;
        float peak;
        bool negative;
    };
    for (const Case& c :
         {Case{"half scale", 0.5f, false}, Case{"negative peak", 0.3f, true}, Case{"over full scale", 4.0f, false}}) {
        // Both tones stay at 0.1, below each tested peak, so the single value planted in the
        // second channel decides the gain.
        std::vector<float> left = sine(220.0, 48000.0, 4800, 0.1);
        std::vector<float> right = sine(330.0, 48000.0, 4800, 0.1);
        right[1234] = c.negative ? -c.peak : c.peak;  // the loudest value, on the second channel
        const auto sample = makeSample({left, right}, 48000.0f);
        ASSERT_NE(sample, nullptr) << c.what;
        const std::vector<float> l = levelSamples(*sample, 0, 0);
        const std::vector<float> r = levelSamples(*sample, 0, 1);
        EXPECT_NEAR(r[1234], c.negative ? -1.0f : 1.0f, 1e-6f) << c.what;
        EXPECT_NEAR(std::max(peakOf(l), peakOf(r)), 1.0f, 1e-6f) << c.what;
        // The first channel is divided by a peak found in the second. One gain for both keeps the
        // stereo balance; separate gains would lift this channel to full scale as well.
        EXPECT_FLOAT_EQ(l[100], left[100] / c.peak) << c.what;
    }
    // A peak of 0.5 is scaled by exactly 2.
    const auto half = makeSample({{0.5f, -0.25f, 0.125f, 0.0f}}, 48000.0f);
    ASSERT_NE(half, nullptr);
    // Exact comparison works because 1 / 0.5 and the products with 2 have no rounding error. Four
    // frames is also the shortest accepted length.
    EXPECT_EQ(levelSamples(*half, 0, 0), (std::vector<float>{1.0f, -0.5f, 0.25f, 0.0f}));
}

// Near the largest float the reciprocal of the peak is a denormal with few bits, and a
// product with it can land above full scale (2.5387024e38 was found by fuzzing).
TEST(Sample, HugePeaksNormalizeWithinFullScale) {
    // All of these lie above roughly 8.5e37, the point past which 1 / peak drops below the
    // smallest normal float, about 1.18e-38.
    for (const float peak : {2.53870236e38f, 3e38f, std::numeric_limits<float>::max(), 1.7e38f, 1.1e38f}) {
        SCOPED_TRACE(peak);
        // 0.7 * peak is computed in double, and the tone stays below the planted peaks, so nothing
        // overflows when narrowed to float.
        std::vector<float> x = sine(220.0, 48000.0, 4800, 0.7 * peak);
        x[1000] = peak;
        x[2000] = -peak;
        const auto sample = makeSample({x}, 48000.0f);
        ASSERT_NE(sample, nullptr);
        const std::vector<float> level = levelSamples(*sample, 0, 0);
        // Exact equality is intended: a tolerance would hide a result one rounding step above full
        // scale.
        EXPECT_EQ(peakOf(level), 1.0f);
        EXPECT_EQ(level[1000], 1.0f);
        EXPECT_EQ(level[2000], -1.0f);
    }
}

TEST(Sample, NonFiniteValuesBecomeSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> left = sine(440.0, 44100.0, 44100, 0.5);
    std::vector<float> right = left;
    // The bad values sit at different positions in the two channels, and both signs of NaN and
    // infinity occur.
    left[10] = nan;
    left[20000] = inf;
    right[30000] = -inf;
    right[5] = -nan;
    const auto sample = makeSample({left, right}, 44100.0f);
    ASSERT_NE(sample, nullptr);
    for (int k = 0; k < Sample::kLevels; ++k) {
        for (int c = 0; c < 2; ++c) {
            // Walks the guard samples and the decimated levels too, since one NaN left in the
            // input would spread to its neighbours when a level is filtered.
            for (float x : sample->levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]) {
                ASSERT_TRUE(std::isfinite(x)) << "level " << k << " channel " << c;
            }
        }
    }
    // The peak comes from the finite values, so the tone is normalized, not zeroed.
    const std::vector<float> l = levelSamples(*sample, 0, 0);
    EXPECT_EQ(l[10], 0.0f);
    EXPECT_EQ(l[20000], 0.0f);
    EXPECT_NEAR(peakOf(l), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(l[100], left[100] * 2.0f);
    // The table accumulates, so one non-finite block would spoil the entries after it.
    for (double entry : sample->levelTable) ASSERT_TRUE(std::isfinite(entry));
    EXPECT_NEAR(sample->rootFrequency, 440.0f, 1.0f);
}

TEST(Sample, DecimatedLevelsCarryNoAliases) {
    // A pass-band tone plus a tone above the level's Nyquist frequency. Frequencies are
    // whole cycles over the measured stretch, so DFT bins do not leak.
    const double rate = 48000.0;
    struct Case {
        int level;
        double stopHz;   // input tone that must not reach the level
        double aliasHz;  // where it would land at the level's rate
    };
    // A tone above half the level's rate folds to the distance from that rate. Level 1 runs at
    // 24000 Hz, so 16800 lands at 7200; level 2 runs at 12000 Hz, so 8400 lands at 3600. 8400 is
    // under level 1's limit of 12000, so only the second halving can remove it.
    const Case cases[] = {
        {1, 16800.0, 7200.0},
        {1, 20000.0, 4000.0},
        {2, 8400.0, 3600.0},   // passes level 1, must be removed at level 2
        {2, 16800.0, 4800.0},  // removed twice
    };
    for (const Case& c : cases) {
        std::vector<float> x = sine(2400.0, rate, 48000, 0.5);
        const std::vector<float> stop = sine(c.stopHz, rate, 48000, 0.5);
        // Both tones enter at amplitude 0.5, so the ratio of alias to pass band read later is
        // directly the attenuation.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += stop[i];
        const auto sample = makeSample({x}, static_cast<float>(rate));
        ASSERT_NE(sample, nullptr);
        const std::vector<float> level = levelSamples(*sample, c.level, 0);
        const double levelRate = rate / (1 << c.level);
        ASSERT_EQ(level.size(), 48000u >> c.level);
        // 0.1 s away from the ends.
        const std::size_t length = static_cast<std::size_t>(levelRate * 0.1);
        // Takes 0.1 s to 0.2 s, which is 2400 samples at level 1 and 1200 at level 2. The 2400 Hz
        // tone completes 240 cycles in it.
        const std::vector<float> stretch(level.begin() + static_cast<std::ptrdiff_t>(length),
                                         level.begin() + static_cast<std::ptrdiff_t>(2 * length));
        // The same 0.1 s to 0.2 s at level 0, with 2 skipping the leading guard samples.
        const std::vector<float> reference(sample->levels[0][0].begin() + 2 + 4800,
                                           sample->levels[0][0].begin() + 2 + 9600);
        const double pass = test::dftMagnitude(stretch, 2400.0 / levelRate);
        const double alias = test::dftMagnitude(stretch, c.aliasHz / levelRate);
        // The DFT sum grows with the number of samples, so the level 0 figure is scaled to the
        // shorter stretch, by 2400 / 4800 = 0.5 for level 1. Using level 0 as reference also
        // cancels the normalization gain.
        const double passAtLevel0 =
            test::dftMagnitude(reference, 2400.0 / rate) * (static_cast<double>(length) / 4800.0);
        EXPECT_NEAR(test::decibels(pass / passAtLevel0), 0.0, 0.02)
            << "level " << c.level << ", " << c.stopHz << " Hz";
        EXPECT_LT(test::decibels(alias / pass), -75.0) << "level " << c.level << ", " << c.stopHz << " Hz";
    }
}

TEST(Sample, LevelTableHoldsBlockLevels) {
    struct RateCase {
        float rate;
        int32_t block;
    };
    // A block is a hundredth of a second. At 44100 Hz that is 441 frames, so 2000 frames need 5
    // blocks, the last one partial, and the table has 6 entries because it starts with a zero.
    for (const RateCase& c : {RateCase{1000.0f, 10}, RateCase{8000.0f, 80}, RateCase{44100.0f, 441},
                              RateCase{48000.0f, 480}, RateCase{96000.0f, 960}}) {
        const auto sample = makeSample({sine(100.0, c.rate, 2000)}, c.rate);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->levelBlock, c.block) << c.rate;
        EXPECT_EQ(sample->levelTable.size(), static_cast<std::size_t>((2000 + c.block - 1) / c.block) + 1) << c.rate;
    }

    // Blocks of 10 frames at 1000 Hz: full scale (RMS 1), RMS 0.1, silence, and a short
    // last block of 5 frames at full scale.
    std::vector<float> x;
    for (int i = 0; i < 10; ++i) x.push_back(i % 2 ? 1.0f : -1.0f);
    for (int i = 0; i < 10; ++i) x.push_back(i % 2 ? 0.1f : -0.1f);
    for (int i = 0; i < 10; ++i) x.push_back(0.0f);
    // The short block must be averaged over its own 5 frames, giving RMS 1 and log 0. Dividing by
    // 10 would give about -0.35.
    for (int i = 0; i < 5; ++i) x.push_back(1.0f);
    // The same data on both channels must give the level of one, not a doubled sum.
    const auto sample = makeSample({x, x}, 1000.0f);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->levelTable.size(), 5u);
    // This is ln(0.001). Silence needs a finite floor, since the log of zero would be minus
    // infinity and ruin the running sum.
    const double silent = -6.907755374908447;
    // Entry b is the sum of the natural log RMS of the first b blocks. The last two entries match
    // because the final block adds 0.
    const double expected[] = {0.0, 0.0, std::log(0.1), std::log(0.1) + silent, std::log(0.1) + silent};
    for (std::size_t b = 0; b < 5; ++b) EXPECT_NEAR(sample->levelTable[b], expected[b], 1e-6) << "entry " << b;

    struct MeanCase {
        const char* what;
        double from;
        double to;
        double expected;
    };
    // The mean runs over whole blocks touched by the range, with the end exclusive: 0 to 20 covers
    // two blocks, while 5 to 21 reaches frame 20 and covers three, giving (0 - 2.303 - 6.908) / 3
    // = -3.07. Reversed or outside ranges still resolve to one existing block, so the divisor is
    // never zero.
    const MeanCase means[] = {
        {"first block", 0.0, 10.0, 0.0},
        {"inside the second block", 12.0, 17.0, std::log(0.1)},
        {"to before from: one block", 25.0, 3.0, silent},
        {"two blocks", 0.0, 20.0, std::log(0.1) / 2.0},
        {"partly covered blocks count whole", 5.0, 21.0, (std::log(0.1) + silent) / 3.0},
        {"the whole sample", 0.0, 35.0, (std::log(0.1) + silent) / 4.0},
        {"past the end: clamped", 10.0, 1e9, (std::log(0.1) + silent) / 3.0},
        {"from beyond the end: the last block", 100.0, 200.0, 0.0},
        {"negative positions: the first block", -50.0, -10.0, 0.0},
    };
    for (const MeanCase& m : means) EXPECT_NEAR(sample->meanLevel(m.from, m.to), m.expected, 1e-6) << m.what;
}

TEST(Sample, RootFromTheFileNameWins) {
    // The recording is a 440 Hz tone; a note in the name overrides what it measures.
    struct Case {
        const char* name;
        float root;
        float tolerance;
    };
    // Notes are equal tempered with A4 at 440 Hz, so A-1 is five octaves lower, 440 / 32 = 13.75.
    // The C4 tolerance of 1e-3 also tells a parsed note from the 261.63 fallback, which is about
    // 0.004 away. Names without a usable note get the wider 0.2 of a measurement.
    const Case cases[] = {
        {"Piano C4.wav", 261.6256f, 1e-3f}, {"Bass_F#2.wav", 92.49861f, 1e-4f}, {"G9.wav", 12543.85f, 0.02f},
        {"Pad A-1.wav", 13.75f, 1e-5f},     {"Lead.C4", 440.0f, 0.2f},  // the extension-like ".C4" is cut: measured
        {"Kick.wav", 440.0f, 0.2f},
    };
    for (const Case& c : cases) {
        const auto sample = makeSample({sine(440.0, 44100.0, 44100)}, 44100.0f, c.name);
        ASSERT_NE(sample, nullptr) << c.name;
        EXPECT_NEAR(sample->rootFrequency, c.root, c.tolerance) << c.name;
    }
}

TEST(Sample, MeasuredRootOfSines) {
    struct Case {
        double hz;
        float rate;
        std::size_t frames;
    };
    const Case cases[] = {
        {55.0, 44100.0f, 44100},   {130.81, 48000.0f, 24000}, {440.0, 44100.0f, 44100},
        {987.77, 96000.0f, 96000}, {1500.0, 44100.0f, 5000},  {440.0, 44100.0f, 4096},
    };
    for (const Case& c : cases) {
        // The default file name yields no note, so the root has to come from the signal.
        const auto sample = makeSample({sine(c.hz, c.rate, c.frames, 0.3)}, c.rate);
        ASSERT_NE(sample, nullptr);
        // The error is in cents, so the bound of 3 is equally strict at each pitch: about 0.1 Hz
        // at 55 Hz and 0.76 Hz at 440 Hz.
        EXPECT_NEAR(1200.0 * std::log2(sample->rootFrequency / c.hz), 0.0, 3.0) << c.hz << " Hz at " << c.rate;
    }
    // One second of 440 Hz: within a fraction of a hertz.
    const auto a4 = makeSample({sine(440.0, 44100.0, 44100)}, 44100.0f, "tone.wav");
    ASSERT_NE(a4, nullptr);
    EXPECT_NEAR(a4->rootFrequency, 440.0f, 0.2f);
    // Stereo: the mean of both channels is measured.
    const auto stereo = makeSample({sine(220.0, 48000.0, 48000), sine(220.0, 48000.0, 48000, 0.5)}, 48000.0f);
    ASSERT_NE(stereo, nullptr);
    EXPECT_NEAR(stereo->rootFrequency, 220.0f, 0.2f);
}

TEST(Sample, MeasuresTheLoudestStretch) {
    // A quiet 220 Hz lead-in, then a loud 660 Hz note: the loudest 4096-frame window wins.
    std::vector<float> x = sine(220.0, 44100.0, 20000, 0.05);
    // The two pitches are far apart, so measuring the lead-in instead would miss the expected
    // value by 440 Hz.
    const std::vector<float> loud = sine(660.0, 44100.0, 20000, 0.8);
    x.insert(x.end(), loud.begin(), loud.end());
    const auto sample = makeSample({x}, 44100.0f);
    ASSERT_NE(sample, nullptr);
    EXPECT_NEAR(sample->rootFrequency, 660.0f, 1.0f);
}

TEST(Sample, UnmeasurableRootFallsBackToMiddleC) {
    // The fixed seed gives the same noise on each run, so the outcome cannot vary by chance.
    Lcg lcg{777u};
    std::vector<float> noise(44100);
    for (float& v : noise) v = lcg.nextBipolar();
    struct Case {
        const char* what;
        std::vector<float> data;
    };
    const Case cases[] = {
        {"1300 frames: too short to measure", sine(440.0, 44100.0, 1300)},
        {"noise", noise},
    };
    for (const Case& c : cases) {
        const auto sample = makeSample({c.data}, 44100.0f);
        ASSERT_NE(sample, nullptr) << c.what;
        // Creation still succeeds when no pitch is found. The comparison is exact because the
        // fallback is a constant, not a measurement.
        EXPECT_EQ(sample->rootFrequency, 261.63f) << c.what;
    }
}

TEST(Sample, RootIsAlwaysPositive) {
    // A sawtooth just above the measurable range, whose unchecked refinement would give a
    // negative frequency (see the pitch analysis tests).
    std::vector<float> saw(8192);
    for (std::size_t i = 0; i < saw.size(); ++i) {
        // The phase counts cycles; its fractional part is stretched to a ramp from -1 to 1.
        const double phase = 2041.6 * static_cast<double>(i) / 96000.0;
        saw[i] = static_cast<float>(2.0 * (phase - std::floor(phase)) - 1.0);
    }
    const auto sample = makeSample({saw}, 96000.0f);
    ASSERT_NE(sample, nullptr);
    // The bounds surround the true 2041.6 Hz, so they also exclude the middle C fallback and not
    // just negative values.
    EXPECT_GT(sample->rootFrequency, 1900.0f);
    EXPECT_LT(sample->rootFrequency, 2100.0f);
}

TEST(Sample, HugeRatesDoNotOverflowTheSizes) {
    // Rates beyond any int32 count of frames: the 60-second cap and the block size are
    // clamped rather than converted out of range.
    for (float rate : {4e7f, 1e20f, std::numeric_limits<float>::max()}) {
        // One sine cycle over 8 frames; the rate given to sine only shapes the data and is
        // unrelated to the rate under test.
        const auto sample = makeSample({sine(1.0, 8.0, 8)}, rate);
        ASSERT_NE(sample, nullptr) << rate;
        EXPECT_EQ(sample->frames, 8) << rate;
        EXPECT_GE(sample->levelBlock, 1) << rate;
        // A single block holds all 8 frames, so the table is the leading zero plus one entry.
        EXPECT_EQ(sample->levelTable.size(), 2u) << rate;
        EXPECT_TRUE(std::isfinite(sample->meanLevel(0.0, 8.0))) << rate;
        EXPECT_GT(sample->rootFrequency, 0.0f) << rate;
    }
}

}  // namespace
}  // namespace velquorin
