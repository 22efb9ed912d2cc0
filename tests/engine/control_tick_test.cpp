// Modulation routing at the control tick, observed through the engine's values, its
// voices' filters and increments and the modulation display.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "tests/support/signal_measure.h"

namespace velquorin {
namespace {

using test::makeEngine;
using test::render;

constexpr double kRate = 48000.0;
constexpr int32_t kLfo1 = 0, kLfo2 = 1, kEnv1 = 4, kMatrix1 = 6;

// The plain value of a continuous, unstepped parameter whose normalized knob position is
// moved by sum: along the skew, limited to the range.
double moved(int32_t p, double knob, double sum) {
    const ParamSpec& s = kParamTable[p];
    const double range = static_cast<double>(s.max) - s.min;
    const double n = std::pow((knob - s.min) / range, 1.0 / s.skew) + sum;
    return s.min + range * std::pow(std::clamp(n, 0.0, 1.0), static_cast<double>(s.skew));
}

// Sets matrix row `row` to the Velocity source with an amount.
void velocityRow(Engine& e, int32_t row, float amount, int32_t target) {
    e.setParam(param::matrixBase(row), static_cast<float>(kMatrixVelocity));
    e.setParam(param::matrixBase(row) + 1, amount);
    e.setModTarget(kMatrix1 + row, target);
}

float cutoffOf(const Filter& f) { return static_cast<float>(std::atan(f.g) * kRate / std::numbers::pi); }

// A note at velocity 1 makes each velocity row contribute exactly its amount.
TEST(ControlTick, GlobalTargetsMoveAlongTheirNormalizedRange) {
    struct Case {
        const char* what;
        int32_t target;
        float knob;
        std::vector<float> amounts;
        double expected;
    };
    const Case cases[] = {
        {"half the range", param::delayMix, 0.3f, {0.5f}, 0.8},
        {"amount 1 spans the range", param::delayMix, 0.0f, {1.0f}, 1.0},
        {"amount -1 spans the range", param::delayMix, 1.0f, {-1.0f}, 0.0},
        {"limited at the top", param::delayMix, 0.3f, {1.0f}, 1.0},
        {"two rows add before the limit", param::delayMix, 0.3f, {0.5f, 0.5f}, 1.0},
        {"two rows add", param::delayMix, 0.3f, {0.5f, -0.3f}, 0.5},
        {"skew 3", param::reverbDecay, 3.5f, {0.1f}, 5.645},
        {"skew 3 downwards", param::lfo1Rate, 1.0f, {-0.2f}, moved(param::lfo1Rate, 1.0, -0.2)},
        {"linear range", param::volume, -6.0f, {0.25f}, 15.0},
        {"snapped to its step", param::osc1KeyHigh, 127.0f, {-0.3f}, 89.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = makeEngine();
        e->setParam(c.target, c.knob);
        for (std::size_t r = 0; r < c.amounts.size(); ++r)
            velocityRow(*e, static_cast<int32_t>(r), c.amounts[r], c.target);
        e->noteOn(60, 1.0f);
        render(*e, 16);
        EXPECT_NEAR(e->values[c.target], c.expected, 0.002 * std::max(1.0, std::fabs(c.expected)));
        EXPECT_TRUE(e->held[c.target]);
        EXPECT_EQ(e->targets[c.target], c.knob);

        // Without its rows the parameter returns to the knob at the next tick.
        for (std::size_t r = 0; r < c.amounts.size(); ++r) e->setModTarget(kMatrix1 + static_cast<int32_t>(r), -1);
        render(*e, 16);
        EXPECT_EQ(e->values[c.target], c.knob);
        EXPECT_FALSE(e->held[c.target]);
    }
    EXPECT_NEAR(moved(param::reverbDecay, 3.5, 0.1), 5.645, 0.001);
}

// Global slots are summed before the LFOs tick, so they see the previous tick's LFO
// output; per-voice slots run after, with this tick's. A cutoff (skew 4) moves along its
// skew, and only the voice's own filter moves.
TEST(ControlTick, LfoMovesAGlobalAndAPerVoiceTargetAlongTheirSkew) {
    auto e = makeEngine();
    e->setParam(param::lfo1Shape, 2.0f);  // Saw up
    e->setParam(param::lfo1Rate, 7.0f);
    e->setParam(param::lfo1Depth, 0.5f);
    e->setParam(param::delayMix, 0.5f);
    e->setParam(param::filter1Cutoff, 1000.0f);
    e->setModTarget(kLfo1, param::delayMix);
    e->setParam(param::matrix1Source, static_cast<float>(kMatrixLfo1));
    e->setParam(param::matrix1Amount, 0.5f);
    e->setModTarget(kMatrix1, param::filter1Cutoff);
    e->noteOn(60, 1.0f);
    for (int32_t t = 0; t < 200; ++t) {
        const float previous = e->lfoOut[0];
        render(*e, 16);
        const float current = e->lfoOut[0];
        ASSERT_NEAR(e->values[param::delayMix], moved(param::delayMix, 0.5, 0.5 * previous), 1e-5) << t;
        const double cutoff = moved(param::filter1Cutoff, 1000.0, 0.5 * current);
        const Voice& v = e->voices[0];
        ASSERT_EQ(v.globalFilterModMask[0], kModPosition);
        ASSERT_NEAR(v.globalFilterMod[0][0], cutoff, 1e-4 * cutoff) << t;
        ASSERT_NEAR(cutoffOf(v.globalFilters[0].filter), cutoff, 1e-3 * cutoff) << t;
        ASSERT_EQ(e->values[param::filter1Cutoff], 1000.0f);
        ASSERT_FALSE(e->held[param::filter1Cutoff]);
    }
}

// Env 1 on a global filter's cutoff is a per-voice target: each voice's own copy of the
// filter follows that voice's envelope while the parameter stays at its knob. On a
// global target the same slot follows the newest voice, as it was before this tick.
TEST(ControlTick, EnvelopeOnAFilterCutoffFollowsEachVoice) {
    auto e = makeEngine();
    e->setParam(param::env1Attack, 1.0f);
    e->setParam(param::env1AttackCurve, 0.0f);  // Lin
    e->setParam(param::env1Amount, 0.5f);
    e->setParam(param::filter1Cutoff, 500.0f);
    e->setModTarget(kEnv1, param::filter1Cutoff);
    e->noteOn(60, 1.0f);
    render(*e, 24000);
    e->noteOn(67, 1.0f);
    render(*e, 12000);

    const Voice& older = e->voices[0];
    const Voice& newer = e->voices[1];
    EXPECT_NEAR(older.env1.level, 0.75f, 0.01f);
    EXPECT_NEAR(newer.env1.level, 0.25f, 0.01f);
    for (const Voice* v : {&older, &newer}) {
        const double cutoff = moved(param::filter1Cutoff, 500.0, 0.5 * v->env1.level);
        EXPECT_NEAR(v->globalFilterMod[0][0], cutoff, 1e-4 * cutoff);
        EXPECT_NEAR(cutoffOf(v->globalFilters[0].filter), cutoff, 1e-3 * cutoff);
    }
    EXPECT_GT(cutoffOf(older.globalFilters[0].filter), 2.0f * cutoffOf(newer.globalFilters[0].filter));
    EXPECT_EQ(e->values[param::filter1Cutoff], 500.0f);
    EXPECT_FALSE(e->held[param::filter1Cutoff]);

    // The same slot on a global target.
    e->setModTarget(kEnv1, param::delayMix);
    const float newest = newer.env1.level;
    render(*e, 16);
    EXPECT_NEAR(e->values[param::delayMix], moved(param::delayMix, 0.3, 0.5 * newest), 1e-5);
    EXPECT_EQ(older.globalFilterModMask[0], 0);
}

// Without a sounding voice a global slot sees no envelope, and Velocity and Key come from
// the voice started last (0 and 60 before any note).
TEST(ControlTick, WithoutAVoiceSlotsUseTheLastStartedNote) {
    auto e = makeEngine();
    e->setParam(param::env1Amount, 1.0f);
    e->setModTarget(kEnv1, param::delayMix);
    velocityRow(*e, 0, 1.0f, param::reverbMix);
    e->setParam(param::matrix2Source, static_cast<float>(kMatrixKey));
    e->setParam(param::matrix2Amount, 1.0f);
    e->setModTarget(kMatrix1 + 1, param::fxMix);
    render(*e, 16);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.3f);
    EXPECT_FLOAT_EQ(e->values[param::reverbMix], 0.3f);  // velocity 0
    EXPECT_FLOAT_EQ(e->values[param::fxMix], 0.7f);      // key 60 gives 0

    e->setParam(param::sourceParam(0, param::src::AmpRelease), 0.005f);
    e->noteOn(84, 0.25f);
    render(*e, 4800);
    e->noteOff(84);
    render(*e, 4800);
    ASSERT_EQ(e->voices[0].state, Voice::Free);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.3f);
    EXPECT_NEAR(e->values[param::reverbMix], moved(param::reverbMix, 0.3, 0.25), 1e-5);
    EXPECT_NEAR(e->values[param::fxMix], moved(param::fxMix, 0.7, 0.5), 1e-5);  // (84 - 60) / 48
}

// Macro links reach toggles, choices and stepped controls: the amount moves the
// normalized position and the result rounds to a legal value.
TEST(ControlTick, MacrosLandOnLegalValues) {
    struct Case {
        const char* what;
        int32_t target;
        float knob, macro, amount;
        float expected;
    };
    const Case cases[] = {
        {"choice of 8 labels", param::oscCount, 0.0f, 0.5f, 1.0f, 4.0f},
        {"macro at 0", param::oscCount, 0.0f, 0.0f, 1.0f, 0.0f},
        {"toggle rounds half up", param::fxOn, 0.0f, 0.5f, 1.0f, 1.0f},
        {"toggle below half", param::fxOn, 0.0f, 0.4f, 1.0f, 0.0f},
        {"toggle pushed off", param::fxOn, 1.0f, 1.0f, -0.6f, 0.0f},
        {"choice of 3 labels", param::reverbType, 0.0f, 1.0f, 0.74f, 1.0f},
        {"choice of 3 labels, further", param::reverbType, 0.0f, 1.0f, 0.76f, 2.0f},
        {"stepped", param::sourceParam(0, param::src::Pitch), 0.0f, 0.3f, 0.3f, 4.0f},
        {"negative amount", param::delayMix, 0.5f, 1.0f, -0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = makeEngine();
        e->setParam(c.target, c.knob);
        e->setParam(param::macro3, c.macro);
        e->setMacroTarget(2, 5, c.target, c.amount);
        render(*e, 16);
        EXPECT_FLOAT_EQ(e->values[c.target], c.expected);
        EXPECT_EQ(e->held[c.target], c.macro > 0.0f);
        EXPECT_EQ(e->targets[c.target], c.knob);
    }

    // The oscCount example: the choice at label "5" makes five sources sound.
    auto e = makeEngine();
    e->setParam(param::macro1, 0.5f);
    e->setMacroTarget(0, 0, param::oscCount, 1.0f);
    render(*e, 16);
    EXPECT_EQ(e->activeSourceCount, 5);
}

// A link holds its target for one tick at a time: the knob may move meanwhile and the
// next tick starts from it; without the link the knob value returns.
TEST(ControlTick, MacroLinkOverridesAndReleasesItsTarget) {
    auto e = makeEngine();
    e->setParam(param::delayMix, 0.2f);
    e->setParam(param::macro1, 1.0f);
    e->setMacroTarget(0, 3, param::delayMix, 0.5f);
    render(*e, 16);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.7f);

    e->setParam(param::delayMix, 0.1f);  // while held: only the knob moves
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.7f);
    EXPECT_FLOAT_EQ(e->targets[param::delayMix], 0.1f);
    render(*e, 16);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.6f);

    // A slot that pushes the macro above 1 counts as 1.
    e->setParam(param::macro1, 0.8f);
    e->setMacroTarget(0, 3, param::delayMix, 0.2f);
    velocityRow(*e, 0, 0.5f, param::macro1);
    e->noteOn(60, 1.0f);
    render(*e, 16);
    EXPECT_FLOAT_EQ(e->values[param::macro1], 1.0f);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.3f);

    e->setModTarget(kMatrix1, -1);
    e->setMacroTarget(0, 3, -1, 0.0f);
    render(*e, 16);
    EXPECT_FLOAT_EQ(e->values[param::delayMix], 0.1f);
    EXPECT_FALSE(e->held[param::delayMix]);
    EXPECT_FLOAT_EQ(e->values[param::macro1], 0.8f);
    EXPECT_EQ(e->heldCount, 0);
}

