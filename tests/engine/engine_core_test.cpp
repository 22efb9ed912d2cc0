/*
 * Exercises a single Engine through its parameter, modulation-target, note and render calls, and
 * checks the results by reading the engine's own arrays and gain state rather than judging sound.
 * Parameter writes land in targets and values, a control tick inside process (or a direct
 * updateFxGains call) turns them into gain targets, and the current gains then glide towards
 * those. Each test builds its own engines, so no engine state passes from one test to the next.
 * Several tests depend on call order: set parameters first, then update or render, then read the
 * gains.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "tests/support/alloc_counter.h"

namespace velquorin {
namespace {

// Engines are large; keep them off the test's stack.
std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine>(); }

// Reads the target, not the gliding current gain, so a tick's effect shows at once and in full.
float outputGainTarget(const Engine& e) { return e.fxGains.target[FxGains::OutputGain]; }

TEST(EngineCore, FreshEngineHoldsDefaultsAndSnappedGains) {
    auto e = makeEngine();
    for (int32_t i = 0; i < kParamCount; ++i) {
        ASSERT_EQ(e->values[i], kParamTable[i].def) << kParamTable[i].id;
        ASSERT_EQ(e->targets[i], kParamTable[i].def) << kParamTable[i].id;
        ASSERT_FALSE(e->held[i]);
        ASSERT_EQ(e->modDisplay[i], -1.0f);
    }
    EXPECT_EQ(e->sampleRate, 48000.0f);
    for (int32_t t : e->modTargets) EXPECT_EQ(t, -1);
    EXPECT_EQ(e->modNote, 60);
    EXPECT_EQ(e->lastNote, -1);
    EXPECT_EQ(e->controlCountdown, 0);

    // Default volume -6 dB plus the chain's +12 dB of headroom; every effect off.
    const FxGains& g = e->fxGains;
    // -6 + 12 = +6 dB, a linear gain of about 1.995. The tolerance allows for rounding in the dB
    // conversion.
    EXPECT_NEAR(g.current[FxGains::OutputGain], std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    EXPECT_EQ(g.current[FxGains::EnsembleDry], 1.0f);
    EXPECT_EQ(g.current[FxGains::EnsembleWet], 0.0f);
    EXPECT_EQ(g.current[FxGains::PhaserAmount], 0.0f);
    EXPECT_EQ(g.current[FxGains::DelayMix], 0.0f);
    EXPECT_EQ(g.current[FxGains::ReverbMix], 0.0f);
    // Current equal to target in every slot means a new engine starts with no glide pending.
    for (int32_t s = 0; s < FxGains::Count; ++s) EXPECT_EQ(g.current[s], g.target[s]);
}

TEST(EngineCore, VoicesAreSeededApart) {
    auto e = makeEngine();
    // Each voice starts its oscillators, noise and drift from different random states.
    for (int32_t v = 1; v < kMaxVoices; ++v) {
        EXPECT_NE(e->voices[v].phase[0], e->voices[0].phase[0]);
        EXPECT_NE(e->voices[v].noiseRandom, e->voices[0].noiseRandom);
        EXPECT_NE(e->voices[v].driftRandom, e->voices[0].driftRandom);
        EXPECT_NE(e->voices[v].sample[0].grainRandom.state, e->voices[0].sample[0].grainRandom.state);
    }
    for (const Voice& v : e->voices) {
        // A set low bit guarantees that the random state is not zero.
        EXPECT_EQ(v.noiseRandom & 1u, 1u);
        EXPECT_EQ(v.driftRandom & 1u, 1u);
        for (float ph : v.phase) {
            EXPECT_GE(ph, 0.0f);
            EXPECT_LT(ph, 1.0f);
        }
    }
    // The chain of draws is fixed: two engines are seeded identically.
    auto other = makeEngine();
    EXPECT_EQ(other->voices[7].phase[3], e->voices[7].phase[3]);
    EXPECT_EQ(other->voices[15].driftPhase, e->voices[15].driftPhase);
}

TEST(EngineCore, EnginesShareOneWavetableBank) {
    auto a = makeEngine();
    auto b = makeEngine();
    ASSERT_NE(a->wavetableBank, nullptr);
    EXPECT_EQ(a->wavetableBank, b->wavetableBank);
    // Compares addresses, not contents: both engines must point at the one built-in bank rather
    // than hold equal copies.
    EXPECT_EQ(a->wavetableBank, &builtinWavetables());
}

TEST(EngineCore, SetParamConstrainsAndIgnoresBadIndices) {
    auto e = makeEngine();
    struct Case {
        int32_t index;
        float plain;
        float expected;
    };
    // Covers both limits and the rounding rule. Volume 30 is limited to 24 and -100 to -60.
    // Stepped parameters round to the nearest whole number with halves going away from zero, so
    // 2.5 gives 3, 2.49 gives 2 and -0.5 gives -1.
    const Case cases[] = {
        {param::volume, 30.0f, 24.0f},  {param::volume, -100.0f, -60.0f},
        {param::chordType, 2.5f, 3.0f}, {param::chordType, 2.49f, 2.0f},
        {param::fxOn, 0.5f, 1.0f},      {param::sourceParam(0, param::src::Pitch), -0.5f, -1.0f},
    };
    for (const Case& c : cases) {
        e->setParam(c.index, c.plain);
        EXPECT_EQ(e->values[c.index], c.expected) << kParamTable[c.index].id;
        EXPECT_EQ(e->targets[c.index], c.expected) << kParamTable[c.index].id;
    }

    // The whole array is copied so that a bad index altering some other parameter would also be
    // noticed.
    std::vector<float> before(e->values, e->values + kParamCount);
    e->setParam(-1, 5.0f);
    e->setParam(kParamCount, 5.0f);
    e->setParam(1 << 30, 5.0f);
    EXPECT_EQ(std::vector<float>(e->values, e->values + kParamCount), before);
}

TEST(EngineCore, HeldParameterKeepsItsValueUntilPrepareEndsTheOverride) {
    auto e = makeEngine();
    const int32_t p = param::filter1Cutoff;
    // A global modulation holds the parameter at its own value.
    e->held[p] = true;
    // The flag, the value, the list entry and the count together describe one held parameter. They
    // are set by hand here because no modulation runs in this test, and they must agree with each
    // other.
    e->values[p] = 500.0f;
    e->heldList[0] = p;
    e->heldCount = 1;

    // While the parameter is held, setParam records 2000 in targets only. That stored target is
    // what prepare later copies into values when it releases the hold.
    e->setParam(p, 2000.0f);
    EXPECT_EQ(e->targets[p], 2000.0f);
    EXPECT_EQ(e->values[p], 500.0f);

    e->prepare(44100.0);
    EXPECT_FALSE(e->held[p]);
    EXPECT_EQ(e->values[p], 2000.0f);
    EXPECT_EQ(e->heldCount, 0);
}

TEST(EngineCore, PrepareRejectsUnusableRates) {
    auto e = makeEngine();
    // 96000 differs from the initial 48000, so falling back to the default instead of keeping the
    // last good rate would fail the test.
    e->prepare(96000.0);
    for (double bad : {0.0, -44100.0, std::nan(""), static_cast<double>(INFINITY)}) {
        e->prepare(bad);
        EXPECT_EQ(e->sampleRate, 96000.0f) << bad;
        EXPECT_TRUE(std::isfinite(e->fxGains.coefficient));
    }
}

TEST(EngineCore, OutputGainTargets) {
    auto e = makeEngine();
    struct Case {
        float volume;
        float expected;
    };
    // Expected gain is 10^((volume + 12) / 20): 0 dB gives about 3.98 and 24 dB about 63.1. The
    // bottom of the range is a special case, since -60 by the formula would give about 0.004 but
    // must be exactly zero.
    const Case cases[] = {
        {-60.0f, 0.0f},
        {24.0f, std::pow(10.0f, 36.0f / 20.0f)},
        {-6.0f, std::pow(10.0f, 6.0f / 20.0f)},
        {0.0f, std::pow(10.0f, 12.0f / 20.0f)},
    };
    for (const Case& c : cases) {
        e->setParam(param::volume, c.volume);
        // Called directly so that the target is recomputed without rendering any samples.
        e->updateFxGains();
        if (c.expected == 0.0f)
            EXPECT_EQ(outputGainTarget(*e), 0.0f);
        else
            EXPECT_NEAR(outputGainTarget(*e), c.expected, c.expected * 1e-6f) << c.volume;
    }
}

TEST(EngineCore, EnsembleGainsFollowOnAndMix) {
    auto e = makeEngine();
    struct Case {
        float on, mix, dry, wet;
    };
    // While the effect is on, the pair follows an equal-power curve, dry = cos(mix * pi / 2) and
    // wet = sin(mix * pi / 2). A mix of 0.5 gives about 0.707 for both, so the squares still add
    // up to 1.
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 1.0f},
        {1.0f, 0.5f, std::cos(0.25f * 3.14159265f), std::sin(0.25f * 3.14159265f)},
        {1.0f, 0.0f, 1.0f, 0.0f},
        // Switched off, the dry path stays at unity whatever the mix.
        {0.0f, 1.0f, 1.0f, 0.0f},
        {0.0f, 0.3f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        e->setParam(param::fxOn, c.on);
        e->setParam(param::fxMix, c.mix);
        e->updateFxGains();
        EXPECT_NEAR(e->fxGains.target[FxGains::EnsembleDry], c.dry, 1e-6f) << c.on << " " << c.mix;
        EXPECT_NEAR(e->fxGains.target[FxGains::EnsembleWet], c.wet, 1e-6f) << c.on << " " << c.mix;
    }
}

TEST(EngineCore, OutputGainGlidesWithTwentyMillisecondSmoothing) {
    auto e = makeEngine();
    std::vector<float> l(4800), r(4800);
    e->setParam(param::volume, -60.0f);
    // One time constant (20 ms = 960 samples) leaves about 1/e of the distance.
    const float start = e->fxGains.current[FxGains::OutputGain];
    // A fresh engine's countdown is 0, so the first sample ticks and sets the target to 0. The
    // glide therefore runs for the full 960 samples, leaving about 0.368 of the start.
    e->process(l.data(), r.data(), 960, 0);
    EXPECT_NEAR(e->fxGains.current[FxGains::OutputGain] / start, std::exp(-1.0f), 0.01f);
    // Five more time constants make six in total, which leaves about 0.25 percent, well under the
    // 1 percent limit.
    e->process(l.data(), r.data(), 4800, 0);
    EXPECT_LT(e->fxGains.current[FxGains::OutputGain], start * 0.01f);
}

TEST(EngineCore, SilentWithoutNotesAndOverwritesTheBuffers) {
    auto e = makeEngine();
    // Non-zero contents reveal a render that adds to the buffers or leaves samples untouched.
    std::vector<float> l(1000, 123.0f), r(1000, -7.0f);
    e->process(l.data(), r.data(), 1000, 0);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(l[i], 0.0f);
        ASSERT_EQ(r[i], 0.0f);
    }
}

// Ticks fall every 16 samples of the stream, whatever the sizes of the calls.
TEST(EngineCore, ControlTicksFollowTheStreamNotTheCalls) {
    auto e = makeEngine();
    std::vector<float> l(256), r(256);
    const int32_t sizes[] = {1, 15, 16, 17, 100, 3, 29, 1, 1, 64};
    int64_t position = 0;
    for (int32_t size : sizes) {
        // A parameter change reaches the gain target only at a tick; the next tick is
        // due when the countdown has run out, i.e. on the 16-sample grid of the stream.
        for (int32_t k = 0; k < size; ++k) {
            // A different volume on every sample, so every tick moves the target.
            e->setParam(param::volume, -59.0f + static_cast<float>(position % 80));
            // Taken before the sample is rendered: positions 0, 16, 32 and so on tick as that
            // sample starts, and the others must leave the target alone.
            const bool tickDue = position % kControlInterval == 0;
            const float before = outputGainTarget(*e);
            e->process(l.data(), r.data(), 1, 0);
            const float after = outputGainTarget(*e);
            EXPECT_EQ(after != before, tickDue) << "at sample " << position;
            ++position;
        }
        // The same grid holds when the stretch is rendered in one call.
        e->process(l.data(), r.data(), size, 0);
        position += size;
        // Samples left until the next grid point. After the first size the position is 2 and the
        // countdown 14. After the second it is 32, where the outer modulo turns 16 into 0, meaning
        // a tick is due at once.
        EXPECT_EQ(e->controlCountdown, (kControlInterval - position % kControlInterval) % kControlInterval);
    }
}

TEST(EngineCore, FirstProcessAfterPrepareTicksAndEmptyCallsDoNothing) {
    auto e = makeEngine();
    float l[16], r[16];
    // Five samples leave the countdown in mid-interval with 11 to go, so the tick expected after
    // prepare can't come from the old grid by chance.
    e->process(l, r, 5, 0);
    e->setParam(param::volume, 10.0f);
    e->prepare(48000.0);  // snaps the gains to the new volume
    e->setParam(param::volume, -30.0f);

    const int32_t countdown = e->controlCountdown;
    e->process(l, r, 0, 0);
    e->process(l, r, -4, 0);
    EXPECT_EQ(e->controlCountdown, countdown);
    // The target still belongs to the volume that prepare snapped to, which shows that the empty
    // and negative lengths ran no tick.
    EXPECT_NE(outputGainTarget(*e), std::pow(10.0f, -18.0f / 20.0f));

    // One sample is enough only if a tick is due immediately. Volume -30 plus 12 gives -18 dB,
    // about 0.126.
    e->process(l, r, 1, 0);
    EXPECT_NEAR(outputGainTarget(*e), std::pow(10.0f, -18.0f / 20.0f), 1e-6f);
}

TEST(EngineCore, NoteTimeTracksTheRenderedPosition) {
    auto e = makeEngine();
    std::vector<float> l(64), r(64);
    e->process(l.data(), r.data(), 37, 0);
    EXPECT_EQ(e->noteTime, 37);
    // The last argument is the number of samples already rendered, so noteTime ends at 37 + 27 =
    // 64.
    e->process(l.data(), r.data(), 27, 37);
    EXPECT_EQ(e->noteTime, 64);
}

TEST(EngineCore, SplittingABlockGivesTheSameOutput) {
    auto whole = makeEngine();
    auto split = makeEngine();
    for (Engine* e : {whole.get(), split.get()}) {
        e->noteOn(69, 0.8f);
        e->noteOn(76, 0.5f);
    }
    std::vector<float> l1(100), r1(100), l2(100), r2(100);
    whole->process(l1.data(), r1.data(), 100, 0);
    split->process(l2.data(), r2.data(), 37, 0);
    // The split at 37 falls inside a control interval (32 to 48), so countdown, voices and gains
    // must all carry over between calls. The outputs are compared for exact equality, with no
    // tolerance.
    split->process(l2.data() + 37, r2.data() + 37, 63, 37);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

TEST(EngineCore, RenderingDoesNotAllocate) {
    auto e = makeEngine();
    std::vector<float> l(512), r(512);
    e->process(l.data(), r.data(), 512, 0);
    // Counting starts after one full block, so anything allocated by construction or by the first
    // render is left out.
    test::AllocationScope scope;
    for (int32_t block = 0; block < 200; ++block) {
        // Writes back each parameter's own target, which runs the setter for every index without
        // changing the sound settings.
        for (int32_t i = 0; i < kParamCount; ++i) e->setParam(i, e->targets[i]);
        e->setTransport(120.0, block * 0.25, true);
        if (block % 10 == 0) e->noteOn(48 + block % 24, 0.7f);
        // Releases the note started five blocks earlier: block 35 computes 48 + 30 % 24 = 54, the
        // same key as block 30.
        if (block % 10 == 5) e->noteOff(48 + (block - 5) % 24);
        // Lengths vary between 1 and 512, so they never exceed the buffers.
        e->process(l.data(), r.data(), 1 + (block * 37) % 512, 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(EngineModulationTargets, SlotsAcceptOnlyContinuousParameters) {
    auto e = makeEngine();
    struct Case {
        int32_t slot, param, expected;
    };
    const Case cases[] = {
        {0, param::filter1Cutoff, param::filter1Cutoff},
        {13, param::volume, param::volume},
        {1, param::fxOn, -1},        // toggle
        {2, param::reverbType, -1},  // choice
        {3, -5, -1},
        {4, kParamCount, -1},
    };
    for (const Case& c : cases) {
        e->setModTarget(c.slot, c.param);
        EXPECT_EQ(e->modTargets[c.slot], c.expected) << c.slot;
    }
    // The parameter is acceptable here, so only the slot number can cause the refusal. Slots run
    // from 0 to 13.
    e->setModTarget(-1, param::volume);
    e->setModTarget(14, param::volume);
    EXPECT_EQ(e->modTargets[13], param::volume);
}

TEST(EngineModulationTargets, MacroLinksTakeAnyControlButMacros) {
    auto e = makeEngine();
    // A toggle is accepted as a macro target, although modulation slots refuse it.
    e->setMacroTarget(0, 0, param::fxOn, 0.5f);
    EXPECT_EQ(e->macroTargets[0][0], param::fxOn);
    EXPECT_EQ(e->macroAmounts[0][0], 0.5f);

    // A refused target still stores its (limited) amount.
    e->setMacroTarget(7, 15, param::macro3, 3.0f);
    // The amount 3.0 is limited to 1.0, and this is also the last valid macro and link, 7 and 15.
    EXPECT_EQ(e->macroTargets[7][15], -1);
    EXPECT_EQ(e->macroAmounts[7][15], 1.0f);

    // NaN can't be limited by ordinary comparisons, so it has to come out as a defined 0.
    e->setMacroTarget(2, 4, param::tune, std::nanf(""));
    EXPECT_EQ(e->macroAmounts[2][4], 0.0f);

    e->setMacroTarget(8, 0, param::volume, 0.5f);
    e->setMacroTarget(0, 16, param::volume, 0.5f);
    e->setMacroTarget(-1, 0, param::volume, 0.5f);
    // No valid call in this test uses volume, so finding it in any link would mean that an
    // out-of-range index had written there.
    for (const auto& links : e->macroTargets)
        for (int32_t t : links) EXPECT_NE(t, param::volume);
}

}  // namespace
}  // namespace velquorin
