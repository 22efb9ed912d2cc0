/*
 * Checks a filter block's control-rate modulation against hand-worked numbers. A test fills an
 * array of plain parameter values, calls setupFilterMod for the part shared by the voices (type,
 * envelope rates, LFO offsets), then updateFilter for one voice's envelope and filter
 * coefficients. Setup has to come first, because the update reads what it left in the block, and
 * offsets set by hand have to be written after it. Results are read back from the coefficients and
 * compared with a formula, or with a separately driven Filter, Lfo or EnvelopeRates.
 */
#include "engine/filters/filter_mod_block.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velquorin {
namespace {

constexpr float kSampleRate = 48000.0f;
const double kPi = std::acos(-1.0);

using B = FilterModBlock;

// The cutoff parameter's mapping: 20..20000 Hz with skew 4.
float cutoffToNormalized(float hz) {
    // Clamping first keeps the base of the power within 0 to 1, since a negative base with
    // exponent 0.25 would give NaN. For 1268.75 Hz the quotient is 1248.75 / 19980 = 0.0625, whose
    // fourth root is 0.5, which is why the tests below use that cutoff as the middle of the range.
    const float c = hz < 20.0f ? 20.0f : (hz > 20000.0f ? 20000.0f : hz);
    return std::pow((c - 20.0f) / 19980.0f, 0.25f);
}

// A filter block's plain values at their defaults (filter A).
struct Params {
    // Values sit in the order of the index constants of B, so a parameter inserted there needs its
    // default inserted at the same place here. Too few initialisers would still compile and leave
    // zeros at the end.
    float v[B::kParamCount] = {1,    0, 20000, 0, 0, 0, 0.3f, 1,    1, 2, 0.5f, 1, 2, 0,
                               0.2f, 0, 0,     0, 0, 0, 0,    0.2f, 0, 0, 0,    0, 1};
    float& operator[](int32_t i) { return v[i]; }
    const float* data() const { return v; }
};

// The cutoff a filter was given, from its g.
double cutoffOf(const Filter& f, float sampleRate = kSampleRate) {
    // Inverts g = tan(pi x cutoff / sampleRate), so a test can check in hertz what reached the
    // coefficients. The default rate fits only filters that were updated at 48 kHz.
    return std::atan(static_cast<double>(f.g)) * sampleRate / kPi;
}

// The state that one voice carries from tick to tick. The block and its LFOs stay outside, as
// voices share them.
struct Voice {
    Envelope envelope;
    Filter filter;
};

// Advances the voice by one control tick. It takes the parameters as well as the block, so a test
// must hand over the same values that it gave to setupFilterMod.
void update(Voice& voice, const FilterModBlock& block, const Params& p, const FilterVoiceInputs& in) {
    updateFilter(voice.envelope, voice.filter, block, p.data(), in, cutoffToNormalized);
}

// The ceiling depends on the sample rate, so both are set together; changing one alone would give
// coefficients and bypass decisions for different rates. The other inputs keep their defaults
// until a test changes them.
FilterVoiceInputs inputsAt(float sampleRate) {
    FilterVoiceInputs in;
    in.sampleRate = sampleRate;
    in.ceiling = filterCutoffCeiling(sampleRate);
    return in;
}

TEST(FilterModBlock, FullyOpenLowPassIsBypassed) {
    struct Case {
        float sampleRate;
        int32_t type;
        float cutoff;
        bool bypass;
    };
    const Case cases[] = {
        {44100, kFilterLp24, 20000, true},     {48000, kFilterLp24, 20000, true},
        {96000, kFilterLp24, 20000, true},     {192000, kFilterLp12, 20000, true},
        {22050, kFilterLp12, 9900, true},      {44100, kFilterLp24, 19800, true},  // 0.995 x 19845 = 19745.8
        {48000, kFilterLp24, 19800, false},                                        // 0.995 x 20000 = 19900
        {48000, kFilterLp12, 19900, true},     {48000, kFilterHighPass, 20000, false},
        {48000, kFilterPeak, 20000, false},    {48000, kFilterVox, 20000, false},
        {48000, kFilterAllPass, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << " type " << c.type << " cutoff " << c.cutoff);
        Params p;
        p[B::kType] = static_cast<float>(c.type);
        p[B::kCutoff] = c.cutoff;
        FilterModBlock block = makeFilterModBlock(16);
        setupFilterMod(block, p.data(), c.sampleRate);
        Voice voice;
        // Starting from the opposite of the expected answer makes the update write the flag in
        // both directions; a flag that was merely left alone would fail.
        voice.filter.bypass = !c.bypass;  // stale from an earlier tick
        update(voice, block, p, inputsAt(c.sampleRate));
        EXPECT_EQ(voice.filter.bypass, c.bypass);
        EXPECT_EQ(voice.filter.type, c.type);
    }
}

// A block that is off must still report its type, but drop its offsets and stop its clocks.
TEST(FilterModBlock, SwitchedOffBlockBypassesAndFreezes) {
    Params p;
    p[B::kOn] = 0;
    p[B::kType] = kFilterBandPass;
    // LFO parameters are addressed as the base of the LFO plus the field. Depth and target are set
    // here so that this LFO would run and mark the resonance as modulated if the block were on.
    p[B::kLfoA + B::kLfoDepth] = 1;
    p[B::kLfoA + B::kLfoTo] = kFilterLfoToResonance;
    FilterModBlock block = makeFilterModBlock(0);
    block.cutoffOctaves = 3;  // left over from the last tick
    setupFilterMod(block, p.data(), kSampleRate);
    EXPECT_FALSE(block.on);
    EXPECT_EQ(block.type, kFilterBandPass);
    EXPECT_EQ(block.cutoffOctaves, 0.0f);
    EXPECT_FALSE(block.resonanceModulated);
    EXPECT_EQ(block.lfoA.phase, 0.0f);  // its LFOs do not advance

    Voice voice;
    voice.filter.bypass = false;
    // In the attack stage an update would normally raise the level, so a level still at 0
    // afterwards shows that the envelope was not stepped.
    voice.envelope.stage = kStageAttack;
    update(voice, block, p, inputsAt(kSampleRate));
    EXPECT_TRUE(voice.filter.bypass);
    EXPECT_EQ(voice.envelope.level, 0.0f);  // nor does the filter envelope
}

// The expected values follow cutoff x 2^octaves, where the octaves are 8 x envelope amount x
// level, plus key amount x semitones from note 60 / 12, plus the LFO and extra octaves. Half the
// amount at half the level gives 8 x 0.25 = 2 octaves, so 100 Hz becomes 400. Offsets are added to
// the amount before it is limited to 1: 0.9 + 0.5 counts as 1, and note 84 raises 1000 Hz by two
// octaves to 4000.
TEST(FilterModBlock, CutoffFollowsEnvelopeKeyTrackingLfoAndOverrides) {
    // Each row names just the fields it changes. Designated initialisers must follow the
    // declaration order, so moving a field here can break rows below.
    struct Case {
        const char* what;
        float cutoff = 1000, key = 0, env = 0;
        float envLevel = 0;  // the filter envelope holds this level (sustain)
        int32_t type = kFilterLp12;
        int32_t note = 60;
        float tune = 0, bend = 0, extraOctaves = 0;
        float cutoffOctaves = 0, keyOffset = 0, envelopeOffset = 0;
        uint8_t flags = 0;
        float overrides[4] = {0, 0, 0, 0};
        double expected = 0;
    };
    // The ceiling row uses a high-pass because a low-pass driven that far up would be bypassed,
    // and the loop expects an active filter.
    const Case cases[] = {
        {.what = "plain", .expected = 1000},
        {.what = "envelope raises 8 octaves", .cutoff = 20, .env = 1, .envLevel = 1, .expected = 5120},
        {.what = "negative envelope lowers", .cutoff = 10000, .env = -1, .envLevel = 1, .expected = 39.0625},
        {.what = "half envelope at half level", .cutoff = 100, .env = 0.5f, .envLevel = 0.5f, .expected = 400},
        {.what = "envelope amount without envelope", .cutoff = 100, .env = 1, .envLevel = 0, .expected = 100},
        {.what = "full key tracking", .key = 1, .note = 72, .expected = 2000},
        {.what = "half key tracking", .key = 0.5f, .note = 36, .expected = 500},
        {.what = "tune and bend tracked", .key = 1, .tune = 1, .bend = 2, .expected = 1000 * std::pow(2.0, 0.25)},
        {.what = "key offset limited to 1", .key = 0.9f, .note = 84, .keyOffset = 0.5f, .expected = 4000},
        {.what = "mod wheel octaves", .extraOctaves = 2, .expected = 4000},
        {.what = "LFO octaves", .cutoffOctaves = -1, .expected = 500},
        {.what = "envelope offset limited",
         .cutoff = 20,
         .env = 0.8f,
         .envLevel = 1,
         .envelopeOffset = 0.5f,
         .expected = 5120},
        {.what = "cutoff override", .flags = kFilterOverrideCutoff, .overrides = {250, 0, 0, 0}, .expected = 250},
        {.what = "key override",
         .note = 72,
         .flags = kFilterOverrideKey,
         .overrides = {0, 0, 1, 0},
         .expected = 2000},
        {.what = "envelope override",
         .cutoff = 20,
         .envLevel = 1,
         .flags = kFilterOverrideEnvelope,
         .overrides = {0, 0, 0, 1},
         .expected = 5120},
        {.what = "stops at the ceiling",
         .cutoff = 10000,
         .env = 1,
         .envLevel = 1,
         .type = kFilterHighPass,
         .expected = 20000},
        {.what = "never below 20 Hz", .cutoff = 20, .env = -1, .envLevel = 1, .expected = 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p[B::kType] = static_cast<float>(c.type);
        p[B::kCutoff] = c.cutoff;
        p[B::kKey] = c.key;
        p[B::kEnvelope] = c.env;
        p[B::kSustain] = c.envLevel;
        p[B::kDecayCurve] = kCurveLin;
        FilterModBlock block = makeFilterModBlock(3);
        setupFilterMod(block, p.data(), kSampleRate);
        // Setup recomputes these offsets from the LFOs, so values written before it would be lost.
        block.cutoffOctaves = c.cutoffOctaves;
        block.keyOffset = c.keyOffset;
        block.envelopeOffset = c.envelopeOffset;
        Voice voice;
        // The level equals the sustain set above, so the step taken inside the update leaves it
        // where it is and the expected cutoff needs no allowance for it.
        voice.envelope = {kStageDecay, c.envLevel, 1.0f, 1.0f};  // holding at sustain
        FilterVoiceInputs in = inputsAt(kSampleRate);
        in.note = c.note;
        in.tune = c.tune;
        in.pitchBend = c.bend;
        in.extraOctaves = c.extraOctaves;
        // The slots hold cutoff, resonance, key and envelope, in that order. A slot counts only if
        // its flag is set, so the zeros in the other slots do not replace the parameters.
        in.overrides = c.overrides;
        in.overrideFlags = c.flags;
        update(voice, block, p, in);
        EXPECT_FALSE(voice.filter.bypass);
        // Comparing the ratio with 1 gives the same relative tolerance at 20 Hz as at 20 kHz.
        EXPECT_NEAR(cutoffOf(voice.filter) / c.expected, 1.0, 2e-5);
    }
}

// An override replaces the parameter, then the LFO offset is added and the sum limited to 0..1. An
// override of 0.6 with an offset of -0.2 gives 0.4, while 0.8 + 0.5 stops at 1.
TEST(FilterModBlock, ResonanceFromParameterOverrideAndLfo) {
    struct Case {
        float res;
        uint8_t flags;
        float overrideRes;
        bool modulated;
        float offset;
        float expected;
    };
    const Case cases[] = {
        {0.3f, 0, 0, false, 0, 0.3f},    {0.3f, kFilterOverrideResonance, 0.9f, false, 0, 0.9f},
        {0.3f, 0, 0, true, 0.5f, 0.8f},  {0.8f, 0, 0, true, 0.5f, 1.0f},
        {0.2f, 0, 0, true, -0.5f, 0.0f}, {0.3f, kFilterOverrideResonance, 0.6f, true, -0.2f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "res " << c.res << " flags " << int{c.flags} << " offset " << c.offset);
        Params p;
        p[B::kType] = kFilterLp12;
        p[B::kCutoff] = 1000;
        p[B::kResonance] = c.res;
        FilterModBlock block = makeFilterModBlock(5);
        setupFilterMod(block, p.data(), kSampleRate);
        block.resonanceModulated = c.modulated;
        block.resonanceOffset = c.offset;
        const float overrides[4] = {0, c.overrideRes, 0, 0};
        FilterVoiceInputs in = inputsAt(kSampleRate);
        in.overrides = overrides;
        in.overrideFlags = c.flags;
        Voice voice;
        update(voice, block, p, in);
        // The damping k falls as resonance rises: 1.4542 at resonance 0 and 0.04 at resonance 1.
        // The remaining 0.04 keeps it above zero at full resonance.
        EXPECT_NEAR(voice.filter.k, (1.0f - c.expected) * 1.4142f + 0.04f, 1e-6);
    }
}

// The vowel position is the normalized cutoff plus the LFO octaves / 8 plus the extra vowel, so 2
// octaves from the bottom give 0.25. Note 96 with key 0.5 would shift a pitch-following cutoff by
// 1.5 octaves, yet the position stays at 0.5.
TEST(FilterModBlock, VoxPlacesItsVowelFromCutoffLfoAndModWheel) {
    struct Case {
        float cutoff;
        float cutoffOctaves;
        float extraVowel;
        float key;
        int32_t note;
        float position;
    };
    const Case cases[] = {
        {20, 0, 0, 1, 60, 0},              // A
        {20000, 0, 0, 1, 60, 1},           // U
        {1268.75f, 0, 0, 0.5f, 96, 0.5f},  // key tracking is the mix, not a pitch follower
        {20, 2, 0, 1, 60, 0.25f},          // LFO octaves move the vowel, not the cutoff
        {20, 0, 0.75f, 1, 60, 0.75f},
        {20, -2, 0, 0, 60, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " octaves " << c.cutoffOctaves << " vowel "
                                        << c.extraVowel);
        Params p;
        p[B::kType] = kFilterVox;
        p[B::kCutoff] = c.cutoff;
        p[B::kKey] = c.key;
        p[B::kResonance] = 0.7f;
        FilterModBlock block = makeFilterModBlock(9);
        setupFilterMod(block, p.data(), kSampleRate);
        block.cutoffOctaves = c.cutoffOctaves;
        FilterVoiceInputs in = inputsAt(kSampleRate);
        in.note = c.note;
        in.extraVowel = c.extraVowel;
        Voice voice;
        update(voice, block, p, in);

        Filter expected;
        // The reference gets the expected position directly, so the comparison covers how the
        // update derives it. The row at -0.25 also goes in unclamped, and both filters then treat
        // the out-of-range position alike.
        expected.setCoefficients(kFilterVox, 0, 0.7f, c.position, in.ceiling, kSampleRate, c.key);
        EXPECT_FALSE(voice.filter.bypass);
        EXPECT_EQ(voice.filter.type, kFilterVox);
        EXPECT_FLOAT_EQ(voice.filter.voxMix, c.key);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(voice.filter.formants[j].a1, expected.formants[j].a1, 1e-5) << "formant " << j;
            EXPECT_NEAR(voice.filter.formants[j].gain, expected.formants[j].gain, 1e-5) << "formant " << j;
        }
    }
}

// The turn is the normalized cutoff plus the octaves / 4, in whole rotations. One octave down from
// the minimum gives -0.25, the same angle as 0.75.
TEST(FilterModBlock, AllPassTurnsWithCutoffLfoAndModWheelButNotEnvelope) {
    struct Case {
        float cutoff;
        float cutoffOctaves;
        float extraOctaves;
        float envLevel;
        double turn;
    };
    const Case cases[] = {
        {20, 0, 0, 0, 0},          // the minimum cutoff does not rotate
        {1268.75f, 0, 0, 0, 0.5},  // half the normalized range: half a turn
        {20, 1, 0, 0, 0.25},      {20, 0, 3, 0, 0.75}, {20, -1, 0, 0, 0.75},  // below 0 wraps round
        {20, 0, 0, 1, 0},                                                     // the envelope does not turn it
        {20000, 0, 0, 1, 0},                                                  // a full turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " octaves " << c.cutoffOctaves << "+"
                                        << c.extraOctaves);
        Params p;
        p[B::kType] = kFilterAllPass;
        p[B::kCutoff] = c.cutoff;
        // The amount is at full so that the rows with an envelope level of 1 would shift the angle
        // if the envelope were used.
        p[B::kEnvelope] = 1;
        p[B::kSustain] = c.envLevel;
        FilterModBlock block = makeFilterModBlock(11);
        setupFilterMod(block, p.data(), kSampleRate);
        block.cutoffOctaves = c.cutoffOctaves;
        FilterVoiceInputs in = inputsAt(kSampleRate);
        in.extraOctaves = c.extraOctaves;
        Voice voice;
        voice.envelope = {kStageDecay, c.envLevel, 1.0f, 1.0f};
        update(voice, block, p, in);
        EXPECT_FALSE(voice.filter.bypass);
        // Both parts are needed: a quarter and three quarters of a turn share a cosine of 0 and
        // differ only in the sign of the sine. Comparing them also makes whole turns drop out, so
        // 1 equals 0.
        EXPECT_NEAR(voice.filter.rotation.cos, std::cos(2 * kPi * c.turn), 1e-5);
        EXPECT_NEAR(voice.filter.rotation.sin, std::sin(2 * kPi * c.turn), 1e-5);
    }
}

