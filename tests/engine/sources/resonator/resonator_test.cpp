#include "engine/sources/resonator/resonator_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kLine = 2048;  // string line length at 48 kHz

// The controls of one resonator source, at their parameter defaults.
struct Controls {
    int32_t exciter = kExciterMallet;
    int32_t input = kInputInternal;
    bool gate = true;
    float exAttack = 0.001f;
    float exDecay = 0.2f;
    float exSustain = 0.0f;
    float colour = 0.5f;
    int32_t model = kModelModal;
    float structure = 0.25f;
    float bright = 0.6f;
    float damping = 0.4f;
    float strike = 0.3f;
    bool bbd = false;
    bool invert = false;
};

double noteIncrement(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / kRate; }

double centsBetween(double measuredHz, double expectedHz) { return 1200.0 * std::log2(measuredHz / expectedHz); }

// One voice's resonator on one slot, driven the way the engine drives it: the design is
// set up and the voice updated every 16 samples, then one tick per sample.
struct Rig {
    Controls controls;
    ResonatorParams params;
    Resonator resonator;
    std::vector<float> lines = std::vector<float>(2 * kLine, 0.0f);
    float increment = 0.0f;
    int64_t position = 0;

    Rig(const Controls& c, double note) : controls(c), increment(static_cast<float>(noteIncrement(note))) {
        StringResonator::attach(resonator, lines.data(), lines.data() + kLine, kLine - 1);
        resonator.noteStart(true);
    }

    void setup() {
        const Controls& c = controls;
        ModalResonator::setup(params, c.exciter, c.input, c.gate, c.exAttack, c.exDecay, c.exSustain, c.colour,
                              c.model, c.structure, c.bright, c.damping, c.strike, c.bbd, kRate, c.invert);
    }

    float step(bool gate, float input = 0.0f) {
        if (position % 16 == 0) {
            setup();
            resonator.controlUpdate(params, increment);
        }
        ++position;
        return resonator.tick(params, input, gate, increment);
    }

    std::vector<float> render(int32_t n, bool gate = true) {
        std::vector<float> out(n);
        for (float& y : out) y = step(gate);
        return out;
    }

    // Samples until the resonator falls silent, or -1 within limit.
    int64_t samplesUntilSilent(int64_t limit, bool gate, const std::function<float(int64_t)>& input = {}) {
        for (int64_t i = 0; i < limit; ++i) {
            step(gate, input ? input(position) : 0.0f);
            if (resonator.silent) return i;
        }
        return -1;
    }

    float lineMagnitude() const {
        float m = 0.0f;
        for (float v : lines) m = std::max(m, std::abs(v));
        return m;
    }
};

double energy(const std::vector<float>& x, size_t from = 0) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Magnitude at f cycles per sample of a Hann-windowed stretch of x.
double hannMagnitude(const std::vector<float>& x, size_t from, size_t length, double f) {
    std::vector<float> w(length);
    for (size_t k = 0; k < length; ++k)
        w[k] = static_cast<float>(x[from + k] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / length)));
    return test::dftMagnitude(w, f);
}

// Period in samples: the highest normalised autocorrelation between 0.7 and 1.4 times the
// expected period, refined by a parabola through its neighbours.
double autocorrelationPeriod(const std::vector<float>& x, size_t start, size_t length, double expected) {
    const int32_t lo = std::max(2, static_cast<int32_t>(0.7 * expected));
    const int32_t hi = static_cast<int32_t>(1.4 * expected) + 1;
    std::vector<double> r(hi + 2, 0.0);
    for (int32_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = start; i < start + length; ++i) {
            xy += static_cast<double>(x[i]) * x[i + lag];
            xx += static_cast<double>(x[i]) * x[i];
            yy += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        r[lag] = xy / std::sqrt(xx * yy + 1e-300);
    }
    int32_t best = lo;
    for (int32_t lag = lo; lag <= hi; ++lag)
        if (r[lag] > r[best]) best = lag;
    const double y0 = r[best - 1], y1 = r[best], y2 = r[best + 1];
    const double denominator = y0 - 2.0 * y1 + y2;
    return best + (denominator != 0.0 ? 0.5 * (y0 - y2) / denominator : 0.0);
}

// ---------------------------------------------------------------------------------------
// Slot design

