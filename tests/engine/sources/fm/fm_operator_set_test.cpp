#include "engine/sources/fm/fm_operator_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "engine/sources/wave/wavetable_bank.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;

std::vector<float> defaultValues() {
    std::vector<float> values(kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) values[i] = kParamTable[i].def;
    return values;
}

const float* bankSine() { return builtinWavetables().sine.data(); }

// Amplitude of the sinusoid at f cycles per sample in a window of whole cycles.
double amplitudeAt(const std::vector<float>& y, double f) {
    return 2.0 * test::dftMagnitude(y, f) / static_cast<double>(y.size());
}

bool isCarrier(const FmOperatorSet& set, int32_t i) { return (kFmAlgorithms[set.algorithm].carriers >> i) & 1u; }

// One voice of an FM source in slot 0, driven from parameter values as the control
// tick and the renderer drive it.
struct FmVoiceFixture {
    std::vector<float> values = defaultValues();
    FmOperatorSet set;
    FmVoiceState voice;

    void param(int32_t offset, float value) { values[param::sourceParam(0, offset)] = value; }

    void start(int32_t note, float increment, float pitch, float velocity, float modWheel = 0.0f) {
        set.setupFromParams(values.data(), 0, modWheel, kRate);
        voice.start(true, set.fixed, note);
        set.update(voice, increment, pitch, velocity, kRate);
    }
    std::vector<float> render(int32_t n, bool gate = true) {
        std::vector<float> y(static_cast<std::size_t>(n));
        for (float& v : y) v = set.tick(voice, bankSine(), gate);
        return y;
    }
};

