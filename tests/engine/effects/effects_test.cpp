#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iterator>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/dsp/bbd_stage.h"
#include "engine/effects/chain_block.h"
#include "engine/effects/chorus.h"
#include "engine/engine.h"
#include "engine/effects/ensemble.h"
#include "engine/dsp/lcg.h"
#include "engine/effects/lofi_chain.h"
#include "engine/params/param_index.h"
#include "engine/effects/phaser.h"
#include "engine/effects/slicer.h"
#include "engine/effects/stereo_delay.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kPi = std::numbers::pi;

using Signal = std::vector<float>;

Signal sine(std::size_t n, double hz, float amplitude) {
    Signal x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate));
    return x;
}

Signal noise(std::size_t n, float amplitude, uint32_t seed) {
    Lcg random{seed};
    Signal x(n);
    for (float& v : x) v = amplitude * random.nextBipolar();
    return x;
}

// Amplitude of the sinusoid at hz in x[begin, begin + n); n should hold whole periods.
double toneAmplitude(const Signal& x, std::size_t begin, std::size_t n, double hz) {
    return 2.0 * test::dftMagnitude(x.data() + begin, n, hz / kRate) / static_cast<double>(n);
}

double energy(const Signal& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// Response at hz of the one-pole low-pass y += (x - y) (1 - pole).
std::complex<double> onePoleLowpass(double pole, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
    return (1.0 - pole) / (1.0 - pole * z1);
}

// ---------------------------------------------------------------- delay

// A delay that starts at its settings: preparing again snaps the smoothed values.
std::unique_ptr<StereoDelay> makeDelay(const DelaySettings& s) {
    auto d = std::make_unique<StereoDelay>();
    d->prepare(kRate);
    d->setParams(s);
    d->prepare(kRate);
    d->setParams(s);
    return d;
}

struct Stereo {
    Signal l, r;
};

Stereo run(StereoDelay& d, const Signal& inL, const Signal& inR) {
    Stereo out{Signal(inL.size()), Signal(inL.size())};
    for (std::size_t i = 0; i < inL.size(); ++i) d.process(inL[i], inR[i], out.l[i], out.r[i]);
    return out;
}

Signal impulse(std::size_t n, float height = 1.0f) {
    Signal x(n, 0.0f);
    x[0] = height;
    return x;
}

std::size_t loudest(const Signal& x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

TEST(StereoDelay, EchoTimeFromSecondsOrNoteValues) {
    struct Case {
        const char* what;
        bool sync;
        float seconds;
        int32_t note;
        float tempo;
        std::size_t samples;
    };
    const Case cases[] = {
        {"0.1 s", false, 0.1f, 0, 120.0f, 4800},
        {"1/4 at 120 BPM", true, 0.0f, 8, 120.0f, 24000},
        {"1/8 T at 120 BPM", true, 0.0f, 3, 120.0f, 8000},
        {"1/16 D at 90 BPM", true, 0.0f, 4, 90.0f, 12000},
        {"1/2 at 60 BPM", true, 0.0f, 11, 60.0f, 96000},
        {"1/32 at 200 BPM", true, 0.0f, 0, 200.0f, 1800},
        {"never below 2 samples", false, 0.0f, 0, 120.0f, 2},
        {"never beyond 2.5 s", false, 3.0f, 0, 120.0f, 119996},
    };
    for (const Case& c : cases) {
        DelaySettings s;
        s.sync = c.sync;
        s.seconds = c.seconds;
        s.note = c.note;
        s.tempo = c.tempo;
        auto d = makeDelay(s);
        const Signal in = impulse(c.samples + 64);
        const Stereo out = run(*d, in, in);
        EXPECT_EQ(loudest(out.l), c.samples) << c.what;
        EXPECT_EQ(loudest(out.r), c.samples) << c.what;
        EXPECT_GT(out.l[c.samples], 0.5f) << c.what;
    }
}

TEST(StereoDelay, PingPongAlternatesSidesAndStereoKeepsThem) {
    struct Case {
        const char* what;
        bool pingPong;
        float left, right;  // impulse heights
        bool firstOnLeft;   // side of repeat 1
        bool alternate;     // repeats change sides; the other side stays silent
    };
    const Case cases[] = {
        {"ping-pong, both channels", true, 1.0f, 1.0f, true, true},
        {"ping-pong, right channel only", true, 0.0f, 1.0f, true, true},
        {"stereo, left channel only", false, 1.0f, 0.0f, true, false},
    };
    constexpr std::size_t kTime = 2400;
    for (const Case& c : cases) {
        DelaySettings s;
        s.seconds = kTime / kRate;
        s.feedback = 0.5f;
        s.pingPong = c.pingPong;
        auto d = makeDelay(s);
        const Stereo out = run(*d, impulse(7 * kTime, c.left), impulse(7 * kTime, c.right));
        for (int32_t k = 1; k <= 6; ++k) {
            const std::size_t begin = k * kTime - 2, end = k * kTime + 60;
            const bool onLeft = c.alternate ? ((k % 2 == 1) == c.firstOnLeft) : c.firstOnLeft;
            const double heard = energy(onLeft ? out.l : out.r, begin, end);
            const double other = energy(onLeft ? out.r : out.l, begin, end);
            EXPECT_GT(heard, 1e-4) << c.what << ", repeat " << k;
            // Only the low cut's slow tail of the last repeat is left on the other side.
            EXPECT_LT(other, 1e-6 * heard) << c.what << ", repeat " << k;
        }
    }
}

TEST(StereoDelay, FeedbackScalesEveryRepeat) {
    // A 1 kHz tone burst; each repeat passes the feedback gain and the band-pass once more.
    constexpr std::size_t kTime = 4800, kBurst = 960;
    const double hz = 1000.0;
    for (float feedback : {0.2f, 0.5f, 0.95f}) {
        DelaySettings s;
        s.seconds = kTime / kRate;
        s.feedback = feedback;
        auto d = makeDelay(s);
        Signal in(6 * kTime, 0.0f);
        for (std::size_t i = 0; i < kBurst; ++i)
            in[i] = 0.01f * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate) *
                                               (0.5 - 0.5 * std::cos(2.0 * kPi * i / kBurst)));
        const Stereo out = run(*d, in, in);
        const double band = std::abs(onePoleLowpass(d->highCutPole, hz) * (1.0 - onePoleLowpass(d->lowCutPole, hz)));
        for (int32_t k = 1; k < 5; ++k) {
            const double a = toneAmplitude(out.l, k * kTime, 1200, hz);
            const double b = toneAmplitude(out.l, (k + 1) * kTime, 1200, hz);
            EXPECT_NEAR(b / a, feedback * band, 0.01 * feedback) << "feedback " << feedback << ", repeat " << k;
        }
    }
}

TEST(StereoDelay, LoudFeedbackStaysBounded) {
    DelaySettings s;
    s.seconds = 0.05f;
    s.feedback = 0.95f;
    s.pingPong = true;
    auto d = makeDelay(s);
    Signal inL = noise(48000, 4.0f, 7u), inR = noise(48000, 4.0f, 8u);
    inL.resize(5 * 48000, 0.0f);
    inR.resize(5 * 48000, 0.0f);
    Signal l(inL.size()), r(inL.size());
    for (std::size_t i = 0; i < inL.size(); ++i) {
        d->process(inL[i], inR[i], l[i], r[i]);
        ASSERT_LE(std::fabs(d->feedbackValue[0]), 1.0f) << i;
        ASSERT_LE(std::fabs(d->feedbackValue[1]), 1.0f) << i;
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    }
    // Once the input stops, the lines hold only soft-clipped feedback.
    for (std::size_t i = 48000 + 2400; i < inL.size(); ++i) {
        ASSERT_LT(std::fabs(l[i]), 2.5f) << i;
        ASSERT_LT(std::fabs(r[i]), 2.5f) << i;
    }
}

