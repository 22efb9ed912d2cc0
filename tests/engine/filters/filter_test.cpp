/*
 * Checks the filters by what comes out of them. The response tests set up a filter, record its
 * impulse response, and read the gain at chosen frequencies from a DFT, which they compare with
 * levels worked out from the damping. The equality tests instead run the same noise through two
 * filters and demand identical samples, so any difference in coefficients or leftover state shows.
 * Coefficients have to be set before a filter is ticked, and the history lives per channel, so two
 * filters under comparison must be ticked the same number of times.
 */
#include "engine/filters/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/dsp/lcg.h"

namespace velquorin {
namespace {

constexpr float kSampleRate = 48000.0f;
const double kPi = std::acos(-1.0);

// The ceiling is derived from the same sample rate that goes into the coefficients, so a test at
// another rate has to pass it here rather than change it afterwards. Bypass is cleared because a
// bypassed filter returns its input and would measure as flat.
Filter makeFilter(int32_t type, float cutoff, float resonance, float position = 0.0f, float voxMix = 1.0f,
                  float sampleRate = kSampleRate) {
    Filter f;
    f.setCoefficients(type, cutoff, resonance, position, filterCutoffCeiling(sampleRate), sampleRate, voxMix);
    f.bypass = false;
    return f;
}

// Taking the filter by value lets a temporary from makeFilter be ticked directly. The length has
// to outlast the ringing, because a cut-off tail is missing from the DFT. At 48000 Hz, 16384
// samples are 0.34 s; a resonance at 1000 Hz with damping 0.04 decays as exp(-126 t) and has
// fallen by about e^-43 by then.
std::vector<float> impulseResponse(Filter f, int n = 16384) {
    std::vector<float> h(n);
    for (int i = 0; i < n; ++i) h[i] = f.tick(f.channels[0], i == 0 ? 1.0f : 0.0f);
    return h;
}

// Plain DFT of the impulse response at one frequency.
std::complex<double> response(const std::vector<float>& h, double hz, double sampleRate = kSampleRate) {
    // Radians per sample: 1000 Hz at 48000 gives 0.1309. At 0 Hz every factor is 1, so the sum of
    // the samples is the gain at DC.
    const double w = 2.0 * kPi * hz / sampleRate;
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i) sum += static_cast<double>(h[i]) * std::polar(1.0, -w * i);
    return sum;
}

// Uses the default sample rate of response, so the impulse response must come from a filter set up
// for 48000 Hz.
double gainDb(const std::vector<float>& h, double hz) { return 20.0 * std::log10(std::abs(response(h, hz))); }

// Frequency of the largest (or, for a null, the smallest) gain on a fine logarithmic
// grid between lo and hi.
double peakFrequency(const std::vector<float>& h, double lo, double hi, bool null = false) {
    double best = lo, bestGain = -1e9;
    // Each step is 0.1 % wide, which limits how exactly a peak can be placed and so how tight a
    // caller's tolerance may be. A search from 0.7 to 1.3 of a cutoff visits about 620 points,
    // each a full DFT sum.
    for (double f = lo; f <= hi; f *= 1.001) {
        // Negating the gain turns the search for a null into the same search for a maximum.
        const double g = null ? -gainDb(h, f) : gainDb(h, f);
        if (g > bestGain) {
            bestGain = g;
            best = f;
        }
    }
    return best;
}

double dampingDb(float resonance) { return -20.0 * std::log10((1.0 - resonance) * 1.4142 + 0.04); }

TEST(Filter, FrequencyResponseOfEachType) {
    struct Case {
        const char* what;
        int32_t type;
        float cutoff;
        float resonance;
        double probe;
        double lo, hi;  // expected gain in dB
    };
    const double lp12AtCutoff = dampingDb(0.0f);            // 1 / k at resonance 0: -3.25 dB
    // The two LP 24 stages run one after the other, so their gains in dB add: -3.25 and -3.01 make
    // about -6.26 dB at the cutoff.
    const double butterworth = -20.0 * std::log10(1.4142);  // second LP 24 stage at its cutoff
    // For the peak and shelf types the resonance acts as a gain: 0, 0.5 and 1 stand for -18, 0 and
    // +18 dB, and a shelf passes half its gain, 9 dB, at the cutoff. A window from -400 to -60
    // only asks for a null at least 60 dB deep.
    const Case cases[] = {
        {"LP 24 passband", kFilterLp24, 1000, 0, 50, -0.05, 0.05},
        {"LP 24 at cutoff", kFilterLp24, 1000, 0, 1000, lp12AtCutoff + butterworth - 0.05,
         lp12AtCutoff + butterworth + 0.05},
        {"LP 12 passband", kFilterLp12, 1000, 0, 50, -0.05, 0.05},
        {"LP 12 at cutoff", kFilterLp12, 1000, 0, 1000, lp12AtCutoff - 0.05, lp12AtCutoff + 0.05},
        {"LP 12 resonance 0.5", kFilterLp12, 1000, 0.5f, 1000, dampingDb(0.5f) - 0.05, dampingDb(0.5f) + 0.05},
        {"LP 12 resonance 1", kFilterLp12, 1000, 1, 1000, dampingDb(1.0f) - 0.1, dampingDb(1.0f) + 0.1},
        {"HP passband", kFilterHighPass, 1000, 0, 18000, -0.1, 0.05},
        {"HP at cutoff", kFilterHighPass, 1000, 0, 1000, lp12AtCutoff - 0.05, lp12AtCutoff + 0.05},
        {"HP at DC", kFilterHighPass, 1000, 0, 0.0, -400, -60},
        {"BP at cutoff", kFilterBandPass, 1000, 0, 1000, -0.05, 0.05},
        {"BP resonant at cutoff", kFilterBandPass, 3000, 0.9f, 3000, -0.05, 0.05},
        {"BP below", kFilterBandPass, 1000, 0.5f, 100, -40, -15},
        {"BP above", kFilterBandPass, 1000, 0.5f, 10000, -40, -15},
        {"Notch at cutoff", kFilterNotch, 1000, 0, 1000, -400, -60},
        {"Notch below", kFilterNotch, 1000, 0, 50, -0.1, 0.05},
        {"Notch above", kFilterNotch, 1000, 0, 20000, -0.1, 0.05},
        {"Peak boost", kFilterPeak, 1000, 1, 1000, 17.95, 18.05},
        {"Peak cut", kFilterPeak, 1000, 0, 1000, -18.05, -17.95},
        {"Peak flat at 0.5", kFilterPeak, 1000, 0.5f, 1000, -0.01, 0.01},
        {"Peak flat at 0.5 off centre", kFilterPeak, 1000, 0.5f, 200, -0.01, 0.01},
        {"Peak leaves far band", kFilterPeak, 1000, 1, 30, -0.1, 0.2},
        {"Low shelf boost", kFilterLowShelf, 1000, 1, 10, 17.8, 18.05},
        {"Low shelf midpoint", kFilterLowShelf, 1000, 1, 1000, 8.9, 9.1},
        {"Low shelf top untouched", kFilterLowShelf, 1000, 1, 20000, -0.2, 0.2},
        {"Low shelf cut", kFilterLowShelf, 1000, 0, 10, -18.05, -17.8},
        {"High shelf boost", kFilterHighShelf, 1000, 1, 23000, 17.8, 18.05},
        {"High shelf midpoint", kFilterHighShelf, 1000, 1, 1000, 8.9, 9.1},
        {"High shelf bottom untouched", kFilterHighShelf, 1000, 1, 10, -0.05, 0.05},
        {"High shelf cut", kFilterHighShelf, 1000, 0, 23000, -18.05, -17.8},
        {"Shelf flat at 0.5", kFilterLowShelf, 1000, 0.5f, 300, -0.01, 0.01},
    };
    for (const Case& c : cases) {
        // Names the failing case in the message, since all of them share the two checks below.
        SCOPED_TRACE(c.what);
        const std::vector<float> h = impulseResponse(makeFilter(c.type, c.cutoff, c.resonance));
        const double g = gainDb(h, c.probe);
        EXPECT_GE(g, c.lo);
        EXPECT_LE(g, c.hi);
    }
}

TEST(Filter, SlopesAboveAndBelowTheCutoff) {
    struct Case {
        const char* what;
        int32_t type;
        float cutoff;
        double from;
        double dbPerOctave;
        double tolerance;
    };
    // Both probes of a case lie at least two octaves from the cutoff, where the curve has settled
    // close to its final slope. For the high-pass at 2000 Hz they are 250 and 500 Hz.
    const Case cases[] = {
        {"LP 24", kFilterLp24, 500, 2000, -24, 1.5},      {"LP 12", kFilterLp12, 500, 2000, -12, 1.0},
        {"HP", kFilterHighPass, 2000, 250, 12, 0.5},  // one octave up from `from`
        {"BP below", kFilterBandPass, 2000, 125, 6, 0.5}, {"BP above", kFilterBandPass, 500, 2000, -6, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> h = impulseResponse(makeFilter(c.type, c.cutoff, 0.0f));
        // The difference is taken from the lower to the higher frequency, so a fall is negative
        // and a rise positive.
        EXPECT_NEAR(gainDb(h, 2.0 * c.from) - gainDb(h, c.from), c.dbPerOctave, c.tolerance);
    }
}

TEST(Filter, PeaksAndNullsSitAtTheCutoff) {
    struct Case {
        int32_t type;
        float cutoff;
        float resonance;
        bool null;
    };
    const Case cases[] = {
        {kFilterBandPass, 200, 0.5f, false},   {kFilterBandPass, 1000, 0.8f, false},
        {kFilterBandPass, 12000, 0.5f, false}, {kFilterPeak, 500, 1.0f, false},
        {kFilterPeak, 5000, 0.9f, false},      {kFilterLp12, 2000, 1.0f, false},
        {kFilterLp24, 3000, 1.0f, false},      {kFilterNotch, 700, 0.3f, true},
        {kFilterNotch, 9000, 0.0f, true},      {kFilterPeak, 2000, 0.0f, true},  // a cut is a null of the peak
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " cutoff " << c.cutoff << " res " << c.resonance);
        const std::vector<float> h = impulseResponse(makeFilter(c.type, c.cutoff, c.resonance));
        // The LP resonance peak sits slightly below the cutoff.
        const double tolerance = c.type == kFilterLp12 || c.type == kFilterLp24 ? 0.01 : 0.003;
        // Dividing by the cutoff makes the tolerance relative, so one figure serves 200 Hz and
        // 12000 Hz alike. The peak has to lie inside the searched 30 % on either side, or an edge
        // of the range is returned instead.
        EXPECT_NEAR(peakFrequency(h, c.cutoff * 0.7, c.cutoff * 1.3, c.null) / c.cutoff, 1.0, tolerance);
    }
}

TEST(Filter, ResonanceRaisesThePeak) {
    for (int32_t type : {kFilterLp24, kFilterLp12, kFilterHighPass}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Lower than any real gain, so the first resonance passes and only later ones are
        // compared.
        double previous = -1e9;
        for (float res : {0.0f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f}) {
            const std::vector<float> h = impulseResponse(makeFilter(type, 1500, res));
            const double g = gainDb(h, 1500);
            // The smallest rise in the list is from 0 to 0.25, where the damping drops from 1.4542
            // to 1.1007, about 2.4 dB; one dB of margin is therefore enough.
            EXPECT_GT(g, previous + 1.0) << "res " << res;
            previous = g;
        }
        // Full resonance stays a finite peak: the damping never goes below 0.04.
        EXPECT_LT(previous, dampingDb(1.0f) + (type == kFilterLp24 ? 0.0 : 0.1));
    }
}

TEST(Filter, CutoffIsLimitedToTwentyHertzAndTheCeiling) {
    struct Case {
        float sampleRate;
        float cutoff;
        float effective;
    };
    // The upper limits fit the smaller of 20000 Hz and 0.45 of the sample rate: 44100 gives 19845
    // and 22050 gives 9922.5, while 96000 would give 43200 and is held at 20000.
    const Case cases[] = {{48000, 5, 20},        {48000, -100, 20},       {48000, 30000, 20000},
                          {44100, 20000, 19845}, {22050, 15000, 9922.5f}, {96000, 25000, 20000}};
    for (const Case& c : cases) {
        for (int32_t type : {kFilterLp24, kFilterBandPass, kFilterHighShelf}) {
            SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << " cutoff " << c.cutoff << " type " << type);
            Filter asked = makeFilter(type, c.cutoff, 0.6f, 0, 1, c.sampleRate);
            // Asks directly for the value that the other filter should have been limited to. Once
            // limited, both start from the same float, so their outputs can be compared exactly
            // rather than within a tolerance.
            Filter limited = makeFilter(type, c.effective, 0.6f, 0, 1, c.sampleRate);
            Lcg noise{7};
            for (int i = 0; i < 2000; ++i) {
                // Drawn once per sample and fed to both filters; two draws would give them
                // different inputs.
                const float x = noise.nextBipolar();
                ASSERT_EQ(asked.tick(asked.channels[0], x), limited.tick(limited.channels[0], x));
            }
        }
    }
}

