/*
 * Pins the harmonic spectra behind the wavetables by comparing stored sine and cosine coefficients
 * with independently derived numbers. Recipe tests go through recipe(), which turns a frame from 0
 * to 7 into a morph position and returns the spectrum that wavetableRecipe fills. Spot values
 * cover the recipes broadly, while the support, ramp and ratio tests check properties across many
 * harmonics. The shape tests call shapeSpectrum and waveShape directly, so an error in a
 * time-domain shape can be told apart from one in its transform. No state is shared between tests,
 * and each spectrum starts as a new object.
 */
#include "engine/sources/wave/wavetable_recipes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velquorin {
namespace {

// Recipes are numbered 0 to 34. Raising this makes the coverage loop below fail until the new
// recipe has at least one spot value.
constexpr int kRecipeCount = 35;

// Frame 0 is position 0 and frame 7 is position 1, so frame 3 is 3/7. The divisor must stay a
// double, since integer division would turn frames 0 to 6 into 0.
HarmonicSpectrum recipe(int number, int frame) {
    HarmonicSpectrum s;
    wavetableRecipe(number, frame / 7.0, s);
    return s;
}

// One coefficient of one recipe at one frame, against values worked out from the
// formulas independently of this code (for the synthesized shapes, by a direct DFT
// of the shape's 2048 samples). At least one spot per recipe.
TEST(WavetableRecipe, SpotValuesOfEveryRecipe) {
    // Both coefficients are given for every spot, so energy that lands in the wrong array fails
    // even when its size is right.
    struct Spot {
        int recipe, frame, harmonic;
        double sine, cosine;
    };
    // Two rows can be checked by hand. Recipe 8 at frame 4 weights even harmonics by 1 - 4/7 =
    // 3/7, and 3/7 over harmonic 6 is 0.0714. Recipe 1 at frame 0 gives sin(3 pi / 2) / 3 = -1/3
    // at harmonic 3, in the cosine array.
    const Spot spots[] = {
        {0, 3, 5, 0.19393124922286067, 0},
        {0, 7, 100, 0.0072858203961781573, 0},
        {1, 0, 3, 0, -0.33333333333333331},
        {1, 5, 4, 0, 0.19545787061700753},
        {2, 4, 13, 0.081604746638164485, 0},
        {3, 2, 4, 0.26901807706365105, 0},
        {3, 5, 9, 0.1927363635430408, 0},
        {3, 7, 11, 0.16809119153854385, 0},
        {4, 3, 21, 0.029847191054482435, 0},
        {4, 6, 9, 0.16193544562922493, 0},
        {5, 3, 6, 0.85714285714285676, 0},
        {5, 5, 12, 0.42857142857142883, 0},
        {6, 3, 3, 0.00067336391489001787, 0.32608746805337563},
        {7, 2, 5, 0.17994427634035012, 0},
        {8, 4, 6, 0.071428571428571438, 0},
        {9, 4, 16, 0.45454545454545453, 0},
        {10, 5, 12, 0.36363636363636365, 0},
        {11, 4, 10, 0.80000000000000004, 0},
        {12, 2, 7, 0.10204081632653061, 0},
        {12, 2, 8, 0.035714285714285712, 0},
        {13, 4, 19, 0.23246766492255244, 0},
        {14, 3, 13, 0.12386021846755356, 0},
        {15, 5, 30, 0.0036991465771309064, 0},
        {16, 6, 14, 0.09677757200545449, 0},
        {19, 0, 7, 0.011511852140866237, 0},
        {19, 3, 48, 0.05466096622026944, 0},
        {20, 5, 19, 0.057857142857142857, 0},
        {20, 5, 40, 2.5000000000000001e-05, 0},
        {21, 4, 30, 0, -0.024},
        {21, 4, 11, 0.31999999999999995, 0},
        {22, 3, 7, 0.3779644730092272, 0},
        {23, 4, 3, -0.31476397599690281, -1.3940807059090177e-16},
        {24, 7, 2, 0.33347399825331692, -0.063613561033008664},
        {25, 3, 9, 0.019321203783436554, -0.096085978030646127},
        {26, 3, 3, -0.0032852017023639107, 5.0957502106818708e-18},
        {27, 5, 5, 0.23477775212054833, 3.1679032227310833e-17},
        {28, 2, 50, 0.00042299086795004993, 0},
        {29, 3, 4, -1.0708190519188865e-17, -0.1148072401807706},
        {30, 4, 8, 0.06273088694565622, 0},
        {31, 5, 5, 5.1151492504074644e-18, 0.24999999999999975},
        {32, 2, 2, 2.6868732119853661e-17, -0.048504506278576678},
        {33, 3, 13, 0.076923076923076927, 0},
        {34, 4, 2, -0.57286372794658202, -0.0019172512755103923},
    };
    std::set<int> covered;
    for (const Spot& s : spots) {
        SCOPED_TRACE("recipe " + std::to_string(s.recipe) + " frame " + std::to_string(s.frame) + " harmonic " +
                     std::to_string(s.harmonic));
        const HarmonicSpectrum out = recipe(s.recipe, s.frame);
        // The relative part scales with the expected value. The absolute 1e-12 is needed for
        // expected zeros and for entries such as 5e-18, which are only rounding residue of the
        // reference sum.
        EXPECT_NEAR(out.sine[s.harmonic], s.sine, 1e-12 + 1e-9 * std::abs(s.sine));
        EXPECT_NEAR(out.cosine[s.harmonic], s.cosine, 1e-12 + 1e-9 * std::abs(s.cosine));
        covered.insert(s.recipe);
    }
    // Recipes 17 and 18 are exempt because they have no spectrum of their own; they give the same
    // one as recipe 19, which DefaultSpectrumIsShimmerAndRepeatable checks.
    for (int r = 0; r < kRecipeCount; ++r) {
        if (r != 17 && r != 18) {
            EXPECT_TRUE(covered.count(r)) << "no spot for recipe " << r;
        }
    }
}

// Where each recipe may have energy, over all eight frames: the highest harmonic it
// may use, whether only odd harmonics, and which of the two arrays.
TEST(WavetableRecipe, SupportOfSparseRecipes) {
    // A false flag means that the property is not checked, not that its opposite must hold. The
    // highest harmonic is an upper bound over all frames.
    struct Support {
        const char* name;
        int recipe, highest;
        bool oddOnly, sineOnly, cosineOnly;
    };
    // These are recipe numbers, not table numbers of the built bank. Shimmer is recipe 19 but
    // table 17 there, and Square Build is recipe 33 but table 31.
    const Support cases[] = {
        {"PWM", 1, 512, false, false, true},         {"Glass", 4, 511, true, true, false},
        {"Organ", 5, 16, false, true, false},        {"Octaves", 9, 64, false, true, false},
        {"Fifths", 10, 24, false, true, false},      {"Overtone", 11, 32, false, true, false},
        {"Bell", 13, 35, true, true, false},         {"Metal", 14, 47, false, true, false},
        {"Shimmer", 19, 48, false, true, false},     {"Wood", 20, 64, false, true, false},
        {"Stone", 21, 37, false, false, false},      {"Harmonic Ladder", 22, 16, false, true, false},
        {"Square Build", 33, 31, true, true, false},
    };
    for (const Support& c : cases) {
        for (int f = 0; f < 8; ++f) {
            SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(f));
            const HarmonicSpectrum s = recipe(c.recipe, f);
            EXPECT_EQ(s.sine[0], 0.0);
            EXPECT_EQ(s.cosine[0], 0.0);
            int highest = 0;
            for (int h = 1; h <= kMaxHarmonics; ++h) {
                // The comparison with zero is exact, so even rounding residue counts as energy. A
                // recipe must leave the harmonics it does not use at exactly 0.
                const bool any = s.sine[h] != 0.0 || s.cosine[h] != 0.0;
                if (any) highest = h;
                if (c.oddOnly) {
                    EXPECT_FALSE(any && h % 2 == 0) << "harmonic " << h;
                }
                if (c.sineOnly) {
                    EXPECT_EQ(s.cosine[h], 0.0) << "harmonic " << h;
                }
                if (c.cosineOnly) {
                    EXPECT_EQ(s.sine[h], 0.0) << "harmonic " << h;
                }
            }
            // Less-or-equal is needed because early frames may stop lower: Organ at frame 0 holds
            // harmonic 1 alone against a bound of 16.
            EXPECT_LE(highest, c.highest);
        }
    }
}