TEST(StereoDelay, CutsBandLimitTheRepeats) {
    struct Case {
        float lowCut, highCut;
        double hz;
    };
    const Case cases[] = {
        {1000.0f, 20000.0f, 100.0},  // under the low cut
        {20.0f, 1000.0f, 8000.0},    // over the high cut
        {300.0f, 3000.0f, 1000.0},   // inside the band
        {20.0f, 20000.0f, 1000.0},   // wide open
    };
    for (const Case& c : cases) {
        DelaySettings s;
        s.seconds = 0.01f;
        s.lowCut = c.lowCut;
        s.highCut = c.highCut;
        auto d = makeDelay(s);
        const Signal in = sine(28800, c.hz, 0.1f);
        const Stereo out = run(*d, in, in);
        const double expected =
            std::abs(onePoleLowpass(std::exp(-2.0 * kPi * std::min(c.highCut, 0.45f * kRate) / kRate), c.hz) *
                     (1.0 - onePoleLowpass(std::exp(-2.0 * kPi * c.lowCut / kRate), c.hz)));
        const double measured = toneAmplitude(out.l, 14400, 4800, c.hz) / 0.1;
        EXPECT_NEAR(measured, expected, 0.02 * expected) << c.lowCut << ".." << c.highCut << " Hz at " << c.hz;
    }
}

TEST(StereoDelay, BbdClockAndColour) {
    // Shorter delays halve the bucket count (down to 256) so that the clock stays high.
    struct Stages {
        float seconds, stages;
    };
    for (const Stages& c : {Stages{0.5f, 4096.0f}, Stages{0.0205f, 4096.0f}, Stages{0.02f, 2048.0f},
                            Stages{0.005f, 512.0f}, Stages{0.0001f, 256.0f}}) {
        DelaySettings s;
        s.seconds = c.seconds;
        s.bbd = true;
        auto d = makeDelay(s);
        EXPECT_EQ(d->bbd[0].stages, c.stages) << c.seconds;
        EXPECT_EQ(d->bbd[1].stages, c.stages) << c.seconds;
    }

    // The colour darkens the repeats by two one-pole low-passes at a third of the clock.
    DelaySettings plain;
    plain.seconds = 0.1f;
    DelaySettings coloured = plain;
    coloured.bbd = true;
    const double hz = 6000.0;
    const Signal in = sine(14400, hz, 0.1f);
    auto a = makeDelay(plain);
    auto b = makeDelay(coloured);
    const double dry = toneAmplitude(run(*a, in, in).l, 9600, 4800, hz);
    const double dark = toneAmplitude(run(*b, in, in).l, 9600, 4800, hz);
    BbdStage stage;
    stage.stages = 4096.0f;
    const double pole = bbdCutoff(stage, 4800.0f, kRate, 9000.0f);
    const double expected = std::norm(onePoleLowpass(pole, hz));
    EXPECT_NEAR(dark / dry, expected, 0.03 * expected);

    // And it hisses, quietly; without it silence stays silent.
    auto quiet = makeDelay(plain);
    auto hiss = makeDelay(coloured);
    const Signal silence(9600, 0.0f);
    const Stereo q = run(*quiet, silence, silence);
    const Stereo h = run(*hiss, silence, silence);
    float quietPeak = 0.0f, hissPeak = 0.0f;
    for (std::size_t i = 0; i < silence.size(); ++i) {
        quietPeak = std::max(quietPeak, std::fabs(q.l[i]));
        hissPeak = std::max(hissPeak, std::fabs(h.l[i]));
    }
    EXPECT_LT(quietPeak, 1e-12f);
    EXPECT_GT(hissPeak, 1e-5f);
    EXPECT_LE(hissPeak, 0.0004f);
}

// ---------------------------------------------------------------- slicer

TEST(Slicer, GainFollowsThePatternAtTheTempo) {
    using Pattern = std::array<float, 16>;
    const Pattern defaults = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};
    const Pattern allOpen = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const Pattern ramp = {0.2f, 0.4f, 0.6f, 0.8f, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Pattern pattern;
        float gate, depth;
        int32_t rate;  // 1/4, 1/8, 1/8 T, 1/16, 1/16 T, 1/32
        float tempo;
        int32_t length;
        double stepSamples;
    };
    const Case cases[] = {
        {"default pattern, 1/16 at 120 BPM", defaults, 0.6f, 1.0f, 3, 120.0f, 16, 6000.0},
        {"gate 0.1 keeps 1 - depth for 90 % of each step", allOpen, 0.1f, 0.7f, 0, 60.0f, 16, 48000.0},
        {"length 5 repeats the first five steps", ramp, 1.0f, 1.0f, 1, 120.0f, 5, 12000.0},
        {"1/8 T at 100 BPM, half depth", defaults, 0.5f, 0.5f, 2, 100.0f, 16, 9600.0},
    };
    for (const Case& c : cases) {
        Slicer s;
        s.prepare(kRate);
        s.setParams(true, c.pattern.data(), c.rate, c.depth, c.gate, c.tempo, c.length);
        const auto target = [&](int32_t step) { return 1.0f - (1.0f - c.pattern[step % c.length]) * c.depth; };
        const int32_t steps = 2 * c.length;
        const std::size_t total = static_cast<std::size_t>(steps * c.stepSamples);
        Signal gain(total);
        for (float& g : gain) g = s.nextGain();

        const float largestStep = (1.0f - std::exp(-1.0f / (0.0015f * kRate))) * c.depth;
        std::size_t closed = 0;
        for (std::size_t i = 1; i < total; ++i) {
            ASSERT_LE(std::fabs(gain[i] - gain[i - 1]), largestStep * 1.0001f) << c.what << " at " << i;
            if (std::fabs(gain[i] - (1.0f - c.depth)) < 0.01f) ++closed;
        }
        for (int32_t k = 1; k < steps; ++k) {
            const double start = k * c.stepSamples;
            const std::size_t open = static_cast<std::size_t>(start + 0.5 * c.gate * c.stepSamples);
            EXPECT_NEAR(gain[open], target(k), 0.01f) << c.what << ", step " << k << " open";
            if (c.gate < 0.7f) {
                const std::size_t shut = static_cast<std::size_t>(start + (0.5 + 0.5 * c.gate) * c.stepSamples);
                EXPECT_NEAR(gain[shut], 1.0f - c.depth, 0.01f) << c.what << ", step " << k << " closed";
            }
            // Before a quieter step the gain has already fallen most of the way to it at the edge.
            const float next = c.gate < 1.0f ? 1.0f - c.depth : target(k + 1);
            const std::size_t edge = static_cast<std::size_t>(start + c.stepSamples) - 1;
            if (next < gain[edge - 800]) {
                EXPECT_NEAR(gain[edge], next, 0.06f * c.depth) << c.what << ", end of " << k;
            }
        }
        if (c.gate == 0.1f) {
            EXPECT_GT(static_cast<double>(closed) / total, 0.85) << c.what;
        }
    }
}

TEST(Slicer, RetriggerStartsThePatternWithoutGliding) {
    const std::array<float, 16> pattern = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    Slicer s;
    s.prepare(kRate);
    s.setParams(true, pattern.data(), 3, 1.0f, 1.0f, 120.0f, 16);
    for (int32_t i = 0; i < 9000; ++i) s.nextGain();  // well into the open step 2
    s.retrigger();
    EXPECT_EQ(s.nextGain(), 0.0f);  // step 1, closed, at once
    EXPECT_EQ(s.phase, s.increment);
}

// ---------------------------------------------------------------- phaser

// Frequency of the first notch of n first-order all-passes whose phase is -90 degrees at
// breakHz, mixed half and half with the dry signal.
double firstNotch(double breakHz, int32_t n) {
    const double t = std::tan(kPi * breakHz / kRate);
    return kRate / kPi * std::atan(t * std::tan(kPi / (2.0 * n)));
}

