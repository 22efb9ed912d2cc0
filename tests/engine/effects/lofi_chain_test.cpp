#include "engine/effects/lofi_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/dsp/lcg.h"
#include "engine/effects/chain_block.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kPi = std::numbers::pi;

using Signal = std::vector<float>;

struct Settings {
    float wowDepth = 0.0f, wowRate = 0.5f;
    bool randomWow = false;
    float flutterDepth = 0.0f, flutterRate = 8.0f;
    float crushBits = 12.0f, crushRate = 28000.0f, crushMix = 0.0f;
    float drive = 0.0f, hiss = 0.0f;
    bool hissAlways = false;
    bool vhs = false;
    float dropouts = 0.0f;
    bool vinylAlways = false;
    float crackle = 0.0f, noise = 0.0f, wear = 0.4f;
};

void apply(LofiChain& c, const Settings& s) {
    c.setParams(s.wowDepth, s.wowRate, s.randomWow, s.flutterDepth, s.flutterRate, s.crushBits, s.crushRate,
                s.crushMix, s.drive, s.hiss, s.hissAlways, 16);
    c.setMachineAndVinyl(s.vhs, s.dropouts, s.vinylAlways, s.crackle, s.noise, s.wear);
}

std::unique_ptr<LofiChain> makeChain() {
    auto c = std::make_unique<LofiChain>();
    c->prepare(kRate);
    return c;
}

struct Stereo {
    Signal l, r;
};

// Runs the chain as the engine does: set-up every 16 samples, then per sample advance()
// and the three places, the units at `place` with flags.
using Script = std::function<Settings(std::size_t)>;
Stereo run(LofiChain& c, const Script& settings, const Signal& inL, const Signal& inR, uint32_t flags,
           int32_t place = LofiChain::Post, const std::function<void(std::size_t)>& watch = {}) {
    Stereo out{inL, inR};
    for (std::size_t i = 0; i < inL.size(); ++i) {
        if (i % 16 == 0) apply(c, settings(i));
        c.advance();
        for (int32_t p = 0; p < 3; ++p) c.process(out.l[i], out.r[i], p == place ? flags : 0u);
        if (watch) watch(i);
    }
    return out;
}

Script constant(const Settings& s) {
    return [s](std::size_t) { return s; };
}

Signal sine(std::size_t n, double hz, float amplitude, double phase = 0.0) {
    Signal x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate + phase));
    return x;
}

double rms(const Signal& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Pitch in cents against hz, one value per period, from rising zero crossings.
std::vector<double> centsPerPeriod(const Signal& x, std::size_t from, double hz) {
    std::vector<double> cents;
    double last = -1.0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (last >= 0.0) cents.push_back(1200.0 * std::log2(kRate / (at - last) / hz));
            last = at;
        }
    }
    return cents;
}

std::complex<double> onePoleLowpass(double pole, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
    return (1.0 - pole) / (1.0 - pole * z1);
}

TEST(LofiCrush, QuantisesToItsBitsAndHoldsAtItsRate) {
    struct Case {
        float bits, rate;
        int32_t hold;  // samples each taken value is held at 48 kHz
    };
    for (const Case& c : {Case{4, 48000, 1}, Case{8, 24000, 2}, Case{16, 12000, 4}, Case{12, 48000, 1}}) {
        Settings s;
        s.crushBits = c.bits;
        s.crushRate = c.rate;
        s.crushMix = 1.0f;
        auto chain = makeChain();
        const Signal in = sine(4000, 97.0, 0.9f);
        const Stereo out = run(*chain, constant(s), in, in, LofiChain::Crush);
        const float levels = std::exp2(c.bits - 1.0f);
        for (std::size_t n = 0; n < in.size(); ++n) {
            // The first sample is taken, then one every `hold` samples.
            const std::size_t taken = n + 1 < static_cast<std::size_t>(c.hold) ? 0 : (n + 1) / c.hold * c.hold - 1;
            const float expected = std::floor(in[taken] * levels + 0.5f) / levels;
            // Mixing in fully lands on the held value up to the rounding of the crossfade.
            ASSERT_NEAR(out.l[n], expected, 2e-7f) << c.bits << " bits at " << c.rate << " Hz, sample " << n;
            ASSERT_NEAR(out.r[n], expected, 2e-7f);
        }
    }
}