// The fade-in recipes at both ends of the range: frame 0 is the first listed harmonic
// alone, frame 7 has every listed harmonic at its full weight.
TEST(WavetableRecipe, RampsAtBothEnds) {
    using Expect = std::function<double(int)>;
    // The weight depends on the position in the list, not on the harmonic number. In Fifths,
    // harmonic 3 is at position 1 and gets 1 / 1.35 = 0.741, while harmonic 2 at position 2 gets 1
    // / 1.7 = 0.588. The list is captured by value because the returned function outlives this
    // call.
    auto listed = [](std::vector<int> list, double rolloff) {
        return [list, rolloff](int h) {
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] == h) return 1.0 / (1.0 + i * rolloff);
            }
            return 0.0;
        };
    };
    const Expect pureSine = [](int h) { return h == 1 ? 1.0 : 0.0; };
    struct Case {
        const char* name;
        int recipe, frame;
        Expect sine;
    };
    const Case cases[] = {
        {"Organ", 5, 0, pureSine},
        {"Organ", 5, 7, listed({1, 2, 3, 4, 6, 8, 10, 12, 16}, 0.0)},
        {"Octaves", 9, 0, pureSine},
        {"Octaves", 9, 7, listed({1, 2, 4, 8, 16, 32, 64}, 0.3)},
        {"Fifths", 10, 0, pureSine},
        {"Fifths", 10, 7, listed({1, 3, 2, 6, 4, 12, 8, 24}, 0.35)},
        {"Harmonic Ladder", 22, 0, pureSine},
        {"Harmonic Ladder", 22, 7, [](int h) { return h <= 16 ? 1.0 / std::sqrt(double(h)) : 0.0; }},
        {"Square Build", 33, 0, pureSine},
        {"Square Build", 33, 7, [](int h) { return h % 2 == 1 && h <= 31 ? 1.0 / h : 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(c.frame));
        const HarmonicSpectrum s = recipe(c.recipe, c.frame);
        for (int h = 1; h <= kMaxHarmonics; ++h) {
            EXPECT_NEAR(s.sine[h], c.sine(h), 1e-15) << "harmonic " << h;
        }
    }
}

