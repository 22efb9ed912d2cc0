#include "engine/effects/reverb.h"

#include <gtest/gtest.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kPi = std::numbers::pi;

int32_t samples(double seconds, float rate = kRate) { return static_cast<int32_t>(seconds * rate); }

// The reverb's knobs, at the values the tests start from.
struct Settings {
    int32_t type = Reverb::Hall;
    float size = 0.5f;
    float decay = 2.0f;
    float preDelay = 0.0f;
    float damp = 0.0f;
    float loCut = 20.0f;
    float mod = 0.3f;
    float shimmer = 0.0f;
    int32_t shift = Reverb::Octave;
    bool freeze = false;
};

struct Stereo {
    std::vector<float> left, right;
};

// A reverb driven the way the engine drives it: set-up every 16 samples, then one
// sample at a time.
class Rig {
public:
    explicit Rig(float rate = kRate) : rate_(rate) { reverb->prepare(rate); }

    std::unique_ptr<Reverb> reverb = std::make_unique<Reverb>();
    Settings settings;

    void sample(float a, float b, float& l, float& r) {
        if (countdown_ == 0) {
            const Settings& s = settings;
            reverb->setMode(s.type, s.freeze, s.shimmer, s.shift);
            reverb->setParams(s.size, s.decay, s.preDelay, s.damp, s.loCut, s.mod, kControlInterval);
            countdown_ = kControlInterval;
        }
        --countdown_;
        reverb->process(a, b, l, r);
    }

    // Renders the same input into both channels and appends the output to out.
    void render(const std::vector<float>& input, Stereo& out) {
        for (float x : input) {
            float l, r;
            sample(x, x, l, r);
            out.left.push_back(l);
            out.right.push_back(r);
        }
    }
    void renderSilence(int32_t n, Stereo& out) { render(std::vector<float>(static_cast<std::size_t>(n), 0.0f), out); }

    float rate() const { return rate_; }

private:
    float rate_;
    int32_t countdown_ = 0;
};

std::vector<float> noise(int32_t n, float amplitude, uint32_t seed = 12345u) {
    Lcg random{seed};
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = amplitude * random.nextBipolar();
    return x;
}

std::vector<float> sine(int32_t n, double hz, float amplitude, float rate = kRate) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / rate));
    return x;
}

std::vector<float> impulse(int32_t n) {
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    x[0] = 1.0f;
    return x;
}

// Constant-peak band-pass biquad (bilinear design), for measuring one band of a response.
std::vector<double> bandPass(const std::vector<float>& x, double hz, double q, float rate) {
    const double w = 2.0 * kPi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double v = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = v;
        y[n] = v;
    }
    return y;
}

// Energy per sample of both channels within one band (or the whole band when hz <= 0).
std::vector<double> bandEnergy(const Stereo& s, double hz, float rate) {
    std::vector<double> e(s.left.size());
    if (hz <= 0.0) {
        for (std::size_t n = 0; n < e.size(); ++n)
            e[n] = double(s.left[n]) * s.left[n] + double(s.right[n]) * s.right[n];
        return e;
    }
    const std::vector<double> l = bandPass(s.left, hz, 2.0, rate);
    const std::vector<double> r = bandPass(s.right, hz, 2.0, rate);
    for (std::size_t n = 0; n < e.size(); ++n) e[n] = l[n] * l[n] + r[n] * r[n];
    return e;
}

// Reverberation time from the energy decay curve (backward integral of the energy): the
// time the curve takes from -5 to -25 dB, times three.
double decayTime(const std::vector<double>& energy, float rate) {
    std::vector<double> edc(energy.size());
    double sum = 0.0;
    for (std::size_t n = energy.size(); n-- > 0;) {
        sum += energy[n];
        edc[n] = sum;
    }
    const double total = edc[0];
    auto crossing = [&](double db) {
        const double level = total * std::pow(10.0, db / 10.0);
        for (std::size_t n = 0; n < edc.size(); ++n)
            if (edc[n] < level) return static_cast<double>(n);
        return static_cast<double>(edc.size());
    };
    return 3.0 * (crossing(-25.0) - crossing(-5.0)) / rate;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t n = from; n < to; ++n) sum += double(x[n]) * x[n];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double rms(const Stereo& s, std::size_t from, std::size_t to) {
    return std::hypot(rms(s.left, from, to), rms(s.right, from, to));
}

// Magnitude at hz of a Hann-windowed stretch of the left channel.
double toneMagnitude(const std::vector<float>& x, std::size_t from, std::size_t n, double hz, float rate) {
    std::vector<float> w(n);
    for (std::size_t k = 0; k < n; ++k)
        w[k] = x[from + k] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * k / static_cast<double>(n)));
    return test::dftMagnitude(w, hz / rate);
}

Stereo impulseResponse(const Settings& settings, double seconds, float rate = kRate) {
    Rig rig(rate);
    rig.settings = settings;
    Stereo out;
    rig.render(impulse(samples(seconds, rate)), out);
    return out;
}

// The audio thread renders with flush-to-zero and denormals-are-zero on; so do these tests.
class ReverbTest : public ::testing::Test {
protected:
#if defined(__SSE__)
    void SetUp() override {
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);  // flush-to-zero and denormals-are-zero
    }
    void TearDown() override { _mm_setcsr(saved_); }

private:
    unsigned saved_ = 0;
#endif
};

// ---- Parameters ----