TEST(Filter, AllPassKeepsMagnitudeAndRotatesPhase) {
    const double probes[] = {50, 200, 1000, 5000, 12000, 20000};
    // The position is a phase turn in whole cycles. The values 3.3 and -0.4 check that positions
    // outside 0 to 1 keep the magnitude as well.
    for (float position : {0.0f, 0.1f, 0.25f, 0.6f, 0.875f, 3.3f, -0.4f}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        const std::vector<float> h = impulseResponse(makeFilter(kFilterAllPass, 1000, 0.0f, position));
        // Flat to the ripple of the 90-degree network, which widens towards the band edge.
        for (double f : probes) EXPECT_NEAR(gainDb(h, f), 0.0, f > 15000 ? 0.1 : 0.05) << f << " Hz";
    }
    // A quarter turn shifts every frequency of the band by 90 degrees against no turn.
    const std::vector<float> h0 = impulseResponse(makeFilter(kFilterAllPass, 1000, 0.0f, 0.0f));
    const std::vector<float> h90 = impulseResponse(makeFilter(kFilterAllPass, 1000, 0.0f, 0.25f));
    const std::vector<float> h180 = impulseResponse(makeFilter(kFilterAllPass, 1000, 0.0f, 0.5f));
    for (double f : probes) {
        SCOPED_TRACE(testing::Message() << f << " Hz");
        // Dividing by the unturned response cancels the phase that both share from the network and
        // leaves only the turn. The absolute value is taken because the test does not fix the
        // direction, and because a half turn can come out as either +180 or -180.
        const double quarter = std::arg(response(h90, f) / response(h0, f)) * 180.0 / kPi;
        EXPECT_NEAR(std::fabs(quarter), 90.0, 1.0);
        const double half = std::arg(response(h180, f) / response(h0, f)) * 180.0 / kPi;
        EXPECT_NEAR(std::fabs(half), 180.0, 0.01);
    }
    // No turn: the input delayed through the network, not silenced or inverted.
    EXPECT_EQ(h0[0], 0.0f);
    EXPECT_NEAR(std::abs(response(h0, 100.0)), 1.0, 1e-3);
}