TEST(WavetableRecipe, HarmonicRampFadesInOneHarmonicAfterAnother) {
    const int list[3] = {1, 5, 9};
    double sine[16] = {};
    // X = 3 * 0.5 = 1.5: the second harmonic is full, the third halfway in.
    harmonicRamp(sine, 0.5, list, 3, 0.5);
    // Each value is the fade amount over 1 + position * 0.5, giving 1, 1 / 1.5 and 0.5 / 2 = 0.25.
    // The output array is indexed by harmonic, so position 2 lands in sine[9].
    EXPECT_DOUBLE_EQ(sine[1], 1.0);
    EXPECT_DOUBLE_EQ(sine[5], 1.0 / 1.5);
    EXPECT_DOUBLE_EQ(sine[9], 0.5 / 2.0);
    for (int h : {0, 2, 3, 4, 6, 7, 8, 10}) EXPECT_EQ(sine[h], 0.0);
}

TEST(WavetableRecipe, GlassTriplesEverySeventhHarmonic) {
    for (int f : {0, 4, 7}) {
        const HarmonicSpectrum s = recipe(4, f);
        // The rolloff exponent falls from 2.2 at frame 0 to 0.6 at frame 7. Dividing a coefficient
        // by n to the power -e cancels the rolloff and leaves the bare factor, 3 or 1.
        const double e = 2.2 - 1.6 * (f / 7.0);
        for (int n : {7, 21, 35, 63}) {
            EXPECT_NEAR(s.sine[n] / std::pow(n, -e), 3.0, 1e-12) << "frame " << f << " harmonic " << n;
            // n + 2 gives 9, 23, 37 and 65, which are odd but not multiples of 7, so they carry
            // the plain weight.
            EXPECT_NEAR(s.sine[n + 2] / std::pow(n + 2, -e), 1.0, 1e-12);
        }
    }
}

TEST(WavetableRecipe, PwmAtHalfWidthHasNoEvenHarmonics) {
    // At frame 0 the coefficient is sin(pi h / 2) / h. Even harmonics fall on zeros of the sine,
    // but need a tolerance because pi is rounded; odd ones alternate in sign, hence the absolute
    // value.
    const HarmonicSpectrum s = recipe(1, 0);
    for (int h = 1; h <= kMaxHarmonics; ++h) {
        if (h % 2 == 0) {
            EXPECT_NEAR(s.cosine[h], 0.0, 1e-15) << h;
        } else {
            EXPECT_NEAR(std::abs(s.cosine[h]), 1.0 / h, 1e-15) << h;
        }
    }
}

// Shimmer reseeds its generator on every call, and every recipe number without a
// row of its own falls back to it.
TEST(WavetableRecipe, DefaultSpectrumIsShimmerAndRepeatable) {
    for (int f : {0, 3, 7}) {
        const HarmonicSpectrum shimmer = recipe(19, f);
        // Repeating 19 checks that a second call gives the same numbers. The others are the two
        // gaps inside the range, the first number past the end, a far larger one and a negative
        // one.
        for (int other : {19, 17, 18, 35, 1000, -1}) {
            const HarmonicSpectrum s = recipe(other, f);
            for (int h = 0; h <= kMaxHarmonics; ++h) {
                ASSERT_EQ(s.sine[h], shimmer.sine[h]) << "recipe " << other << " frame " << f << " h " << h;
                ASSERT_EQ(s.cosine[h], shimmer.cosine[h]);
            }
        }
        EXPECT_EQ(shimmer.sine[1], 1.0);
    }
    // Neighbouring frames move each partial differently.
    EXPECT_NE(recipe(19, 3).sine[2] / recipe(19, 4).sine[2], recipe(19, 3).sine[3] / recipe(19, 4).sine[3]);
}

