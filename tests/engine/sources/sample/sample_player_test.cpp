#include "engine/sources/sample/sample_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/sources/sample/grain_player.h"
#include "engine/dsp/lcg.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_slot_settings.h"
#include "engine/sources/sample/sample_voice_state.h"
#include "engine/voice.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;                     // file rate and output rate unless said
constexpr float kFadeStep = 1.0f / (0.003f * kRate);  // the renderer's 3 ms fade-in step
constexpr double kPi = std::numbers::pi;

using Channels = std::vector<std::vector<float>>;

std::shared_ptr<const Sample> makeSample(const Channels& channels, float rate = kRate,
                                         const std::string& name = "take.wav") {
    std::vector<const float*> pointers;
    for (const auto& c : channels) pointers.push_back(c.data());
    return Sample::create(pointers.data(), static_cast<int32_t>(pointers.size()),
                          static_cast<int32_t>(channels[0].size()), rate, name);
}

// A sine of the given cycles per frame.
std::vector<float> sine(double cyclesPerFrame, std::size_t frames, double amplitude = 1.0) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * cyclesPerFrame * static_cast<double>(i)));
    return x;
}

// Rises linearly from 0.5 at frame 0 to 1 at the last frame, so it stays at full scale
// after normalization and every interior read at a whole frame is exact.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> x(frames);
    const double last = static_cast<double>(frames - 1);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>((last + static_cast<double>(i)) / (2.0 * last));
    return x;
}
double rampAt(double position, std::size_t frames) {
    const double last = static_cast<double>(frames - 1);
    return (last + position) / (2.0 * last);
}