// A matrix row on a source's pitch transposes each voice by its own whole number of
// semitones (velocity x 0.1 of the 48-semitone range, snapped); a row on a source that
// does not sound does nothing.
TEST(ControlTick, PerVoicePitchIsWholeSemitonesPerVoice) {
    struct Case {
        float velocity;
        float semitones;
    };
    const Case cases[] = {{0.5f, 2.0f}, {1.0f, 5.0f}, {0.1f, 0.0f}};
    auto e = makeEngine();
    velocityRow(*e, 0, 0.1f, param::sourceParam(0, param::src::Pitch));
    velocityRow(*e, 1, 1.0f, param::sourceParam(2, param::src::Level));  // slot 3 is off
    for (int32_t i = 0; i < 3; ++i) e->noteOn(60 + i, cases[i].velocity);
    render(*e, 16);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].velocity);
        const Voice& v = e->voices[i];
        EXPECT_EQ(v.sourceModMask[0], kModPitch);
        EXPECT_FLOAT_EQ(v.pitchMod[0], cases[i].semitones);
        const double hz = 440.0 * std::pow(2.0, (60 + i + cases[i].semitones - 69) / 12.0);
        EXPECT_NEAR(v.increment[0], hz / kRate, 1e-6 * hz / kRate);
        EXPECT_FALSE(v.levelPanModulated);
    }
    EXPECT_EQ(e->values[param::sourceParam(0, param::src::Pitch)], 0.0f);
    EXPECT_EQ(e->activeSourceCount, 1);
}