TEST(ResonatorDesign, ModeRatiosFollowTheStructure) {
    struct Case {
        float structure;
        double mode1, mode2, mode3, mode32;
    };
    const double stiff2 = 2.0 * std::sqrt(1.0 + 0.0012 * 4.0);
    const double stiff32 = 32.0 * std::sqrt(1.0 + 0.0012 * 1024.0);
    const Case cases[] = {
        {0.0f, 1.0, 2.0, 3.0, 32.0},                                           // harmonic
        {0.125f, std::sqrt(1.0 * std::sqrt(1.0012)), std::sqrt(2.0 * stiff2),  // half-way, in log ratio
         std::sqrt(3.0 * 3.0 * std::sqrt(1.0108)), std::sqrt(32.0 * stiff32)},
        {0.25f, std::sqrt(1.0012), stiff2, 3.0 * std::sqrt(1.0108), stiff32},               // stiff string
        {0.5f, 1.0, 25.0 / 9.0 / 1.0073, 49.0 / 9.0 / 1.0073, 65.0 * 65.0 / 9.0 / 1.0073},  // bar
        {0.75f, 1.0, 1.593, 2.136, 7.452},                                                  // membrane
        {1.0f, 0.5, 1.0, 1.183, 47.7},                                                      // bell
    };
    for (const Case& c : cases) {
        ResonatorParams p;
        ModalResonator::setup(p, kExciterMallet, kInputInternal, true, 0.001f, 0.2f, 0.0f, 0.5f, kModelModal,
                              c.structure, 0.6f, 0.4f, 0.3f, false, kRate, false);
        EXPECT_NEAR(p.ratios[0], c.mode1, 1e-5 * c.mode1) << c.structure;
        EXPECT_NEAR(p.ratios[1], c.mode2, 1e-5 * c.mode2) << c.structure;
        EXPECT_NEAR(p.ratios[2], c.mode3, 1e-5 * c.mode3) << c.structure;
        EXPECT_NEAR(p.ratios[31], c.mode32, 1e-5 * c.mode32) << c.structure;
    }
}

TEST(ResonatorDesign, TablesAreRecomputedOnlyWhenTheirInputsChange) {
    struct Case {
        const char* what;
        std::function<void(Controls&)> change;
        bool recomputes;
    };
    const Case cases[] = {
        {"nothing", [](Controls&) {}, false},
        {"structure", [](Controls& c) { c.structure = 0.5f; }, true},
        {"brightness", [](Controls& c) { c.bright = 0.2f; }, true},
        {"damping", [](Controls& c) { c.damping = 0.9f; }, true},
        {"strike", [](Controls& c) { c.strike = 0.8f; }, true},
        {"model", [](Controls& c) { c.model = kModelString; }, true},
        {"BBD", [](Controls& c) { c.bbd = true; }, true},
        {"invert", [](Controls& c) { c.invert = true; }, true},
        {"a continuous exciter", [](Controls& c) { c.exciter = kExciterNoise; }, true},
        {"a gated input source", [](Controls& c) { c.input = 0; }, true},
        {"another one-shot exciter", [](Controls& c) { c.exciter = kExciterPluck; }, false},
        {"colour", [](Controls& c) { c.colour = 0.9f; }, false},
        {"exciter envelope",
         [](Controls& c) {
             c.exAttack = 0.3f;
             c.exDecay = 2.0f;
             c.exSustain = 0.5f;
         },
         false},
    };
    for (const Case& c : cases) {
        Rig rig(Controls{}, 60);
        rig.setup();
        const int32_t serial = rig.params.serial;
        c.change(rig.controls);
        rig.setup();
        EXPECT_EQ(rig.params.serial != serial, c.recomputes) << c.what;
        // A second identical call never recomputes.
        const int32_t after = rig.params.serial;
        rig.setup();
        EXPECT_EQ(rig.params.serial, after) << c.what;
    }
}

TEST(ResonatorDesign, SetupFromParameterValuesReadsTheSlotsOwnControls) {
    std::vector<float> values(kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) values[i] = kParamTable[i].def;
    const int32_t slot = 5;
    auto at = [&](int32_t offset) -> float& { return values[param::sourceParam(slot, offset)]; };
    at(param::src::Exciter) = kExciterBlow;
    at(param::src::Gate) = 0.0f;
    at(param::src::ExAttack) = 0.5f;
    at(param::src::ExSustain) = 0.25f;
    at(param::src::Colour) = 0.75f;
    at(param::src::Model) = kModelString;
    at(param::src::Structure) = 0.6f;
    at(param::src::Bright) = 0.1f;
    at(param::src::Damping) = 0.7f;
    at(param::src::Strike) = 1.0f;
    at(param::src::Bbd) = 1.0f;
    at(param::src::Invert) = 1.0f;

    ResonatorParams p;
    setupResonatorSlot(p, values.data(), slot, 2, kRate);
    EXPECT_EQ(p.exciter, kExciterBlow);
    EXPECT_EQ(p.input, 2);
    EXPECT_FALSE(p.inputGate);
    EXPECT_EQ(p.model, kModelString);
    EXPECT_FLOAT_EQ(p.attackRate, 1.0f / (0.5f * kRate));
    EXPECT_FLOAT_EQ(p.sustain, 0.25f);
    EXPECT_FLOAT_EQ(p.bowPressure, 4.0f);
    EXPECT_FLOAT_EQ(p.structure, 0.6f);
    EXPECT_FLOAT_EQ(p.bright, 0.1f);
    EXPECT_NEAR(p.decaySamples, 20.0 * std::pow(0.0005, 0.7) * kRate, 0.5);
    EXPECT_FLOAT_EQ(p.strikePosition, 0.5f);
    EXPECT_TRUE(p.bbd);
    EXPECT_TRUE(p.invert);
}