SampleSlotSettings playback(int32_t mode, float position, float length, const Sample& sample,
                            float grainSeconds = 0.12f, float density = 12.0f, float spray = 0.0f) {
    SampleSlotSettings s;
    s.setPlayback(mode, length, grainSeconds, density, spray, kRate);
    s.position = position;
    SamplePlayer::analyzeLoop(s, sample);
    return s;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

Stereo render(SampleVoiceState& state, const Sample& sample, const SampleSlotSettings& settings, float rate,
              std::size_t n) {
    Stereo out{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t j = 0; j < n; ++j) {
        float l = 0.0f, r = 0.0f;
        SamplePlayer::render(state, sample, settings, rate, kFadeStep, l, r);
        out.left[j] = l;
        out.right[j] = r;
    }
    return out;
}

// Frequency from the positive-going zero crossings, interpolated between samples.
double measuredFrequency(const std::vector<float>& x, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t j = 1; j < x.size(); ++j) {
        if (x[j - 1] < 0.0f && x[j] >= 0.0f) {
            const double t = static_cast<double>(j - 1) + x[j - 1] / (x[j - 1] - x[j]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// The frequency at which a tone of f cycles per sample shows in a sampled signal.
double folded(double f) {
    f -= std::floor(f);
    return f > 0.5 ? 1.0 - f : f;
}

TEST(SampleRead, ClampsIntoTheSampleAndKeepsChannelsApart) {
    const auto mono = makeSample({ramp(1000)});
    const auto stereo = makeSample({ramp(1000), sine(0.01, 1000)});
    ASSERT_TRUE(mono && stereo);
    struct Case {
        double position;
        float rate;
        double clampedTo;  // the level-0 position the read lands on
    };
    for (const Case& c : {Case{-50.0, 1.0f, 0.0}, Case{5000.0, 1.0f, 999.0}, Case{1.0e12, 2.0f, 998.0},
                          Case{-1.0, 4.0f, 0.0}, Case{std::nan(""), 1.0f, 0.0}}) {
        SCOPED_TRACE(c.position);
        float a, b, ea, eb;
        mono->readAt(c.position, c.rate, a, b);
        mono->readAt(c.clampedTo, c.rate, ea, eb);
        EXPECT_EQ(a, ea);
        EXPECT_EQ(b, a);  // one channel feeds both sides
        EXPECT_TRUE(std::isfinite(a));
    }
    float a, b;
    stereo->readAt(300.0, 1.0f, a, b);
    EXPECT_NEAR(a, rampAt(300.0, 1000), 1e-6);
    EXPECT_NEAR(b, std::sin(2.0 * kPi * 0.01 * 300.0), 1e-5);
}

// The boundaries of the level choice, seen in the spectrum: a tone that lies above the
// band of the level to be chosen is there just below the boundary and gone just above
// it, down to the decimator's stop-band, while a low reference tone stays.
TEST(SampleRead, LevelFollowsTheRateAtItsBoundaries) {
    struct Case {
        float rate;
        double reference;  // cycles per frame, inside every level's band
        double tone;       // cycles per frame, above the band of the next level
        bool toneKept;
    };
    const Case cases[] = {
        {1.5f, 0.03, 0.4, true},     // exactly 1.5 still reads the full rate
        {1.51f, 0.03, 0.4, false},   // half rate: 0.4 lies in the first decimator's stop-band
        {3.0f, 0.02, 0.16, true},    // exactly 3 still reads the half rate, which keeps 0.16
        {3.01f, 0.02, 0.16, false},  // quarter rate: 0.16 lies in the second stop-band
    };
    constexpr int kN = 8192;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<float> x(60000);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = static_cast<float>(0.5 * std::sin(2.0 * kPi * c.reference * n) +
                                      0.5 * std::sin(2.0 * kPi * c.tone * n));
        const auto sample = makeSample({x});
        ASSERT_TRUE(sample);
        std::vector<float> y(kN);
        for (int j = 0; j < kN; ++j) {
            float l, r;
            sample->readAt(1000.0 + j * static_cast<double>(c.rate), c.rate, l, r);
            y[static_cast<std::size_t>(j)] = static_cast<float>(l * (0.5 - 0.5 * std::cos(2.0 * kPi * j / kN)));
        }
        const double referenceAt = c.reference * c.rate;
        const double ref = test::dftMagnitude(y, referenceAt);
        const double tone = test::dftMagnitude(y, folded(c.tone * c.rate));
        if (c.toneKept) {
            EXPECT_GT(test::decibels(tone / ref), -10.0);
            continue;
        }
        // Nothing anywhere but the reference: neither the tone nor its fold-over.
        double worst = -400.0;
        for (int i = 1; i < 256; ++i) {
            const double f = i / 512.0;
            if (std::abs(f - referenceAt) < 0.01) continue;
            worst = std::max(worst, test::decibels(test::dftMagnitude(y, f) / ref));
        }
        EXPECT_LT(worst, -75.0);
    }
}

// The renderer's rate (increment x file rate / root) plays the note's frequency at any
// file rate, on every level.
TEST(SamplePlayer, PitchFollowsTheRateRelativeToTheRoot) {
    for (float fileRate : {22050.0f, 44100.0f, 48000.0f}) {
        const auto sample =
            makeSample({sine(440.0 / fileRate, static_cast<std::size_t>(2.5 * fileRate))}, fileRate, "Tone A4.wav");
        ASSERT_TRUE(sample);
        ASSERT_NEAR(sample->rootFrequency, 440.0f, 1e-3f);
        for (double note : {110.0, 440.0, 1000.0}) {
            SCOPED_TRACE(testing::Message() << fileRate << " Hz file, " << note << " Hz note");
            const float increment = static_cast<float>(note / kRate);
            const float rate = increment * sample->sampleRate / sample->rootFrequency;
            const SampleSlotSettings settings = playback(SampleSlotSettings::OneShot, 0.0f, 1.0f, *sample);
            SampleVoiceState state;
            const Stereo out = render(state, *sample, settings, rate, 24000);
            EXPECT_NEAR(measuredFrequency(out.left, kRate), note, note * 5e-4);
        }
    }
}

TEST(SamplePlayer, OneShotPlaysToTheEndThenStops) {
    constexpr std::size_t kFrames = 1001;  // last frame 1000
    const auto sample = makeSample({ramp(kFrames)});
    ASSERT_TRUE(sample);
    struct Case {
        float position;
        float rate;
        int sounding;  // samples read before the playhead reaches the last frame
    };
    for (const Case& c :
         {Case{0.0f, 1.0f, 1000}, Case{0.0f, 2.5f, 400}, Case{0.5f, 1.0f, 500}, Case{0.5f, 0.75f, 667}}) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " rate " << c.rate);
        const SampleSlotSettings settings = playback(SampleSlotSettings::OneShot, c.position, 1.0f, *sample);
        SampleVoiceState state;
        const Stereo out = render(state, *sample, settings, c.rate, 2000);
        EXPECT_TRUE(state.finished);
        EXPECT_GT(out.left[static_cast<std::size_t>(c.sounding - 1)], 0.4f);
        for (std::size_t j = static_cast<std::size_t>(c.sounding); j < out.left.size(); ++j)
            ASSERT_EQ(out.left[j], 0.0f) << j;
        // Until the fade-in is over the playback is ramped in, then it is the sample.
        const double start = c.position * 1000.0;
        EXPECT_NEAR(out.left[300], rampAt(start + 300 * static_cast<double>(c.rate), kFrames), 1e-4);
        EXPECT_EQ(out.left[0] == 0.0f, c.position > 0.0f);  // a start inside fades in
    }
}

// Loops over whole periods of a sine, crossfaded at the seam, continue the sine exactly;
// a loop that breaks the period still changes no faster than the sine itself. The
// 4800-frame crossfade is no whole number of periods, so a wrong wrap would show.
TEST(SamplePlayer, LoopSeamHasNoStep) {
    constexpr double kPeriod = 44.0;
    const double sineStep = 2.0 * kPi / kPeriod;  // the sine's largest change per sample
    struct Case {
        std::size_t frames;
        float position;
        bool wholePeriods;  // loop length - crossfade is a whole number of periods
    };
    for (const Case& c :
         {Case{19321, 0.0f, true}, Case{38641, 0.5f, true}, Case{19221, 0.0f, false}, Case{19343, 0.0f, false}}) {
        SCOPED_TRACE(c.frames);
        const auto sample = makeSample({sine(1.0 / kPeriod, c.frames)});
        ASSERT_TRUE(sample);
        const SampleSlotSettings settings = playback(SampleSlotSettings::Loop, c.position, 1.0f, *sample);
        ASSERT_GT(settings.crossfade, 1000.0);
        SampleVoiceState state;
        const std::size_t n = static_cast<std::size_t>(3.5 * (settings.loopEnd - settings.loopStart));
        const Stereo out = render(state, *sample, settings, 1.0f, n);
        double worstStep = 0.0, worstError = 0.0, peak = 0.0;
        for (std::size_t j = 200; j < n; ++j) {  // past any fade-in
            worstStep = std::max(worstStep, static_cast<double>(std::abs(out.left[j] - out.left[j - 1])));
            peak = std::max(peak, static_cast<double>(std::abs(out.left[j])));
            const double expected = std::sin(2.0 * kPi * (settings.loopStart + static_cast<double>(j)) / kPeriod);
            worstError = std::max(worstError, std::abs(out.left[j] - expected));
        }
        EXPECT_LT(worstStep, 1.5 * sineStep);
        EXPECT_LT(peak, 1.5);
        if (c.wholePeriods) {
            EXPECT_LT(worstError, 1e-2);  // the level compensation of a few tenths of a per cent aside
        }
    }
}

// A loop whose quarter is a single frame has no seam crossfade; the playhead wraps to
// the loop start plus that frame.
TEST(SamplePlayer, TinyLoopWrapsWithoutCrossfade) {
    const auto sample = makeSample({{0.0f, 1.0f, 2.0f, 3.0f, 4.0f}});
    ASSERT_TRUE(sample);
    const SampleSlotSettings settings = playback(SampleSlotSettings::Loop, 0.0f, 1.0f, *sample);
    SampleVoiceState state;
    const Stereo out = render(state, *sample, settings, 1.0f, 10);
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f};
    for (std::size_t j = 0; j < 10; ++j) EXPECT_FLOAT_EQ(out.left[j], expected[j]) << j;
}