TEST(LofiChain, UnitsRunInOrderWithinAPlace) {
    // Crush lands the signal on its grid; a unit after it takes it off again, one before
    // it does not.
    struct Case {
        const char* what;
        uint32_t flags;
        Settings settings;
        bool onGrid;
    };
    Settings crush;
    crush.crushBits = 4.0f;
    crush.crushRate = 48000.0f;
    crush.crushMix = 1.0f;
    Settings wow = crush, flutter = crush, hiss = crush, vinyl = crush;
    wow.wowDepth = 20.0f;
    flutter.flutterDepth = 10.0f;
    hiss.hiss = 1.0f;
    hiss.hissAlways = true;
    vinyl.vinylAlways = true;
    vinyl.noise = 1.0f;
    const Case cases[] = {
        {"wow, then crush", LofiChain::Wow | LofiChain::Crush, wow, true},
        {"flutter, then crush", LofiChain::Flutter | LofiChain::Crush, flutter, true},
        {"crush, then tape hiss", LofiChain::Crush | LofiChain::Tape, hiss, false},
        {"crush, then vinyl", LofiChain::Crush | LofiChain::Vinyl, vinyl, false},
    };
    for (const Case& c : cases) {
        auto chain = makeChain();
        const Signal in = sine(9600, 331.0, 0.7f);
        const Stereo out = run(*chain, constant(c.settings), in, in, c.flags);
        std::size_t onGrid = 0;
        for (std::size_t i = 4800; i < in.size(); ++i) {
            const float steps = out.l[i] * 8.0f;
            if (std::fabs(steps - std::round(steps)) < 1e-5f) ++onGrid;
        }
        if (c.onGrid) {
            EXPECT_EQ(onGrid, in.size() - 4800) << c.what;
        } else {
            EXPECT_LT(onGrid, 100u) << c.what;
        }
    }
}