TEST(FilterModBlock, PerVoiceCutoffTurnsTheAllPass) {
    Params p;
    p[B::kType] = kFilterAllPass;
    p[B::kCutoff] = 20;
    FilterModBlock block = makeFilterModBlock(11);
    setupFilterMod(block, p.data(), kSampleRate);
    // The override lies at half the normalized range, so the cosine is -1. If the parameter's 20
    // Hz were used instead, there would be no rotation and the cosine would be 1.
    const float overrides[4] = {1268.75f, 0, 0, 0};
    FilterVoiceInputs in = inputsAt(kSampleRate);
    in.overrides = overrides;
    in.overrideFlags = kFilterOverrideCutoff;
    Voice voice;
    update(voice, block, p, in);
    EXPECT_NEAR(voice.filter.rotation.cos, -1.0, 1e-5);
}

// Setup turns the times into rates per control tick, and each update then takes one step with
// them. One setup is enough here because the parameters do not change.
TEST(FilterModBlock, EnvelopeAdvancesOneControlStepPerUpdate) {
    Params p;
    p[B::kType] = kFilterLp12;
    p[B::kCutoff] = 100;
    p[B::kEnvelope] = 1;
    p[B::kAttack] = 0.1f;
    p[B::kAttackCurve] = kCurveLin;
    FilterModBlock block = makeFilterModBlock(2);
    setupFilterMod(block, p.data(), kSampleRate);
    EnvelopeRates rates;
    // The same times go through the same function, so exact equality is fair. The decay, sustain
    // and release values repeat the defaults in Params and must change with them.
    Envelope::setTimes(rates, 0.1f, 1, 0.5f, 1, kCurveLin, kCurveExp, kCurveExp, 16, kSampleRate);
    EXPECT_EQ(block.envelopeRates.attackStep, rates.attackStep);
    EXPECT_EQ(block.envelopeRates.decayCoef, rates.decayCoef);
    EXPECT_EQ(block.envelopeRates.releaseCoef, rates.releaseCoef);
    EXPECT_EQ(block.envelopeRates.sustain, 0.5f);
    EXPECT_EQ(block.envelopeRates.decayCurve, kCurveExp);

    Voice voice;
    Envelope::enterAttack(voice.envelope);
    // 0.1 s of attack is 300 control ticks at 48 kHz; halfway the cutoff is 4 octaves up.
    for (int i = 0; i < 150; ++i) update(voice, block, p, inputsAt(kSampleRate));
    // 150 of 300 linear steps give a level of 0.5, and 8 octaves x 0.5 = 4, so 100 Hz becomes
    // 1600.
    EXPECT_NEAR(voice.envelope.level, 0.5f, 1e-4);
    EXPECT_NEAR(cutoffOf(voice.filter) / 1600.0, 1.0, 1e-3);
}