TEST(FmRatio, KnobMapsToHalfToSixteenAndHarmonicSnaps) {
    struct Case {
        float knob;
        bool harmonic;
        float expected;
    };
    const Case cases[] = {
        {0.0f, true, 0.5f},  {0.0f, false, 0.5f},         {0.2f, true, 1.0f},  {0.4f, false, 2.0f},
        {0.6f, true, 4.0f},  {0.8f, false, 8.0f},         {1.0f, true, 16.0f}, {1.0f, false, 16.0f},
        {0.25f, true, 1.0f}, {0.25f, false, 1.18920712f}, {0.1f, true, 0.5f},  {0.13f, true, 1.0f},
        {0.5f, true, 3.0f},  {0.5f, false, 2.82842712f},  {1.7f, true, 16.0f}, {-0.3f, false, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(fmRatio(c.knob, c.harmonic), c.expected, 1e-5f) << c.knob << (c.harmonic ? " harmonic" : " free");
    }
}

TEST(FmOperatorSet, DetuneAlternatesWithinCarriersAndModulators) {
    struct Case {
        int32_t algorithm;
        float cents[kFmOperators];
    };
    // Members of each group alternate +15 and -15 cents; the last of an odd group stays.
    const Case cases[] = {
        {0, {15, 15, -15, -15, 0, 0}},     // Pairs: carriers 1 3 5, modulators 2 4 6
        {1, {0, 15, -15, 15, -15, 0}},     // Stack: one carrier, five modulators
        {2, {15, 15, -15, -15, 15, -15}},  // Twin stacks: two carriers, four modulators
        {8, {15, 0, -15, 15, -15, 0}},     // Half additive: five carriers, one modulator
    };
    for (const Case& c : cases) {
        const float knobs[kFmKnobCount] = {0.2f, 0.2f, 0.3f, 0.0f, 0.0f, 1.0f, 0.5f, 0.4f};
        FmOperatorSet detuned;
        detuned.setup(c.algorithm, kFmRatioFree, 0.33f, false, knobs, kRate);
        float plainKnobs[kFmKnobCount] = {0.2f, 0.2f, 0.3f, 0.0f, 0.0f, 0.0f, 0.5f, 0.4f};
        FmOperatorSet plain;
        plain.setup(c.algorithm, kFmRatioFree, 0.33f, false, plainKnobs, kRate);
        for (int32_t i = 0; i < kFmOperators; ++i) {
            const double cents = 1200.0 * std::log2(detuned.frequency[i] / plain.frequency[i]);
            EXPECT_NEAR(cents, c.cents[i], 1e-3) << kFmAlgorithms[c.algorithm].name << " operator " << i + 1;
        }
    }
}

TEST(FmOperatorSet, CarrierGainsFollowMixAndAddInAmplitudeOrPower) {
    struct Case {
        int32_t algorithm;
        float mix;
        float gains[kFmOperators];  // expected carrier amounts; modulators ignored
    };
    const float third = 1.0f / 3.0f;
    const float sixth = 1.0f / std::sqrt(6.0f);
    const float r3 = 1.0f / std::sqrt(3.0f);
    const float r5 = 1.0f / std::sqrt(5.0f);
    const Case cases[] = {
        {0, 0.5f, {third, 0, third, 0, third, 0}},              // Pairs: one ratio, amplitudes add
        {0, 0.0f, {1, 0, 0, 0, 0, 0}},                          // mix 0: only the first carrier
        {0, 1.0f, {0, 0, 0.5f, 0, 0.5f, 0}},                    // mix 1: the others at full before normalizing
        {9, 0.5f, {sixth, sixth, sixth, sixth, sixth, sixth}},  // Additive: six ratios, powers add
        {7, 0.5f, {r3, 0, r3, 0, r3, 0}},                       // Bell: carriers at 1, 2.76, 5.4
        {8, 0.5f, {r5, 0, r5, r5, r5, r5}},                     // Half additive
        {1, 0.0f, {1, 0, 0, 0, 0, 0}},                          // Stack: a lone carrier always gets 1
        // One to many at mix 0.25: 1, 0.5 and 0.5 at ratios 1, 2 and 3.
        {4, 0.25f, {1.0f / std::sqrt(1.5f), 0.5f / std::sqrt(1.5f), 0.5f / std::sqrt(1.5f), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const float knobs[kFmKnobCount] = {0.2f, 0.2f, 0.5f, 0.0f, 0.0f, 0.0f, c.mix, 0.4f};
        FmOperatorSet set;
        set.setup(c.algorithm, kFmRatioHarmonic, 0.0f, false, knobs, kRate);
        for (int32_t i = 0; i < kFmOperators; ++i) {
            const std::string where = std::string(kFmAlgorithms[c.algorithm].name) + " mix " + std::to_string(c.mix) +
                                      " operator " + std::to_string(i + 1);
            if (isCarrier(set, i)) {
                EXPECT_NEAR(set.amount[i], c.gains[i], 1e-6f) << where;
                EXPECT_EQ(set.keyScaling[i], 0.0f) << where;
            } else {
                // Index 0.5: depth 2 x 0.5^2 = 0.5 cycles times the table's level.
                EXPECT_NEAR(set.amount[i], 0.5f * kFmAlgorithms[c.algorithm].levels[i], 1e-6f) << where;
                EXPECT_EQ(set.keyScaling[i], 0.5f) << where;
            }
        }
    }
}

TEST(FmOperatorSet, ModWheelDestinationsRaiseTheirKnobUpToOne) {
    constexpr float kWheel = 0.3f;
    FmVoiceFixture base;
    base.param(param::src::FmRatioMode, kFmRatioFree);
    base.param(param::src::FmAlgorithm, 3);
    base.param(param::src::FmHarmonics, 0.4f);
    base.param(param::src::FmFeedback, 0.5f);
    base.param(param::src::FmDetune, 0.2f);
    base.param(param::src::FmModEnv, 0.9f);  // pushed past 1 by the wheel, so capped
    float knobs[kFmKnobCount];
    for (int32_t k = 0; k < kFmKnobCount; ++k)
        knobs[k] = base.values[param::sourceParam(0, param::src::FmCarrier + k)];

    // Destinations 0..3 are not FM knobs; 4..11 are the eight knobs in order.
    for (int32_t destination = 0; destination < 14; ++destination) {
        FmVoiceFixture f = base;
        f.values[param::modDest] = static_cast<float>(destination);
        f.set.setupFromParams(f.values.data(), 0, kWheel, kRate);

        float expectedKnobs[kFmKnobCount];
        for (int32_t k = 0; k < kFmKnobCount; ++k) {
            expectedKnobs[k] = knobs[k] + (destination == 4 + k ? kWheel : 0.0f);
            if (expectedKnobs[k] > 1.0f) expectedKnobs[k] = 1.0f;
        }
        FmOperatorSet expected;
        expected.setup(3, kFmRatioFree, kFmVelocityDepth[1], false, expectedKnobs, kRate);
        for (int32_t i = 0; i < kFmOperators; ++i) {
            EXPECT_EQ(f.set.frequency[i], expected.frequency[i]) << "destination " << destination;
            EXPECT_EQ(f.set.amount[i], expected.amount[i]) << "destination " << destination;
        }
        EXPECT_EQ(f.set.feedback, expected.feedback) << "destination " << destination;
        EXPECT_EQ(f.set.modDecayCoef, expected.modDecayCoef) << "destination " << destination;
        EXPECT_EQ(f.set.modSustain, expected.modSustain) << "destination " << destination;
    }
    // The cap: mod envelope 0.9 + 0.3 acts as 1, a sustain of 0.4.
    FmVoiceFixture f = base;
    f.values[param::modDest] = 11.0f;
    f.set.setupFromParams(f.values.data(), 0, kWheel, kRate);
    EXPECT_FLOAT_EQ(f.set.modSustain, 0.4f);
}

TEST(FmSource, CarrierAloneIsASineAtTheNotePitch) {
    FmVoiceFixture f;
    f.param(param::src::FmIndex, 0.0f);  // no modulation
    f.param(param::src::FmMix, 0.0f);    // only operator 1 of "Pairs" is heard
    const double increment = 440.0 / kRate;
    f.start(69, static_cast<float>(increment), 69.0f, 1.0f);
    f.render(480);
    const std::vector<float> y = f.render(4800);  // 44 whole cycles
    EXPECT_NEAR(amplitudeAt(y, increment), 1.0, 1e-4);
    for (int32_t h = 2; h <= 8; ++h) EXPECT_LT(amplitudeAt(y, h * increment), 1e-4) << "harmonic " << h;
    EXPECT_LT(amplitudeAt(y, 430.0 / kRate), 1e-3);
    EXPECT_LT(amplitudeAt(y, 450.0 / kRate), 1e-3);
}

TEST(FmSource, OneModulatorGivesBesselSidebands) {
    constexpr double kPi = 3.14159265358979323846;
    for (const float index : {0.4f, 0.7f, 1.0f}) {
        FmVoiceFixture f;
        f.param(param::src::FmMix, 0.0f);        // "Pairs": operator 1 with its modulator 2
        f.param(param::src::FmCarrier, 0.2f);    // ratio 1
        f.param(param::src::FmModulator, 0.6f);  // ratio 4
        f.param(param::src::FmIndex, index);
        f.param(param::src::FmModEnv, 0.5f);  // modulator sustain 0.2, reached within 2 s
        f.param(param::src::FmVelocity, 0.0f);
        const double increment = 200.0 / kRate;
        f.start(55, static_cast<float>(increment), 55.0f, 0.8f);
        f.render(96000);
        const std::vector<float> y = f.render(4800);
        // Peak phase deviation: depth 2 index^2 cycles at envelope 0.2.
        const double beta = 2.0 * kPi * 0.2 * 2.0 * index * index;
        for (int32_t n = -4; n <= 4; ++n) {
            const double line = std::abs(1 + 4 * n) * increment;
            EXPECT_NEAR(amplitudeAt(y, line), std::abs(std::cyl_bessel_j(std::abs(n), beta)), 2e-3)
                << "index " << index << " sideband " << n;
        }
    }
}

// The operators of each algorithm in the editor's numbering: who modulates whom, and
// which are heard.
struct Routing {
    const char* name;
    const char* modulatedBy[kFmOperators];
    const char* carriers;
};
const Routing kRoutings[kFmAlgorithmCount] = {
    {"Pairs", {"2", "", "4", "", "6", ""}, "135"},         {"Stack", {"2", "3", "4", "5", "6", ""}, "1"},
    {"Twin stacks", {"2", "3", "", "5", "6", ""}, "14"},   {"Stack and pair", {"2", "", "4", "5", "6", ""}, "13"},
    {"One to many", {"4", "4", "4", "5", "6", ""}, "123"}, {"Many to one", {"2345", "", "", "", "6", ""}, "1"},
    {"Branch", {"24", "3", "", "", "6", ""}, "15"},        {"Bell", {"2", "", "4", "", "6", ""}, "135"},
    {"Half additive", {"2", "", "", "", "", ""}, "13456"}, {"Additive", {"", "", "", "", "", ""}, "123456"},
};

bool listed(const char* operators, int32_t i) {
    return std::string(operators).find(static_cast<char>('1' + i)) != std::string::npos;
}

// Every operator runs at its own fixed frequency 15 Hz x 4^i, so that each sum of
// distinct operator frequencies is a line of its own. With a set E of modulators
// switched on, carrier c shows the line at f(c) + the sum of f(E) exactly when every
// member of E reaches c through E; a modulator's own frequency is never heard.
TEST(FmSource, AlgorithmsRouteTheirOperatorsAsTheirTablesSay) {
    constexpr int32_t kWindow = 9600;  // 0.2 s: every line sits on a 5 Hz bin
    constexpr float kDepth = 0.15f;
    constexpr double kPresent = 3e-4;
    double frequencies[kFmOperators];
    for (int32_t i = 0; i < kFmOperators; ++i) frequencies[i] = 15.0 * std::pow(4.0, i);

    for (int32_t a = 0; a < kFmAlgorithmCount; ++a) {
        const Routing& routing = kRoutings[a];
        ASSERT_STREQ(kFmAlgorithms[a].name, routing.name);
        std::vector<int32_t> modulators;
        for (int32_t i = 0; i < kFmOperators; ++i) {
            if (!listed(routing.carriers, i)) modulators.push_back(i);
        }
        for (uint32_t mask = 0; mask < (1u << modulators.size()); ++mask) {
            bool enabled[kFmOperators] = {};
            for (std::size_t b = 0; b < modulators.size(); ++b) enabled[modulators[b]] = (mask >> b) & 1u;

            const float knobs[kFmKnobCount] = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 0.4f};
            FmOperatorSet set;
            set.setup(a, kFmRatioFixed, 0.0f, false, knobs, kRate);
            set.feedback = 0.0f;
            set.modSustain = 1.0f;  // modulators hold full depth after their attack
            for (int32_t i = 0; i < kFmOperators; ++i) {
                set.frequency[i] = static_cast<float>(frequencies[i]);
                set.amount[i] = listed(routing.carriers, i) ? 1.0f : (enabled[i] ? kDepth : 0.0f);
            }
            FmVoiceState voice;
            voice.start(true, false, 60);
            set.update(voice, 0.0f, 60.0f, 1.0f, kRate);
            for (int32_t n = 0; n < 480; ++n) set.tick(voice, bankSine(), true);
            std::vector<float> y(kWindow);
            for (float& v : y) v = set.tick(voice, bankSine(), true);

            for (int32_t c = 0; c < kFmOperators; ++c) {
                const std::string where = std::string(routing.name) + ", modulators on " + std::to_string(mask) +
                                          ", operator " + std::to_string(c + 1);
                if (!listed(routing.carriers, c)) {
                    EXPECT_LT(amplitudeAt(y, frequencies[c] / kRate), kPresent) << where << " heard";
                    continue;
                }
                // Which enabled modulators reach c, directly or through other enabled ones.
                bool reaches[kFmOperators] = {};
                for (bool grew = true; grew;) {
                    grew = false;
                    for (int32_t j = 0; j < kFmOperators; ++j) {
                        if (!enabled[j] || reaches[j]) continue;
                        bool r = listed(routing.modulatedBy[c], j);
                        for (int32_t m = 0; m < kFmOperators; ++m) {
                            r = r || (reaches[m] && listed(routing.modulatedBy[m], j));
                        }
                        if (r) reaches[j] = grew = true;
                    }
                }
                bool expected = true;
                double line = frequencies[c];
                for (int32_t j = 0; j < kFmOperators; ++j) {
                    if (!enabled[j]) continue;
                    line += frequencies[j];
                    expected = expected && reaches[j];
                }
                const double measured = amplitudeAt(y, line / kRate);
                if (mask == 0) {
                    EXPECT_NEAR(measured, 1.0, 1e-3) << where;
                } else if (expected) {
                    EXPECT_GT(measured, kPresent) << where;
                } else {
                    EXPECT_LT(measured, kPresent) << where;
                }
            }
        }
    }
}

TEST(FmSource, FixedRatioIgnoresTheNote) {
    struct Knob {
        float knob;
        float hz;
    };
    for (const Knob& k : {Knob{0.0f, 1.0f}, Knob{0.25f, 10.0f}, Knob{0.5f, 100.0f}, Knob{1.0f, 10000.0f}}) {
        FmVoiceFixture f;
        f.param(param::src::FmRatioMode, kFmRatioFixed);
        f.param(param::src::FmCarrier, k.knob);
        f.start(60, 0.01f, 60.0f, 1.0f);
        EXPECT_NEAR(f.set.frequency[0], k.hz, k.hz * 1e-5f) << "knob " << k.knob;
    }

    // Operator 1 alone at 100 Hz, whatever the note's own increment.
    for (const int32_t note : {36, 60, 96}) {
        FmVoiceFixture f;
        f.param(param::src::FmRatioMode, kFmRatioFixed);
        f.param(param::src::FmCarrier, 0.5f);
        f.param(param::src::FmIndex, 0.0f);
        f.param(param::src::FmMix, 0.0f);
        const float increment = 440.0f * std::exp2((note - 69) / 12.0f) / kRate;
        f.start(note, increment, static_cast<float>(note), 1.0f);
        // All six operators start at one phase that depends on the note.
        const float x = note * 0.618034f;
        for (int32_t i = 0; i < kFmOperators; ++i) EXPECT_FLOAT_EQ(f.voice.phase[i], x - std::floor(x)) << note;
        const std::vector<float> y = f.render(4800);
        EXPECT_NEAR(amplitudeAt(y, 100.0 / kRate), 1.0, 1e-3) << "note " << note;
    }

    // "Bell" at 10 kHz: operators pushed past 0.45 x the sample rate fall silent.
    FmVoiceFixture f;
    f.param(param::src::FmAlgorithm, 7);
    f.param(param::src::FmRatioMode, kFmRatioFixed);
    f.param(param::src::FmCarrier, 1.0f);
    f.param(param::src::FmModulator, 1.0f);
    f.start(60, 0.01f, 60.0f, 1.0f);
    EXPECT_NEAR(f.voice.increment[0], 10000.0f / kRate, 1e-6f);
    EXPECT_GT(f.voice.level[0], 0.0f);
    for (int32_t i = 1; i < kFmOperators; ++i) {  // 35, 27.6, 35, 54 and 35 kHz
        EXPECT_EQ(f.voice.increment[i], 0.45f) << "operator " << i + 1;
        EXPECT_EQ(f.voice.level[i], 0.0f) << "operator " << i + 1;
    }
}

TEST(FmSource, ModulatorLevelsFollowKeyAndVelocityCarriersDoNot) {
    struct Case {
        float pitch;
        float velocity;
        int32_t velocityChoice;
        float modulatorFactor;
    };
    const Case cases[] = {
        {60.0f, 1.0f, 3, 1.0f},                  // no key scaling up to note 60
        {48.0f, 0.5f, 2, 1.0f - 0.66f + 0.33f},  // Medium velocity depth
        {72.0f, 1.0f, 0, 0.70710678f},           // -3 dB per octave above 60
        {84.0f, 0.5f, 3, 0.25f},                 // two octaves and half velocity at full depth
        {84.0f, 0.0f, 1, 0.5f * 0.67f},          // Low
    };
    for (const Case& c : cases) {
        FmVoiceFixture f;
        f.param(param::src::FmVelocity, static_cast<float>(c.velocityChoice));
        f.param(param::src::FmMix, 0.3f);
        f.start(static_cast<int32_t>(c.pitch), 0.005f, c.pitch, c.velocity);
        for (int32_t i = 0; i < kFmOperators; ++i) {
            const float factor = isCarrier(f.set, i) ? 1.0f : c.modulatorFactor;
            EXPECT_NEAR(f.voice.level[i], f.set.amount[i] * factor, 1e-6f)
                << "pitch " << c.pitch << " velocity " << c.velocity << " operator " << i + 1;
        }
    }
}

TEST(FmSource, FeedbackStaysBoundedAndAddsHarmonics) {
    // "Additive" at mix 0: operator 1 alone, a carrier that feeds back on itself.
    const double increment = 200.0 / kRate;
    double secondHarmonic[3] = {};
    const float feedbacks[3] = {0.0f, 0.5f, 1.0f};
    for (int32_t k = 0; k < 3; ++k) {
        FmVoiceFixture f;
        f.param(param::src::FmAlgorithm, 9);
        f.param(param::src::FmMix, 0.0f);
        f.param(param::src::FmFeedback, feedbacks[k]);
        f.start(55, static_cast<float>(increment), 55.0f, 1.0f);
        f.render(4800);
        secondHarmonic[k] = amplitudeAt(f.render(4800), 2.0 * increment);
    }
    EXPECT_LT(secondHarmonic[0], 1e-4);
    EXPECT_GT(secondHarmonic[1], 0.05);
    EXPECT_GT(secondHarmonic[2], 0.05);

    // Feedback works on the operator's raw sine, so its gain scales the tone but does
    // not change its shape.
    double shape[2] = {};
    const float gains[2] = {1.0f, 0.25f};
    for (int32_t k = 0; k < 2; ++k) {
        FmVoiceFixture f;
        f.param(param::src::FmAlgorithm, 9);
        f.param(param::src::FmMix, 0.0f);
        f.param(param::src::FmFeedback, 0.5f);
        f.set.setupFromParams(f.values.data(), 0, 0.0f, kRate);
        f.set.amount[0] = gains[k];
        f.voice.start(true, false, 55);
        f.set.update(f.voice, static_cast<float>(increment), 55.0f, 1.0f, kRate);
        f.render(4800);
        const std::vector<float> y = f.render(4800);
        shape[k] = amplitudeAt(y, 2.0 * increment) / amplitudeAt(y, increment);
    }
    EXPECT_NEAR(shape[1], shape[0], 1e-4);

    // Full feedback and index on every algorithm, low and high notes: the output never
    // leaves the carriers' summed gain and stays finite.
    for (int32_t a = 0; a < kFmAlgorithmCount; ++a) {
        for (const float pitch : {36.0f, 100.0f}) {
            FmVoiceFixture f;
            f.param(param::src::FmAlgorithm, static_cast<float>(a));
            f.param(param::src::FmRatioMode, kFmRatioFree);
            f.param(param::src::FmModulator, 0.9f);
            f.param(param::src::FmIndex, 1.0f);
            f.param(param::src::FmFeedback, 1.0f);
            f.param(param::src::FmHarmonics, 1.0f);
            f.start(static_cast<int32_t>(pitch), 440.0f * std::exp2((pitch - 69.0f) / 12.0f) / kRate, pitch, 1.0f);
            float gain = 0.0f;
            for (int32_t i = 0; i < kFmOperators; ++i) gain += isCarrier(f.set, i) ? f.voice.level[i] : 0.0f;
            const std::vector<float> y = f.render(48000);
            for (const float v : y) {
                ASSERT_TRUE(std::isfinite(v)) << kFmAlgorithms[a].name;
                ASSERT_LE(std::abs(v), gain + 1e-5f) << kFmAlgorithms[a].name << " pitch " << pitch;
            }
        }
    }
}

double peak(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < to; ++i) m = std::max(m, static_cast<double>(std::abs(y[i])));
    return m;
}

TEST(FmSource, OwnCarrierEnvelopeDecaysWhileHeldAmpCarriersStay) {
    auto carrierAlone = [](float carrierEnvelope, float modEnvelope) {
        FmVoiceFixture f;
        f.param(param::src::FmIndex, 0.0f);
        f.param(param::src::FmMix, 0.0f);
        f.param(param::src::FmCarrierEnv, carrierEnvelope);
        f.param(param::src::FmModEnv, modEnvelope);
        f.start(69, 440.0f / kRate, 69.0f, 1.0f);
        return f;
    };
    {
        // Own, shortest envelope: 2 ms attack, then 60 dB within 0.03 s, then silence.
        FmVoiceFixture f = carrierAlone(1.0f, 0.0f);
        const std::vector<float> y = f.render(24000);
        EXPECT_GT(peak(y, 0, 480), 0.75);
        EXPECT_EQ(peak(y, 9600, y.size()), 0.0);
    }
    {
        // Amp: the carrier stays at full level as long as it plays, released or not.
        FmVoiceFixture f = carrierAlone(0.0f, 0.0f);
        const std::vector<float> held = f.render(48000);
        EXPECT_NEAR(peak(held, 0, 480), 1.0, 1e-3);
        EXPECT_NEAR(peak(held, 47520, 48000), 1.0, 1e-3);
        const std::vector<float> released = f.render(24000, false);
        EXPECT_NEAR(peak(released, 23520, 24000), 1.0, 1e-3);
    }
    {
        // Own with the longest envelope: released, it falls 60 dB in 0.3 s.
        FmVoiceFixture f = carrierAlone(1.0f, 1.0f);
        const std::vector<float> held = f.render(4800);
        const double atRelease = peak(held, 4320, 4800);
        const std::vector<float> released = f.render(14400 + 480, false);
        EXPECT_NEAR(peak(released, 14400, 14400 + 480) / atRelease, 1e-3, 2e-4);
    }
}

TEST(FmVoiceState, NoteStartRestartsEnvelopesAndResetsOnlyAFreeVoice) {
    FmVoiceFixture f;
    f.param(param::src::FmCarrierEnv, 1.0f);
    f.start(60, 0.01f, 60.0f, 1.0f);
    f.render(2000);
    const FmVoiceState sounding = f.voice;
    for (int32_t i = 0; i < kFmOperators; ++i) ASSERT_EQ(sounding.stage[i], kFmStageDecay);

    FmVoiceState takenOver = sounding;
    takenOver.start(false, true, 61);
    for (int32_t i = 0; i < kFmOperators; ++i) {
        EXPECT_EQ(takenOver.stage[i], kFmStageAttack);
        EXPECT_EQ(takenOver.phase[i], sounding.phase[i]);
        EXPECT_EQ(takenOver.envelope[i], sounding.envelope[i]);
    }
    EXPECT_EQ(takenOver.feedbackHistory[0], sounding.feedbackHistory[0]);

    FmVoiceState fresh = sounding;
    fresh.start(true, false, 61);
    for (int32_t i = 0; i < kFmOperators; ++i) {
        EXPECT_EQ(fresh.stage[i], kFmStageAttack);
        EXPECT_EQ(fresh.phase[i], 0.0f);
        EXPECT_EQ(fresh.envelope[i], 0.0f);
    }
    EXPECT_EQ(fresh.feedbackHistory[0], 0.0f);
    EXPECT_EQ(fresh.feedbackHistory[1], 0.0f);
}

// A phase plus modulation just below 0 has the fraction 1.0f in float; the read must
// stay inside the 2049 points of the table. The point after the table is a NaN here,
// so an overrun shows in the result.
TEST(FmSource, PhaseJustBelowZeroReadsInsideTheTable) {
    std::vector<float> table(2050);
    for (int32_t j = 0; j <= 2048; ++j) table[j] = bankSine()[j];
    table[2049] = std::numeric_limits<float>::quiet_NaN();

    const float knobs[kFmKnobCount] = {0.2f, 0.2f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.4f};
    FmOperatorSet set;
    set.setup(0, kFmRatioHarmonic, 0.0f, false, knobs, kRate);  // "Pairs", operator 1 heard
    set.modSustain = 1.0f;
    FmVoiceState voice;
    voice.start(true, false, 60);
    set.update(voice, 0.0f, 60.0f, 1.0f, kRate);  // nothing moves
    voice.phase[1] = 0.75f;                       // modulator at sin = -1
    voice.level[1] = 1e-8f;                       // so operator 1 reads at -1e-8 cycles
    voice.stage[1] = kFmStageDecay;
    voice.envelope[1] = 1.0f;
    for (int32_t n = 0; n < 4; ++n) {
        const float y = set.tick(voice, table.data(), true);
        ASSERT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, 0.0f, 1e-6f);
    }
}