// The units over blocks (advanceBlock, then processBlock) against advance() and process()
// sample by sample, on loud signals that drive the tape into its limits, long enough for
// the noise gates to open fully and settle, then falling silent.
TEST(LofiChain, BlocksAgreeWithSampleBySample) {
    struct Case {
        const char* what;
        uint32_t flags;
        Settings settings;
        bool mono = false;  // the same signal in both channels
    };
    const uint32_t lines = LofiChain::Wow | LofiChain::Flutter | LofiChain::Crush;
    const Case cases[] = {
        {"tape driven into its limits, with hiss, both noise gates open",
         LofiChain::Tape | LofiChain::Vinyl,
         {.drive = 1.0f, .hiss = 0.6f, .hissAlways = true, .vinylAlways = true, .noise = 0.5f}},
        {"tape with hiss through vinyl, the gates following the signal",
         LofiChain::Tape | LofiChain::Vinyl,
         {.drive = 0.3f, .hiss = 0.6f, .noise = 0.5f}},
        {"tape without hiss", LofiChain::Tape, {.drive = 0.5f}},
        {"tape at a drive of 0, its filters and hiss unheard", LofiChain::Tape, {}},
        {"a mono signal through tape with hiss and vinyl",
         LofiChain::Tape | LofiChain::Vinyl,
         {.drive = 0.3f, .hiss = 0.6f, .noise = 0.5f},
         true},
        {"a mono signal through tape at a drive of 0", lines | LofiChain::Tape, {}, true},
        {"every unit, VHS",
         lines | LofiChain::Tape,
         {.wowDepth = 30.0f,
          .flutterDepth = 10.0f,
          .crushBits = 6.0f,
          .crushRate = 4000.0f,
          .crushMix = 0.5f,
          .drive = 0.8f,
          .hiss = 0.3f,
          .vhs = true}},
        {"lines written but unread, crush at a mix of 0", lines, {.crushBits = 6.0f, .crushRate = 4000.0f}},
        // Clicks start at random samples of the block and move the pan there; the crush
        // clock runs at nearly one take a sample.
        {"vinyl crackle, crush at its fastest",
         LofiChain::Crush | LofiChain::Vinyl,
         {.crushBits = 6.0f, .crushRate = 47999.0f, .crushMix = 1.0f, .vinylAlways = true, .crackle = 1.0f}},
    };
    constexpr std::size_t kLoud = 21600;
    Signal stereo[2] = {sine(24000, 110.0, 1.0f), sine(24000, 170.0, 0.9f, 1.0)};
    for (Signal& x : stereo) std::fill(x.begin() + kLoud, x.end(), 0.0f);
    for (const Case& c : cases) {
        const Signal in[2] = {stereo[0], c.mono ? stereo[0] : stereo[1]};
        auto block = std::make_unique<LofiChain>();
        auto each = std::make_unique<LofiChain>();
        auto track = std::make_unique<LofiTrack>();
        for (LofiChain* lo : {block.get(), each.get()}) lo->prepare(kRate);
        double worst = 0.0;
        for (std::size_t at = 0; at + kChainBlock <= in[0].size(); at += kChainBlock) {
            apply(*block, c.settings);
            apply(*each, c.settings);
            float x[2][kChainBlock];
            for (int32_t ch = 0; ch < 2; ++ch)
                std::copy_n(in[ch].begin() + static_cast<std::ptrdiff_t>(at), kChainBlock, x[ch]);
            // The block form records only what the units that run read.
            block->advanceBlock(kChainBlock, *track, c.flags);
            block->processBlock(x[0], x[1], kChainBlock, c.flags, *track);
            for (std::size_t j = 0; j < kChainBlock; ++j) {
                float l = in[0][at + j], r = in[1][at + j];
                each->advance();
                each->process(l, r, c.flags);
                worst = std::max({worst, std::fabs(static_cast<double>(l - x[0][j])),
                                  std::fabs(static_cast<double>(r - x[1][j]))});
            }
        }
        EXPECT_EQ(worst, 0.0) << c.what;
        for (int32_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(block->tapeLp[ch], each->tapeLp[ch]) << c.what;
            EXPECT_EQ(block->hissState[ch], each->hissState[ch]) << c.what;
            EXPECT_EQ(block->hissRng[ch], each->hissRng[ch]) << c.what;
            EXPECT_EQ(block->dropoutLp[ch], each->dropoutLp[ch]) << c.what;
        }
        EXPECT_EQ(block->crushHeld[0], each->crushHeld[0]) << c.what;
        EXPECT_EQ(block->crushPhase, each->crushPhase) << c.what;
        EXPECT_EQ(block->follower, each->follower) << c.what;
        EXPECT_EQ(block->hissFollow, each->hissFollow) << c.what;
        EXPECT_EQ(block->vinylFollow, each->vinylFollow) << c.what;
        EXPECT_EQ(block->crackleRng, each->crackleRng) << c.what;
        EXPECT_EQ(block->cracklePan, each->cracklePan) << c.what;
        // Lines unread now are heard once their unit is switched on.
        for (int32_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(block->wowLines[ch].buffer, each->wowLines[ch].buffer) << c.what;
            EXPECT_EQ(block->flutterLines[ch].position, each->flutterLines[ch].position) << c.what;
            EXPECT_EQ(block->flutterLines[ch].buffer, each->flutterLines[ch].buffer) << c.what;
        }
    }
}