double phaserGain(Phaser& p, int32_t channel, double hz) {
    const Signal in = sine(9600, hz, 0.1f);
    Signal out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = p.tick(channel, in[i], 1.0f, 0.0f);
    // Whole periods near the end, after the all-passes have settled.
    const std::size_t periods = static_cast<std::size_t>(4800.0 * hz / kRate);
    const std::size_t n = static_cast<std::size_t>(std::round(periods * kRate / hz));
    return toneAmplitude(out, in.size() - n, n, hz) / 0.1;
}

TEST(Phaser, NotchesMoveWithTheLfo) {
    const float depth = 1.0f;
    for (bool eight : {false, true}) {
        const int32_t n = eight ? 8 : 4;
        // Each set-up moves the LFO a quarter turn: sin = 1, 0, -1 for the left channel; a
        // width of 180 degrees puts the right channel on the other side.
        Phaser p;
        p.prepare(kRate);
        const float quarterTurn = 0.25f * kRate / 16.0f;
        const double high = firstNotch(800.0 * std::exp2(2.0 * depth), n);
        const double low = firstNotch(800.0 * std::exp2(-2.0 * depth), n);
        const double centre = firstNotch(800.0, n);
        struct Position {
            double leftNotch, rightNotch;
        };
        for (const Position& at : {Position{high, low}, Position{centre, centre}, Position{low, high}}) {
            p.setParams(eight, quarterTurn, depth, 180.0f, 16);
            EXPECT_LT(phaserGain(p, 0, at.leftNotch), 0.01) << n << " stages, left notch " << at.leftNotch;
            EXPECT_LT(phaserGain(p, 1, at.rightNotch), 0.01) << n << " stages, right notch " << at.rightNotch;
            if (at.leftNotch != at.rightNotch) {
                EXPECT_GT(phaserGain(p, 0, at.rightNotch), 0.5) << n << " stages";
                EXPECT_GT(phaserGain(p, 1, at.leftNotch), 0.5) << n << " stages";
            }
        }
    }
}

// The block form against ticks sample by sample (passing what passes() allows): the same
// output, and each channel counts its faint samples and falls idle at the same sample.
// The left channel plays, then stops; the right one turns faint earlier; the mix is 0
// but for a stretch that starts inside a block.
TEST(Phaser, BlocksAgreeWithSampleBySampleAndIdleAlike) {
    for (bool eight : {false, true}) {
        Phaser block, each;
        for (Phaser* p : {&block, &each}) p->prepare(kRate);
        float mix[kChainBlock], feedback[kChainBlock];
        std::fill(std::begin(feedback), std::end(feedback), 0.4f);
        int32_t idled = 0;
        for (int32_t b = 0; b < 1200; ++b) {
            for (Phaser* p : {&block, &each}) p->setParams(eight, 0.5f, 0.7f, 90.0f, kChainBlock);
            float x[2][kChainBlock];
            for (int32_t j = 0; j < kChainBlock; ++j) {
                const int32_t i = b * kChainBlock + j;
                x[0][j] = i < 4000 ? 0.5f * std::sin(0.01f * static_cast<float>(i)) : 0.0f;
                x[1][j] = i < 1500 ? 0.3f * std::sin(0.013f * static_cast<float>(i)) : 1e-17f;
                mix[j] = i >= 1000 + 5 && i < 1200 ? 0.6f : 0.0f;
            }
            float y[2][kChainBlock];
            std::copy(std::begin(x[0]), std::end(x[0]), y[0]);
            std::copy(std::begin(x[1]), std::end(x[1]), y[1]);
            block.processBlock(y[0], y[1], mix, feedback, kChainBlock);
            for (int32_t j = 0; j < kChainBlock; ++j) {
                for (int32_t c = 0; c < 2; ++c) {
                    const float in = x[c][j];
                    const float out = each.passes(c, in, mix[j]) ? in : each.tick(c, in, mix[j], feedback[j]);
                    ASSERT_EQ(y[c][j], out) << eight << " channel " << c << " block " << b;
                }
            }
            for (int32_t c = 0; c < 2; ++c) {
                ASSERT_EQ(block.quietRun[c], each.quietRun[c]) << eight << " channel " << c << " block " << b;
                ASSERT_EQ(block.idle[c], each.idle[c]) << eight << " channel " << c << " block " << b;
                idled += each.idle[c] ? 1 : 0;
            }
        }
        EXPECT_GT(idled, 0) << eight;
    }
}

// ---------------------------------------------------------------- ensemble and chorus

// Centres of the spikes that an impulse leaves in y after `from`, relative to `from`.
// Catmull-Rom weights sum to 1 and reproduce a straight line, so the centroid of one
// spike is exactly its fractional delay; spikes closer than 4 samples merge.
std::vector<double> spikeCentres(const Signal& y, std::size_t from, std::size_t to) {
    std::vector<double> centres;
    double mass = 0.0, moment = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        if (std::fabs(y[i]) > 1e-7f) {
            mass += y[i];
            moment += y[i] * static_cast<double>(i - from);
        } else if (mass != 0.0) {
            centres.push_back(moment / mass);
            mass = moment = 0.0;
        }
    }
    return centres;
}

TEST(Ensemble, TapsSwingWithinTheirDepths) {
    struct Case {
        float rate, depth;
    };
    for (const Case& c : {Case{0.5f, 1.0f}, Case{1.0f, 0.5f}, Case{0.5f, 0.0f}}) {
        Ensemble e;
        e.prepare(kRate);
        e.setParams(false, c.rate, c.depth);
        const double base = 0.006 * kRate;
        const double r = std::exp2((c.rate - 0.5) * 4.0);
        const double swing = (0.0016 + 0.00022 / std::max(r, 1.0)) * c.depth * kRate;
        double lowest = 1e9, highest = -1e9, sum = 0.0, difference = 0.0;
        Signal l(1000), rr(1000);
        // Impulses 1000 samples apart over two turns of the slow LFO.
        const int32_t count = static_cast<int32_t>(2.0 / (0.6 * r) * kRate / 1000.0);
        int64_t position = 0;
        for (int32_t k = 0; k < count; ++k) {
            for (std::size_t i = 0; i < 1000; ++i, ++position) {
                if (position % 16 == 0) e.setParams(false, c.rate, c.depth);
                e.process(i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, l[i], rr[i]);
            }
            for (const Signal* y : {&l, &rr}) {
                for (double at : spikeCentres(*y, 0, 1000)) {
                    lowest = std::min(lowest, at);
                    highest = std::max(highest, at);
                }
            }
            for (std::size_t i = 0; i < 1000; ++i) {
                sum += static_cast<double>(l[i]) * l[i];
                difference += static_cast<double>(l[i] - rr[i]) * (l[i] - rr[i]);
            }
        }
        EXPECT_GE(lowest, base - swing - 0.05) << c.rate << " " << c.depth;
        EXPECT_LE(highest, base + swing + 0.05) << c.rate << " " << c.depth;
        // Over a full turn one tap comes close to each end of the slow swing.
        EXPECT_LE(lowest, base - 0.75 * 0.0016 * c.depth * kRate + 0.05) << c.rate << " " << c.depth;
        EXPECT_GE(highest, base + 0.75 * 0.0016 * c.depth * kRate - 0.05) << c.rate << " " << c.depth;
        // The right channel's taps swing opposite to the left's, so a mono input spreads.
        if (c.depth > 0.0f) {
            EXPECT_GT(difference, 0.5 * sum) << c.rate << " " << c.depth;
        } else {
            EXPECT_EQ(difference, 0.0);
        }
    }
}