TEST(ResonatorDesign, InputChoiceResolvesToAnActiveIndex) {
    // Slots 0, 2, 3 and 6 are active (indices 0..3); slot 3 is a resonator.
    const int32_t activeIndexOf[8] = {0, -1, 1, 2, -1, -1, 3, -1};
    const bool activeIsResonator[8] = {false, false, true, false};
    struct Case {
        int32_t slot, choice, expected;
    };
    const Case cases[] = {
        {3, 0, kInputInternal},  // "Internal"
        {3, 4, kInputInternal},  // its own number
        {3, 1, 0},               // slot 0 is active index 0
        {3, 7, 3},               // slot 6 is active index 3
        {3, 2, kInputNone},      // slot 1 is not enabled
        {0, 4, kInputNone},      // slot 3 is itself a resonator
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveResonatorInput(c.slot, c.choice, activeIndexOf, activeIsResonator), c.expected)
            << "slot " << c.slot << " choice " << c.choice;
}

// ---------------------------------------------------------------------------------------
// Modal bank

TEST(ModalBank, StrongestPartialIsAtTheNotePitch) {
    // The sets whose first mode is the fundamental (membrane and bell have louder
    // overtones or a hum below it).
    for (float structure : {0.0f, 0.25f, 0.5f}) {
        Controls c;
        c.structure = structure;
        Rig rig(c, 60);
        const std::vector<float> out = rig.render(16384);
        const double f = rig.increment;
        double bestF = 0.0, bestMagnitude = -1.0;
        for (double x = 0.3 * f; x < 12.0 * f; x += f / 40.0) {
            const double m = test::dftMagnitude(out, x);
            if (m > bestMagnitude) bestMagnitude = m, bestF = x;
        }
        const double coarse = bestF;
        for (double cents = -30.0; cents <= 30.0; cents += 0.5) {
            const double x = coarse * std::pow(2.0, cents / 1200.0);
            const double m = test::dftMagnitude(out, x);
            if (m > bestMagnitude) bestMagnitude = m, bestF = x;
        }
        EXPECT_NEAR(centsBetween(bestF, f), 0.0, 5.0) << "structure " << structure;
    }
}

TEST(ModalBank, FundamentalRingsDownInTheDampingTime) {
    // Brightness 0 and a central strike leave the fundamental alone soon after the strike;
    // its level must fall 60 dB in 20 x 0.0005^damping seconds.
    for (float damping : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        Controls c;
        c.exciter = kExciterImpulse;
        c.structure = 0.0f;
        c.bright = 0.0f;
        c.strike = 1.0f;
        c.damping = damping;
        Rig rig(c, 72);
        const double t60 = 20.0 * std::pow(0.0005, static_cast<double>(damping)) * kRate;
        const std::vector<float> out = rig.render(static_cast<int32_t>(0.8 * t60) + 400);
        const size_t window = static_cast<size_t>(2.0 / rig.increment);  // two periods
        auto rms = [&](size_t from) {
            double e = 0.0;
            for (size_t i = from; i < from + window; ++i) e += static_cast<double>(out[i]) * out[i];
            return std::sqrt(e / window);
        };
        const size_t t1 = static_cast<size_t>(0.25 * t60), t2 = static_cast<size_t>(0.75 * t60);
        const double measured = (t2 - t1) * 60.0 / (20.0 * std::log10(rms(t1) / rms(t2)));
        EXPECT_NEAR(measured / t60, 1.0, 0.03) << "damping " << damping;
    }
    // At full damping every mode still rings for at least 3 ms.
    ResonatorParams p;
    ModalResonator::setup(p, kExciterMallet, kInputInternal, true, 0.001f, 0.2f, 0.0f, 0.5f, kModelModal, 1.0f, 0.0f,
                          1.0f, 0.3f, false, kRate, false);
    EXPECT_FLOAT_EQ(*std::min_element(std::begin(p.decays), std::end(p.decays)), 0.003f * kRate);
}

TEST(ModalBank, ModesAtTheTopOfTheBandAreDropped) {
    // The bar's modes spread fast: at a high note only the first few stay below 0.45.
    Controls c;
    c.structure = 0.5f;
    Rig rig(c, 96);
    rig.render(16);
    int32_t expected = 0;
    while (expected < kResonatorModes && rig.increment * rig.params.ratios[expected] < 0.45f) ++expected;
    EXPECT_EQ(rig.resonator.modeCount, expected);
    EXPECT_GT(expected, 0);
    EXPECT_LT(expected, 6);
}

TEST(ModalBank, TuningInLanesGivesTheValuesOfThePlainOne) {
    // Every partial set and blend, bright and dark, short and long decays, over the whole
    // keyboard and past it: mode counts from 32 down to none, so the last group of four is
    // filled in every way.
    for (const float structure : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f})
        for (const float bright : {0.0f, 0.6f, 1.0f})
            for (const float damping : {0.0f, 0.4f, 1.0f}) {
                ResonatorParams params;
                ModalResonator::setup(params, kExciterNoise, kInputInternal, true, 0.001f, 0.2f, 0.0f, 0.5f,
                                      kModelModal, structure, bright, damping, 0.3f, false, kRate, false);
                for (double note = 0.0; note < 160.0; note += 0.5) {
                    const float increment = static_cast<float>(noteIncrement(note));
                    Resonator plain, lanes;
                    ModalResonator::tuneModesPlain(plain, params, increment);
                    ModalResonator::tuneModes(lanes, params, increment);
                    ASSERT_EQ(lanes.modeCount, plain.modeCount) << "note " << note;
                    for (int32_t i = 0; i < plain.modeCount; ++i) {
                        SCOPED_TRACE(testing::Message() << "note " << note << " mode " << i);
                        ASSERT_EQ(std::bit_cast<uint32_t>(lanes.a1[i]), std::bit_cast<uint32_t>(plain.a1[i]));
                        ASSERT_EQ(std::bit_cast<uint32_t>(lanes.a2[i]), std::bit_cast<uint32_t>(plain.a2[i]));
                        ASSERT_EQ(std::bit_cast<uint32_t>(lanes.a3[i]), std::bit_cast<uint32_t>(plain.a3[i]));
                        ASSERT_EQ(std::bit_cast<uint32_t>(lanes.modeGain[i]),
                                  std::bit_cast<uint32_t>(plain.modeGain[i]));
                    }
                }
            }
}