TEST_F(ReverbTest, ParametersSetTheNetworks) {
    using Field = float (*)(const Reverb&);
    struct Case {
        const char* what;
        float rate;
        void (*change)(Settings&);
        Field field;
        float expected;
    };
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    const Case cases[] = {
        // A 0.1 s line at a decay of 20 s loses 60 dB in 200 passes.
        {"line 0 gain at decay 20 s, size 1", 48000.0f, [](Settings& s) { s.size = 1.0f, s.decay = 20.0f; },
         [](const Reverb& r) { return r.fdnGain[0]; }, std::pow(10.0f, -0.015f)},
        {"line 0 length at size 1", 48000.0f, [](Settings& s) { s.size = 1.0f, s.mod = 0.0f; },
         [](const Reverb& r) { return r.fdnTarget[0]; }, 4800.0f},
        {"pre-delay 0 still delays 2 samples", 48000.0f, [](Settings&) {},
         [](const Reverb& r) { return r.preDelayTarget; }, 2.0f},
        {"pre-delay 0.1 s", 48000.0f, [](Settings& s) { s.preDelay = 0.1f; },
         [](const Reverb& r) { return r.preDelayTarget; }, 4800.0f},
        // Damping 0 is a 20 kHz corner: above 0.45 x rate it switches the filter off.
        {"no damping at 44.1 kHz", 44100.0f, [](Settings&) {}, [](const Reverb& r) { return r.dampCoef; }, 0.0f},
        {"20 kHz damping at 48 kHz", 48000.0f, [](Settings&) {}, [](const Reverb& r) { return r.dampCoef; },
         std::exp(-kTwoPi * 20000.0f / 48000.0f)},
        {"1.5 kHz damping at full", 48000.0f, [](Settings& s) { s.damp = 1.0f; },
         [](const Reverb& r) { return r.dampCoef; }, std::exp(-kTwoPi * 1500.0f / 48000.0f)},
        {"low cut 1 kHz", 48000.0f, [](Settings& s) { s.loCut = 1000.0f; },
         [](const Reverb& r) { return r.loCutPole; }, std::exp(-kTwoPi * 1000.0f / 48000.0f)},
        {"shimmer 1 feeds back 0.55", 48000.0f, [](Settings& s) { s.type = Reverb::Shimmer, s.shimmer = 1.0f; },
         [](const Reverb& r) { return r.shimmerTarget; }, 0.55f},
        {"the shimmer knob does nothing in the hall", 48000.0f, [](Settings& s) { s.shimmer = 1.0f; },
         [](const Reverb& r) { return r.shimmerTarget; }, 0.0f},
        {"freeze", 48000.0f, [](Settings& s) { s.freeze = true; }, [](const Reverb& r) { return r.freezeTarget; },
         1.0f},
    };
    for (const Case& c : cases) {
        Rig rig(c.rate);
        c.change(rig.settings);
        Stereo out;
        rig.renderSilence(1, out);
        EXPECT_NEAR(c.field(*rig.reverb), c.expected, 1e-5f * std::max(1.0f, std::fabs(c.expected))) << c.what;
    }
}

// What set-up keeps between ticks (lengths, gains, settled diffusion) is what a set-up
// from scratch computes, whichever knobs move in between.
TEST_F(ReverbTest, SetUpKeptBetweenTicksMatchesAFreshSetUp) {
    Rig rig;
    Stereo out;
    const std::vector<float> input = noise(kControlInterval, 0.5f);
    for (int32_t tick = 0; tick < 3000; ++tick) {
        Settings& s = rig.settings;
        s.size = tick % 700 < 350 ? 0.5f : 0.8f;
        s.decay = tick % 500 < 250 ? 2.0f : 3.0f;
        s.mod = tick % 300 < 150 ? 0.0f : 0.4f;
        rig.render(input, out);
        if (tick % 50 != 49) continue;
        const Reverb& kept = *rig.reverb;
        auto fresh = std::make_unique<Reverb>();
        fresh->prepare(kRate);
        fresh->lfoPhase = kept.lfoPhase;
        fresh->lfoPhaseFast = kept.lfoPhaseFast;
        fresh->setParams(s.size, s.decay, s.preDelay, s.damp, s.loCut, s.mod, 0);
        for (int32_t k = 0; k < Reverb::kDiffusionLines; ++k)
            ASSERT_EQ(kept.diffusionTarget[k], fresh->diffusionTarget[k]) << "tick " << tick << " line " << k;
        for (int32_t j = 0; j < Reverb::kLines; ++j) {
            ASSERT_EQ(kept.fdnTarget[j], fresh->fdnTarget[j]) << "tick " << tick << " line " << j;
            ASSERT_EQ(kept.fdnGain[j], fresh->fdnGain[j]) << "tick " << tick << " line " << j;
        }
        // Lengths counted as settled are not moved by a step.
        for (int32_t k = 0; k < Reverb::kDiffusionLines && kept.diffusionSettled; ++k) {
            const float d = kept.diffusionDelay[k];
            ASSERT_EQ(d + (kept.diffusionTarget[k] - d) * kept.smoothing, d) << "tick " << tick << " line " << k;
        }
    }
}