// Runs two reference LFOs beside the block and compares its offsets at each tick. The rows cover
// separate targets as well as both LFOs on one target, where the contributions must add.
TEST(FilterModBlock, LfosAddToTheirTargets) {
    struct Case {
        int32_t toA;
        int32_t toB;
    };
    const Case cases[] = {{kFilterLfoToCutoff, kFilterLfoToResonance},
                          {kFilterLfoToKey, kFilterLfoToEnvelope},
                          {kFilterLfoToCutoff, kFilterLfoToCutoff},
                          {kFilterLfoToResonance, kFilterLfoToResonance}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "A to " << c.toA << ", B to " << c.toB);
        Params p;
        p[B::kLfoA + B::kLfoShape] = kLfoSawUp;
        p[B::kLfoA + B::kLfoRate] = 3;
        p[B::kLfoA + B::kLfoDepth] = 0.5f;
        p[B::kLfoA + B::kLfoTo] = static_cast<float>(c.toA);
        p[B::kLfoB + B::kLfoShape] = kLfoTriangle;
        p[B::kLfoB + B::kLfoRate] = 0.7f;
        p[B::kLfoB + B::kLfoDepth] = 0.25f;
        p[B::kLfoB + B::kLfoPolarity] = 1;
        p[B::kLfoB + B::kLfoSingle] = 1;
        p[B::kLfoB + B::kLfoTo] = static_cast<float>(c.toB);
        FilterModBlock block = makeFilterModBlock(14);
        // The references need the same seeds as block 14 and one tick per setup call, or their
        // state would drift away from the block's.
        Lfo refA(kFilterLfoSeeds[14][0]), refB(kFilterLfoSeeds[14][1]);
        // 5000 ticks of 16 samples last about 1.67 s: five cycles of A, and about 1.17 of B, so
        // the single-cycle LFO is also followed past its end.
        for (int tick = 0; tick < 5000; ++tick) {
            setupFilterMod(block, p.data(), kSampleRate);
            const float a = 0.5f * refA.tick(3, kLfoSawUp, false, false, 16, kSampleRate);
            const float b = 0.25f * refB.tick(0.7f, kLfoTriangle, true, true, 16, kSampleRate);
            // The sums start at zero on each tick, so offsets that piled up in the block from one
            // setup to the next would fail at once. The target values serve as indices and must
            // stay within 0..3.
            float sums[4] = {0, 0, 0, 0};
            // Cutoff counts in octaves, 4 for a full LFO swing, so A at depth 0.5 moves it by up
            // to 2 octaves. The other targets take the LFO value unscaled.
            sums[c.toA] += c.toA == kFilterLfoToCutoff ? 4 * a : a;
            sums[c.toB] += c.toB == kFilterLfoToCutoff ? 4 * b : b;
            ASSERT_FLOAT_EQ(block.cutoffOctaves, sums[kFilterLfoToCutoff]) << "tick " << tick;
            ASSERT_FLOAT_EQ(block.resonanceOffset, sums[kFilterLfoToResonance]);
            ASSERT_FLOAT_EQ(block.keyOffset, sums[kFilterLfoToKey]);
            ASSERT_FLOAT_EQ(block.envelopeOffset, sums[kFilterLfoToEnvelope]);
            ASSERT_EQ(block.resonanceModulated, c.toA == kFilterLfoToResonance || c.toB == kFilterLfoToResonance);
        }
    }
}