// Resting on silence keeps the state that running every sample on zeros gives: the noise
// generators and filters, the crush clock, the follower's fall and the crackle, whose
// clicks (a few dozen over the run) start inside blocks and at their edges.
TEST(LofiChain, RestingOnSilenceKeepsTheStateOfRunningOnZeros) {
    struct Case {
        const char* what;
        Settings settings;
        int32_t block;
    };
    const Case cases[] = {
        {"slow crush clock, blocks of 16", {.crushRate = 3000.0f, .crackle = 0.8f}, 16},
        {"crush clock at nearly a take a sample, blocks of 7", {.crushRate = 47999.0f, .crackle = 1.0f}, 7},
        {"crush clock at a take a sample, no crackle", {.crushRate = 48000.0f}, 16},
    };
    const uint32_t flags = LofiChain::Wow | LofiChain::Flutter | LofiChain::Crush | LofiChain::Tape;
    for (const Case& c : cases) {
        auto rests = std::make_unique<LofiChain>();
        auto runs = std::make_unique<LofiChain>();
        for (LofiChain* lo : {rests.get(), runs.get()}) {
            lo->prepare(kRate);
            apply(*lo, c.settings);
            lo->follower = 0.0004f;  // falling, below the gates
        }
        ASSERT_TRUE(rests->quiet()) << c.what;
        int32_t clicks = 0;
        for (int32_t at = 0; at < 24000; at += c.block) {
            rests->restQuiet(c.block);
            for (int32_t j = 0; j < c.block; ++j) {
                const float before = runs->crackleLevel;
                float l = 0.0f, r = 0.0f;
                runs->advance();
                runs->process(l, r, flags);
                clicks += runs->crackleLevel > before ? 1 : 0;
            }
            ASSERT_EQ(rests->crackleRng, runs->crackleRng) << c.what << " at " << at;
            ASSERT_EQ(rests->crackleLevel, runs->crackleLevel) << c.what << " at " << at;
            ASSERT_EQ(rests->crushPhase, runs->crushPhase) << c.what << " at " << at;
            ASSERT_EQ(rests->crushTake, runs->crushTake) << c.what << " at " << at;
        }
        if (c.settings.crackle > 0.0f) {
            EXPECT_GT(clicks, 20) << c.what;
        }
        for (int32_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(rests->hissRng[ch], runs->hissRng[ch]) << c.what;
            EXPECT_EQ(rests->hissState[ch], runs->hissState[ch]) << c.what;
        }
        EXPECT_EQ(rests->follower, runs->follower) << c.what;
        EXPECT_EQ(rests->cracklePan, runs->cracklePan) << c.what;
        EXPECT_EQ(rests->crackleDecay, runs->crackleDecay) << c.what;
    }
}

// The draws nearest the click rate: the one just below starts a click at rest as it does
// sample by sample, the one just above does not.
TEST(LofiChain, RestingDrawsAtTheClickRateAgreeWithSampleBySample) {
    // The generator's step undone: the multiplier's inverse modulo 2^32 by Newton steps.
    uint32_t inverse = 1664525u;
    for (int32_t i = 0; i < 5; ++i) inverse *= 2u - 1664525u * inverse;
    const auto before = [&](uint32_t x) { return (x - 1013904223u) * inverse; };
    const Settings settings{.crackle = 0.3f};
    auto probe = makeChain();
    apply(*probe, settings);
    const float units = probe->crackleRate * 16777216.0f;
    const uint32_t below = static_cast<uint32_t>(units);
    ASSERT_LT(static_cast<float>(below), units);
    for (const uint32_t unit : {below, below + 1u}) {
        for (const int32_t at : {0, 5, 15}) {
            // Draw `at` of the block reads as unit / 2^24.
            uint32_t state = unit << 8;
            for (int32_t k = 0; k <= at; ++k) state = before(state);
            auto rests = makeChain();
            auto runs = makeChain();
            for (LofiChain* lo : {rests.get(), runs.get()}) {
                apply(*lo, settings);
                lo->crackleRng = state;
            }
            rests->restQuiet(16);
            for (int32_t j = 0; j < 16; ++j) runs->advance();
            EXPECT_EQ(rests->crackleLevel, runs->crackleLevel) << unit << " at " << at;
            EXPECT_EQ(runs->crackleLevel > 0.0f, unit == below) << unit << " at " << at;
            EXPECT_EQ(rests->crackleRng, runs->crackleRng) << unit << " at " << at;
        }
    }
}

