#include "engine/sources/wave/wavetable_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/fft.h"
#include "engine/dsp/lcg.h"

namespace velquorin {
namespace {

constexpr int kN = kWaveLength;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::string where(int t, int f, int k) {
    return "table " + std::to_string(t) + " frame " + std::to_string(f) + " level " + std::to_string(k);
}

// cos and sin of 2 pi j / 2048, so that plain sums index (h * n) mod 2048 exactly.
struct UnitCircle {
    double c[kN], s[kN];
    UnitCircle() {
        for (int j = 0; j < kN; ++j) {
            c[j] = std::cos(kTwoPi * j / kN);
            s[j] = std::sin(kTwoPi * j / kN);
        }
    }
};
const UnitCircle& circle() {
    static const UnitCircle u;
    return u;
}

// Plain DFT of one stored level: the coefficients of sin(h theta) and cos(h theta).
struct Coefficient {
    double sine, cosine;
};
Coefficient dftCoefficient(const float* x, int h) {
    const UnitCircle& u = circle();
    double s = 0.0, c = 0.0;
    for (int n = 0; n < kN; ++n) {
        const int j = (h * n) % kN;
        s += x[n] * u.s[j];
        c += x[n] * u.c[j];
    }
    return {2.0 * s / kN, 2.0 * c / kN};
}

TEST(WavetableBank, SizesAndLayout) {
    const WavetableBank& bank = builtinWavetables();
    EXPECT_EQ(bank.tables.size(), 5409360u);
    EXPECT_EQ(bank.sine.size(), 2049u);
    EXPECT_EQ(kFrameStride, 20490);
    struct Case {
        int t, f, k;
        size_t index;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 0, 1, 2049},
        {0, 1, 0, 20490},
        {1, 0, 0, 8 * 20490},
        {17, 3, 5, ((17 * 8 + 3) * 10 + 5) * 2049},
        {32, 7, 9, 5409360 - 2049},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WavetableBank::index(c.t, c.f, c.k), c.index) << where(c.t, c.f, c.k);
        EXPECT_EQ(bank.frame(c.t, c.f, c.k), bank.tables.data() + c.index);
    }
}

TEST(WavetableBank, SineCycle) {
    const WavetableBank& bank = builtinWavetables();
    for (int i = 0; i <= kN; ++i) {
        ASSERT_EQ(bank.sine[i], static_cast<float>(std::sin(kTwoPi * i / kN))) << i;
    }
    EXPECT_EQ(bank.sine[0], 0.0f);
    EXPECT_EQ(bank.sine[512], 1.0f);
    EXPECT_EQ(bank.sine[1024], static_cast<float>(std::sin(std::numbers::pi)));
    // The last entry is the float of sin(2 pi), a tiny negative number, not a copy of entry 0.
    EXPECT_LT(bank.sine[2048], 0.0f);
    EXPECT_GT(bank.sine[2048], -1e-15f);
}

// Every level of every frame, by FFT: finite, sample 2048 repeats sample 0, nothing
// at DC or above harmonic 512 >> k, and level 0 peaking at exactly 1.
TEST(WavetableBank, EveryLevelIsBandLimitedAndNormalized) {
    const WavetableBank& bank = builtinWavetables();
    std::vector<double> re(kN), im(kN);
    for (int t = 0; t < kBankTables; ++t) {
        for (int f = 0; f < kBankFrames; ++f) {
            for (int k = 0; k < kWaveLevels; ++k) {
                const float* x = bank.frame(t, f, k);
                const int top = 512 >> k;
                double peak = 0.0;
                for (int n = 0; n < kN; ++n) {
                    ASSERT_TRUE(std::isfinite(x[n])) << where(t, f, k);
                    peak = std::max(peak, std::abs(double(x[n])));
                    re[n] = x[n];
                    im[n] = 0.0;
                }
                ASSERT_EQ(x[kN], x[0]) << where(t, f, k);
                if (k == 0) {
                    ASSERT_NEAR(peak, 1.0, 1e-7) << where(t, f, k);
                }
                fft2048(re.data(), im.data());
                // Float rounding of the samples leaves amplitudes of about 1e-9 per bin.
                ASSERT_LT(std::hypot(re[0], im[0]) / kN, 1e-7) << "DC at " << where(t, f, k);
                double above = 0.0;
                for (int h = top + 1; h <= kN / 2; ++h) {
                    above = std::max(above, 2.0 * std::hypot(re[h], im[h]) / kN);
                }
                ASSERT_LT(above, 1e-7) << "energy above harmonic " << top << " at " << where(t, f, k);
            }
        }
    }
}