TEST(FilterModBlock, LfoWithoutDepthDoesNotAdvance) {
    Params p;
    p[B::kLfoA + B::kLfoDepth] = 0;
    p[B::kLfoA + B::kLfoTo] = kFilterLfoToResonance;
    p[B::kLfoB + B::kLfoDepth] = 0.5f;
    p[B::kLfoB + B::kLfoRate] = 5;
    p[B::kLfoB + B::kLfoTo] = kFilterLfoToKey;
    FilterModBlock block = makeFilterModBlock(1);
    for (int i = 0; i < 10; ++i) setupFilterMod(block, p.data(), kSampleRate);
    EXPECT_EQ(block.lfoA.phase, 0.0f);
    EXPECT_FALSE(block.resonanceModulated);  // aimed at Resonance, but without depth
    // Ten ticks at 5 Hz advance the phase by 10 x 5 x 16 / 48000, about 0.0167 of a cycle. B moves
    // while A stands still, so each depth gates its own LFO.
    EXPECT_NEAR(block.lfoB.phase, 10 * 5 * 16 / kSampleRate, 1e-6);
}

// Seeds depend on the block number alone, which makes a render repeatable. Block 16 gets the pair
// of block 0, so the number wraps round.
TEST(FilterModBlock, SeedsAndRestarts) {
    struct Seed {
        int32_t block;
        uint32_t a;
        uint32_t b;
    };
    const Seed seeds[] = {{0, 0x6B8B4567u, 0x2545F491u},
                          {7, 0x19D6C8F1u, 0x7B3A2C45u},
                          {15, 0x5B2D7F31u, 0x1E4A6C93u},
                          {16, 0x6B8B4567u, 0x2545F491u},
                          {17, 0x3E1F5A7Bu, 0x7C2B9D41u}};
    for (const Seed& s : seeds) {
        const FilterModBlock block = makeFilterModBlock(s.block);
        EXPECT_EQ(block.lfoA.random, s.a) << "block " << s.block;
        EXPECT_EQ(block.lfoB.random, s.b) << "block " << s.block;
        EXPECT_FALSE(block.on);
        EXPECT_EQ(block.lfoA.phase, 0.0f);
    }

    struct Restart {
        float reset;
        float single;
        bool restarts;
    };
    // Either flag is enough to restart the LFO; with neither, it runs on through a new note's
    // restart call.
    const Restart restarts[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}};
    for (const Restart& r : restarts) {
        SCOPED_TRACE(testing::Message() << "reset " << r.reset << " single " << r.single);
        Params p;
        p[B::kLfoB + B::kLfoReset] = r.reset;
        p[B::kLfoB + B::kLfoSingle] = r.single;
        FilterModBlock block = makeFilterModBlock(4);
        // Phases away from zero make a restart visible. A has neither flag set in the defaults, so
        // its 0.4 must survive whatever happens to B.
        block.lfoA.phase = 0.4f;
        block.lfoB.phase = 0.6f;
        restartFilterLfos(block, p.data());
        EXPECT_EQ(block.lfoA.phase, 0.4f);
        EXPECT_EQ(block.lfoB.phase, r.restarts ? 0.0f : 0.6f);
        // A restart also moves the random state on from its seed, so random shapes do not replay
        // the same values; without a restart the seed must be untouched.
        EXPECT_EQ(block.lfoB.random != kFilterLfoSeeds[4][1], r.restarts);
    }
}

}  // namespace
}  // namespace velquorin