// The modulation phases move on by the set-up interval and wrap into [0, 1) as
// p - floor(p) does, exactly, also where they land on or just past a whole cycle.
TEST_F(ReverbTest, ModulationPhasesWrapAsFloorDoes) {
    struct Case {
        float slow, fast;
        int32_t interval;
    };
    const float below = std::nextafter(1.0f, 0.0f);
    const Case cases[] = {
        {0.0f, 0.0f, 16},     {below, below, 1},       {0.5f, 0.25f, 64},
        {below, 0.9999f, 32}, {0.99999f, below, 4096}, {0.3f, 0.7f, 48000 * 8},
    };
    for (const Case& c : cases) {
        Reverb reverb;
        reverb.prepare(kRate);
        reverb.lfoPhase = c.slow;
        reverb.lfoPhaseFast = c.fast;
        const float ticks = static_cast<float>(c.interval);
        const float slow = c.slow + ticks * 0.31f / kRate;
        const float fast = c.fast + ticks * 1.7f * 0.31f / kRate;
        reverb.setParams(0.5f, 2.0f, 0.01f, 0.3f, 100.0f, 1.0f, c.interval);
        EXPECT_EQ(reverb.lfoPhase, slow - std::floor(slow)) << c.slow << " + " << c.interval;
        EXPECT_EQ(reverb.lfoPhaseFast, fast - std::floor(fast)) << c.fast << " + " << c.interval;
        EXPECT_GE(reverb.lfoPhase, 0.0f);
        EXPECT_LT(reverb.lfoPhase, 1.0f);
    }
}

TEST_F(ReverbTest, ShimmerIntervalsSetTheGrainSweep) {
    struct Case {
        int32_t shift;
        float ratio;
    };
    // Upward intervals shorten the read delay (negative increment), the octave down
    // lengthens it.
    const Case cases[] = {
        {Reverb::Octave, 2.0f}, {Reverb::Fifth, 1.5f}, {Reverb::TwoOctaves, 4.0f}, {Reverb::OctaveDown, 0.5f}};
    for (const Case& c : cases) {
        Rig rig;
        rig.settings.type = Reverb::Shimmer;
        rig.settings.shift = c.shift;
        Stereo out;
        rig.renderSilence(1, out);
        for (const ReverbDelay& channel : rig.reverb->shimmer) {
            EXPECT_FLOAT_EQ(channel.grainLength, 2400.0f);
            EXPECT_FLOAT_EQ(channel.increment, (1.0f - c.ratio) / 2400.0f) << c.shift;
        }
    }
}

TEST_F(ReverbTest, DiffusionTablesMixEveryPassWithoutLoss) {
    Reverb reverb;
    reverb.prepare(kRate);
    for (int32_t p = 0; p < Reverb::kPasses; ++p) {
        bool used[Reverb::kLines] = {};
        for (int32_t i = 0; i < Reverb::kLines; ++i) {
            const int32_t k = Reverb::kLines * p + i;
            ASSERT_GE(reverb.diffusionPerm[k], 0);
            ASSERT_LT(reverb.diffusionPerm[k], Reverb::kLines);
            EXPECT_FALSE(used[reverb.diffusionPerm[k]]) << "pass " << p << " repeats an output";
            used[reverb.diffusionPerm[k]] = true;
            EXPECT_EQ(std::fabs(reverb.diffusionSign[k]), 1.0f);
            // Line i of a pass takes the i-th eighth of the pass's range.
            EXPECT_GE(reverb.diffusionFraction[k], i / 8.0f);
            EXPECT_LT(reverb.diffusionFraction[k], (i + 1) / 8.0f);
        }
    }
    // The draws are fixed: a second reverb gets the same tables.
    Reverb other;
    other.prepare(44100.0f);
    for (int32_t k = 0; k < Reverb::kDiffusionLines; ++k) {
        EXPECT_EQ(other.diffusionFraction[k], reverb.diffusionFraction[k]);
        EXPECT_EQ(other.diffusionSign[k], reverb.diffusionSign[k]);
    }
}

// ---- Decay, damping, low cut ----

TEST_F(ReverbTest, DecayTimeFollowsTheDecayKnob) {
    for (float decay : {0.5f, 2.0f, 6.0f}) {
        Settings s;
        s.decay = decay;
        const Stereo ir = impulseResponse(s, decay + 0.6);
        const double rt = decayTime(bandEnergy(ir, 1000.0, kRate), kRate);
        EXPECT_NEAR(rt, decay, 0.1 * decay) << "decay " << decay;
    }
}

TEST_F(ReverbTest, DampingShortensTheHighsMoreThanTheLows) {
    double low[2], high[2];
    for (int32_t d = 0; d < 2; ++d) {
        Settings s;
        s.decay = 3.0f;
        s.damp = static_cast<float>(d);
        const Stereo ir = impulseResponse(s, 3.6);
        low[d] = decayTime(bandEnergy(ir, 400.0, kRate), kRate);
        high[d] = decayTime(bandEnergy(ir, 6000.0, kRate), kRate);
    }
    // Without damping both bands ring for about the decay time.
    EXPECT_GT(high[0], 0.7 * low[0]);
    // Full damping takes most of the highs' time and much less of the lows'.
    EXPECT_GT(low[1], 0.7 * low[0]);
    EXPECT_LT(high[1] / high[0], 0.5 * low[1] / low[0]);
}

TEST_F(ReverbTest, LowCutRemovesTheLowsFromTheTail) {
    double lowDb[2], highDb[2];
    const float cuts[2] = {20.0f, 1000.0f};
    for (int32_t c = 0; c < 2; ++c) {
        Rig rig;
        rig.settings.loCut = cuts[c];
        Stereo out;
        rig.render(noise(samples(0.3), 0.5f), out);
        rig.renderSilence(samples(1.0), out);
        const std::size_t from = samples(0.4), to = out.left.size();
        auto level = [&](double hz) {
            const std::vector<double> e = bandEnergy(out, hz, kRate);
            double sum = 0.0;
            for (std::size_t n = from; n < to; ++n) sum += e[n];
            return 10.0 * std::log10(sum);
        };
        lowDb[c] = level(80.0);
        highDb[c] = level(5000.0);
    }
    EXPECT_LT(lowDb[1], lowDb[0] - 12.0);
    EXPECT_NEAR(highDb[1], highDb[0], 2.0);
}