TEST(SampleLoopAnalysis, LoopBoundsAndCrossfade) {
    struct Case {
        const char* what;
        std::size_t frames;
        float position;
        float length;
        double loopStart, loopEnd, crossfade;
    };
    const Case cases[] = {
        {"position 1: 10 ms before the last frame", 48000, 1.0f, 1.0f, 47519.0, 47999.0, 120.0},
        {"length 0: 10 ms", 48000, 0.0f, 0.0f, 0.0, 480.0, 120.0},
        {"part of the rest", 48001, 0.25f, 0.5f, 12000.0, 30000.0, 4500.0},
        {"shorter than 10 ms: the whole sample", 100, 0.3f, 0.1f, 0.0, 99.0, 24.75},
        {"a quarter of one frame: no crossfade", 5, 0.0f, 1.0f, 0.0, 4.0, 1.0},
        {"long: at most 100 ms of crossfade", 480000, 0.0f, 1.0f, 0.0, 479999.0, 4800.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sample = makeSample({sine(0.01, c.frames)});
        ASSERT_TRUE(sample);
        const SampleSlotSettings s = playback(SampleSlotSettings::Loop, c.position, c.length, *sample);
        EXPECT_NEAR(s.loopStart, c.loopStart, 1e-9);
        EXPECT_NEAR(s.loopEnd, c.loopEnd, 1e-9);
        EXPECT_NEAR(s.crossfade, c.crossfade, 1e-9);
        if (c.crossfade <= 1.0) {
            EXPECT_EQ(s.levelSlope, 0.0f);
            EXPECT_EQ(s.correlation, 0.0f);
        }
    }
}

// The loop's end is brought up (or down) to its start's level along a log-linear line,
// limited to 30 dB, and left alone when either end is near silence or the mode is not Loop.
TEST(SampleLoopAnalysis, LevelCompensation) {
    // 2 s: a loud first half, then the same sine at a lower level. With the whole sample
    // as the loop, L = 95999 and the level windows are 250 ms long.
    constexpr double kLoop = 95999.0, kWindow = 12000.0;
    struct Case {
        const char* what;
        double quietAmplitude;
        int32_t mode;
        double expectedDifference;  // a - b of the mean log levels, after the limit
    };
    const Case cases[] = {
        {"12 dB quieter end", std::pow(10.0, -0.6), SampleSlotSettings::Loop, 0.6 * std::log(10.0)},
        {"40 dB is limited to 30", 0.01, SampleSlotSettings::Loop, 3.4538777},
        {"an end near silence is not boosted", 0.0005, SampleSlotSettings::Loop, 0.0},
        {"one-shot has no compensation", std::pow(10.0, -0.6), SampleSlotSettings::OneShot, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x = sine(1000.0 / kRate, 96000);
        for (std::size_t i = 48000; i < x.size(); ++i) x[i] = static_cast<float>(x[i] * c.quietAmplitude);
        const auto sample = makeSample({x});
        ASSERT_TRUE(sample);
        const SampleSlotSettings s = playback(c.mode, 0.0f, 1.0f, *sample);
        ASSERT_EQ(s.loopEnd, kLoop);
        EXPECT_NEAR(s.levelSlope, c.expectedDifference / (kLoop - kWindow), 1e-4 * std::abs(s.levelSlope) + 1e-12);
        if (c.mode != SampleSlotSettings::Loop) {
            EXPECT_EQ(s.correlation, 0.0f);
        }
        if (c.expectedDifference == 0.0 || c.expectedDifference > 3.0) continue;
        // Played, the centres of the two level windows come out at the same level.
        SampleVoiceState state;
        const Stereo out = render(state, *sample, s, 1.0f, 96000);
        auto rmsAround = [&](double centre) {
            double sum = 0.0;
            for (std::size_t j = static_cast<std::size_t>(centre) - 240; j < static_cast<std::size_t>(centre) + 240;
                 ++j)
                sum += static_cast<double>(out.left[j]) * out.left[j];
            return std::sqrt(sum / 480.0);
        };
        EXPECT_NEAR(test::decibels(rmsAround(kLoop - kWindow / 2) / rmsAround(kWindow / 2)), 0.0, 0.1);
    }
}

TEST(SampleLoopAnalysis, SeamCorrelation) {
    // Sine loops of period 48 with a 4800-frame crossfade: the regions mixed at the seam
    // lie loop length - 4800 frames apart.
    Lcg noise{12345u};
    std::vector<float> white(19201);
    for (float& v : white) v = noise.nextBipolar();
    struct Case {
        const char* what;
        Channels channels;
        float low, high;
    };
    const Case cases[] = {
        {"whole periods apart: alike", {sine(1.0 / 48.0, 19201)}, 0.999f, 1.0f},
        {"both channels alike", {sine(1.0 / 48.0, 19201), sine(1.0 / 48.0, 19201, 0.5)}, 0.999f, 1.0f},
        {"half a period apart: opposed counts as 0", {sine(1.0 / 48.0, 19225)}, 0.0f, 0.0f},
        {"noise: nearly unrelated", {white}, 0.0f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sample = makeSample(c.channels);
        ASSERT_TRUE(sample);
        const SampleSlotSettings s = playback(SampleSlotSettings::Loop, 0.0f, 1.0f, *sample);
        ASSERT_EQ(s.crossfade, 4800.0);
        EXPECT_GE(s.correlation, c.low);
        EXPECT_LE(s.correlation, c.high);
    }
}

// Retriggering fades the old playback out over 9 ms from where it was while the new one
// fades in over 3 ms; a start at the very beginning with nothing to fade needs no fade-in.
TEST(SamplePlayer, RetriggerFades) {
    constexpr std::size_t kFrames = 48000;
    const auto sample = makeSample({ramp(kFrames)});
    ASSERT_TRUE(sample);
    struct Case {
        const char* what;
        bool voiceWasFree;
        int before;  // samples rendered before the voice start, from position 0
        float position;
        bool fadesIn;
        bool fadesOut;
    };
    const Case cases[] = {
        {"fresh voice at the start", true, 0, 0.0f, false, false},
        {"fresh voice inside the sample", true, 0, 0.5f, true, false},
        {"sounding voice", false, 1000, 0.0f, true, true},
        {"sounding voice, new start inside", false, 1000, 0.25f, true, true},
        {"sounding voice near the end: the fade-out stops there", false, 47800, 0.0f, true, true},
        {"voice whose one-shot finished", false, 48100, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleVoiceState state;
        const SampleSlotSettings first = playback(SampleSlotSettings::OneShot, 0.0f, 1.0f, *sample);
        render(state, *sample, first, 1.0f, static_cast<std::size_t>(c.before));
        const double oldPlayhead = state.playhead;
        state.startNote(c.voiceWasFree);
        const SampleSlotSettings settings = playback(SampleSlotSettings::OneShot, c.position, 1.0f, *sample);
        const Stereo out = render(state, *sample, settings, 1.0f, 600);
        const double start = c.position * static_cast<double>(kFrames - 1);
        for (std::size_t n = 0; n < 600; ++n) {
            const double t = static_cast<double>(n) * kFadeStep;
            const double in = c.fadesIn ? std::min(1.0, t) : 1.0;
            const bool oldPlays = c.fadesOut &&
                                  oldPlayhead + static_cast<double>(n) < static_cast<double>(kFrames - 1);
            const double out2 = oldPlays ? std::max(0.0, 1.0 - t / 3.0) : 0.0;
            const double expected = in * rampAt(start + n, kFrames) + out2 * rampAt(oldPlayhead + n, kFrames);
            ASSERT_NEAR(out.left[n], expected, 1e-4) << n;
        }
        EXPECT_LE(state.fadeOutLevel, 0.0f);
    }
}

TEST(SampleVoiceState, NoteStartReset) {
    SampleVoiceState sounding;
    sounding.restart = false;
    sounding.playhead = 123.5;
    for (Grain& g : sounding.grains) g.remaining = 50;
    struct Case {
        const char* what;
        bool wasFree;
        bool restartPending;
        bool finished;
        float fadeOutBefore;
        float fadeOutAfter;
        bool grainsCleared;
    };
    const Case cases[] = {
        {"free voice: nothing fades, grains stop", true, false, false, 0.4f, 0.0f, true},
        {"sounding: the playhead fades out", false, false, false, 0.0f, 1.0f, false},
        {"restart still pending: nothing to fade", false, true, false, 0.0f, 0.0f, false},
        {"finished one-shot: nothing to fade", false, false, true, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleVoiceState s = sounding;
        s.restart = c.restartPending;
        s.finished = c.finished;
        s.fadeOutLevel = c.fadeOutBefore;
        s.startNote(c.wasFree);
        EXPECT_TRUE(s.restart);
        EXPECT_EQ(s.fadeOutLevel, c.fadeOutAfter);
        if (c.fadeOutAfter > 0.0f) {
            EXPECT_EQ(s.fadeOutPlayhead, 123.5);
        }
        EXPECT_EQ(s.grains[7].remaining, c.grainsCleared ? 0 : 50);
    }
}

// On a constant sample the first grain, until the next one starts, is its window: sin^2
// over the grain length, silent at its first sample, scaled down for the overlap of
// 1.5 grains, the same on both sides without spray.
TEST(GrainPlayer, GrainIsAHannWindow) {
    const auto sample = makeSample({std::vector<float>(48000, 1.0f)});
    ASSERT_TRUE(sample);
    // 2400 samples long, one every 1600 (+-20 %), so the second starts at 1280 at the earliest.
    const SampleSlotSettings settings = playback(SampleSlotSettings::Grains, 0.5f, 1.0f, *sample, 0.05f, 30.0f, 0.0f);
    const double gain = 1.0 / std::sqrt(0.75 * 2400.0 / 1600.0);
    SampleVoiceState state;
    const Stereo out = render(state, *sample, settings, 1.0f, 1280);
    EXPECT_EQ(out.left[0], 0.0f);
    for (std::size_t n = 0; n < 1280; ++n) {
        ASSERT_NEAR(out.left[n], gain * std::pow(std::sin(kPi * static_cast<double>(n) / 2400.0), 2.0), 1e-4) << n;
        ASSERT_EQ(out.left[n], out.right[n]) << n;
    }
}

// Without spray a grain starts half its span before the start position, moved back to fit
// before the end, or at 0 when the sample is shorter than the span; it stops at the end.
TEST(GrainPlayer, SprayZeroIsCentredAndFitsTheSample) {
    struct Case {
        std::size_t frames;
        float position;
        float rate;
        double start;
        int lifetime;  // samples until the grain stops
    };
    for (const Case& c : {Case{48000, 0.5f, 1.0f, 23519.5, 960}, Case{48000, 0.5f, 2.0f, 23039.5, 960},
                          Case{48000, 1.0f, 1.0f, 47039.0, 960}, Case{500, 0.5f, 1.0f, 0.0, 499}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, position " << c.position << ", rate " << c.rate);
        const auto sample = makeSample({sine(0.01, c.frames)});
        ASSERT_TRUE(sample);
        const SampleSlotSettings settings =
            playback(SampleSlotSettings::Grains, c.position, 1.0f, *sample, 0.02f, 1.0f);
        SampleVoiceState state;
        render(state, *sample, settings, c.rate, 1);
        const Grain& g = state.grains[0];
        EXPECT_DOUBLE_EQ(g.position, c.start + c.rate);
        EXPECT_EQ(g.gainLeft, 1.0f);
        EXPECT_EQ(g.gainRight, 1.0f);
        render(state, *sample, settings, c.rate, static_cast<std::size_t>(c.lifetime - 2));
        EXPECT_GT(g.remaining, 0);
        render(state, *sample, settings, c.rate, 1);
        EXPECT_EQ(g.remaining, 0);
    }
}

// Grains start at the density (with +-20 % jitter) and last the grain length; at most
// eight sound at once, and triggers that find the pool full are skipped.
TEST(GrainPlayer, DensityAndLengthGiveTheGrainCount) {
    const auto sample = makeSample({sine(0.01, 96000)});
    ASSERT_TRUE(sample);
    constexpr double kSeconds = 20.0;
    struct Case {
        float grainSeconds;
        float density;
        double minStarts, maxStarts;
        int mostAtOnce;  // the most that may overlap; a full pool must reach it
    };
    const Case cases[] = {
        {0.1f, 10.0f, 0.97 * 200, 1.03 * 200, 2},  // triggers at least 3840 samples apart
        {0.1f, 40.0f, 0.97 * 800, 1.03 * 800, 5},  // at least 960 apart, 4800 long
        // 25 would overlap: each of the eight pooled grains restarts at the first trigger
        // after its 24000 samples, at most 1152 samples later.
        {0.5f, 50.0f, kSeconds * 8 * kRate / (24000 + 1152), kSeconds * 8 * kRate / 24000 + 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grainSeconds << " s at " << c.density << " Hz");
        const SampleSlotSettings settings =
            playback(SampleSlotSettings::Grains, 0.5f, 1.0f, *sample, c.grainSeconds, c.density, 0.5f);
        SampleVoiceState state;
        int starts = 0, mostAtOnce = 0;
        int32_t previous[SampleVoiceState::kGrains] = {};
        for (int j = 0; j < static_cast<int>(kSeconds * kRate); ++j) {
            float l = 0.0f, r = 0.0f;
            GrainPlayer::render(state, *sample, settings, 1.0f, l, r);
            int active = 0;
            for (int g = 0; g < SampleVoiceState::kGrains; ++g) {
                if (state.grains[g].remaining > previous[g]) ++starts;
                previous[g] = state.grains[g].remaining;
                active += state.grains[g].remaining > 0;
            }
            mostAtOnce = std::max(mostAtOnce, active);
        }
        EXPECT_GE(starts, c.minStarts);
        EXPECT_LE(starts, c.maxStarts);
        EXPECT_LE(mostAtOnce, c.mostAtOnce);
        if (c.mostAtOnce == SampleVoiceState::kGrains) {
            EXPECT_EQ(mostAtOnce, c.mostAtOnce);
        }
    }
}

TEST(GrainPlayer, FixedSeedsRepeatAndSprayPansAMonoSample) {
    const auto sample = makeSample({sine(0.013, 48000)});
    ASSERT_TRUE(sample);
    const SampleSlotSettings settings = playback(SampleSlotSettings::Grains, 0.4f, 1.0f, *sample, 0.05f, 40.0f, 1.0f);
    auto play = [&](uint32_t seed) {
        SampleVoiceState state;
        state.grainRandom.state = seed;
        return render(state, *sample, settings, 1.0f, 48000);
    };
    const Stereo a = play(1234567u);
    const Stereo b = play(1234567u);
    const Stereo other = play(7654321u);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_NE(a.left, other.left);
    EXPECT_NE(a.left, a.right);
    for (std::size_t j = 0; j < a.left.size(); ++j)
        ASSERT_TRUE(std::isfinite(a.left[j]) && std::abs(a.left[j]) < 4.0f);
}

TEST(SamplePlayer, PlayheadsOfRunningVoices) {
    const auto sample = makeSample({sine(0.01, 1000)});
    ASSERT_TRUE(sample);
    constexpr int32_t kIndex = 3;  // the state of the source's active index is read
    std::vector<Voice> voices(kMaxVoices);
    auto set = [&](int v, int32_t state, double playhead, bool restart, bool finished, uint64_t serial) {
        voices[v].state = state;
        voices[v].serial = serial;
        SampleVoiceState& s = voices[v].sample[kIndex];
        s.playhead = playhead;
        s.restart = restart;
        s.finished = finished;
    };
    set(0, Voice::Playing, 100.0, false, false, 4);
    set(1, Voice::Free, 150.0, false, false, 9);  // free: not shown, however new
    set(2, Voice::Releasing, 200.0, false, false, 5);
    set(3, Voice::Playing, 250.0, true, false, 7);   // waiting for its restart
    set(4, Voice::Playing, 275.0, false, true, 2);   // finished
    set(5, Voice::Playing, 300.0, false, false, 7);  // ties with voice 3: the first wins
    float out[8];
    SampleSlotSettings loop;
    loop.mode = SampleSlotSettings::Loop;
    ASSERT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, kIndex, loop, *sample, out, 8), 3);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_FLOAT_EQ(out[1], 0.2f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);
    EXPECT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, kIndex, loop, *sample, out, 2), 2);

    SampleSlotSettings grains;
    grains.mode = SampleSlotSettings::Grains;
    voices[3].sample[kIndex].grains[1] = Grain{400.0, {}, 10, 1.0f, 1.0f};
    voices[3].sample[kIndex].grains[6] = Grain{500.0, {}, 1, 1.0f, 1.0f};
    voices[5].sample[kIndex].grains[0] = Grain{600.0, {}, 10, 1.0f, 1.0f};
    ASSERT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, kIndex, grains, *sample, out, 8), 2);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, kIndex, grains, *sample, out, 1), 1);

    for (Voice& v : voices) v.state = Voice::Free;
    EXPECT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, kIndex, grains, *sample, out, 8), 0);
}