TEST(LofiWowAndFlutter, BendThePitchByTheirDepth) {
    struct Case {
        const char* what;
        bool flutter;
        float depth, rate;
        bool random;
    };
    const Case cases[] = {
        {"wow, 20 cents at 0.5 Hz", false, 20.0f, 0.5f, false},
        {"wow, 50 cents at 2 Hz", false, 50.0f, 2.0f, false},
        {"random wow, 30 cents at 1 Hz", false, 30.0f, 1.0f, true},
        {"flutter, 10 cents at 4 Hz", true, 10.0f, 4.0f, false},
        {"flutter, 20 cents at 10 Hz", true, 20.0f, 10.0f, false},
    };
    const double hz = 1000.0;
    for (const Case& c : cases) {
        Settings s;
        if (c.flutter) {
            s.flutterDepth = c.depth;
            s.flutterRate = c.rate;
        } else {
            s.wowDepth = c.depth;
            s.wowRate = c.rate;
            s.randomWow = c.random;
        }
        auto chain = makeChain();
        const Signal in = sine(5 * 48000, hz, 0.5f);
        const Stereo out = run(*chain, constant(s), in, in, c.flutter ? LofiChain::Flutter : LofiChain::Wow);
        const std::vector<double> cents = centsPerPeriod(out.l, 48000, hz);
        const auto [low, high] = std::minmax_element(cents.begin(), cents.end());
        if (c.random) {
            EXPECT_LE(std::max(-*low, *high), 1.05 * c.depth) << c.what;
            EXPECT_GE(std::max(-*low, *high), 0.1 * c.depth) << c.what;
        } else {
            EXPECT_GE(*high, 0.9 * c.depth) << c.what;
            EXPECT_LE(*high, 1.05 * c.depth) << c.what;
            EXPECT_LE(*low, -0.9 * c.depth) << c.what;
            EXPECT_GE(*low, -1.1 * c.depth) << c.what;
        }
    }
}

TEST(LofiChain, UnitsThatAreOffLeaveTheSignalUntouched) {
    const uint32_t all = LofiChain::Wow | LofiChain::Flutter | LofiChain::Crush | LofiChain::Tape;
    Signal in = sine(6 * 48000, 440.0, 0.4f);
    Lcg random{3u};
    for (float& v : in) v += 0.1f * random.nextBipolar();

    // From the start, switched off.
    auto fresh = makeChain();
    const Stereo untouched = run(*fresh, constant(Settings{}), in, in, all);
    EXPECT_EQ(untouched.l, in);
    EXPECT_EQ(untouched.r, in);

    // Switched on for half a second, then off: once the fades are over, untouched again.
    Settings on;
    on.wowDepth = 30.0f;
    on.flutterDepth = 10.0f;
    on.crushMix = 1.0f;
    on.crushBits = 6.0f;
    on.drive = 0.5f;
    on.hiss = 0.5f;
    on.hissAlways = true;
    auto used = makeChain();
    const Stereo out = run(
        *used, [&](std::size_t i) { return i < 24000 ? on : Settings{}; }, in, in, all);
    for (std::size_t i = 4 * 48000; i < in.size(); ++i) {
        ASSERT_EQ(out.l[i], in[i]) << i;
        ASSERT_EQ(out.r[i], in[i]) << i;
    }
}

TEST(LofiWowAndFlutter, SwitchingOffFadesWithoutSweepingThePitch) {
    // The wet signal's pitch follows the speed of its delay. Switched off, the delay keeps
    // swinging as before while the mix fades, then rests at one sample with the mix at 0;
    // switched on again it starts where the swing is.
    struct Case {
        bool flutter;
        float depth, rate;
    };
    for (const Case& c : {Case{false, 50.0f, 0.1f}, Case{true, 10.0f, 4.0f}}) {
        Settings on;
        (c.flutter ? on.flutterDepth : on.wowDepth) = c.depth;
        (c.flutter ? on.flutterRate : on.wowRate) = c.rate;
        Settings off = on;
        (c.flutter ? off.flutterDepth : off.wowDepth) = 0.0f;
        const auto script = [&](std::size_t i) { return (i < 2 * 48000 || i >= 4 * 48000) ? on : off; };

        auto chain = makeChain();
        const float swing = (std::exp2(c.depth / 1200.0f) - 1.0f) / (2.0f * static_cast<float>(kPi) * c.rate) * kRate;
        const double fastest = swing * 2.0 * kPi * c.rate / kRate;  // delay change per sample
        double worst = 0.0;
        float previous = chain->wowDelay;
        float previousMix = 0.0f;
        bool faded = false;
        const Signal in = sine(5 * 48000, 1000.0, 0.5f);
        run(*chain, script, in, in, c.flutter ? LofiChain::Flutter : LofiChain::Wow, LofiChain::Post,
            [&](std::size_t i) {
                const float delay = c.flutter ? chain->flutterDelay : chain->wowDelay;
                const float mix = c.flutter ? chain->flutterMix : chain->wowMix;
                if (mix > 0.0f && previousMix > 0.0f)
                    worst = std::max(worst, static_cast<double>(std::fabs(delay - previous)));
                if (i > 3 * 48000 && i < 4 * 48000 && mix == 0.0f && delay == 1.0f) faded = true;
                previous = delay;
                previousMix = mix;
            });
        EXPECT_LT(worst, 1.1 * fastest) << (c.flutter ? "flutter" : "wow");
        EXPECT_TRUE(faded) << (c.flutter ? "flutter" : "wow");
    }
}