TEST(Ensemble, ThreeTapsAveraged120DegreesApartHoldTheBaseDelay) {
    // On a straight-line input every read returns the line at its delay exactly, so the sum
    // of the three taps shows their mean delay: the swings cancel and 6 ms remains.
    Ensemble e;
    e.prepare(kRate);
    const float step = 1e-4f;
    double worst = 0.0;
    for (int32_t i = 0; i < 48000; ++i) {
        if (i % 16 == 0) e.setParams(false, 0.8f, 1.0f);
        float l, r;
        const float x = step * static_cast<float>(i);
        e.process(x, x, l, r);
        if (i < 1000) continue;
        for (float y : {l, r}) {
            const double meanDelay = static_cast<double>(i) - y / 1.5 / step;
            worst = std::max(worst, std::fabs(meanDelay - 0.006 * kRate));
        }
    }
    EXPECT_LT(worst, 0.05);
}

TEST(Chorus, ChannelsSwingOppositeWithinTheDepth) {
    for (float depth : {1.0f, 0.25f}) {
        Chorus ch;
        ch.prepare(kRate);
        const float step = 1e-4f;
        double lowest = 1e9, highest = -1e9, worstSum = 0.0;
        for (int32_t i = 0; i < 24000; ++i) {
            if (i % 16 == 0) ch.setParams(false, 1.0f, depth);  // 8 Hz: three turns
            float l, r;
            const float x = step * static_cast<float>(i);
            ch.process(x, x, l, r);
            if (i < 1000) continue;
            const double dl = static_cast<double>(i) - l / step;
            const double dr = static_cast<double>(i) - r / step;
            lowest = std::min(lowest, dl);
            highest = std::max(highest, dl);
            worstSum = std::max(worstSum, std::fabs(dl + dr - 2.0 * 0.008 * kRate));
        }
        const double swing = 0.003 * depth * kRate;
        EXPECT_NEAR(highest, 0.008 * kRate + swing, 0.01 * swing + 0.05) << depth;
        EXPECT_NEAR(lowest, 0.008 * kRate - swing, 0.01 * swing + 0.05) << depth;
        EXPECT_LT(worstSum, 0.05) << depth;
    }
}

TEST(EnsembleAndChorus, BbdColourDarkensAndHisses) {
    struct Case {
        const char* what;
        bool ensemble;
        float stages, delaySeconds;
        double tapsGain;  // sum of the taps for a static tone at zero depth
    };
    for (const Case& c : {Case{"ensemble", true, 512.0f, 0.006f, 1.5}, Case{"chorus", false, 256.0f, 0.008f, 1.0}}) {
        const auto render = [&](bool bbd, const Signal& in) {
            Ensemble e;
            Chorus ch;
            e.prepare(kRate);
            ch.prepare(kRate);
            e.setParams(bbd, 0.5f, 0.0f);
            ch.setParams(bbd, 0.5f, 0.0f);
            e.prepare(kRate);  // starts with the colour fully in
            ch.prepare(kRate);
            Signal out(in.size());
            float other;
            for (std::size_t i = 0; i < in.size(); ++i) {
                if (i % 16 == 0) {
                    e.setParams(bbd, 0.5f, 0.0f);
                    ch.setParams(bbd, 0.5f, 0.0f);
                }
                if (c.ensemble)
                    e.process(in[i], in[i], out[i], other);
                else
                    ch.process(in[i], in[i], out[i], other);
            }
            return out;
        };
        const double hz = 8000.0;
        const Signal tone = sine(9600, hz, 0.1f);
        const double plain = toneAmplitude(render(false, tone), 4800, 4800, hz);
        const double dark = toneAmplitude(render(true, tone), 4800, 4800, hz);
        EXPECT_NEAR(plain, 0.1 * c.tapsGain, 0.002) << c.what;
        BbdStage stage;
        stage.stages = c.stages;
        const double expected =
            std::norm(onePoleLowpass(bbdCutoff(stage, c.delaySeconds * kRate, kRate, 9000.0f), hz));
        EXPECT_NEAR(dark / plain, expected, 0.03 * expected) << c.what;

        const Signal silence(4800, 0.0f);
        const Signal quiet = render(false, silence);
        const Signal hiss = render(true, silence);
        EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; })) << c.what;
        const float peak = std::fabs(hiss[loudest(hiss)]);
        EXPECT_GT(peak, 1e-5f) << c.what;
        EXPECT_LE(peak, static_cast<float>(c.tapsGain) * 0.0004f) << c.what;
    }
}

// ---------------------------------------------------------------- resting

// Bursts of noise between long silences, with settings changed while the units rest.
// Units driven as the engine's fast chain drives them (resting where they may) against
// units that compute every sample: resting exactly (silent input, settled state) gives
// the output bit for bit; idling while unheard gives exactly the same output while
// unheard, and differs afterwards only by the residue it dropped, below 1e-15.
TEST(RestingUnits, RestingKeepsTheOutput) {
    struct Span {
        int32_t samples;
        bool sound;
        int32_t variant;  // settings in force
    };
    const Span script[] = {
        {24000, true, 0},   {200000, false, 0}, {48000, false, 1},  {12000, true, 1},
        {150000, false, 2}, {9600, true, 0},    {150000, false, 0},
    };

    // [0] rests where it may, [1] always computes.
    StereoDelay delays[2], unheardDelays[2];
    Ensemble ensembles[2];
    Chorus choruses[2];
    Phaser phasers[2];
    for (int32_t u = 0; u < 2; ++u) {
        delays[u].prepare(kRate);
        unheardDelays[u].prepare(kRate);
        ensembles[u].prepare(kRate);
        choruses[u].prepare(kRate);
        phasers[u].prepare(kRate);
    }
    const auto setUp = [&](int32_t u, int32_t variant, bool sound) {
        for (StereoDelay* d : {&delays[u], &unheardDelays[u]})
            d->setParams({.seconds = variant == 1 ? 0.03f : 0.02f,
                          .note = 0,
                          .feedback = variant == 2 ? 0.6f : 0.3f,
                          .pingPong = variant == 1,
                          .lowCut = 120.0f,
                          .highCut = 6000.0f});
        unheardDelays[u].heard = sound;
        ensembles[u].setParams(variant == 2, 0.5f, 0.6f);
        choruses[u].setParams(variant == 2, 0.7f, 0.6f);
        phasers[u].setParams(variant == 1, 0.4f, 0.7f, 90.0f, 16);
    };
    const auto runDelay = [](StereoDelay& d, bool mayRest, float a, float b, float* out) {
        if (mayRest && d.skips(a, b)) {
            d.idleStep();
            out[0] = out[1] = 0.0f;
        } else if (mayRest && d.resting && a == 0.0f && b == 0.0f) {
            d.rest(out[0], out[1]);
        } else {
            d.process(a, b, out[0], out[1]);
        }
    };
    const auto runStereo = [](auto& unit, bool mayRest, float a, float b, float* out) {
        if (mayRest && a == 0.0f && b == 0.0f && unit.resting()) {
            unit.rest();
            out[0] = out[1] = 0.0f;
        } else {
            unit.process(a, b, out[0], out[1]);
        }
    };

    Lcg random{99u};
    int64_t rested[5] = {};
    double drift = 0.0;
    int32_t position = 0;
    for (const Span& span : script) {
        for (int32_t i = 0; i < span.samples; ++i, ++position) {
            if (position % 16 == 0)
                for (int32_t u = 0; u < 2; ++u) setUp(u, span.variant, span.sound);
            const float a = span.sound ? 0.5f * random.nextBipolar() : 0.0f;
            const float b = span.sound ? 0.5f * random.nextBipolar() : 0.0f;
            const float mix = span.sound ? 0.8f : 0.0f;
            const bool delayIdle = unheardDelays[0].idle;
            rested[0] += delays[0].resting;
            rested[1] += ensembles[0].resting();
            rested[2] += choruses[0].resting();
            rested[3] += unheardDelays[0].idle;
            rested[4] += phasers[0].idle[0] && phasers[0].idle[1];
            float exact[2][6], unheard[2][4];
            for (int32_t u = 0; u < 2; ++u) {
                const bool mayRest = u == 0;
                runDelay(delays[u], mayRest, a, b, &exact[u][0]);
                runStereo(ensembles[u], mayRest, a, b, &exact[u][2]);
                runStereo(choruses[u], mayRest, a, b, &exact[u][4]);
                runDelay(unheardDelays[u], mayRest, a, b, &unheard[u][0]);
                for (int32_t c = 0; c < 2; ++c) {
                    const float x = c == 0 ? a : b;
                    unheard[u][2 + c] = mayRest && phasers[u].passes(c, x, mix) ? x
                                                                                : phasers[u].tick(c, x, mix, 0.5f);
                }
            }
            for (int32_t k = 0; k < 6; ++k)
                ASSERT_EQ(exact[0][k], exact[1][k]) << "output " << k << " at " << position;
            // An idle delay gives silence where the full one gives a residue that a wet gain
            // below 1e-32 turns into exactly zero; an idle phaser passes its input as the
            // full one does at a mix of 0.
            if (delayIdle && !span.sound) {
                for (int32_t k = 0; k < 2; ++k) {
                    ASSERT_EQ(unheard[0][k], 0.0f) << position;
                    ASSERT_EQ(unheard[1][k] * 1e-32f, 0.0f) << position;
                }
            }
            if (!span.sound) {
                ASSERT_EQ(unheard[0][2], unheard[1][2]) << position;
                ASSERT_EQ(unheard[0][3], unheard[1][3]) << position;
            }
            for (int32_t k = 0; k < 4; ++k)
                drift = std::max(drift, static_cast<double>(std::fabs(unheard[0][k] - unheard[1][k])));
        }
    }
    EXPECT_LT(drift, 1e-13);
    EXPECT_GT(rested[0], 1000);
    EXPECT_GT(rested[1], 300000);
    EXPECT_GT(rested[2], 300000);
    EXPECT_GT(rested[3], 50000);
    EXPECT_GT(rested[4], 400000);
}