TEST(Filter, VoxSingsTheFormantsOfItsVowel) {
    struct Case {
        float position;
        float resonance;
        // Expected frequency of the lowest formant in Hz. The vowels lie a quarter apart along the
        // position, A, E, I, O, U from 0 to 1, and positions outside fold back: -0.25 reads as
        // 0.25 and 1.25 as 0.75. Between two vowels the frequency is their geometric mean, so
        // halfway from 800 to 400 is 565.7 Hz, not 600.
        double firstFormant;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 800},                         // A
        {1.0f, 0.5f, 325},                         // U
        {0.5f, 0.5f, 280},                         // I
        {0.125f, 0.5f, std::sqrt(800.0 * 400.0)},  // halfway from A to E, geometrically
        {0.0f, 1.0f, 1600},                        // resonance shifts an octave up
        {0.0f, 0.0f, 400},                         // or down
        {-0.25f, 0.5f, 400},                       // mirrored below 0: E
        {1.25f, 0.5f, 450},                        // folded above 1: O
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " res " << c.resonance);
        const std::vector<float> h = impulseResponse(makeFilter(kFilterVox, 1000, c.resonance, c.position));
        // Searching only 25 % around the expected value keeps a stronger peak elsewhere in the
        // spectrum from being picked.
        const double peak = peakFrequency(h, c.firstFormant * 0.75, c.firstFormant * 1.25);
        EXPECT_NEAR(peak / c.firstFormant, 1.0, 0.03);
        // The first formant has gain 1 and the output gain is 4: about +12 dB.
        EXPECT_NEAR(gainDb(h, peak), 12.0, 1.5);
    }
}