TEST(LofiTape, HissFollowsTheSignalOrSoundsAlways) {
    // White noise with its lows taken down: n - 0.7 lowpass(n) at 1500 Hz.
    const double p = std::exp(-2.0 * kPi * 1500.0 / kRate);
    const double variance = 1.0 / 3.0;  // of a uniform value in -1..1
    const double lowVariance = (1.0 - p) / (1.0 + p) * variance;
    const double covariance = (1.0 - p) * variance;
    const double hissRms = 0.03 * std::sqrt(variance - 1.4 * covariance + 0.49 * lowVariance);

    for (bool always : {false, true}) {
        Settings s;
        s.hiss = 1.0f;
        s.hissAlways = always;
        auto chain = makeChain();
        Signal in = sine(24000, 220.0, 0.01f);
        in.resize(24000 + 3 * 48000, 0.0f);
        const Stereo out = run(*chain, constant(s), in, in, LofiChain::Tape);
        Signal added(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) added[i] = out.l[i] - in[i];
        EXPECT_NEAR(rms(added, 9600, 24000), hissRms, 0.05 * hissRms) << always;
        // Just after the signal stops the 600 ms follower still holds the gate open...
        EXPECT_NEAR(rms(added, 24000 + 9600, 24000 + 21600), hissRms, 0.05 * hissRms) << always;
        // ...and 2.5 s later a following hiss has fallen silent.
        const double tail = rms(added, 24000 + 120000, in.size());
        if (always) {
            EXPECT_NEAR(tail, hissRms, 0.05 * hissRms);
        } else {
            EXPECT_EQ(tail, 0.0);
        }
    }
}

TEST(LofiChain, FollowerMovesOncePerSampleWhereverTapeAndVinylSit) {
    // Tape at Post and vinyl at Out run the follower at two places of one sample; it must
    // still release over 600 ms and smooth its gates over 30 ms, as with both at Out.
    Settings s;
    s.hiss = 1.0f;
    s.noise = 1.0f;
    const Signal in = [] {
        Signal x = sine(14400, 220.0, 0.01f);
        x.resize(14400 + 2 * 48000, 0.0f);
        return x;
    }();
    struct Trace {
        std::vector<float> follower, hiss, vinyl;
    };
    const auto trace = [&](bool apart) {
        auto chain = makeChain();
        Trace t;
        Stereo out{in, in};
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (i % 16 == 0) apply(*chain, s);
            chain->advance();
            chain->process(out.l[i], out.r[i], 0);
            chain->process(out.l[i], out.r[i], apart ? LofiChain::Tape : 0u);
            chain->process(out.l[i], out.r[i], apart ? LofiChain::Vinyl : LofiChain::Tape | LofiChain::Vinyl);
            t.follower.push_back(chain->follower);
            t.hiss.push_back(chain->hissFollow);
            t.vinyl.push_back(chain->vinylFollow);
        }
        return t;
    };
    const Trace together = trace(false);
    const Trace apart = trace(true);
    EXPECT_EQ(apart.follower, together.follower);
    EXPECT_EQ(apart.hiss, together.hiss);
    EXPECT_EQ(apart.vinyl, together.vinyl);
    // One second after the signal, the follower has released by e^(-1 / 0.6).
    const float peak = apart.follower[14399];
    EXPECT_NEAR(apart.follower[14400 + 48000] / peak, std::exp(-1.0 / 0.6), 1e-3);
}