// ---- Freeze ----

TEST_F(ReverbTest, FreezeHoldsTheTailIgnoresInputAndReleases) {
    // Two reverbs hear the same noise, then freeze; one then hears louder new noise.
    Rig quiet, loud;
    Stereo a, b;
    for (Rig* rig : {&quiet, &loud}) rig->settings.damp = 0.4f;
    quiet.render(noise(samples(1.0), 0.5f), a);
    loud.render(noise(samples(1.0), 0.5f), b);
    quiet.settings.freeze = loud.settings.freeze = true;
    quiet.renderSilence(samples(0.5), a);
    loud.renderSilence(samples(0.5), b);
    EXPECT_GT(quiet.reverb->freezeAmount(), 0.99f);
    quiet.renderSilence(samples(3.0), a);
    loud.render(noise(samples(3.0), 1.0f, 999u), b);

    // The held tail keeps its level over three seconds (unfrozen it would fall 90 dB);
    // only the interpolated reads of the moving lines take a little of the highs.
    const std::size_t start = samples(1.5), window = samples(0.5);
    const double first = rms(a, start, start + window);
    EXPECT_GT(first, 0.01);
    for (std::size_t w = start + window; w + window <= a.left.size(); w += window)
        EXPECT_NEAR(test::decibels(rms(a, w, w + window) / first), 0.0, 2.0) << "window at " << w;
    // New input hardly reaches the frozen tail: what leaks in stays 50 dB down.
    double worst = 0.0;
    for (std::size_t n = start; n < a.left.size(); ++n)
        worst = std::max(worst, double(std::fabs(a.left[n] - b.left[n])));
    EXPECT_LT(worst, 3e-3 * first);

    // Released, the tail decays again: 2 s of a 2 s decay take it down by about 60 dB.
    quiet.settings.freeze = false;
    const std::size_t released = a.left.size();
    quiet.renderSilence(samples(2.2), a);
    EXPECT_LT(quiet.reverb->freezeAmount(), 1e-6f);
    EXPECT_LT(test::decibels(rms(a, a.left.size() - window / 5, a.left.size()) / rms(a, released - window, released)),
              -40.0);
}

// ---- Shimmer ----

TEST_F(ReverbTest, ShimmerAddsItsIntervalToTheTail) {
    const double tone = 600.0;
    struct Case {
        int32_t shift;
        double ratio;
    };
    const Case cases[] = {
        {Reverb::Octave, 2.0}, {Reverb::Fifth, 1.5}, {Reverb::TwoOctaves, 4.0}, {Reverb::OctaveDown, 0.5}};
    for (const Case& c : cases) {
        double shifted[2];
        for (int32_t withShimmer = 0; withShimmer < 2; ++withShimmer) {
            Rig rig;
            rig.settings.type = withShimmer ? Reverb::Shimmer : Reverb::Hall;
            rig.settings.shimmer = 1.0f;
            rig.settings.shift = c.shift;
            rig.settings.decay = 3.0f;
            rig.settings.damp = 0.3f;
            Stereo out;
            rig.render(sine(samples(0.5), tone, 0.5f), out);
            rig.renderSilence(samples(1.0), out);
            const std::size_t from = samples(0.9), n = samples(0.5);
            shifted[withShimmer] = toneMagnitude(out.left, from, n, tone * c.ratio, kRate);
            if (withShimmer) {
                // The shifted tone is a strong part of the tail, not a trace.
                const double original = toneMagnitude(out.left, from, n, tone, kRate);
                EXPECT_GT(shifted[1], 0.2 * original) << "ratio " << c.ratio;
            }
        }
        EXPECT_GT(test::decibels(shifted[1] / shifted[0]), 20.0) << "ratio " << c.ratio;
    }
}

TEST_F(ReverbTest, ShimmerThatReturnsReplaysNoOldSound) {
    Rig rig;
    rig.settings.type = Reverb::Shimmer;
    rig.settings.shimmer = 1.0f;
    rig.settings.decay = 0.5f;
    Stereo out;
    rig.render(sine(samples(0.5), 500.0, 0.5f), out);
    // Switched to the plain hall while the tone still sounds: the shifter stops.
    rig.settings.type = Reverb::Hall;
    rig.render(sine(samples(1.0), 500.0, 0.5f), out);
    EXPECT_EQ(rig.reverb->shimmerAmount, 0.0f);
    // The hall dies away, then the shimmer comes back on silence.
    rig.renderSilence(samples(6.0), out);
    const std::size_t back = out.left.size();
    rig.settings.type = Reverb::Shimmer;
    rig.renderSilence(samples(1.0), out);
    float peak = 0.0f;
    for (std::size_t n = back; n < out.left.size(); ++n)
        peak = std::max({peak, std::fabs(out.left[n]), std::fabs(out.right[n])});
    EXPECT_LT(peak, 1e-5f);
}

// ---- Type changes ----

// Largest step between successive output samples in [from, to).
float largestStep(const Stereo& s, std::size_t from, std::size_t to) {
    float step = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n)
        step = std::max({step, std::fabs(s.left[n] - s.left[n - 1]), std::fabs(s.right[n] - s.right[n - 1])});
    return step;
}