// ---------------------------------------------------------------- units: real time

TEST(EffectUnits, ProcessingDoesNotAllocate) {
    Ensemble e;
    Chorus ch;
    Phaser ph;
    Slicer sl;
    StereoDelay d;
    LofiChain lo;
    e.prepare(kRate);
    ch.prepare(kRate);
    ph.prepare(kRate);
    sl.prepare(kRate);
    d.prepare(kRate);
    lo.prepare(kRate);
    const std::array<float, 16> pattern = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};
    Lcg random{5u};
    test::AllocationScope scope;
    for (int32_t i = 0; i < 96000; ++i) {
        if (i % 16 == 0) {
            e.setParams(true, 0.5f, 0.8f);
            ch.setParams(true, 0.3f, 0.8f);
            ph.setParams(true, 0.5f, 0.7f, 90.0f, 16);
            sl.setParams(true, pattern.data(), 3, 1.0f, 0.6f, 128.0f, 16);
            d.setParams({.sync = true,
                         .seconds = 0.0f,
                         .note = 7,
                         .tempo = 128.0f,
                         .feedback = 0.7f,
                         .pingPong = true,
                         .bbd = true,
                         .lowCut = 100.0f,
                         .highCut = 8000.0f});
            lo.setParams(20.0f, 0.7f, true, 8.0f, 6.0f, 8.0f, 12000.0f, 0.7f, 0.6f, 0.5f, false, 16);
            lo.setMachineAndVinyl(true, 1.0f, false, 0.8f, 0.5f, 0.6f);
        }
        float l = 0.3f * random.nextBipolar(), r = 0.3f * random.nextBipolar();
        lo.advance();
        lo.process(l, r, LofiChain::Wow | LofiChain::Flutter);
        e.process(l, r, l, r);
        float cl, cr;
        ch.process(l, r, cl, cr);
        l = ph.tick(0, l + cl, 1.0f, 0.5f);
        r = ph.tick(1, r + cr, 1.0f, 0.5f);
        lo.process(l, r, LofiChain::Crush | LofiChain::Tape);
        const float g = sl.nextGain();
        d.process(l * g, r * g, l, r);
        lo.process(l, r, LofiChain::Vinyl);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---------------------------------------------------------------- through the engine

using Settings = std::vector<std::pair<int32_t, float>>;

// The voices are silent for now, so the chain's own test source is tape hiss set to
// sound always, at the Pre place; every effect is off and the output gain is exactly 1.
Settings sourceAtPre() {
    return {{param::tapeOn, 1.0f},       {param::tapeDrive, 0.0f}, {param::tapeHiss, 1.0f},
            {param::tapeHissMode, 1.0f}, {param::tapePlace, 0.0f}, {param::volume, -12.0f}};
}

Settings operator+(Settings a, const Settings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Renders a fresh engine with the settings, its mix gains already at their targets.
Stereo renderEngine(const Settings& settings, std::size_t frames) {
    auto e = std::make_unique<Engine>();
    for (const auto& [index, value] : settings) e->setParam(index, value);
    e->prepare(kRate);
    Stereo out{Signal(frames), Signal(frames)};
    for (std::size_t f = 0; f < frames; f += 64) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(64, frames - f));
        e->process(out.l.data() + f, out.r.data() + f, n, static_cast<int32_t>(f));
    }
    return out;
}

TEST(EffectsChain, EveryEffectOffPassesTheSourceUnchanged) {
    constexpr std::size_t kFrames = 4800;
    const Stereo engine = renderEngine(sourceAtPre(), kFrames);

    // The same hiss from a lo-fi chain of its own, set up as the engine sets it up.
    LofiChain lofi;
    lofi.prepare(kRate);
    Stereo expected{Signal(kFrames), Signal(kFrames)};
    for (std::size_t i = 0; i < kFrames; ++i) {
        if (i % 16 == 0) {
            lofi.setParams(0.0f, 0.5f, false, 0.0f, 8.0f, 12.0f, 28000.0f, 0.0f, 0.0f, 1.0f, true, 16);
            lofi.setMachineAndVinyl(false, 0.0f, false, 0.5f, 0.3f, 0.4f);
        }
        float l = 0.0f, r = 0.0f;
        lofi.advance();
        lofi.process(l, r, LofiChain::Tape);
        expected.l[i] = l;
        expected.r[i] = r;
    }
    EXPECT_EQ(engine.l, expected.l);
    EXPECT_EQ(engine.r, expected.r);
    EXPECT_NE(engine.l, engine.r);  // the channels hiss apart
}