TEST(Filter, VoxMixBlendsDryAndWet) {
    Lcg noise{3};
    Filter dry = makeFilter(kFilterVox, 1000, 0.5f, 0.3f, 0.0f);
    Filter half = makeFilter(kFilterVox, 1000, 0.5f, 0.3f, 0.5f);
    Filter wet = makeFilter(kFilterVox, 1000, 0.5f, 0.3f, 1.0f);
    Filter over = makeFilter(kFilterVox, 1000, 0.5f, 0.3f, 7.0f);  // limited to fully wet
    for (int i = 0; i < 4000; ++i) {
        const float x = noise.nextBipolar();
        EXPECT_EQ(dry.tick(dry.channels[0], x), x);
        // Ticked once and kept, because each tick moves the filter's state on; calling it again
        // for the next two checks would put it ahead of the others.
        const float y = wet.tick(wet.channels[0], x);
        // The mix is a straight line between input and wet output. The tolerance covers rounding,
        // since the filter may group the arithmetic differently from this expression.
        EXPECT_NEAR(half.tick(half.channels[0], x), x + (y - x) * 0.5f, 1e-5);
        EXPECT_EQ(over.tick(over.channels[0], x), y);
    }
}

TEST(Filter, BypassPassesInputAndStateAdvancesExceptForAllPass) {
    // Counts through the types by number, so it relies on LP 24 being the first and Vox the last,
    // with no gaps between them.
    for (int32_t type = kFilterLp24; type <= kFilterVox; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        Filter f = makeFilter(type, 800, 0.4f, 0.3f);
        f.bypass = true;
        Lcg noise{11};
        for (int i = 0; i < 64; ++i) {
            const float x = noise.nextBipolar();
            ASSERT_EQ(f.tick(f.channels[0], x), x);
        }
        const FilterChannel& s = f.channels[0];
        // The types keep their history in different fields, so one field of each kind is tested
        // and any that is nonzero counts as movement.
        const bool advanced = s.s1 != 0.0f || s.s2 != 0.0f || s.vox[0][0] != 0.0f || s.allPass[0][0][0] != 0.0f;
        EXPECT_EQ(advanced, type != kFilterAllPass);
    }
}