TEST_F(ReverbTest, TypeChangesCrossFadeAndStopTheOldNetwork) {
    struct Case {
        int32_t from, to;
    };
    const Case cases[] = {
        {Reverb::Hall, Reverb::Spring}, {Reverb::Spring, Reverb::Hall}, {Reverb::Hall, Reverb::Shimmer}};
    for (const Case& c : cases) {
        Rig rig;
        rig.settings.type = c.from;
        rig.settings.shimmer = 0.5f;
        rig.settings.decay = 1.0f;
        // Lowpassed noise, so the output's own steps are small next to a jump.
        std::vector<float> input = noise(samples(5.0), 0.5f);
        float state = 0.0f;
        for (float& x : input) x = state += (x - state) * 0.01f;
        const std::vector<float> first(input.begin(), input.begin() + samples(1.0));
        const std::vector<float> rest(input.begin() + samples(1.0), input.end());
        Stereo out;
        rig.render(first, out);
        rig.settings.type = c.to;
        rig.render(rest, out);
        const std::size_t at = samples(1.0);
        const float before = largestStep(out, at - samples(0.5), at);
        const float during = largestStep(out, at, at + samples(0.1));
        EXPECT_LT(during, 1.5f * before) << c.from << " to " << c.to;

        const Reverb& r = *rig.reverb;
        const bool toSpring = c.to == Reverb::Spring;
        // The old network has faded out, fallen silent and stopped; the new one runs.
        EXPECT_EQ(r.hallActive, !toSpring) << c.from << " to " << c.to;
        EXPECT_EQ(r.springActive, toSpring) << c.from << " to " << c.to;
        EXPECT_NEAR(r.hallIn, toSpring ? 0.0f : 1.0f, 1e-4f);
        EXPECT_NEAR(r.springOut, toSpring ? 1.0f : 0.0f, 1e-4f);
    }
}

TEST_F(ReverbTest, HallRingsOnUntilSilentAfterASwitchToSpring) {
    Rig rig;
    rig.settings.decay = 1.0f;
    Stereo out;
    rig.render(noise(samples(0.5), 0.5f), out);
    rig.settings.type = Reverb::Spring;
    // Both run while the hall fades out (30 ms steps, down to zero within half a second).
    rig.renderSilence(samples(0.05), out);
    EXPECT_TRUE(rig.reverb->hallActive);
    EXPECT_TRUE(rig.reverb->springActive);
    rig.renderSilence(samples(0.45), out);
    EXPECT_EQ(rig.reverb->hallOut, 0.0f);
    EXPECT_TRUE(rig.reverb->hallActive);
    // Unheard, its tail rings on inside until it falls below the silence level (about
    // 110 dB down at 60 dB per second), and stops 0.1 s later.
    int32_t stopped = -1;
    for (int32_t n = samples(0.5); n < samples(4.0) && stopped < 0; ++n) {
        rig.renderSilence(1, out);
        if (!rig.reverb->hallActive) stopped = n;
    }
    EXPECT_GT(stopped, samples(1.5));
    EXPECT_LT(stopped, samples(2.5));
    EXPECT_TRUE(rig.reverb->springActive);
}

// ---- Robustness ----