// The display shows each modulated parameter's normalized value (a per-voice target for
// the newest voice only) and returns a parameter to -1 at the tick after it stops being
// modulated or after the display is switched off.
TEST(ControlTick, ModulationDisplayFollowsTargetsAndItsSwitch) {
    auto e = makeEngine();
    auto shown = [&]() {
        std::vector<int32_t> out;
        for (int32_t p = 0; p < kParamCount; ++p)
            if (e->modDisplay[p] != -1.0f) out.push_back(p);
        return out;
    };
    e->setParam(param::env1Amount, 1.0f);
    e->setParam(param::filter1Cutoff, 200.0f);
    e->setModTarget(kLfo2, param::delayMix);
    e->setModTarget(kEnv1, param::filter1Cutoff);
    e->noteOn(60, 1.0f);
    render(*e, 4800);
    e->noteOn(64, 1.0f);
    render(*e, 2400);
    EXPECT_TRUE(shown().empty());  // the display is off

    e->showModulation = true;
    render(*e, 16);
    EXPECT_EQ(shown(), (std::vector<int32_t>{param::filter1Cutoff, param::delayMix}));
    EXPECT_EQ(e->shownCount, 2);
    EXPECT_FLOAT_EQ(e->modDisplay[param::delayMix],
                    kParamTable[param::delayMix].toNormalized(e->values[param::delayMix]));
    const Voice& newest = e->voices[1];
    EXPECT_EQ(e->displayVoice, &newest);
    EXPECT_FLOAT_EQ(e->modDisplay[param::filter1Cutoff],
                    kParamTable[param::filter1Cutoff].toNormalized(newest.globalFilterMod[0][0]));
    EXPECT_NE(newest.globalFilterMod[0][0], e->voices[0].globalFilterMod[0][0]);

    e->setModTarget(kLfo2, -1);
    render(*e, 16);
    EXPECT_EQ(shown(), (std::vector<int32_t>{param::filter1Cutoff}));

    e->showModulation = false;
    render(*e, 16);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(e->shownCount, 0);
    EXPECT_EQ(e->displayVoice, nullptr);
    render(*e, 160);
    EXPECT_TRUE(shown().empty());
}