TEST(FmSource, ControlAndAudioRateCallsDoNotAllocate) {
    FmVoiceFixture f;
    f.param(param::src::FmCarrierEnv, 1.0f);
    const float* sine = bankSine();
    const test::AllocationScope scope;
    float sum = 0.0f;
    for (int32_t tick = 0; tick < 64; ++tick) {
        f.set.setupFromParams(f.values.data(), 0, 0.5f, kRate);
        f.set.update(f.voice, 0.01f, 72.0f, 0.7f, kRate);
        for (int32_t n = 0; n < 16; ++n) sum += f.set.tick(f.voice, sine, tick < 40);
    }
    f.voice.start(false, false, 64);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace velquorin

namespace velquorin {
namespace {

// The block form against tick, sample by sample and bit for bit, over every layout with
// feedback off, moderate and full, each ratio mode, with and without carrier envelopes,
// through attacks, decays to a held sustain, a release and a note taken over in
// mid-release, in blocks of uneven lengths. Feedback is switched (off to on, on to off) in mid-note right after a
// one-sample block, so the history that the feedback-off path keeps is heard.
TEST(FmSource, BlockFormGivesTheValuesOfTheSampleForm) {
    const int32_t blockLengths[] = {16, 16, 5, 16, 1, 11, 16, 3, 2, 4, 15};
    const float feedbacks[] = {0.0f, 0.35f, 1.0f};
    const int32_t ratioModes[] = {kFmRatioHarmonic, kFmRatioFree, kFmRatioFixed};
    // Both lane widths: the eight-lane form only where this processor runs it.
    for (const int32_t width : {4, 8}) {
        if (width > laneWidth()) continue;
        for (int32_t algorithm = 0; algorithm < kFmAlgorithmCount; ++algorithm)
            for (const float feedback : feedbacks)
                for (const int32_t ratioMode : ratioModes)
                    for (int32_t carrierEnv = 0; carrierEnv < 2; ++carrierEnv) {
                        SCOPED_TRACE(testing::Message()
                                     << "width " << width << " algorithm " << algorithm << " feedback " << feedback
                                     << " ratio mode " << ratioMode << " carrier env " << carrierEnv);
                        FmVoiceFixture f;
                        f.param(param::src::FmAlgorithm, static_cast<float>(algorithm));
                        f.param(param::src::FmFeedback, feedback);
                        f.param(param::src::FmRatioMode, static_cast<float>(ratioMode));
                        f.param(param::src::FmCarrierEnv, static_cast<float>(carrierEnv));
                        f.param(param::src::FmIndex, 1.0f);  // modulation far past one cycle
                        f.param(param::src::FmCarrier, 0.37f);
                        f.param(param::src::FmModulator, 0.61f);
                        f.param(param::src::FmHarmonics, 0.5f);
                        f.param(param::src::FmDetune, 0.3f);
                        f.param(param::src::FmModEnv, 0.05f);  // settles at its sustain within the run
                        f.start(57, 0.011f, 64.0f, 0.7f);
                        FmVoiceState block = f.voice;
                        int32_t done = 0;
                        bool switched = false;
                        for (int32_t b = 0; done < 6000; ++b) {
                            const int32_t n = blockLengths[b % std::size(blockLengths)];
                            if (!switched && done >= 900 && blockLengths[(b - 1) % std::size(blockLengths)] == 1) {
                                f.set.feedback = feedback == 0.0f ? 0.6f : 0.0f;
                                switched = true;
                            }
                            const bool gate = done < 4400 || done >= 5200;
                            if (done >= 5200 && done - n < 5200) {
                                f.voice.start(false, f.set.fixed, 60);  // taken over while releasing
                                block.start(false, f.set.fixed, 60);
                            }
                            float fast[kFmBlockMax];
                            f.set.tickBlock(block, bankSine(), gate, fast, n, width);
                            for (int32_t j = 0; j < n; ++j) {
                                const float plain = f.set.tick(f.voice, bankSine(), gate);
                                ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(plain))
                                    << "sample " << done + j << ": " << fast[j] << " against " << plain;
                            }
                            done += n;
                        }
                        for (int32_t i = 0; i < kFmOperators; ++i) {
                            EXPECT_EQ(block.phase[i], f.voice.phase[i]);
                            EXPECT_EQ(block.envelope[i], f.voice.envelope[i]);
                            EXPECT_EQ(block.stage[i], f.voice.stage[i]);
                        }
                        EXPECT_EQ(block.feedbackHistory[0], f.voice.feedbackHistory[0]);
                        EXPECT_EQ(block.feedbackHistory[1], f.voice.feedbackHistory[1]);
                    }
    }
}

}  // namespace
}  // namespace velquorin