TEST(EffectsChain, MixGainsSplitDryAndWet) {
    constexpr float kHalfPi = 1.5707964f;
    struct Case {
        const char* what;
        Settings off, full, mixed;
        float fullDry, fullWet;    // gains of the fully wet setting
        float mixedDry, mixedWet;  // gains of the setting under test
    };
    const Settings delay = {{param::delaySync, 0.0f}, {param::delayTime, 0.01f}, {param::delayFeedback, 0.5f}};
    const Settings reverb = {{param::reverbType, 0.0f}};
    const Case cases[] = {
        {"ensemble off, mix 1",
         {{param::fxOn, 0.0f}},
         {{param::fxOn, 1.0f}, {param::fxMix, 1.0f}},
         {{param::fxOn, 0.0f}, {param::fxMix, 1.0f}},
         std::cos(kHalfPi),
         1.0f,
         1.0f,
         0.0f},
        {"ensemble on, mix 0.5",
         {{param::fxOn, 0.0f}},
         {{param::fxOn, 1.0f}, {param::fxMix, 1.0f}},
         {{param::fxOn, 1.0f}, {param::fxMix, 0.5f}},
         std::cos(kHalfPi),
         1.0f,
         std::cos(kHalfPi * 0.5f),
         std::sin(kHalfPi * 0.5f)},
        {"chorus on, mix 0.3",
         {{param::fxOn, 0.0f}, {param::fxType, 1.0f}},
         {{param::fxOn, 1.0f}, {param::fxMix, 1.0f}, {param::fxType, 1.0f}},
         {{param::fxOn, 1.0f}, {param::fxMix, 0.3f}, {param::fxType, 1.0f}},
         std::cos(kHalfPi),
         1.0f,
         std::cos(kHalfPi * 0.3f),
         std::sin(kHalfPi * 0.3f)},
        {"delay mix 0.25", delay, delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 1.0f}},
         delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 0.25f}}, 0.0f, 1.0f, 1.0f, 0.5f},
        {"delay mix 0.5", delay, delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 1.0f}},
         delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 0.5f}}, 0.0f, 1.0f, 1.0f, 1.0f},
        {"delay mix 0.75", delay, delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 1.0f}},
         delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 0.75f}}, 0.0f, 1.0f, 0.5f, 1.0f},
        {"delay off, mix 0.75", delay, delay + Settings{{param::delayOn, 1.0f}, {param::delayMix, 1.0f}},
         delay + Settings{{param::delayOn, 0.0f}, {param::delayMix, 0.75f}}, 0.0f, 1.0f, 1.0f, 0.0f},
        {"reverb mix 0.25", reverb, reverb + Settings{{param::reverbOn, 1.0f}, {param::reverbMix, 1.0f}},
         reverb + Settings{{param::reverbOn, 1.0f}, {param::reverbMix, 0.25f}}, 0.0f, 1.0f, 1.0f, 0.5f},
        {"reverb mix 0.75", reverb, reverb + Settings{{param::reverbOn, 1.0f}, {param::reverbMix, 1.0f}},
         reverb + Settings{{param::reverbOn, 1.0f}, {param::reverbMix, 0.75f}}, 0.0f, 1.0f, 0.5f, 1.0f},
    };
    constexpr std::size_t kFrames = 9600;
    for (const Case& c : cases) {
        // Every unit is deterministic and fed the same signal whatever its mix, so the
        // output of a mix is the dry output and the wet signal in its proportions.
        const Stereo dry = renderEngine(sourceAtPre() + c.off, kFrames);
        const Stereo full = renderEngine(sourceAtPre() + c.full, kFrames);
        const Stereo mixed = renderEngine(sourceAtPre() + c.mixed, kFrames);
        double worst = 0.0, level = 0.0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                const double d = (ch == 0 ? dry.l : dry.r)[i];
                const double w = ((ch == 0 ? full.l : full.r)[i] - c.fullDry * d) / c.fullWet;
                const double expected = c.mixedDry * d + c.mixedWet * w;
                worst = std::max(worst, std::fabs((ch == 0 ? mixed.l : mixed.r)[i] - expected));
                level = std::max(level, std::fabs(d));
            }
        }
        EXPECT_GT(level, 0.01) << c.what;
        EXPECT_LT(worst, 1e-6) << c.what;
    }
}

TEST(EffectsChain, PhaserMixFollowsDepth) {
    struct Case {
        float depth, mix;
        bool eight;
    };
    constexpr std::size_t kFrames = 9600;
    const Stereo dry = renderEngine(sourceAtPre(), kFrames);
    for (const Case& c : {Case{0.1f, 0.4f, false}, Case{0.25f, 1.0f, true}, Case{0.6f, 1.0f, false}}) {
        const Settings phaser = {{param::phaserOn, 1.0f},
                                 {param::phaserDepth, c.depth},
                                 {param::phaserStages, c.eight ? 1.0f : 0.0f},
                                 {param::phaserRate, 2.0f},
                                 {param::phaserFeedback, 0.4f}};
        const Stereo wet = renderEngine(sourceAtPre() + phaser, kFrames);
        // The same phaser fed the dry signal, set up at the same ticks, at that mix.
        Phaser p;
        p.prepare(kRate);
        double worst = 0.0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            if (i % 16 == 0) p.setParams(c.eight, 2.0f, c.depth, 90.0f, 16);
            worst = std::max(worst, static_cast<double>(std::fabs(wet.l[i] - p.tick(0, dry.l[i], c.mix, 0.4f))));
            worst = std::max(worst, static_cast<double>(std::fabs(wet.r[i] - p.tick(1, dry.r[i], c.mix, 0.4f))));
        }
        EXPECT_LT(worst, 1e-7) << "depth " << c.depth;
    }
}

TEST(EffectsChain, LofiPlacesPutEachUnitInItsWord) {
    struct Unit {
        int32_t place;
        uint32_t bit;
        int32_t onSwitch;
    };
    const Unit units[] = {
        {param::wowPlace, LofiChain::Wow, param::wowOn},
        {param::flutterPlace, LofiChain::Flutter, param::flutterOn},
        {param::crushPlace, LofiChain::Crush, param::crushOn},
        {param::tapePlace, LofiChain::Tape, param::tapeOn},
        {param::vinylPlace, LofiChain::Vinyl, param::vinylOn},
    };
    float l[16], r[16];
    for (const Unit& u : units) {
        for (int32_t place = 0; place < 3; ++place) {
            for (float on : {0.0f, 1.0f}) {
                auto e = std::make_unique<Engine>();
                e->setParam(u.place, static_cast<float>(place));
                e->setParam(u.onSwitch, on);
                e->process(l, r, 16, 0);
                const uint32_t words[3] = {e->lofiPre, e->lofiPost, e->lofiOut};
                // Vinyl takes part only while it is on; the others are always in place.
                const bool present = u.bit != LofiChain::Vinyl || on > 0.5f;
                for (int32_t w = 0; w < 3; ++w)
                    EXPECT_EQ((words[w] & u.bit) != 0, present && w == place)
                        << "unit " << u.bit << " at place " << place << ", on " << on << ", word " << w;
            }
        }
    }
}

TEST(EffectsChain, EachPlaceRunsAtItsPointOfTheChain) {
    // Two probes: a fully wet ensemble at zero depth delays whatever passes it by 6 ms, and
    // a fully closed slicer mutes what passes it (before the delay at Pre, after the
    // reverb at Post). A noise unit shows where it sits by which of them it passes.
    const Settings wetEnsemble = {{param::fxOn, 1.0f}, {param::fxMix, 1.0f}, {param::fxDepth, 0.0f}};
    Settings closedSlicer = {{param::slicerOn, 1.0f}, {param::slicerDepth, 1.0f}};
    for (int32_t s = 0; s < 16; ++s) closedSlicer.push_back({param::slicerStep1 + s, 0.0f});
    const Settings slicerPre = closedSlicer + Settings{{param::slicerPlace, 0.0f}};
    const Settings slicerPost = closedSlicer + Settings{{param::slicerPlace, 1.0f}};

    struct Source {
        const char* what;
        Settings settings;
        int32_t placeParam;
    };
    const Source sources[] = {
        {"tape hiss",
         {{param::tapeOn, 1.0f}, {param::tapeDrive, 0.0f}, {param::tapeHiss, 1.0f}, {param::tapeHissMode, 1.0f}},
         param::tapePlace},
        {"vinyl noise",
         {{param::vinylOn, 1.0f}, {param::vinylMode, 1.0f}, {param::vinylNoise, 1.0f}},
         param::vinylPlace},
    };
    const auto early = [](const Stereo& s) { return energy(s.l, 0, 200) + energy(s.r, 0, 200); };
    const auto late = [](const Stereo& s) { return energy(s.l, 4800, 9600) + energy(s.r, 4800, 9600); };
    for (const Source& src : sources) {
        for (int32_t place = 0; place < 3; ++place) {
            const Settings base =
                src.settings + Settings{{src.placeParam, static_cast<float>(place)}, {param::volume, -12.0f}};
            const Stereo plain = renderEngine(base, 9600);
            const Stereo delayed = renderEngine(base + wetEnsemble, 9600);
            const Stereo mutedPre = renderEngine(base + slicerPre, 9600);
            const Stereo mutedPost = renderEngine(base + slicerPost, 9600);
            ASSERT_GT(early(plain), 1e-6) << src.what;
            ASSERT_GT(late(plain), 1e-3) << src.what;
            // Only a unit at Pre passes the ensemble.
            if (place == LofiChain::Pre)
                EXPECT_LT(early(delayed), 1e-12) << src.what << " at Pre";
            else
                EXPECT_GT(early(delayed), 0.5 * early(plain)) << src.what << " at place " << place;
            // Only a unit at Out comes after both slicer points.
            for (const Stereo* muted : {&mutedPre, &mutedPost}) {
                if (place == LofiChain::Out)
                    EXPECT_NEAR(late(*muted), late(plain), 1e-6 * late(plain)) << src.what << " at Out";
                else
                    EXPECT_LT(late(*muted), 1e-9 * late(plain)) << src.what << " at place " << place;
            }
        }
    }
}