TEST(Filter, ChannelsAreIndependentAndResetClearsThem) {
    Filter f = makeFilter(kFilterLp24, 700, 0.8f);
    // Leaves a long history in channel 0 only, so that the reset below has something to clear and
    // channel 1 can be seen to stay untouched.
    for (int i = 0; i < 100; ++i) f.tick(f.channels[0], 1.0f);
    EXPECT_NE(f.channels[0].s4, 0.0f);
    EXPECT_EQ(f.channels[1].s1, 0.0f);
    Filter fresh = makeFilter(kFilterLp24, 700, 0.8f);
    f.channels[0].reset();
    for (int i = 0; i < 100; ++i) {
        // An impulse makes leftovers visible: anything the reset missed would add its own ringing
        // and break exact equality with the filter that has never run.
        ASSERT_EQ(f.tick(f.channels[0], i == 0 ? 1.0f : 0.0f), fresh.tick(fresh.channels[0], i == 0 ? 1.0f : 0.0f));
    }
}

TEST(FilterPair, SkipsBypassedFiltersAndRoutesSeriesOrParallel) {
    struct Case {
        bool bypassA, bypassB, parallel;
    };
    const Case cases[] = {{false, false, false}, {false, false, true}, {true, false, false}, {true, false, true},
                          {false, true, false},  {false, true, true},  {true, true, false},  {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bypass A " << c.bypassA << " B " << c.bypassB << " parallel "
                                        << c.parallel);
        Filter a = makeFilter(kFilterLp12, 500, 0.5f);
        Filter b = makeFilter(kFilterHighPass, 3000, 0.2f);
        a.bypass = c.bypassA;
        b.bypass = c.bypassB;
        // References with the same settings, never bypassed themselves and ticked on channel 1,
        // the channel passed to process. Only those that should take part are ticked, so their
        // state follows the pair's.
        Filter refA = makeFilter(kFilterLp12, 500, 0.5f);
        Filter refB = makeFilter(kFilterHighPass, 3000, 0.2f);
        Lcg noise{5};
        for (int i = 0; i < 500; ++i) {
            const float x = noise.nextBipolar();
            float expected;
            // With one filter bypassed the routing no longer matters: the other's output is
            // expected alone, without the dry input added even in parallel.
            if (c.bypassA && c.bypassB) {
                expected = x;
            } else if (c.bypassA) {
                expected = refB.tick(refB.channels[1], x);
            } else if (c.bypassB) {
                expected = refA.tick(refA.channels[1], x);
            } else if (c.parallel) {
                expected = refA.tick(refA.channels[1], x) + refB.tick(refB.channels[1], x);  // no halving
            } else {
                // The series order is A into B. Swapping two linear filters gives nearly the same
                // sound but different rounding, so the exact comparison also fixes the order.
                expected = refB.tick(refB.channels[1], refA.tick(refA.channels[1], x));
            }
            ASSERT_EQ(FilterPair::process(a, b, c.parallel, 1, x), expected);
        }
        // Skipped filters were not ticked; channel 0 was never touched.
        EXPECT_EQ(a.channels[1].s1 == 0.0f, c.bypassA);
        EXPECT_EQ(b.channels[1].s1 == 0.0f, c.bypassB);
        EXPECT_EQ(a.channels[0].s1, 0.0f);
        EXPECT_EQ(b.channels[0].s1, 0.0f);
    }
}