// A one-shot from the middle is listed while it plays and no longer once it finished.
TEST(SamplePlayer, FinishedOneShotLeavesThePlayheads) {
    const auto sample = makeSample({sine(0.01, 1001)});
    ASSERT_TRUE(sample);
    std::vector<Voice> voices(kMaxVoices);
    voices[0].state = Voice::Playing;
    voices[0].sample[0].startNote(true);
    const SampleSlotSettings settings = playback(SampleSlotSettings::OneShot, 0.5f, 1.0f, *sample);
    float out[8];
    EXPECT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, 0, settings, *sample, out, 8), 0);  // not started
    render(voices[0].sample[0], *sample, settings, 1.0f, 100);
    ASSERT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, 0, settings, *sample, out, 8), 1);
    EXPECT_NEAR(out[0], 600.0f / 1001.0f, 1e-6f);
    render(voices[0].sample[0], *sample, settings, 1.0f, 400);
    EXPECT_EQ(SamplePlayer::playheads(voices.data(), kMaxVoices, 0, settings, *sample, out, 8), 0);
}

TEST(SamplePlayer, RenderingDoesNotAllocate) {
    const auto sample = makeSample({sine(0.01, 48000), sine(0.02, 48000)});
    ASSERT_TRUE(sample);
    std::vector<Voice> voices(kMaxVoices);
    for (Voice& v : voices) v.state = Voice::Playing;
    float out[8];
    float l = 0.0f, r = 0.0f;
    test::AllocationScope scope;
    for (int32_t mode : {SampleSlotSettings::OneShot, SampleSlotSettings::Loop, SampleSlotSettings::Grains}) {
        SampleSlotSettings settings;
        settings.setPlayback(mode, 0.5f, 0.5f, 50.0f, 1.0f, kRate);
        settings.position = 0.3f;
        for (Voice& v : voices) {
            v.sample[0].startNote(false);
            for (int j = 0; j < 4800; ++j) {
                if (j % 16 == 0) SamplePlayer::analyzeLoop(settings, *sample);
                SamplePlayer::render(v.sample[0], *sample, settings, 1.7f, kFadeStep, l, r);
            }
        }
        SamplePlayer::playheads(voices.data(), kMaxVoices, 0, settings, *sample, out, 8);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(l) && std::isfinite(r));
}

}  // namespace
}  // namespace velquorin