TEST(EffectsChain, SlicerAndDelayFollowTheHostTempo) {
    struct Case {
        const char* what;
        double tempo, ppq;
        bool playing;
        double phase;  // slicer phase after the transport call, -1: untouched
        double bpm;    // tempo the slicer and the delay run at
    };
    const Case cases[] = {
        {"no host tempo: the patch tempo", 0.0, 0.0, false, -1.0, 138.0},
        {"host stopped: its tempo, the pattern runs on", 100.0, 3.0, false, -1.0, 100.0},
        {"host playing: tempo and position", 100.0, 2.5, true, 10.0, 100.0},
        {"position beyond the pattern wraps", 150.0, 5.25, true, 5.0, 150.0},
        {"negative position counts back from the end", 120.0, -0.25, true, 15.0, 120.0},
    };
    for (const Case& c : cases) {
        auto e = std::make_unique<Engine>();
        e->setParam(param::slicerOn, 1.0f);
        e->setParam(param::slicerRate, 3.0f);  // 1/16: four steps a beat
        e->setParam(param::delaySync, 1.0f);
        e->setParam(param::delayNote, 8.0f);  // 1/4
        float l[16], r[16];
        e->process(l, r, 16, 0);
        const double before = e->slicer.phase;
        e->setTransport(c.tempo, c.ppq, c.playing);
        if (c.phase < 0.0)
            EXPECT_EQ(e->slicer.phase, before) << c.what;
        else
            EXPECT_DOUBLE_EQ(e->slicer.phase, c.phase) << c.what;
        e->process(l, r, 16, 16);  // the next tick sets both up
        EXPECT_NEAR(e->slicer.increment, c.bpm / 60.0 * 4.0 / kRate, 1e-12) << c.what;
        EXPECT_NEAR(e->delay.timeTarget, 60.0 / c.bpm * kRate, 0.01) << c.what;
    }
}

// Every effect hears the chain whatever its switch or mix: switched on later (or its mix
// raised from 0), it gives at once the echo, tail or wet signal of what was played while
// it was off. Three engines play the same note: one with the effect off, one with it on
// (mix 1, so its output is the wet signal alone) from the start, and one that switches it
// on at `at`. From the switch on, the last one is exactly the dry and the wet signal
// mixed by its own (gliding) gains.
TEST(EffectsChain, EffectsSwitchedOnLaterGiveWhatWasPlayedWhileOff) {
    enum class Unit { Ensemble, Delay, Reverb };
    struct Case {
        const char* what;
        Unit unit;
        Settings common;    // all three engines
        Settings switchOn;  // the "on" engine from the start, the switched one at `at`
        double at;          // seconds; the note sounds 0..0.25 s and has ended by 0.3 s
    };
    const Case cases[] = {
        {"ensemble, switched on while the note plays",
         Unit::Ensemble,
         {{param::fxMix, 1.0f}},
         {{param::fxOn, 1.0f}},
         0.15},
        {"delay, switched on after the note", Unit::Delay, {{param::delayMix, 1.0f}}, {{param::delayOn, 1.0f}}, 0.35},
        {"delay, mix raised from 0 after the note",
         Unit::Delay,
         {{param::delayOn, 1.0f}, {param::delayMix, 0.0f}},
         {{param::delayMix, 1.0f}},
         0.35},
        {"reverb, switched on after the note",
         Unit::Reverb,
         {{param::reverbMix, 1.0f}},
         {{param::reverbOn, 1.0f}},
         0.35},
    };
    constexpr int32_t kFrames = 48000;
    for (const Case& c : cases) {
        std::unique_ptr<Engine> engines[3];  // off, on from the start, switched on at `at`
        for (int32_t k = 0; k < 3; ++k) {
            engines[k] = std::make_unique<Engine>();
            Settings settings =
                c.common + Settings{{param::volume, -12.0f}, {param::sourceParam(0, param::src::AmpRelease), 0.03f}};
            if (k == 1) settings = settings + c.switchOn;
            for (const auto& [index, value] : settings) engines[k]->setParam(index, value);
            engines[k]->prepare(kRate);
            engines[k]->noteOn(60, 1.0f);
        }
        // Dry and wet gain of the unit as the engine's chain applies them at this sample.
        const auto gains = [&](const Engine& e) -> std::pair<double, double> {
            const float* g = e.fxGains.current;
            if (c.unit == Unit::Ensemble) return {g[FxGains::EnsembleDry], g[FxGains::EnsembleWet]};
            const double m = g[c.unit == Unit::Delay ? FxGains::DelayMix : FxGains::ReverbMix];
            return {m > 0.5 ? 2.0 - 2.0 * m : 1.0, m < 0.5 ? 2.0 * m : 1.0};
        };
        const int32_t at = static_cast<int32_t>(c.at * kRate);
        double worst = 0.0, wetEnergy = 0.0;
        for (int32_t i = 0; i < kFrames; ++i) {
            if (i == static_cast<int32_t>(0.25 * kRate))
                for (auto& e : engines) e->noteOff(60);
            if (i == at)
                for (const auto& [index, value] : c.switchOn) engines[2]->setParam(index, value);
            float out[3][2];
            for (int32_t k = 0; k < 3; ++k) engines[k]->process(&out[k][0], &out[k][1], 1, 0);
            if (i == at && c.unit != Unit::Ensemble) {
                for (const Voice& v : engines[2]->voices) ASSERT_EQ(v.state, Voice::Free) << c.what;
            }
            if (i < at) continue;
            const double gain = engines[2]->fxGains.current[FxGains::OutputGain];
            const auto [dryOn, wetOn] = gains(*engines[1]);
            const auto [dry, wet] = gains(*engines[2]);
            for (int32_t ch = 0; ch < 2; ++ch) {
                const double x = out[0][ch] / gain;
                const double w = (out[1][ch] / gain - x * dryOn) / wetOn;
                const double expected = gain * (x * dry + w * wet);
                worst = std::max(worst, std::fabs(expected - out[2][ch]));
                wetEnergy += w * w * wet * wet;
            }
        }
        EXPECT_GT(wetEnergy, 1.0) << c.what;  // what the switched unit gives is no trace
        EXPECT_LT(worst, 2e-6) << c.what;
    }
}

// Sets every effect on, with the lo-fi noise units as the source.
Settings everyEffectOn() {
    return {{param::fxOn, 1.0f},         {param::fxBbd, 1.0f},       {param::phaserOn, 1.0f},
            {param::phaserStages, 1.0f}, {param::wowOn, 1.0f},       {param::wowShape, 1.0f},
            {param::flutterOn, 1.0f},    {param::crushOn, 1.0f},     {param::tapeOn, 1.0f},
            {param::tapeHissMode, 1.0f}, {param::tapeMachine, 1.0f}, {param::tapeDropouts, 1.0f},
            {param::tapePlace, 0.0f},    {param::vinylOn, 1.0f},     {param::vinylMode, 1.0f},
            {param::delayOn, 1.0f},      {param::delayBbd, 1.0f},    {param::reverbOn, 1.0f},
            {param::slicerOn, 1.0f},     {param::slicerPlace, 1.0f}};
}