TEST(LofiVinyl, WearNarrowsTheBand) {
    struct Case {
        float wear;
        double hz;
    };
    const Case cases[] = {{0.0f, 30.0},  {0.0f, 1000.0}, {0.0f, 15000.0},
                          {1.0f, 100.0}, {1.0f, 1000.0}, {1.0f, 5000.0}};
    for (const Case& c : cases) {
        Settings s;
        s.wear = c.wear;
        auto chain = makeChain();
        const Signal in = sine(48000, c.hz, 0.1f);
        const Stereo out = run(*chain, constant(s), in, in, LofiChain::Vinyl, LofiChain::Out);
        const double low = std::exp(-2.0 * kPi * std::min(16000.0 * std::pow(0.28125, c.wear), 0.45 * kRate) / kRate);
        const double high = std::exp(-2.0 * kPi * 25.0 * std::pow(7.2, c.wear) / kRate);
        const std::complex<double> lp = onePoleLowpass(low, c.hz);
        const double expected = std::abs(lp - lp * onePoleLowpass(high, c.hz));
        const std::size_t n = static_cast<std::size_t>(std::round(std::floor(24000.0 * c.hz / kRate) * kRate / c.hz));
        const double measured = 2.0 * test::dftMagnitude(out.l.data() + 24000, n, c.hz / kRate) / n / 0.1;
        EXPECT_NEAR(measured, expected, 0.02 * expected) << "wear " << c.wear << " at " << c.hz << " Hz";
    }
}

TEST(LofiVinyl, NoiseAndCrackleOnSilenceWhenAlways) {
    Settings s;
    s.vinylAlways = true;
    s.noise = 1.0f;
    auto chain = makeChain();
    const Signal silence(10 * 48000, 0.0f);
    const Stereo hiss = run(*chain, constant(s), silence, silence, LofiChain::Vinyl, LofiChain::Out);
    // 6 x noise low-passed at 40 Hz plus 1.5 x the same noise low-passed at 2500 Hz.
    const double v = 1.0 / 3.0;
    const double p1 = std::exp(-2.0 * kPi * 2500.0 / kRate), p2 = std::exp(-2.0 * kPi * 40.0 / kRate);
    const double var1 = (1.0 - p1) / (1.0 + p1) * v, var2 = (1.0 - p2) / (1.0 + p2) * v;
    const double cov = (1.0 - p1) * (1.0 - p2) / (1.0 - p1 * p2) * v;
    const double expected = 0.02 * std::sqrt(36.0 * var2 + 2.25 * var1 + 18.0 * cov);
    EXPECT_NEAR(rms(hiss.l, 48000, silence.size()), expected, 0.05 * expected);
    EXPECT_NEAR(rms(hiss.r, 48000, silence.size()), expected, 0.05 * expected);
    EXPECT_NE(hiss.l, hiss.r);

    // Crackle alone: short clicks well above their own average, placed between the sides.
    s.noise = 0.0f;
    s.crackle = 0.2f;
    auto crackly = makeChain();
    const Stereo clicks = run(*crackly, constant(s), silence, silence, LofiChain::Vinyl, LofiChain::Out);
    float peak = 0.0f;
    for (float x : clicks.l) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 10.0 * rms(clicks.l, 0, silence.size()));
    EXPECT_LE(peak, 2.0f * 0.7f * 0.12f * 0.2f);
    EXPECT_NE(clicks.l, clicks.r);
}

TEST(LofiTape, DropoutsNeverOverlap) {
    Settings s;
    s.dropouts = 1.0f;
    auto chain = makeChain();
    const Signal in = sine(60 * 48000, 330.0, 0.3f);
    int32_t previous = 0, starts = 0;
    bool overlapped = false, lengthsFit = true;
    const Stereo out = run(*chain, constant(s), in, in, LofiChain::Tape, LofiChain::Post, [&](std::size_t) {
        const int32_t now = chain->dropoutCountdown;
        if (now > previous) {
            ++starts;
            overlapped |= previous != 0;
            lengthsFit &= now + 1 >= static_cast<int32_t>(0.03f * kRate) && now < static_cast<int32_t>(0.25f * kRate);
        }
        previous = now;
    });
    EXPECT_GT(starts, 40);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(lengthsFit);
    // The level dips while a dropout lasts.
    double lowest = 1.0;
    for (std::size_t i = 0; i + 480 <= in.size(); i += 480) lowest = std::min(lowest, rms(out.l, i, i + 480));
    EXPECT_LT(lowest, 0.5 * rms(in, 0, in.size()));
}