// The mod wheel's destinations: cutoff (4 octaves on every filter) and position.
TEST(ControlTick, ModWheelReachesItsDestination) {
    auto e = makeEngine();
    e->setParam(param::filter1Cutoff, 1000.0f);
    e->setParam(param::sourceParam(0, param::src::Wave), 5.0f);
    e->setParam(param::modDest, static_cast<float>(kModWheelCutoff));
    e->modWheel = 0.5f;
    e->noteOn(60, 1.0f);
    render(*e, 24000);  // the smoothed wheel settles
    EXPECT_NEAR(cutoffOf(e->voices[0].globalFilters[0].filter), 4000.0f, 4.0f);
    EXPECT_EQ(e->activePosition[0], 0.0f);

    e->setParam(param::modDest, static_cast<float>(kModWheelPosition));
    render(*e, 24000);
    EXPECT_NEAR(cutoffOf(e->voices[0].globalFilters[0].filter), 1000.0f, 1.0f);
    EXPECT_NEAR(e->activePosition[0], 3.5f, 1e-3f);
    e->setParam(param::sourceParam(0, param::src::Pos), 0.8f);
    render(*e, 24000);
    EXPECT_NEAR(e->activePosition[0], 7.0f, 1e-3f);  // the sum stops at the last frame
}

}  // namespace
}  // namespace velquorin