// ---------------------------------------------------------------------------------------
// String

TEST(StringModel, PitchMatchesTheNote) {
    // A darker string (brightness 0.2) so that the fundamental dominates: the loop's
    // filters are compensated at the fundamental, and stretched upper partials (structure
    // 1) would pull the autocorrelation of a bright tone.
    struct Variant {
        const char* what;
        bool bbd, invert;
        float structure;
    };
    const Variant variants[] = {
        {"plain", false, false, 0.25f},
        {"BBD", true, false, 0.25f},
        {"invert", false, true, 0.25f},
        {"structure 1", false, false, 1.0f},
    };
    for (int32_t note : {40, 60, 84}) {
        for (const Variant& v : variants) {
            Controls c;
            c.exciter = kExciterPluck;
            c.model = kModelString;
            c.bright = 0.2f;
            c.damping = 0.2f;
            c.bbd = v.bbd;
            c.invert = v.invert;
            c.structure = v.structure;
            Rig rig(c, note);
            const std::vector<float> out = rig.render(8192 + 16384 + 1200);
            const double expected = 1.0 / rig.increment;
            const double period = autocorrelationPeriod(out, 8192, 16384, expected);
            EXPECT_NEAR(centsBetween(expected / period, 1.0), 0.0, 5.0) << "note " << note << " " << v.what;
        }
    }
}

TEST(StringModel, FundamentalRingsDownInTheDampingTime) {
    // The loop gain makes up for the loop filters' loss at the fundamental, so the
    // fundamental falls 60 dB in the damping time.
    struct Variant {
        const char* what;
        int32_t note;
        bool bbd, invert;
    };
    const Variant variants[] = {
        {"plain", 60, false, false},
        {"BBD", 60, true, false},
        {"BBD, high note", 84, true, false},  // the BBD low-pass takes its share
        {"invert", 60, false, true},
    };
    for (const Variant& v : variants) {
        Controls c;
        c.exciter = kExciterPluck;
        c.model = kModelString;
        c.bright = 0.5f;
        c.damping = 0.5f;
        c.bbd = v.bbd;
        c.invert = v.invert;
        Rig rig(c, v.note);
        const double t60 = 20.0 * std::pow(0.0005, 0.5) * kRate;
        const std::vector<float> out = rig.render(static_cast<int32_t>(t60));
        const size_t window = static_cast<size_t>(8.0 / rig.increment);
        const size_t t1 = static_cast<size_t>(0.3 * t60), t2 = static_cast<size_t>(0.8 * t60);
        const double drop = 20.0 * std::log10(hannMagnitude(out, t1, window, rig.increment) /
                                              hannMagnitude(out, t2, window, rig.increment));
        EXPECT_NEAR((t2 - t1) * 60.0 / drop / t60, 1.0, 0.04) << v.what;
    }
}

TEST(StringModel, BowedHighNoteKeepsAPlainDelay) {
    // At note 118 the loop leaves about 2.4 samples for both lines; the bow takes one and
    // the rest must stay a real delay, not a read a whole line back.
    Controls c;
    c.exciter = kExciterBow;
    c.exSustain = 1.0f;
    c.model = kModelString;
    c.structure = 0.0f;
    Rig rig(c, 118);
    const std::vector<float> out = rig.render(9600);
    EXPECT_GE(rig.resonator.loopDelay, 1);
    EXPECT_EQ(rig.resonator.bowDelay, 1);
    EXPECT_GT(std::sqrt(energy(out, 4800) / 4800.0), 0.1);
    const double expected = 1.0 / rig.increment;
    EXPECT_NEAR(centsBetween(expected / autocorrelationPeriod(out, 4800, 4000, expected), 1.0), 0.0, 50.0);
}

TEST(StringModel, BbdAndInvertRetuneAHeldString) {
    Controls c;
    c.model = kModelString;
    Rig rig(c, 60);
    rig.render(160);
    EXPECT_FALSE(rig.resonator.bbdOn);
    EXPECT_EQ(rig.resonator.loopSign, 1.0f);
    const float plainGain = rig.resonator.loopGain;

    rig.controls.bbd = true;
    rig.render(32);
    EXPECT_TRUE(rig.resonator.bbdOn);
    EXPECT_NE(rig.resonator.loopGain, plainGain);

    rig.controls.invert = true;
    rig.render(32);
    EXPECT_EQ(rig.resonator.loopSign, -1.0f);

    rig.controls.bbd = false;
    rig.controls.invert = false;
    rig.render(32);
    EXPECT_FALSE(rig.resonator.bbdOn);
    EXPECT_EQ(rig.resonator.loopSign, 1.0f);
    EXPECT_EQ(rig.resonator.loopGain, plainGain);
}