TEST(LofiTape, DriveSaturatesAndVhsNeedsDrive) {
    // Full drive: a rational tanh of 8 x the input, scaled by 8^-0.65, then low-passed.
    Settings driven;
    driven.drive = 1.0f;
    auto hot = makeChain();
    const Signal loud = sine(48000, 200.0, 1.0f);
    const Stereo clipped = run(*hot, constant(driven), loud, loud, LofiChain::Tape);
    float peak = 0.0f;
    for (std::size_t i = 24000; i < loud.size(); ++i) peak = std::max(peak, std::fabs(clipped.l[i]));
    // (The 30 ms drive smoother settles within 1e-4 of full in float.)
    EXPECT_LE(peak, std::pow(8.0f, -0.65f) + 1e-4f);
    EXPECT_GT(peak, 0.9f * std::pow(8.0f, -0.65f));

    // VHS without drive leaves the signal alone...
    Settings vhs;
    vhs.vhs = true;
    auto plain = makeChain();
    const Signal in = sine(48000, 1000.0, 0.3f);
    const Stereo out = run(*plain, constant(vhs), in, in, LofiChain::Tape);
    EXPECT_EQ(out.l, in);

    // ...but darkens the hiss: less of its power is in the top octaves.
    const auto brightness = [](const Signal& x) {
        double all = 0.0, edges = 0.0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            all += static_cast<double>(x[i]) * x[i];
            edges += static_cast<double>(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        }
        return edges / all;
    };
    const Signal silence(48000, 0.0f);
    Settings hiss;
    hiss.hiss = 1.0f;
    hiss.hissAlways = true;
    Settings darker = hiss;
    darker.vhs = true;
    auto a = makeChain();
    auto b = makeChain();
    const Signal cassette = run(*a, constant(hiss), silence, silence, LofiChain::Tape).l;
    const Signal tape = run(*b, constant(darker), silence, silence, LofiChain::Tape).l;
    EXPECT_LT(brightness(Signal(tape.begin() + 9600, tape.end())),
              0.7 * brightness(Signal(cassette.begin() + 9600, cassette.end())));
}

TEST(LofiChain, RandomStatesAreSeededPerChannelAndSurvivePrepare) {
    Settings s;
    s.hiss = 1.0f;
    s.hissAlways = true;
    s.vinylAlways = true;
    s.noise = 1.0f;
    s.crackle = 1.0f;
    s.dropouts = 1.0f;
    s.vhs = true;
    const Signal silence(9600, 0.0f);
    const uint32_t flags = LofiChain::Tape | LofiChain::Vinyl;

    auto first = makeChain();
    auto second = makeChain();
    const Stereo a = run(*first, constant(s), silence, silence, flags);
    const Stereo b = run(*second, constant(s), silence, silence, flags);
    EXPECT_EQ(a.l, b.l);  // the same seeds give the same noise
    EXPECT_NE(a.l, a.r);  // each channel has its own

    // Preparing again clears the states but lets the generators run on from where they
    // are, so that the noise after a reset does not repeat the noise after construction.
    const LofiChain before = *first;
    first->prepare(kRate);
    EXPECT_EQ(first->hissRng[0], before.hissRng[0]);
    EXPECT_EQ(first->hissRng[1], before.hissRng[1]);
    EXPECT_EQ(first->vinylRng[0], before.vinylRng[0]);
    EXPECT_EQ(first->crackleRng, before.crackleRng);
    EXPECT_EQ(first->dropoutRng, before.dropoutRng);
    EXPECT_EQ(first->wowRng, before.wowRng);
    EXPECT_EQ(first->tapeLp[0], 0.0f);
    EXPECT_EQ(first->follower, 0.0f);
    const Stereo again = run(*first, constant(s), silence, silence, flags);
    EXPECT_NE(again.l, a.l);
}

}  // namespace
}  // namespace velquorin