// The coefficients of a few tables, written out here from their definitions.
using Formula = std::function<Coefficient(double p, int h)>;

double shimmerPartial(double p, int h) {
    if (h > 48) return 0.0;
    uint32_t state = 0x51f15eedu;
    for (int i = 1; i <= h; ++i) state = lcgNext(state);
    const double m = h == 1 ? 1.0 : 0.5 + 0.5 * std::sin(kTwoPi * (std::ldexp(double(state >> 8), -24) + 1.5 * p));
    return m * std::pow(h, -0.7);
}

// End to end: for sampled tables, frames and levels, a plain DFT of the stored level
// gives g times the recipe's coefficients up to the level's top harmonic, where g is
// one over the level-0 peak of the unscaled cycle (computed here by direct summation).
TEST(WavetableBank, StoredHarmonicsFollowTheirRecipes) {
    struct Case {
        const char* name;
        int table;
        Formula formula;
    };
    const Case cases[] = {
        {"Filter Sweep", 0,
         [](double p, int h) {
             const double c = 2.0 * std::pow(64.0, p);
             return Coefficient{1.0 / h / (1.0 + std::pow(h / c, 4.0)), 0.0};
         }},
        {"PWM", 1,
         [](double p, int h) {
             return Coefficient{0.0, std::sin(std::numbers::pi * h * (0.5 - 0.45 * p)) / h};
         }},
        {"Saw Square", 8,
         [](double p, int h) {
             return Coefficient{(h % 2 ? 1.0 : 1.0 - p) / h, 0.0};
         }},
        {"Shimmer", 17,
         [](double p, int h) {
             return Coefficient{shimmerPartial(p, h), 0.0};
         }},
        {"Stone", 19,
         [](double p, int h) {
             const double b = 0.4 + 0.9 * p, c = 0.07 * p;
             double s = 0.0;
             switch (h) {
                 case 1:
                     s = 1.0 - 0.3 * p;
                     break;
                 case 3:
                     s = 0.6 * b;
                     break;
                 case 6:
                     s = 0.45 * b;
                     break;
                 case 11:
                     s = 0.35 * b;
                     break;
                 case 17:
                     s = 0.25 * b;
                     break;
                 case 24:
                     s = 0.18 * b;
                     break;
                 default:
                     break;
             }
             const double cosine = h >= 28 && h <= 37 ? ((h - 28) % 3 == 2 ? -0.6 * c : c) : 0.0;
             return Coefficient{s, cosine};
         }},
        {"Square Build", 31,
         [](double p, int h) {
             const double a = std::clamp(1.0 + 15.0 * p - (h - 1) / 2, 0.0, 1.0);
             return Coefficient{h % 2 == 1 && h <= 31 ? a / h : 0.0, 0.0};
         }},
    };
    const WavetableBank& bank = builtinWavetables();
    const UnitCircle& u = circle();
    for (const Case& c : cases) {
        for (int f : {0, 3, 7}) {
            const double p = f / 7.0;
            std::vector<Coefficient> coef(kMaxHarmonics + 1);
            for (int h = 1; h <= kMaxHarmonics; ++h) coef[h] = c.formula(p, h);
            std::vector<double> cycle(kN);
            double peak = 0.0;
            for (int n = 0; n < kN; ++n) {
                double x = 0.0;
                for (int h = 1; h <= kMaxHarmonics; ++h) {
                    const int j = (h * n) % kN;
                    x += coef[h].sine * u.s[j] + coef[h].cosine * u.c[j];
                }
                cycle[n] = x;
                peak = std::max(peak, std::abs(x));
            }
            const double g = 1.0 / peak;
            // Level 0 sample by sample: the stored float is the scaled sum, rounded once.
            const float* top = bank.frame(c.table, f, 0);
            for (int n = 0; n < kN; ++n) {
                ASSERT_LE(std::abs(top[n] - g * cycle[n]), 6e-8 + 1e-12)
                    << c.name << " " << where(c.table, f, 0) << " sample " << n;
            }
            for (int k : {0, 4, 9}) {
                SCOPED_TRACE(std::string(c.name) + " " + where(c.table, f, k));
                const float* level = bank.frame(c.table, f, k);
                for (int h = 1; h <= (512 >> k); ++h) {
                    const Coefficient got = dftCoefficient(level, h);
                    ASSERT_NEAR(got.sine, g * coef[h].sine, 1e-7) << "harmonic " << h;
                    ASSERT_NEAR(got.cosine, g * coef[h].cosine, 1e-7) << "harmonic " << h;
                }
            }
        }
    }
}