TEST_F(ReverbTest, LongNoiseAtTheLongestSettingsStaysBounded) {
    // A lower rate keeps a minute of sound quick; it also leaves the damping off
    // (its 20 kHz corner lies above 0.45 x rate), the hardest case for the loops.
    const float rate = 16000.0f;
    for (int32_t type : {Reverb::Shimmer, Reverb::Spring}) {
        Rig rig(rate);
        rig.settings.type = type;
        rig.settings.size = 1.0f;
        rig.settings.decay = 20.0f;
        rig.settings.shimmer = 1.0f;
        rig.settings.mod = 1.0f;
        rig.settings.damp = 0.0f;
        Lcg random{777u}, other{4242u};
        float peak = 0.0f;
        bool finite = true;
        for (int32_t n = 0; n < samples(60.0, rate); ++n) {
            float l, r;
            rig.sample(random.nextBipolar(), other.nextBipolar(), l, r);
            finite = finite && std::isfinite(l) && std::isfinite(r);
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        EXPECT_TRUE(finite) << "type " << type;
        EXPECT_LT(peak, 20.0f) << "type " << type;
    }
}

TEST_F(ReverbTest, ModulationMovesTheLinesSmoothly) {
    Reverb reverb;
    reverb.prepare(kRate);
    reverb.setMode(Reverb::Hall, false, 0.0f, Reverb::Octave);
    float last[Reverb::kLines];
    float largest = 0.0f;
    // Eight seconds of ticks: the 0.31 Hz phase wraps twice.
    for (int32_t tick = 0; tick < samples(8.0) / kControlInterval; ++tick) {
        reverb.setParams(0.6f, 3.5f, 0.02f, 0.4f, 120.0f, 1.0f, kControlInterval);
        for (int32_t j = 0; j < Reverb::kLines; ++j) {
            if (tick > 0) largest = std::max(largest, std::fabs(reverb.fdnTarget[j] - last[j]));
            last[j] = reverb.fdnTarget[j];
        }
    }
    // Full depth is 43 samples; at 0.53 Hz it moves at most 0.05 samples per tick.
    EXPECT_LT(largest, 0.06f);
    EXPECT_GT(largest, 0.01f);
}

TEST_F(ReverbTest, ProcessingDoesNotAllocate) {
    Rig rig;
    Stereo out;
    out.left.reserve(samples(3.0));
    out.right.reserve(samples(3.0));
    const std::vector<float> input = noise(samples(0.25), 0.5f);
    test::AllocationScope scope;
    for (int32_t type : {Reverb::Hall, Reverb::Shimmer, Reverb::Spring, Reverb::Hall}) {
        rig.settings.type = type;
        rig.settings.shimmer = 1.0f;
        rig.settings.freeze = !rig.settings.freeze;
        rig.render(input, out);
        rig.render(input, out);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---- Stopping while unheard ----

TEST_F(ReverbTest, UnheardReverbSleepsOnSilenceWithoutChangingItsSound) {
    // Two reverbs hear the same bursts; only one is heard by the chain.
    Rig heard, unheard;
    for (Rig* rig : {&heard, &unheard}) {
        rig->settings.decay = 0.5f;
        rig->settings.mod = 1.0f;
    }
    unheard.reverb->setHeard(false);
    const std::vector<float> burst = noise(samples(0.2), 0.5f);
    Stereo a, b;
    int32_t slept = -1;
    auto run = [&](const std::vector<float>& input) {
        for (float x : input) {
            float l, r;
            heard.sample(x, x, l, r);
            a.left.push_back(l);
            a.right.push_back(r);
            unheard.sample(x, x, l, r);
            b.left.push_back(l);
            b.right.push_back(r);
            if (slept < 0 && unheard.reverb->asleep) slept = static_cast<int32_t>(b.left.size());
        }
    };
    run(burst);
    run(std::vector<float>(samples(5.0), 0.0f));
    ASSERT_GT(slept, 0);
    EXPECT_TRUE(unheard.reverb->asleep);
    EXPECT_FALSE(heard.reverb->asleep);
    // Identical until it sleeps; afterwards the heard one only has a residue below -120 dB.
    for (int32_t n = 0; n < slept; ++n) ASSERT_EQ(a.left[n], b.left[n]) << n;
    for (std::size_t n = slept; n < a.left.size(); ++n) ASSERT_LT(std::fabs(a.left[n]), 1e-6f) << n;

    // The next sound wakes it, and it answers as the one that never slept.
    const std::size_t woke = a.left.size();
    run(burst);
    run(std::vector<float>(samples(1.0), 0.0f));
    EXPECT_FALSE(unheard.reverb->asleep);
    float peak = 0.0f, worst = 0.0f;
    for (std::size_t n = woke; n < a.left.size(); ++n) {
        peak = std::max(peak, std::fabs(a.left[n]));
        worst = std::max({worst, std::fabs(a.left[n] - b.left[n]), std::fabs(a.right[n] - b.right[n])});
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(worst, 1e-6f * peak);
}

// ---- The block form ----

// One run of the equivalence table: a reverb set up every interval samples from the
// settings change() gives for each set-up, processed both sample by sample and in blocks
// whose sizes cycle through blocks within each interval.
struct BlockCase {
    const char* name;
    float rate = kRate;
    bool heard = true;
    int32_t interval = kControlInterval;
    std::vector<int32_t> blocks;
    std::function<void(int32_t tick, Settings&)> change;
    std::function<float(int32_t n, int32_t channel)> input;
    double seconds = 1.0;
    bool runsBlocks = true;  // the hall runs over whole blocks somewhere in the run
    bool sleeps = false;     // the reverb falls asleep somewhere in the run
};

// Noise in bursts: a tenth of a second of every `every` seconds, with silence between.
std::function<float(int32_t, int32_t)> bursts(double every, float rate = kRate) {
    return [every, rate](int32_t n, int32_t channel) {
        const int32_t period = samples(every, rate);
        if (n % period >= samples(0.1, rate)) return 0.0f;
        Lcg random{static_cast<uint32_t>(n * 2 + channel + 1)};
        return 0.5f * random.nextBipolar();
    };
}

TEST_F(ReverbTest, BlockFormGivesWhatSampleBySampleProcessingGives) {
    const auto hall = [](int32_t, Settings&) {};
    const std::vector<BlockCase> cases = {
        {.name = "hall", .blocks = {16}, .change = hall, .input = bursts(0.5)},
        {.name = "hall without modulation, odd blocks",
         .blocks = {1, 2, 3, 5, 5},
         .change = [](int32_t, Settings& s) { s.mod = 0.0f; },
         .input = bursts(0.4)},
        {.name = "size, decay and modulation moving between blocks",
         .blocks = {7, 9},
         .change =
             [](int32_t tick, Settings& s) {
                 s.size = tick % 600 < 300 ? 0.2f : 0.9f;  // the diffusion lengths glide
                 s.decay = 0.5f + 0.002f * static_cast<float>(tick % 1000);
                 s.mod = tick % 800 < 400 ? 1.0f : 0.0f;
                 s.damp = 0.3f;
                 s.loCut = 200.0f;
                 s.preDelay = tick % 900 < 450 ? 0.0f : 0.05f;
             },
         .input = bursts(0.3),
         .seconds = 1.5},
        {.name = "freeze on and off",
         .blocks = {16, 4, 12},
         .change = [](int32_t tick, Settings& s) { s.freeze = tick % 500 >= 250; },
         .input = bursts(0.25),
         .seconds = 1.5},
        {.name = "freeze held until its ramp settles, then released until it stops",
         .blocks = {16, 16, 5, 11},
         .change = [](int32_t tick, Settings& s) { s.freeze = tick >= 300 && tick < 4500; },
         .input = bursts(0.3),
         .seconds = 2.6},
        {.name = "shimmer, each interval in turn",
         .blocks = {16},
         .change =
             [](int32_t tick, Settings& s) {
                 s.type = Reverb::Shimmer;
                 s.shimmer = 0.8f;
                 s.shift = tick / 400 % 4;
             },
         .input = bursts(0.5),
         .seconds = 1.5,
         .runsBlocks = false},
        {.name = "spring",
         .blocks = {3, 13},
         .change = [](int32_t, Settings& s) { s.type = Reverb::Spring; },
         .input = bursts(0.5),
         .runsBlocks = false},
        {.name = "type changes mid-run",
         .blocks = {16, 8, 8},
         .change =
             [](int32_t tick, Settings& s) {
                 constexpr int32_t types[] = {Reverb::Hall, Reverb::Spring, Reverb::Hall, Reverb::Shimmer,
                                              Reverb::Hall};
                 s.type = types[tick / 900 % 5];
                 s.shimmer = 0.6f;
             },
         .input = bursts(0.6),
         .seconds = 4.0},
        {.name = "unheard: asleep and waking",
         .heard = false,
         .blocks = {16, 1, 15},
         .change = [](int32_t, Settings& s) { s.decay = 0.3f; },
         .input = bursts(2.5),
         .seconds = 5.5,
         .sleeps = true},
        {.name = "set-up every 64 samples, blocks up to 64",
         .heard = false,
         .interval = 64,
         .blocks = {64, 17, 47, 33, 31},
         .change = [](int32_t tick, Settings& s) { s.size = tick % 200 < 100 ? 0.5f : 0.1f; },
         .input = bursts(0.7),
         .seconds = 1.5},
        {.name = "feedback lines shorter than a block",
         .rate = 400.0f,
         .blocks = {16, 5, 11},
         // Feedback lines of 8 to 15 samples, then of 15.4 samples and longer; a pre-delay
         // that leaves less than a block of its line free.
         .change =
             [](int32_t tick, Settings& s) {
                 s.size = tick % 100 < 50 ? 0.0f : 0.23f;
                 s.preDelay = 0.3f;
             },
         .input = bursts(0.5, 400.0f),
         .seconds = 20.0},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reverb plain, block;
        for (Reverb* r : {&plain, &block}) {
            r->prepare(c.rate);
            r->setHeard(c.heard);
        }
        const int32_t total = samples(c.seconds, c.rate);
        std::vector<float> in[2], want[2], got[2], wantFreeze, gotFreeze;
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (int32_t n = 0; n < total; ++n) in[ch].push_back(c.input(n, ch));
            want[ch].resize(total);
            got[ch].resize(total);
        }
        wantFreeze.resize(total);
        gotFreeze.resize(total);
        int32_t blockRuns = 0, slept = 0;
        std::size_t next = 0;
        for (int32_t start = 0, tick = 0; start < total; start += c.interval, ++tick) {
            Settings s;
            c.change(tick, s);
            for (Reverb* r : {&plain, &block}) {
                r->setMode(s.type, s.freeze, s.shimmer, s.shift);
                r->setParams(s.size, s.decay, s.preDelay, s.damp, s.loCut, s.mod, c.interval);
            }
            const int32_t end = std::min(total, start + c.interval);
            for (int32_t n = start; n < end; ++n) {
                plain.process(in[0][n], in[1][n], want[0][n], want[1][n]);
                wantFreeze[n] = plain.freezeAmount();
            }
            for (int32_t n = start; n < end;) {
                const int32_t m = std::min(end - n, c.blocks[next++ % c.blocks.size()]);
                blockRuns += block.hallRunsAlone(std::min(m, Reverb::kBlock)) ? 1 : 0;
                block.processBlock(&in[0][n], &in[1][n], &got[0][n], &got[1][n], &gotFreeze[n], m);
                n += m;
            }
            slept += block.asleep ? 1 : 0;
            ASSERT_EQ(plain.asleep, block.asleep) << "set-up " << tick;
            ASSERT_EQ(plain.quietCount, block.quietCount) << "set-up " << tick;
        }
        for (int32_t n = 0; n < total; ++n) {
            ASSERT_EQ(std::bit_cast<uint32_t>(want[0][n]), std::bit_cast<uint32_t>(got[0][n])) << n;
            ASSERT_EQ(std::bit_cast<uint32_t>(want[1][n]), std::bit_cast<uint32_t>(got[1][n])) << n;
            ASSERT_EQ(std::bit_cast<uint32_t>(wantFreeze[n]), std::bit_cast<uint32_t>(gotFreeze[n])) << n;
        }
        // The run covers what the case is for.
        EXPECT_EQ(blockRuns > 0, c.runsBlocks);
        EXPECT_EQ(slept > 0, c.sleeps);
        EXPECT_GT(rms(want[0], 0, want[0].size()), 1e-3);
    }
}

// A reverb put to sleep rests on silence through restQuiet, a block at a time, while
// another runs the same silence through process(); set-ups move the lengths, the
// pre-delay and the freeze meanwhile. Woken and fed again, both give the same output bit
// for bit.
TEST_F(ReverbTest, RestingOnSilenceKeepsWhatProcessingSilenceKeeps) {
    Reverb resting, processing;
    for (Reverb* r : {&resting, &processing}) {
        r->prepare(kRate);
        r->setHeard(false);
    }
    const auto first = bursts(100.0);  // one burst, then silence
    const auto again = bursts(0.2);
    const int32_t total = samples(4.0);
    int32_t rested = 0;
    for (int32_t start = 0, tick = 0; start < total; start += kControlInterval, ++tick) {
        Settings s;
        s.decay = 0.3f;
        s.mod = 0.8f;
        s.size = tick < 10200 ? 0.5f : 0.6f;
        s.preDelay = tick < 8000 ? 0.0f : 0.02f;
        s.freeze = tick >= 9000 && tick < 10000;
        const bool wake = start >= samples(3.5);
        for (Reverb* r : {&resting, &processing}) {
            r->setHeard(wake);
            r->setMode(s.type, s.freeze, s.shimmer, s.shift);
            r->setParams(s.size, s.decay, s.preDelay, s.damp, s.loCut, s.mod, kControlInterval);
        }
        if (wake) {
            // Heard and fed again: both play the same.
            for (int32_t n = start; n < start + kControlInterval; ++n) {
                float l, r, wantL, wantR;
                resting.process(again(n, 0), again(n, 1), l, r);
                processing.process(again(n, 0), again(n, 1), wantL, wantR);
                ASSERT_EQ(std::bit_cast<uint32_t>(wantL), std::bit_cast<uint32_t>(l)) << n;
                ASSERT_EQ(std::bit_cast<uint32_t>(wantR), std::bit_cast<uint32_t>(r)) << n;
            }
            continue;
        }
        const bool silent = first(start, 0) == 0.0f && first(start + kControlInterval - 1, 0) == 0.0f;
        const bool rest = resting.sleepsOnSilence() && silent;
        if (rest) {
            resting.restQuiet(kControlInterval);
            ++rested;
        }
        for (int32_t n = start; n < start + kControlInterval; ++n) {
            float l, r;
            if (!rest) resting.process(first(n, 0), first(n, 1), l, r);
            processing.process(first(n, 0), first(n, 1), l, r);
        }
    }
    EXPECT_GT(rested, 1000);
}

// ---- In the engine ----

std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine>(); }

TEST_F(ReverbTest, EngineSetsTheReverbUpAtEachTick) {
    auto e = makeEngine();
    e->setParam(param::reverbOn, 1.0f);
    e->setParam(param::reverbType, 1.0f);  // Shimmer
    e->setParam(param::reverbShimmer, 0.5f);
    e->setParam(param::reverbShift, 3.0f);  // Octave down
    e->setParam(param::reverbFreeze, 1.0f);
    e->setParam(param::reverbSize, 1.0f);
    e->setParam(param::reverbDecay, 20.0f);
    e->setParam(param::reverbPredelay, 0.1f);
    float l[16], r[16];
    e->process(l, r, 16, 0);
    const Reverb& rv = e->reverb;
    EXPECT_FALSE(rv.springType);
    EXPECT_FLOAT_EQ(rv.shimmerTarget, 0.275f);
    EXPECT_FLOAT_EQ(rv.shimmer[0].increment, 0.5f / 2400.0f);
    EXPECT_EQ(rv.freezeTarget, 1.0f);
    EXPECT_NEAR(rv.fdnGain[0], std::pow(10.0f, -0.015f), 1e-6f);
    EXPECT_NEAR(rv.preDelayTarget, 4800.0f, 0.01f);
    // The first tick after prepare starts the freeze and shimmer at their targets; the
    // chain's dry gain reads the freeze amount.
    EXPECT_GT(rv.freezeAmount(), 0.99f);
    EXPECT_TRUE(rv.heard);

    e->setParam(param::reverbType, 2.0f);
    e->process(l, r, 16, 0);
    EXPECT_TRUE(e->reverb.springType);
    EXPECT_TRUE(e->reverb.springActive);
}

TEST_F(ReverbTest, EngineReverbSleepsWhileOffAndSilent) {
    auto e = makeEngine();
    std::vector<float> l(4800), r(4800);
    // Off by default: after a second of silence the networks stop.
    for (int32_t block = 0; block < 12; ++block) e->process(l.data(), r.data(), 4800, 0);
    EXPECT_TRUE(e->reverb.asleep);
    EXPECT_FALSE(e->reverb.heard);
    // Switched on, it runs again from the next tick.
    e->setParam(param::reverbOn, 1.0f);
    e->process(l.data(), r.data(), 16, 0);
    e->process(l.data(), r.data(), 1, 0);
    EXPECT_FALSE(e->reverb.asleep);
    for (int32_t block = 0; block < 12; ++block) e->process(l.data(), r.data(), 4800, 0);
    EXPECT_FALSE(e->reverb.asleep);
    // Off again: it keeps running while its wet gain fades, then sleeps.
    e->setParam(param::reverbOn, 0.0f);
    e->process(l.data(), r.data(), 480, 0);
    EXPECT_TRUE(e->reverb.heard);
    for (int32_t block = 0; block < 16; ++block) e->process(l.data(), r.data(), 4800, 0);
    EXPECT_FALSE(e->reverb.heard);
    EXPECT_TRUE(e->reverb.asleep);
}

TEST_F(ReverbTest, EngineWithTheReverbOnDoesNotAllocate) {
    auto e = makeEngine();
    e->setParam(param::reverbOn, 1.0f);
    std::vector<float> l(512), r(512);
    test::AllocationScope scope;
    for (int32_t block = 0; block < 100; ++block) {
        e->setParam(param::reverbType, static_cast<float>(block / 30));
        e->setParam(param::reverbFreeze, static_cast<float>(block / 20 % 2));
        e->process(l.data(), r.data(), 1 + (block * 37) % 512, 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace velquorin