// Every coefficient a filter ticks with, bit for bit.
std::vector<uint32_t> coefficientBits(const Filter& f) {
    std::vector<uint32_t> bits;
    // Bits are compared because floats would not do: a NaN never equals itself, and 0 equals -0
    // although the bits differ.
    auto put = [&bits](float x) { bits.push_back(std::bit_cast<uint32_t>(x)); };
    bits.push_back(static_cast<uint32_t>(f.type));
    // The fields are listed by hand. A coefficient added to the filter has to be added here too,
    // or the sharing test cannot notice that it was not copied.
    for (float x : {f.g, f.k, f.mixInput, f.mixBand, f.mixLow, f.voxMix, f.rotation.cos, f.rotation.sin, f.a1, f.ga1,
                    f.gga1, f.b1, f.gb1, f.ggb1})
        put(x);
    for (const Filter::Formant& formant : f.formants)
        for (float x : {formant.a1, formant.a2, formant.damping, formant.gain, formant.a3}) put(x);
    return bits;
}

TEST(Filter, SharedSetUpsGiveTheCoefficientsOfTheFiltersOwn) {
    // Four filters set up in turn, once through one share and once each on its own. Half
    // the set-ups repeat the one before (another filter's), the rest pick a type and one
    // of a few input sets, some of them one field apart.
    struct Inputs {
        float cutoff, resonance, position, mix, rate;
    };
    // The first six differ from the first row in one field at most, so a share that ignored that
    // field when matching would hand out wrong coefficients. The last has a NaN cutoff, which
    // tests matching by value against matching by bits.
    const Inputs sets[] = {
        {3000.0f, 0.3f, 0.4f, 1.0f, 48000.0f},  {3000.0f, 0.3f, 0.4f, 0.5f, 48000.0f},
        {3000.0f, 0.3f, 0.4f, 1.0f, 44100.0f},  {3000.0f, 0.31f, 0.4f, 1.0f, 48000.0f},
        {3000.0f, 0.3f, 0.45f, 1.0f, 48000.0f}, {3001.0f, 0.3f, 0.4f, 1.0f, 48000.0f},
        {440.0f, 1.0f, 1.7f, 1.0f, 48000.0f},   {std::nanf(""), 0.0f, -0.3f, 0.0f, 48000.0f},
    };
    FilterSetUpShare share;
    Filter shared[4], own[4];
    Lcg pick{7};
    int32_t copied = 0;
    auto below = [&pick](uint32_t n) { return (pick.next() >> 16) % n; };  // the generator's high bits
    // With the first input set as the starting choice, this gives step 0 valid inputs even if it
    // draws no new ones.
    int32_t type = 0;
    const Inputs* chosen = sets;
    for (int32_t step = 0; step < 4000; ++step) {
        const int32_t which = step % 4;
        // Otherwise type and inputs stay as the previous step left them. The filters take turns,
        // so a repeat reaches a different filter, which is what makes the share useful.
        if (below(2) == 0) {
            type = static_cast<int32_t>(below(kFilterTypeCount));
            chosen = &sets[below(std::size(sets))];
        }
        const Inputs& in = *chosen;
        const float cutoff = in.cutoff, resonance = in.resonance, position = in.position, mix = in.mix,
                    rate = in.rate;
        const float ceiling = filterCutoffCeiling(rate);
        Filter& a = shared[which];
        Filter& b = own[which];
        const Filter::SetUp inputs{type, cutoff, resonance, position, ceiling, rate, mix};
        const Filter::SetUp& last = a.lastSetUp;
        // True when this filter was last set up with equal inputs, so the step says nothing about
        // the share. A NaN cutoff never compares equal and so never counts as kept.
        const bool kept = last.type == type && last.cutoffHz == cutoff && last.resonance == resonance &&
                          last.position == position && last.ceilingHz == ceiling && last.sampleRate == rate &&
                          last.voxMix == mix;
        // Has to look at the share before the next call, which may store these very inputs in it.
        // Comparing bytes lets the NaN set match itself.
        if (!kept && std::memcmp(&share.byType[type].inputs, &inputs, sizeof inputs) == 0) ++copied;
        a.setCoefficients(type, cutoff, resonance, position, ceiling, rate, mix, &share);
        b.setCoefficients(type, cutoff, resonance, position, ceiling, rate, mix);
        SCOPED_TRACE(testing::Message() << "step " << step << " type " << type << " cutoff " << cutoff << " res "
                                        << resonance << " position " << position);
        ASSERT_EQ(coefficientBits(a), coefficientBits(b));
    }
    // Keeps the test from passing without exercising the share: around 2000 of the 4000 steps
    // repeat the one before.
    EXPECT_GT(copied, 1000);  // many set-ups were copied from the share
    // And the filters sound alike.
    for (int32_t i = 0; i < 4; ++i) {
        // These filters were not built by makeFilter, so bypass has to be cleared here for the
        // tick to use the coefficients.
        shared[i].bypass = own[i].bypass = false;
        Lcg noise{static_cast<uint32_t>(i + 1)};
        for (int32_t j = 0; j < 64; ++j) {
            const float x = noise.nextBipolar();
            ASSERT_EQ(std::bit_cast<uint32_t>(shared[i].tick(shared[i].channels[0], x)),
                      std::bit_cast<uint32_t>(own[i].tick(own[i].channels[0], x)));
        }
    }
}