// The fast chain (units run over the chunk, units resting on silence, unheard units
// keeping only their state, the silent chain skipped as a whole) against the plain one
// that computes every unit on every sample: notes, long silences in which the units come
// to rest, effects switched on and off, mixes moved. Units that rest exactly keep the
// output bit for bit; what unheard units drop is below 1e-15.
TEST(EffectsChain, FastChainAgreesWithThePlainOne) {
    struct Case {
        const char* what;
        Settings settings;
        Settings whilePlaying = {};  // set at 0.15 s, while the first note sounds
    };
    const Case cases[] = {
        {"every effect off", {}},
        {"every effect on", everyEffectOn()},
        {"every effect on without noise units",
         everyEffectOn() +
             Settings{{param::tapeOn, 0.0f}, {param::vinylOn, 0.0f}, {param::fxBbd, 0.0f}, {param::delayBbd, 0.0f}}},
        {"arpeggiator, ensemble, delay, reverb",
         {{param::arpOn, 1.0f}, {param::fxOn, 1.0f}, {param::delayOn, 1.0f}, {param::reverbOn, 1.0f}}},
        // The ensemble and chorus keep only their lines while unheard; their colour then
        // starts from what they read last. The note is panned, so that the channels differ.
        {"ensemble and its colour switched on while a note plays",
         {{param::sourceParam(0, param::src::Pan), 0.7f}},
         {{param::fxOn, 1.0f}, {param::fxBbd, 1.0f}}},
        {"chorus, its colour switched on while a note plays",
         {{param::fxOn, 1.0f}, {param::fxType, 1.0f}},
         {{param::fxBbd, 1.0f}}},
        {"chorus switched on with its colour while a note plays",
         {{param::fxType, 1.0f}, {param::sourceParam(0, param::src::Pan), 0.3f}},
         {{param::fxOn, 1.0f}, {param::fxBbd, 1.0f}}},
        {"chorus, switched from the ensemble while a note plays", {{param::fxOn, 1.0f}}, {{param::fxType, 1.0f}}},
        // The lo-fi units at other places: the level follower moves at the first place
        // that runs tape or vinyl; the crush, raised from a mix of 0, starts from what it
        // took last.
        {"lo-fi units spread over the places",
         {{param::wowOn, 1.0f},
          {param::wowPlace, 2.0f},
          {param::flutterOn, 1.0f},
          {param::flutterPlace, 0.0f},
          {param::crushOn, 1.0f},
          {param::crushMix, 0.0f},
          {param::crushRate, 3000.0f},
          {param::crushPlace, 0.0f},
          {param::tapeOn, 1.0f},
          {param::tapePlace, 2.0f},
          {param::tapeMachine, 1.0f},
          {param::vinylOn, 1.0f},
          {param::vinylPlace, 1.0f}},
         {{param::crushMix, 0.6f}, {param::tapeDropouts, 1.0f}}},
        // The cassette machine with its hiss.
        {"tape with hiss", {{param::tapeOn, 1.0f}, {param::tapeDrive, 1.0f}, {param::tapeHiss, 0.5f}}},
        // The delay's repeats fed back, in ping-pong, at its shortest times and while it is
        // off: what it writes depends on what it read one sample before.
        {"delay with feedback in ping-pong",
         {{param::delayOn, 1.0f},
          {param::delayFeedback, 0.7f},
          {param::delayMode, 1.0f},
          {param::delayTime, 0.001f},
          {param::delayLoCut, 300.0f},
          {param::delayHiCut, 3000.0f}}},
        {"delay fed back while off, switched on while a note plays",
         {{param::delayFeedback, 0.9f}, {param::delayTime, 0.05f}},
         {{param::delayOn, 1.0f}}},
    };
    constexpr int32_t kSecond = 48000;
    for (const Case& c : cases) {
        std::unique_ptr<Engine> engines[2];
        for (auto& e : engines) {
            e = std::make_unique<Engine>();
            // Short tails, so that the units come to rest between the notes.
            for (const auto& [index, value] :
                 Settings{{param::delayFeedback, 0.0f}, {param::reverbDecay, 1.0f}} + c.settings)
                e->setParam(index, value);
            e->prepare(kRate);
        }
        float out[2][2][64];
        double worst = 0.0;
        int32_t at = 0;
        for (int32_t block = 0; at < 7 * kSecond; ++block) {
            // Blocks of 1 to 64 frames, with events at their starts: notes at 0 s and 6 s,
            // 0.3 s long, silence between them long enough for every unit to come to rest;
            // at 0.15 s the case's own changes; at 5.5 s the delay, the reverb, the phaser, tape, crush and wow
            // switch over and the ensemble's mix moves.
            const int32_t n = 1 + (block * 37) % 64;
            const auto now = [&](double seconds) {
                const int32_t t = static_cast<int32_t>(seconds * kSecond);
                return at <= t && t < at + n;
            };
            const bool noteStart = now(0.0) || now(6.0);
            const bool noteEnd = now(0.3) || now(6.3);
            for (auto& e : engines) {
                if (noteStart) e->noteOn(60, 0.9f);
                if (noteEnd) e->noteOff(60);
                if (now(0.15))
                    for (const auto& [index, value] : c.whilePlaying) e->setParam(index, value);
                if (now(5.5)) {
                    for (int32_t p : {param::delayOn, param::reverbOn, param::phaserOn, param::tapeOn, param::crushOn,
                                      param::wowOn})
                        e->setParam(p, e->targets[p] > 0.5f ? 0.0f : 1.0f);
                    e->setParam(param::fxMix, 0.3f);
                }
            }
            engines[0]->process(out[0][0], out[0][1], n, 0);
            engines[1]->processPlain(out[1][0], out[1][1], n, 0);
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < n; ++i)
                    worst = std::max(worst, static_cast<double>(std::fabs(out[0][ch][i] - out[1][ch][i])));
            at += n;
        }
        EXPECT_LT(worst, 1e-12) << c.what;
    }
}

TEST(EffectsChain, EveryEffectOnRendersWithoutAllocating) {
    auto e = std::make_unique<Engine>();
    for (const auto& [index, value] : everyEffectOn()) e->setParam(index, value);
    std::vector<float> l(512), r(512);
    e->process(l.data(), r.data(), 512, 0);
    test::AllocationScope scope;
    double level = 0.0;
    for (int32_t block = 0; block < 400; ++block) {
        for (int32_t i = 0; i < kParamCount; ++i) e->setParam(i, e->targets[i]);
        e->setTransport(124.0, block * 0.3, block % 100 < 60);
        const int32_t n = 1 + (block * 37) % 512;
        e->process(l.data(), r.data(), n, 0);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
            level = std::max(level, static_cast<double>(std::fabs(l[i])));
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(level, 1e-3);
}

TEST(EffectsChain, QuietEffectsComeToRest) {
    // Without a source the units settle and then rest, whether they are on or off. (A
    // phaser that is on passes its loop's tiny anti-denormal offset on to the delay,
    // which then keeps computing; BBD hiss and noise units are sources of their own.)
    Settings on = everyEffectOn() + Settings{{param::phaserOn, 0.0f},
                                             {param::tapeOn, 0.0f},
                                             {param::vinylOn, 0.0f},
                                             {param::fxBbd, 0.0f},
                                             {param::delayBbd, 0.0f}};
    for (const Settings& settings : {Settings{}, on}) {
        auto e = std::make_unique<Engine>();
        for (const auto& [index, value] : settings) e->setParam(index, value);
        std::vector<float> l(4800), r(4800);
        for (int32_t block = 0; block < 200; ++block) e->process(l.data(), r.data(), 4800, 0);
        const bool effectsOn = !settings.empty();
        EXPECT_TRUE(e->ensemble.resting()) << effectsOn;
        EXPECT_TRUE(e->chorus.resting()) << effectsOn;
        EXPECT_TRUE(e->delay.resting || e->delay.idle) << effectsOn;
        if (!effectsOn) {
            EXPECT_TRUE(e->delay.idle);  // off: nothing it gives is heard
            EXPECT_TRUE(e->phaser.idle[0] && e->phaser.idle[1]);
        }
    }
}

}  // namespace
}  // namespace velquorin