TEST(StringModel, AllpassCoefficientSearchSkipsOnlyRoundsItCannotChange) {
    // Pitches from below the lowest note to the top of the band, at the rates the engine
    // runs at, and fractions across the range the loop leaves (0.5 to 1.5) with values
    // past it on both sides; above about 0.35 cycles per sample the longer fractions have
    // no root inside the search range.
    int32_t step = 0;
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double hz = 15.0; hz < 0.45 * rate; hz *= 1.0119) {
            const double w = 2.0 * std::numbers::pi * hz / rate;
            const double sinW = std::sin(w), cosW = std::cos(w);
            for (double fraction = 0.0; fraction <= 3.0; fraction += 0.0625 + 0.001 * (++step % 7)) {
                ASSERT_EQ(std::bit_cast<uint32_t>(fractionalAllpassCoef(fraction, w, sinW, cosW)),
                          std::bit_cast<uint32_t>(fractionalAllpassCoefBisected(fraction, w, sinW, cosW)))
                    << hz << " Hz at " << rate << ", fraction " << fraction;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Exciters

TEST(Exciters, EveryExciterDrivesBothModels) {
    for (int32_t model : {kModelModal, kModelString}) {
        for (int32_t exciter = 0; exciter < kExciterCount; ++exciter) {
            Controls c;
            c.exciter = exciter;
            c.model = model;
            c.exSustain = 0.5f;
            Rig rig(c, 60);
            const std::vector<float> out = rig.render(24000);
            EXPECT_GT(energy(out), 1.0) << "model " << model << " exciter " << exciter;
            // Continuous exciters keep sounding while held.
            if (rig.params.envelopeOn) {
                EXPECT_GT(energy(out, 12000), 0.1) << "model " << model << " exciter " << exciter;
            }
        }
    }
}

TEST(Exciters, OnlyContinuousExcitersFollowTheEnvelope) {
    struct Case {
        int32_t exciter;
        bool followsEnvelope;
    };
    const Case cases[] = {
        {kExciterImpulse, false}, {kExciterNoise, true},    {kExciterMallet, false}, {kExciterPluck, false},
        {kExciterBlow, true},     {kExciterParticle, true}, {kExciterBow, true},
    };
    for (const Case& e : cases) {
        Controls slow;
        slow.exciter = e.exciter;
        slow.exAttack = 0.5f;
        Controls fast = slow;
        fast.exAttack = 0.0005f;
        fast.exDecay = 3.0f;
        fast.exSustain = 1.0f;
        Rig a(slow, 60), b(fast, 60);
        const std::vector<float> x = a.render(4800), y = b.render(4800);
        EXPECT_EQ(x != y, e.followsEnvelope) << "exciter " << e.exciter;
    }
}

TEST(Exciters, ParticleRateFollowsTheColour) {
    // 2 particles per second at colour 0, 400 at colour 1: count the particles fired in
    // 4 s as jumps of the smoother toward a new particle.
    for (float colour : {0.0f, 0.5f, 1.0f}) {
        Controls c;
        c.exciter = kExciterParticle;
        c.colour = colour;
        c.exSustain = 1.0f;
        Rig rig(c, 60);
        uint32_t fired = 0;
        float previous = 0.0f;
        for (int32_t i = 0; i < 4 * 48000; ++i) {
            rig.step(true);
            const float state = rig.resonator.particleState;
            // A fresh particle moves the smoother by 0.35 x at least 0.4 in one step.
            if (std::abs(state - previous * 0.65f) > 0.1f) ++fired;
            previous = state;
        }
        const double expected = 4.0 * 2.0 * std::pow(200.0, colour);
        EXPECT_NEAR(fired, expected, 4.0 * std::sqrt(expected) + 2.0) << "colour " << colour;
    }
}

// ---------------------------------------------------------------------------------------
// Silence

TEST(ResonatorSilence, ImpulseFallsSilentOnlyAfterItsWindow) {
    Controls c;
    c.exciter = kExciterImpulse;
    c.damping = 1.0f;  // rings out long before the window ends
    Rig rig(c, 60);
    const int64_t at = rig.samplesUntilSilent(48000, true);
    // The first check after 8192 counted samples.
    EXPECT_GT(at, 8192);
    EXPECT_LE(at, 8192 + 16);
    EXPECT_EQ(rig.step(true), 0.0f);

    // A new note wakes it and strikes again.
    rig.resonator.noteStart(false);
    EXPECT_FALSE(rig.resonator.silent);
    EXPECT_GT(energy(rig.render(2000)), 1e-3);
}

TEST(ResonatorSilence, EnvelopeExciterFallsSilentWhileHeldOnlyWithoutSustain) {
    for (float sustain : {0.0f, 0.3f}) {
        Controls c;
        c.exciter = kExciterNoise;
        c.exDecay = 0.01f;
        c.exSustain = sustain;
        c.damping = 1.0f;
        Rig rig(c, 60);
        const int64_t at = rig.samplesUntilSilent(48000, true);
        if (sustain <= 0.0f) {
            EXPECT_GT(at, 0);
            EXPECT_LT(at, 4800);
        } else {
            EXPECT_EQ(at, -1);
            // Released, it dies away with the exciter's decay time.
            const int64_t released = rig.samplesUntilSilent(48000, false);
            EXPECT_GT(released, 0);
            EXPECT_LT(released, 4800);
        }
    }
}

TEST(ResonatorSilence, GatedInputSourceWaitsForTheRelease) {
    auto sine = [](int64_t n) { return std::sin(2.0f * std::numbers::pi_v<float> * 0.01f * static_cast<float>(n)); };
    for (bool gated : {true, false}) {
        Controls c;
        c.input = 0;
        c.gate = gated;
        c.exDecay = 0.01f;  // with sustain 0 the gated input fades out while held
        c.damping = 1.0f;
        Rig rig(c, 60);
        EXPECT_EQ(rig.samplesUntilSilent(24000, true, sine), -1) << gated;
        const int64_t released = rig.samplesUntilSilent(24000, false, sine);
        if (gated) {
            EXPECT_GT(released, 0);
            EXPECT_LT(released, 4800);
        } else {
            EXPECT_EQ(released, -1);  // an ungated source never ends
        }
    }
}

TEST(ResonatorSilence, ModelChangeLeavesNoStaleEnergyBehind) {
    for (int32_t from : {kModelString, kModelModal}) {
        Controls c;
        c.model = from;
        c.damping = 0.0f;  // still loud when the model changes
        Rig rig(c, 60);
        rig.render(4800);
        rig.controls.model = from == kModelString ? kModelModal : kModelString;
        rig.controls.damping = 1.0f;
        const int64_t at = rig.samplesUntilSilent(48000, true);
        EXPECT_GT(at, 0) << "from model " << from;
        EXPECT_LT(at, 12000) << "from model " << from;
    }
}

TEST(ResonatorSilence, NoteStartOfAFreeVoiceStartsFromRest) {
    for (bool free : {true, false}) {
        Controls c;
        c.damping = 0.0f;
        Rig rig(c, 60);
        rig.render(4800);
        // Restarted with nothing to excite it: only a taken-over voice rings on.
        rig.resonator.noteStart(free);
        rig.controls.input = kInputNone;
        const std::vector<float> out = rig.render(480);
        if (free) {
            EXPECT_EQ(energy(out), 0.0);
            EXPECT_TRUE(rig.resonator.silent);
        } else {
            EXPECT_GT(energy(out), 1.0);
            EXPECT_FALSE(rig.resonator.silent);
        }
    }
}

// While it rests for want of an input, the exciter envelope keeps time: a Noise exciter
// whose envelope has decayed away stays quiet when the input turns back to it, and one
// with sustain sounds at once at the sustain level.
TEST(ResonatorSilence, EnvelopeKeepsTimeWhileWaitingForAnInput) {
    for (float sustain : {0.0f, 0.5f}) {
        Controls c;
        c.exciter = kExciterNoise;
        c.exDecay = 0.01f;
        c.exSustain = sustain;
        c.input = kInputNone;
        Rig rig(c, 60);
        EXPECT_EQ(energy(rig.render(24000)), 0.0) << sustain;
        EXPECT_TRUE(rig.resonator.silent) << sustain;
        EXPECT_EQ(rig.resonator.envStage, 1) << sustain;
        EXPECT_NEAR(rig.resonator.envLevel, sustain, 1e-4) << sustain;

        rig.controls.input = kInputInternal;
        const std::vector<float> out = rig.render(4800);
        if (sustain > 0.0f) {
            EXPECT_GT(energy(out, 0), 1e-3) << sustain;
        } else {
            EXPECT_EQ(energy(out), 0.0) << sustain;
            EXPECT_TRUE(rig.resonator.silent) << sustain;
        }
    }
}

// A resonator whose input names a source that is switched off rests, but sounds as soon
// as that source is switched on while the key is held; after it is switched off again the
// resonator rings out and rests once more.
TEST(ResonatorSilence, InputSourceSwitchedOnWhileHeldWakesTheResonator) {
    for (int32_t model : {kModelModal, kModelString}) {
        for (int32_t exciter : {kExciterMallet, kExciterNoise}) {
            auto e = std::make_unique<Engine>();
            e->prepare(kRate);
            e->setParam(param::oscCount, 1.0f);                          // two sources shown
            e->setParam(param::sourceParam(0, param::src::Type), 1.0f);  // resonator
            e->setParam(param::sourceParam(0, param::src::Model), static_cast<float>(model));
            e->setParam(param::sourceParam(0, param::src::Exciter), static_cast<float>(exciter));
            e->setParam(param::sourceParam(0, param::src::ExSustain), 1.0f);
            e->setParam(param::sourceParam(0, param::src::Damping), 1.0f);  // rings out quickly
            e->setParam(param::sourceParam(0, param::src::Input), 2.0f);    // source 2's sample
            e->setParam(param::sourceParam(1, param::src::On), 0.0f);
            e->setParam(param::sourceParam(1, param::src::Level), 0.0f);  // heard only through the resonator
            std::vector<float> left(16), right(16);
            auto tick = [&] {
                e->process(left.data(), right.data(), 16, 0);
                double sum = 0.0;
                for (float x : left) sum += std::abs(x);
                return sum;
            };
            const std::string name = "model " + std::to_string(model) + " exciter " + std::to_string(exciter);

            e->noteOn(60, 1.0f);
            double quiet = 0.0;
            for (int32_t t = 0; t < 300; ++t) quiet += tick();
            EXPECT_EQ(quiet, 0.0) << name;
            EXPECT_TRUE(e->voices[0].resonator[0].silent) << name;

            e->setParam(param::sourceParam(1, param::src::On), 1.0f);
            EXPECT_GT(tick(), 1e-4) << name;  // within the first tick
            double held = 0.0;
            for (int32_t t = 0; t < 300; ++t) held += tick();
            EXPECT_GT(held, 1e-2) << name;

            e->setParam(param::sourceParam(1, param::src::On), 0.0f);
            for (int32_t t = 0; t < 12000 && !e->voices[0].resonator[0].silent; ++t) tick();
            EXPECT_TRUE(e->voices[0].resonator[0].silent) << name;
            EXPECT_EQ(tick(), 0.0) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Stability

TEST(ResonatorStability, TenSecondsWithBbdAndNoDampingStayBounded) {
    for (int32_t model : {kModelModal, kModelString}) {
        for (int32_t exciter = 0; exciter < kExciterCount; ++exciter) {
            Controls c;
            c.exciter = exciter;
            c.model = model;
            c.exSustain = 1.0f;
            c.damping = 0.0f;
            c.bright = 1.0f;
            c.bbd = true;
            Rig rig(c, 45);
            float peak = 0.0f;
            bool finite = true;
            for (int32_t i = 0; i < 10 * 48000; ++i) {
                const float y = rig.step(true);
                finite = finite && std::isfinite(y);
                peak = std::max(peak, std::abs(y));
            }
            EXPECT_TRUE(finite) << "model " << model << " exciter " << exciter;
            EXPECT_LT(peak, 20.0f) << "model " << model << " exciter " << exciter;
            EXPECT_LT(rig.lineMagnitude(), 20.0f) << "model " << model << " exciter " << exciter;
        }
    }
}

// ---------------------------------------------------------------------------------------
// String memory pool

TEST(StringPool, LineLengthHoldsTheLowestPitch) {
    struct Case {
        float rate;
        int32_t length;
    };
    const Case cases[] = {
        {1000.0f, 64},    {44100.0f, 2048}, {48000.0f, 2048},  {56100.0f, 2048},
        {56101.0f, 4096}, {96000.0f, 4096}, {192000.0f, 8192},
    };
    for (const Case& c : cases) EXPECT_EQ(stringLineLength(c.rate), c.length) << c.rate;
}

TEST(StringPool, EngineGivesEveryVoiceAndSlotItsOwnTwoLines) {
    auto engine = std::make_unique<Engine>();
    for (double rate : {48000.0, 96000.0, 96000.0}) {
        const float* before = engine->resonatorPool.data();
        const size_t sizeBefore = engine->resonatorPool.size();
        engine->prepare(rate);
        const int32_t m = stringLineLength(static_cast<float>(rate));
        ASSERT_EQ(engine->resonatorPool.size(), 256u * m);
        if (sizeBefore == engine->resonatorPool.size()) {
            EXPECT_EQ(engine->resonatorPool.data(), before);
        }
        for (int32_t v = 0; v < kMaxVoices; ++v) {
            for (int32_t k = 0; k < kSourceSlots; ++k) {
                const Resonator& r = engine->voices[v].resonator[k];
                EXPECT_EQ(r.line1, engine->resonatorPool.data() + static_cast<size_t>(16 * v + 2 * k) * m);
                EXPECT_EQ(r.line2, r.line1 + m);
                EXPECT_EQ(r.mask, m - 1);
                EXPECT_FALSE(r.used);
            }
        }
        EXPECT_TRUE(std::all_of(engine->resonatorPool.begin(), engine->resonatorPool.end(),
                                [](float x) { return x == 0.0f; }));
    }
}

}  // namespace
}  // namespace velquorin

namespace velquorin {
namespace {

// The block form against tick, bit for bit: both models (the string also with BBD and an
// inverted loop) under every internal exciter and under an input source with and without
// its gate, at a low note and at high ones whose top modes are dropped, through a
// release, in blocks that split the control interval unevenly.
TEST(ResonatorBlock, BlockFormGivesTheValuesOfTheSampleForm) {
    const int32_t splits[][3] = {{16, 0, 0}, {7, 9, 0}, {1, 15, 0}, {3, 12, 1}, {16, 0, 0}, {2, 2, 12}};
    struct Design {
        const char* name;
        int32_t model;
        bool bbd, invert;
    };
    const Design designs[] = {
        {"modal", kModelModal, false, false},
        {"string", kModelString, false, false},
        {"string with BBD, inverted", kModelString, true, true},
    };
    for (const Design& design : designs)
        for (int32_t exciter = 0; exciter < kExciterCount + 2; ++exciter)
            for (const double note : {48.0, 96.0, 100.0}) {
                Controls c;
                c.model = design.model;
                c.bbd = design.bbd;
                c.invert = design.invert;
                c.exSustain = 0.4f;
                c.exDecay = 0.02f;
                c.damping = 0.8f;  // rings out within the run, so the resting path is met too
                c.exciter = std::min(exciter, kExciterCount - 1);
                if (exciter >= kExciterCount) {
                    c.input = 0;  // another source's signal
                    c.gate = exciter == kExciterCount;
                }
                SCOPED_TRACE(testing::Message() << design.name << " exciter " << exciter << " note " << note);
                Rig plain(c, note);
                Rig block(c, note);
                auto input = [](int64_t t) { return 0.6f * std::sin(0.05f * static_cast<float>(t)); };
                bool sawSilence = false;
                int64_t t = 0;
                for (int32_t interval = 0; interval < 700; ++interval) {
                    const bool gate = interval < 100;
                    block.setup();
                    block.resonator.controlUpdate(block.params, block.increment);
                    block.position += 16;
                    for (const int32_t n : splits[interval % std::size(splits)]) {
                        if (n == 0) continue;
                        float in[16], fast[16];
                        for (int32_t j = 0; j < n; ++j) in[j] = input(t + j);
                        block.resonator.tickBlock(block.params, in, gate, block.increment, fast, n);
                        for (int32_t j = 0; j < n; ++j) {
                            const float y = plain.step(gate, in[j]);
                            ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(y))
                                << "sample " << t + j << ": " << fast[j] << " against " << y;
                        }
                        t += n;
                    }
                    sawSilence |= block.resonator.silent;
                }
                // The modal bank rests within the run (the string's peak follower takes seconds).
                if (design.model == kModelModal && c.input == kInputInternal && exciter != kExciterBow) {
                    EXPECT_TRUE(sawSilence);
                }
                EXPECT_EQ(block.resonator.envLevel, plain.resonator.envLevel);
                EXPECT_EQ(block.resonator.rng, plain.resonator.rng);
                EXPECT_EQ(block.resonator.writeIndex, plain.resonator.writeIndex);
                EXPECT_EQ(block.lines, plain.lines);
                EXPECT_TRUE(std::equal(std::begin(block.resonator.ic1), std::end(block.resonator.ic1),
                                       std::begin(plain.resonator.ic1)));
            }
}

// Voices of one design struck at the same tick share the work of the mallet's pulse; each
// must still get its own values: two voices struck together, the first in uneven blocks (so
// the second finds the record holding a later stretch of the pulse than the one it asks
// for), and a third struck a tick later at another pitch, as the colour (and so the
// pulse's width) changes.
TEST(ResonatorBlock, VoicesStruckTogetherGetTheirOwnMalletPulse) {
    Controls c;
    c.colour = 0.0f;  // the widest pulse, 8 ms: it spans many blocks
    c.damping = 0.8f;
    struct Voice {
        double note;
        int32_t startInterval;
        std::vector<int32_t> split;
    };
    const Voice voices[] = {{60.0, 1, {16}}, {48.0, 0, {7, 9}}, {48.0, 0, {16}}};
    Rig design(c, 48.0);  // the shared design
    std::vector<std::unique_ptr<Rig>> plain, block;
    for (const Voice& v : voices) {
        plain.push_back(std::make_unique<Rig>(c, v.note));
        block.push_back(std::make_unique<Rig>(c, v.note));
    }
    for (int32_t interval = 0; interval < 40; ++interval) {
        if (interval == 1) {
            design.controls.colour = 0.2f;
            for (auto& rig : plain) rig->controls.colour = 0.2f;
        }
        design.setup();
        for (size_t k = 0; k < std::size(voices); ++k) {
            if (interval < voices[k].startInterval) continue;
            Rig& b = *block[k];
            b.resonator.controlUpdate(design.params, b.increment);
            int32_t t = 0;
            for (const int32_t n : voices[k].split) {
                float fast[16];
                b.resonator.tickBlock(design.params, nullptr, true, b.increment, fast, n);
                for (int32_t j = 0; j < n; ++j) {
                    const float y = plain[k]->step(true);
                    ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(y))
                        << "voice " << k << " sample " << 16 * interval + t + j;
                }
                t += n;
            }
        }
    }
}

// The notes of the block test give the bank every kind of lane group: all 32 modes, a
// group of eight with lanes to spare, and a last group of four or fewer.
TEST(ResonatorBlock, TestNotesFillTheLanesInEveryWay) {
    auto modes = [](double note) {
        Controls c;
        c.damping = 0.8f;
        Rig rig(c, note);
        rig.render(16);
        return rig.resonator.modeCount;
    };
    EXPECT_EQ(modes(48.0), kResonatorModes);
    EXPECT_GE(modes(96.0) % 8, 1);
    EXPECT_LE(modes(96.0) % 8, 4);
    EXPECT_GE(modes(100.0) % 8, 5);
}

}  // namespace
}  // namespace velquorin