// The sampled saw 2n/N - 1 has the exact DFT -1 + i cot(pi h / N), which pins the
// sign and scale of both arrays.
TEST(WaveShapes, SpectrumOfSawMatchesClosedForm) {
    HarmonicSpectrum s;
    shapeSpectrum(WaveShape::SawStack, 0.0, s);
    constexpr double n = 2048.0;
    for (int h = 1; h <= kMaxHarmonics; ++h) {
        const double cot = 1.0 / std::tan(std::numbers::pi * h / n);
        // For harmonic 1 this is about -0.6366, close to the -2 / pi of an ideal saw.
        EXPECT_NEAR(s.sine[h], -2.0 / n * cot, 1e-12) << h;
        // The cosine part is the same -2/2048 for every harmonic: the sample at the jump is -1
        // rather than the midpoint 0, which adds a single impulse of -1.
        EXPECT_NEAR(s.cosine[h], -2.0 / n, 1e-12) << h;
    }
}

// Shapes whose spectra are known in closed form.
TEST(WaveShapes, SpectraOfSinusoidalShapes) {
    using Coefficients = std::function<std::pair<double, double>(int)>;  // (sine, cosine) of h
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        WaveShape shape;
        double parameter;
        Coefficients expected;
    };
    const Case cases[] = {
        {"Phase Dist at w 0.5 is -cos", WaveShape::PhaseDist, 0.5,
         [](int h) {
             return std::pair{0.0, h == 1 ? -1.0 : 0.0};
         }},
        {"Rectify at 0 is a sine", WaveShape::Rectify, 0.0,
         [](int h) {
             return std::pair{h == 1 ? 1.0 : 0.0, 0.0};
         }},
        // (0.5 + 0.5 sin x) sin x = 0.5 sin x + 0.25 - 0.25 cos 2x, the constant dropped.
        {"Ring at 1", WaveShape::Ring, 1.0,
         [](int h) {
             return std::pair{h == 1 ? 0.5 : 0.0, h == 2 ? -0.25 : 0.0};
         }},
        // sin(pi/2 sin x) = 2 J1(pi/2) sin x + 2 J3(pi/2) sin 3x + ...
        {"Fold at 1", WaveShape::Fold, 1.0,
         [pi](int h) {
             // Even harmonics vanish because the folded sine keeps its odd symmetry. The
             // fundamental is about 1.134, so a coefficient above 1 is expected here.
             return std::pair{h % 2 == 1 ? 2.0 * std::cyl_bessel_j(double(h), pi / 2) : 0.0, 0.0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HarmonicSpectrum s;
        shapeSpectrum(c.shape, c.parameter, s);
        // Starting at 1 leaves the constant out of the comparison, such as the 0.25 that Ring
        // produces.
        for (int h = 1; h <= kMaxHarmonics; ++h) {
            const auto [sine, cosine] = c.expected(h);
            EXPECT_NEAR(s.sine[h], sine, 1e-12) << h;
            EXPECT_NEAR(s.cosine[h], cosine, 1e-12) << h;
        }
    }
}

// The time-domain shapes on the table's own grid.
TEST(WaveShapes, BitstepAndPhaseDistOnTheGrid) {
    std::set<double> steps;
    for (int i = 0; i < 2048; ++i) {
        const double t = i / 2048.0;
        steps.insert(waveShape(WaveShape::Bitstep, 2.0, t));
        EXPECT_NEAR(waveShape(WaveShape::PhaseDist, 0.5, t), -std::cos(2.0 * std::numbers::pi * t), 1e-15);
    }
    // With 2 steps the sine snaps to multiples of 1/2, which are exact in binary, so the set can
    // be compared without a tolerance. Zero and negative zero count as one element because neither
    // is less than the other.
    EXPECT_EQ(steps, (std::set<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    // 32 steps: within half a step of the sine everywhere.
    for (int i = 0; i < 2048; ++i) {
        const double t = i / 2048.0;
        EXPECT_LE(std::abs(waveShape(WaveShape::Bitstep, 32.0, t) - std::sin(2.0 * std::numbers::pi * t)), 0.5 / 32);
    }
    // The bent phase reaches one half (the peak of -cos) at t = w.
    EXPECT_DOUBLE_EQ(waveShape(WaveShape::PhaseDist, 0.03, 0.03), 1.0);
    EXPECT_DOUBLE_EQ(waveShape(WaveShape::PhaseDist, 0.03, 0.0), -1.0);
}

}  // namespace
}  // namespace velquorin