// Sync ratios 2 and 4 (frames 2 and 6) leave no first harmonic, so the
// single-sinusoid level is silent; at ratio 1 (frame 0) it is the saw's or square's
// strong fundamental.
TEST(WavetableBank, SyncFramesWithoutFundamentalHaveSilentTopLevel) {
    const WavetableBank& bank = builtinWavetables();
    auto topLevelPeak = [&](int table, int f) {
        const float* x = bank.frame(table, f, 9);
        double peak = 0.0;
        for (int n = 0; n <= kN; ++n) peak = std::max(peak, std::abs(double(x[n])));
        return peak;
    };
    for (int table : {6, 27}) {  // Sync, Square Sync
        EXPECT_LT(topLevelPeak(table, 2), 1e-9) << "table " << table;
        EXPECT_LT(topLevelPeak(table, 6), 1e-9) << "table " << table;
        EXPECT_GT(topLevelPeak(table, 0), 0.5) << "table " << table;
    }
}

TEST(WavetableBank, BuildIsDeterministicAndSharedOnce) {
    const WavetableBank& shared = builtinWavetables();
    EXPECT_EQ(&builtinWavetables(), &shared);
    const auto fresh = std::make_unique<WavetableBank>();
    EXPECT_TRUE(fresh->tables == shared.tables);
    EXPECT_TRUE(fresh->sine == shared.sine);
}

TEST(BuildFrameLevels, SilentSpectrumGivesSilentFrame) {
    HarmonicSpectrum silent;
    std::vector<float> out(kFrameStride, 1.0f);
    buildFrameLevels(silent, out.data());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// Known cycles through the user-table band-limiter, each against its exact
// expected level: a saw (whose sampled DFT is -1 + i cot(pi h / N)), a constant,
// and a cosine of harmonic 300 (only level 0 keeps it).
TEST(BuildMipLevels, KnownCyclesAtEveryLevel) {
    using Expected = std::function<double(int level, int n)>;
    const UnitCircle& u = circle();
    struct Case {
        const char* name;
        std::function<double(int)> cycle;
        Expected expected;
    };
    const Case cases[] = {
        {"saw", [](int n) { return 2.0 * n / kN - 1.0; },
         [&u](int k, int n) {
             double y = 0.0;
             for (int h = 1; h <= (512 >> k); ++h) {
                 const int j = (h * n) % kN;
                 y += -2.0 / kN * u.c[j] - 2.0 / kN / std::tan(std::numbers::pi * h / kN) * u.s[j];
             }
             return y;
         }},
        {"constant", [](int) { return 0.75; }, [](int, int) { return 0.0; }},
        {"cosine of harmonic 300", [&u](int n) { return 0.5 + u.c[(300 * n) % kN]; },
         [&u](int k, int n) { return k == 0 ? u.c[(300 * n) % kN] : 0.0; }},
    };
    for (const Case& c : cases) {
        std::vector<double> cycle(kN);
        for (int n = 0; n < kN; ++n) cycle[n] = c.cycle(n);
        std::vector<float> out(kFrameStride, 99.0f);
        buildMipLevels(cycle.data(), out.data());
        for (int k = 0; k < kWaveLevels; ++k) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(k));
            const float* level = out.data() + k * kWaveStride;
            for (int n = 0; n < kN; ++n) {
                ASSERT_NEAR(level[n], c.expected(k, n), 1e-6) << "sample " << n;
            }
            ASSERT_EQ(level[kN], level[0]);
        }
    }
}

TEST(WavetableLevel, RichestLevelBelowHalfTheSampleRate) {
    struct Case {
        double increment;
        int level;
    };
    const Case cases[] = {
        {0.0, 0},
        {0.5 / 512 * 0.999, 0},
        {0.5 / 512, 1},  // the comparison is strict
        {440.0 / 48000.0, 4},
        {0.2499, 8},
        {0.25, 9},
        {0.45, 9},
        {std::numeric_limits<double>::quiet_NaN(), 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wavetableLevelFor(c.increment), c.level) << c.increment;
    }
}

}  // namespace
}  // namespace velquorin