TEST(Filter, StaysFiniteAndBoundedAtExtremes) {
    // Seconds of full-scale noise through every type at the extreme cutoffs and
    // resonances, and once more with the cutoff swept every control tick.
    for (float sampleRate : {44100.0f, 48000.0f, 96000.0f}) {
        const float ceiling = filterCutoffCeiling(sampleRate);
        const int samples = static_cast<int>(2.0f * sampleRate);
        for (int32_t type = kFilterLp24; type <= kFilterVox; ++type) {
            for (float cutoff : {20.0f, 1000.0f, ceiling, -1.0f}) {  // -1: swept
                for (float res : {0.0f, 1.0f}) {
                    SCOPED_TRACE(testing::Message() << "rate " << sampleRate << " type " << type << " cutoff "
                                                    << cutoff << " res " << res);
                    Filter f = makeFilter(type, cutoff < 0 ? 20.0f : cutoff, res, res);
                    Lcg noise{static_cast<uint32_t>(type * 100 + 1)};
                    float peak = 0.0f;
                    for (int i = 0; i < samples; ++i) {
                        if (cutoff < 0 && i % 16 == 0) {
                            // Sweep 20 Hz .. ceiling and back twice a second, position with it.
                            const double t = std::fabs(std::fmod(i * 4.0 / sampleRate, 2.0) - 1.0);
                            // Moves by equal ratios rather than equal steps in Hz: with a ceiling
                            // of 20000, the midpoint t = 0.5 gives about 632 Hz.
                            const float fc = static_cast<float>(20.0 * std::pow(ceiling / 20.0, t));
                            f.setCoefficients(type, fc, res, static_cast<float>(t), ceiling, sampleRate, 1.0f);
                        }
                        const float y = f.tick(f.channels[0], noise.nextBipolar());
                        // Checked before the peak is updated, because std::max keeps its first
                        // argument when the second is NaN and the peak would hide it.
                        ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
                        peak = std::max(peak, std::fabs(y));
                    }
                    EXPECT_LT(peak, 50.0f);  // the loudest case (a shelf at +18 dB) peaks near 12
                }
            }
        }
    }
}

}  // namespace
}  // namespace velquorin
