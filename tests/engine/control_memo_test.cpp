// The control tick keeps set-up results while their inputs hold still. An engine that
// throws every kept result away before each tick computes every set-up from scratch; it
// must render the same samples, bit for bit, as an engine that keeps them, whatever
// changes between ticks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/wave_choices.h"
#include "engine/sources/sample/sample.h"

namespace velquorin {
namespace {

using namespace param;

// Every result the control tick keeps, forgotten.
void forgetSetups(Engine& e) {
    e.controlMemo = ControlMemo{};
    e.filterUpdateShare.enabled = false;
    e.env1Rates.inputs.forget();
    e.env2Rates.inputs.forget();
    for (EnvelopeRates& rates : e.ampRates) rates.inputs.forget();
    for (FilterModBlock& block : e.filterMods) block.envelopeRates.inputs.forget();
    for (Voice& v : e.voices) {
        for (auto& pair : v.sourceFilters)
            for (VoiceFilter& f : pair) f.filter.lastOctaves.forget();
        for (VoiceFilter& f : v.globalFilters) f.filter.lastOctaves.forget();
    }
}

void src(Engine& e, int32_t slot, int32_t offset, float value) { e.setParam(sourceParam(slot, offset), value); }

// Four sources of different kinds, filters with envelopes and LFOs, per-voice and global
// modulation, glide, sweep, drift and vibrato.
void busyPatch(Engine& e) {
    e.setParam(oscCount, 3.0f);
    const float types[4] = {kSourceWave, kSourceAir, kSourceFm, kSourceWave};
    for (int32_t k = 0; k < 4; ++k) {
        src(e, k, src::Type, types[k]);
        src(e, k, src::Wave, static_cast<float>(k * 3));
        src(e, k, src::Pitch, static_cast<float>(k) - 1.0f);
        src(e, k, src::AmpAttack, 0.01f + 0.02f * static_cast<float>(k));
        const int32_t f = sourceFilterBase(k, 0);
        e.setParam(f + flt::On, 1.0f);
        e.setParam(f + flt::Type, static_cast<float>(k * 2 + 1));
        e.setParam(f + flt::Cutoff, 600.0f + 400.0f * static_cast<float>(k));
        e.setParam(f + flt::Env, 0.5f);
        e.setParam(f + flt::Decay, 0.05f);
        e.setParam(f + flt::LfoADepth, 0.2f * static_cast<float>(k % 2));
    }
    src(e, 1, src::AirColour, 0.4f);
    src(e, 1, src::AirTrack, 0.5f);
    e.setParam(filter1Cutoff, 3000.0f);
    e.setParam(filter1Env, 0.3f);
    e.setParam(spread, 15.0f);
    e.setParam(glide, 0.05f);
    e.setParam(sweep, 5.0f);
    e.setParam(sweepTime, 0.1f);
    e.setParam(vibDepth, 20.0f);
    e.setParam(driftOn, 1.0f);
    e.setParam(env1Amount, 0.6f);
    e.setModTarget(4, sourceFilterBase(0, 0) + flt::Cutoff);         // Env 1, per voice
    e.setModTarget(0, filter1 + flt::Res);                           // LFO 1, per voice
    e.setParam(matrix1Source, static_cast<float>(kMatrixVelocity));  // velocity, per voice
    e.setParam(matrix1Amount, 0.3f);
    e.setModTarget(6, sourceParam(3, src::Pitch));
    e.setParam(matrix2Source, static_cast<float>(kMatrixKey));
    e.setParam(matrix2Amount, 0.4f);
    e.setModTarget(7, sourceParam(2, src::Level));
}

// Half a second of a tone that fades: a loop's level compensation depends on where it sits.
const Sample* fadingTone() {
    static const std::shared_ptr<const Sample> sample = [] {
        const int32_t frames = 24000;
        std::vector<float> tone(frames);
        for (int32_t i = 0; i < frames; ++i)
            tone[i] = 0.8f * std::exp(-4.0f * static_cast<float>(i) / frames) *
                      std::sin(2.0f * 3.14159265f * 330.0f * static_cast<float>(i) / 48000.0f);
        const float* channels[] = {tone.data()};
        return Sample::create(channels, 1, frames, 48000.0f, "fade.wav");
    }();
    return sample.get();
}

// One source, and a second playing a looped sample once oscCount is raised, the global
// filter with a moving LFO, and no modulation routes.
void quietPatch(Engine& e) {
    e.setParam(lfo1Depth, 0.6f);
    src(e, 0, src::Wave, 2.0f);
    src(e, 1, src::Wave, static_cast<float>(kWaveSample));
    src(e, 1, src::Mode, 1.0f);  // loop
    src(e, 1, src::Length, 0.3f);
    e.samples[1].store(fadingTone());
    e.setParam(sourceFilterBase(0, 1) + flt::On, 1.0f);
    e.setParam(sourceFilterBase(0, 1) + flt::Cutoff, 1200.0f);
    e.setParam(filter1 + flt::On, 1.0f);
    e.setParam(filter1 + flt::Cutoff, 2500.0f);
    e.setParam(filter1 + flt::LfoADepth, 0.3f);
    e.setParam(modDest, static_cast<float>(kModWheelPosition));
}

struct Case {
    const char* what;
    std::function<void(Engine&)> setUp;
    std::function<void(Engine&, int32_t tick)> at;  // before each tick
};

void restingPatch(Engine& e);
void sharedFiltersPatch(Engine& e);

// Runs each case on two engines, the second made plain by `plain` before every tick, one
// tick per 16-sample block, and expects the same samples bit for bit.
void expectSameRendering(const Case* cases, size_t count, const std::function<void(Engine&)>& plain) {
    for (size_t n = 0; n < count; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.what);
        std::unique_ptr<Engine> kept = std::make_unique<Engine>();
        std::unique_ptr<Engine> fresh = std::make_unique<Engine>();
        std::vector<float> out[2];
        for (int32_t i = 0; i < 2; ++i) {
            Engine& e = i == 0 ? *kept : *fresh;
            c.setUp(e);
            e.prepare(48000.0);
            float left[kControlInterval], right[kControlInterval];
            for (int32_t t = 0; t < 260; ++t) {
                c.at(e, t);
                if (&e == fresh.get()) plain(e);
                e.process(left, right, kControlInterval, 0);
                out[i].insert(out[i].end(), left, left + kControlInterval);
                out[i].insert(out[i].end(), right, right + kControlInterval);
            }
        }
        float peak = 0.0f;
        for (float x : out[1]) peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 1e-3f);  // it sounds
        ASSERT_EQ(out[0].size(), out[1].size());
        size_t first = 0;
        while (first < out[0].size() && std::memcmp(&out[0][first], &out[1][first], sizeof(float)) == 0) ++first;
        EXPECT_EQ(first, out[0].size()) << "first difference in tick " << first / (2 * kControlInterval);
    }
}

TEST(ControlMemo, KeptSetUpsFollowEveryChangeOfTheirInputs) {
    const auto chord = [](Engine& e, int32_t base, float velocity) {
        for (int32_t i = 0; i < 4; ++i) e.noteOn(base + 4 * i, velocity);
    };
    const Case cases[] = {
        {"parameters move", busyPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.7f);
             if (t == 60) src(e, 0, src::Pitch, 7.0f);
             if (t == 70) src(e, 2, src::AmpDecay, 0.05f);
             if (t == 75) src(e, 0, src::AmpSustain, 0.4f);
             if (t == 80) e.setParam(sourceFilterBase(1, 0) + flt::Decay, 0.3f);
             if (t == 90) e.setParam(env1Attack, 0.2f);
             if (t == 100) e.setParam(glide, 0.3f);
             if (t == 105) chord(e, 55, 0.5f);
             if (t == 110) e.setParam(sweepTime, 0.4f);
             if (t == 120) e.setParam(spread, 40.0f);
             if (t == 130) e.setParam(tune, -2.0f);
             if (t == 140) src(e, 1, src::AirColour, 0.8f);
             if (t == 150) src(e, 1, src::AirTrack, 1.0f);
             if (t == 160) e.pitchBend = 1.5f;
             if (t == 170) e.setParam(matrix1Amount, -0.5f);
             // The mod wheel drives the FM slot's index while no parameter moves.
             if (t == 172) e.setParam(modDest, static_cast<float>(kModWheelFmIndex));
             if (t == 175) e.modWheel = 0.6f;
             if (t == 180) e.setParam(oscCount, 1.0f);
             if (t == 200) e.setParam(oscCount, 3.0f);
             if (t == 210) src(e, 2, src::On, 0.0f);
         }},
        {"another sample rate", busyPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 50, 0.8f);
             if (t == 100) {
                 e.prepare(44100.0);
                 chord(e, 50, 0.8f);
             }
             if (t == 200) {
                 e.prepare(96000.0);
                 chord(e, 52, 0.6f);
             }
         }},
        {"voices stolen and restarted", busyPatch,
         [&](Engine& e, int32_t t) {
             // A new note every few ticks with its own velocity: from the 17th on, each
             // takes the oldest voice; every fifth restarts a held note.
             if (t % 4 == 0) e.noteOn(36 + (t * 7) % 48, 0.2f + 0.01f * static_cast<float>(t % 70));
             if (t % 20 == 10) e.noteOn(36 + ((t - 8) * 7) % 48, 0.9f);
             if (t % 12 == 6) e.noteOff(36 + ((t - 40) * 7) % 48);
         }},
        {"routes added and removed", busyPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.6f);
             if (t == 50) e.setModTarget(8, sourceParam(0, src::Pitch));  // an empty row: no sum
             if (t == 60) {
                 e.setParam(matrix3Source, static_cast<float>(kMatrixVelocity));
                 e.setParam(matrix3Amount, 0.2f);
             }
             if (t == 80) e.setModTarget(6, -1);
             if (t == 90) e.setModTarget(7, sourceParam(0, src::Level));
             if (t == 100) e.setModTarget(4, -1);
             if (t == 110) e.setModTarget(4, filter1 + flt::Cutoff);
             if (t == 130) e.setModTarget(0, -1);
             if (t == 140) e.setModTarget(1, sourceFilterBase(3, 0) + flt::Cutoff);
             if (t == 150) e.setParam(lfo2Depth, 0.7f);
         }},
        {"macros move",
         [](Engine& e) {
             busyPatch(e);
             e.setMacroTarget(0, 0, sourceParam(3, src::Pitch), 0.5f);
             e.setMacroTarget(0, 1, sourceParam(0, src::AmpAttack), 0.3f);
             e.setMacroTarget(1, 0, sourceFilterBase(0, 0) + flt::Attack, 0.4f);
             e.setMacroTarget(1, 1, glide, 0.4f);
             e.setMacroTarget(2, 0, env1Decay, -0.3f);
         },
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.6f);
             if (t == 40) e.setParam(macro1, 0.6f);
             if (t == 80) e.setParam(macro2, 0.3f);
             if (t == 90) e.noteOn(60, 0.4f);
             if (t == 120) e.setParam(macro1, 0.0f);
             if (t == 140) e.setParam(macro3, 1.0f);
             if (t == 160) e.setMacroTarget(1, 1, -1, 0.0f);
         }},
        {"host tempo",
         [](Engine& e) {
             busyPatch(e);
             e.setParam(arpOn, 1.0f);
             e.setParam(delayOn, 1.0f);
             e.setParam(delaySync, 1.0f);
         },
         [&](Engine& e, int32_t t) {
             // From tick 150 the host stops but still gives a tempo: the arpeggio runs free on it.
             const double tempo = t < 120 ? 120.0 : (t < 200 ? 87.0 : 140.0);
             e.setTransport(tempo, static_cast<double>(t) * 16.0 / 48000.0 * tempo / 60.0, t > 10 && t < 150);
             if (t == 0) chord(e, 48, 0.7f);
         }},
        {"effects move, fade out and start again",
         [](Engine& e) {
             busyPatch(e);
             for (int32_t p :
                  {fxOn, phaserOn, wowOn, flutterOn, crushOn, tapeOn, vinylOn, delayOn, reverbOn, slicerOn})
                 e.setParam(p, 1.0f);
             e.setParam(tapeDropouts, 0.5f);
             e.setParam(wowShape, 1.0f);  // random wow
         },
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.7f);
             // The effects' settings move one at a time, with ticks between that keep them.
             if (t == 20) e.setParam(fxRate, 0.8f);
             if (t == 25) e.setParam(fxType, 1.0f);
             if (t == 30) e.setParam(phaserRate, 2.0f);
             if (t == 35) e.setParam(phaserStages, 1.0f);
             if (t == 40) e.setParam(wowDepth, 20.0f);
             if (t == 45) e.setParam(crushBits, 6.0f);
             if (t == 50) e.setParam(tapeDrive, 0.9f);
             if (t == 55) e.setParam(vinylWear, 0.8f);
             if (t == 60) e.setParam(delayTime, 0.05f);
             if (t == 62) e.setParam(delaySync, 0.0f);
             if (t == 65) e.setParam(slicerLength, 2.0f);
             if (t == 70) e.setParam(volume, 3.0f);
             if (t == 75) e.setParam(crushPlace, 0.0f);
             // A unit switched off fades out on settings that no longer change.
             if (t == 80) e.setParam(wowOn, 0.0f);
             if (t == 85) e.setParam(flutterOn, 0.0f);
             if (t == 90) e.setParam(fxMix, 0.0f);
             if (t == 95) e.setParam(phaserOn, 0.0f);
             if (t == 100) e.setParam(delayOn, 0.0f);
             if (t == 110) e.setTransport(100.0, 0.0, true);
             // A reset at the same rate: the units drop what they derived.
             if (t == 130) {
                 e.prepare(48000.0);
                 chord(e, 55, 0.6f);
             }
             if (t == 160) e.setParam(fxMix, 0.5f);
             if (t == 170) e.setParam(wowOn, 1.0f);
             if (t == 180) e.setModTarget(9, delayFeedback);  // LFO-driven: moves every tick
             if (t == 181) {
                 e.setParam(matrix4Source, static_cast<float>(kMatrixLfo1));
                 e.setParam(matrix4Amount, 0.5f);
             }
             if (t == 220) e.setModTarget(9, -1);
         }},
        {"routes, macros and moving filters on a patch without routes", quietPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.7f);
             // A link on a macro at zero, then its knob turned up and down.
             if (t == 20) e.setMacroTarget(0, 0, filter1 + flt::Cutoff, 0.5f);
             if (t == 30) e.setParam(macro1, 0.5f);
             if (t == 50) e.setParam(macro1, 0.0f);
             // A macro that drives no link, then one linked to it while it stays put.
             if (t == 60) {
                 e.setMacroTarget(0, 0, -1, 0.0f);
                 e.setParam(macro1, 0.7f);
             }
             if (t == 70) e.setMacroTarget(0, 1, sourceParam(0, src::Fold), 0.3f);
             if (t == 80) e.setMacroTarget(0, 1, sourceParam(0, src::Fold), -0.2f);
             if (t == 90) e.setMacroTarget(0, 1, -1, 0.0f);
             // An LFO on a global target from the first route on, and off again.
             if (t == 100) e.setModTarget(0, sourceParam(0, src::Fold));
             if (t == 130) e.setModTarget(0, -1);
             // A filter LFO starts moving, then the global one stops.
             if (t == 140) e.setParam(sourceFilterBase(0, 1) + flt::LfoBDepth, 0.4f);
             if (t == 160) e.setParam(filter1 + flt::LfoADepth, 0.0f);
             // The mod wheel moves the positions of the sample slot's loop.
             if (t == 165) e.setParam(oscCount, 1.0f);
             if (t == 170) e.modWheel = 0.9f;
             if (t == 200) e.setParam(sourceParam(1, src::Pos), 0.1f);
         }},
    };

    expectSameRendering(cases, std::size(cases), forgetSetups);
}

// Held notes whose pitch stands while their chunk set-ups read something else that moves:
// filters that open fully and close again, or a frame position modulated per voice.
TEST(ControlMemo, KeptChunkSetUpsFollowTheVoicesResults) {
    const auto chord = [](Engine& e) {
        for (int32_t i = 0; i < 4; ++i) e.noteOn(48 + 3 * i, 0.7f);
    };
    const Case cases[] = {
        {"filters that open fully while their envelopes are up",
         [](Engine& e) {
             sharedFiltersPatch(e);
             for (int32_t k : {4, 5}) {
                 const int32_t f = sourceFilterBase(k, 0);
                 e.setParam(f + flt::Type, 0.0f);  // LP 24
                 e.setParam(f + flt::Cutoff, 12000.0f);
                 e.setParam(f + flt::Env, 0.6f);
                 e.setParam(f + flt::Sustain, 0.0f);
                 e.setParam(sourceFilterBase(k, 1) + flt::On, 0.0f);  // the pair runs while A does
             }
         },
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e);
             // Other tables while the filters are open: the set-ups are made again then.
             if (t == 30) e.pitchBend = 12.0f;
         }},
        {"a frame position modulated per voice",
         [](Engine& e) {
             restingPatch(e);
             src(e, 0, src::Wave, 5.0f);  // a table of many frames
             e.setParam(env1Amount, 0.8f);
             e.setParam(env1Decay, 0.05f);
             e.setModTarget(4, sourceParam(0, src::Pos));  // Env 1
         },
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e);
         }},
    };
    expectSameRendering(cases, std::size(cases), forgetSetups);
}

// Six sources whose filters mostly agree: groups of equal settings (LP 12 then HP, two
// Vox, an All-pass), one filter a resonance apart, one with key tracking, one whose
// resonance and one whose key tracking is modulated per voice, and both global filters'
// cutoffs modulated per voice. The source filters' envelopes reach their sustain within
// the run.
void sharedFiltersPatch(Engine& e) {
    e.setParam(oscCount, 5.0f);
    const float types[6] = {kSourceWave, kSourceWave, kSourceFm, kSourcePd, kSourceWave, kSourceWave};
    for (int32_t k = 0; k < 6; ++k) {
        src(e, k, src::Type, types[k]);
        src(e, k, src::Wave, static_cast<float>(k % 3));
        for (int32_t f = 0; f < 2; ++f) {
            const int32_t b = sourceFilterBase(k, f);
            e.setParam(b + flt::On, 1.0f);
            e.setParam(b + flt::Type, f == 0 ? 1.0f : 3.0f);  // LP 12, then HP
            e.setParam(b + flt::Cutoff, f == 0 ? 2500.0f : 120.0f);
            e.setParam(b + flt::Env, f == 0 ? 0.4f : 0.2f);
            e.setParam(b + flt::Attack, 0.01f);
            e.setParam(b + flt::Decay, 0.05f);
        }
    }
    e.setParam(sourceFilterBase(2, 0) + flt::Res, 0.5f);
    e.setParam(sourceFilterBase(1, 0) + flt::Key, 0.5f);
    for (int32_t k : {4, 5}) {
        e.setParam(sourceFilterBase(k, 0) + flt::Type, 9.0f);  // Vox
        e.setParam(sourceFilterBase(k, 0) + flt::Key, 0.7f);   // its dry/wet mix
    }
    e.setParam(sourceFilterBase(3, 1) + flt::Type, 8.0f);  // All-pass
    e.setParam(filter2On, 1.0f);
    e.setParam(filter1Cutoff, 4000.0f);
    e.setParam(filter2 + flt::Cutoff, 1500.0f);
    e.setParam(lfo1Depth, 0.5f);
    e.setModTarget(0, filter1Cutoff);                      // LFO 1, the same for every voice
    e.setModTarget(5, sourceFilterBase(0, 0) + flt::Res);  // Env 2, each voice's own
    e.setModTarget(6, filter2 + flt::Cutoff);              // velocity
    e.setModTarget(7, sourceFilterBase(3, 0) + flt::Key);  // key
    e.setParam(matrix1Source, static_cast<float>(kMatrixVelocity));
    e.setParam(matrix1Amount, 0.3f);
    e.setParam(matrix2Source, static_cast<float>(kMatrixKey));
    e.setParam(matrix2Amount, 0.2f);
}

// Filters whose updates read the same values take the results of the first one computed.
// An engine that shares them and one that computes every update must render the same.
TEST(ControlMemo, SharedFilterUpdatesGiveEachFiltersOwn) {
    // Each note of a chord with its own velocity: the same envelopes, other overrides.
    const auto chord = [](Engine& e, int32_t base, float velocity) {
        for (int32_t i = 0; i < 4; ++i) e.noteOn(base + 3 * i, velocity - 0.1f * static_cast<float>(i));
    };
    const Case cases[] = {
        {"chords, pauses and retriggers", sharedFiltersPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.7f);
             if (t == 20) chord(e, 60, 0.7f);  // later: envelopes a step behind the first chord's
             // A slot paused and resumed: its filters' envelopes stood still meanwhile.
             if (t == 40) src(e, 5, src::On, 0.0f);
             if (t == 60) src(e, 5, src::On, 1.0f);
             if (t == 70) e.noteOn(51, 0.4f);  // a held note restarts from its level
             if (t == 90) e.setParam(sourceFilterBase(1, 1) + flt::Decay, 0.5f);
             if (t == 110) e.pitchBend = 1.5f;
             if (t == 120) e.noteOff(48);
             if (t == 130) e.setParam(tune, 0.5f);
             if (t == 150) e.modWheel = 0.8f;
             if (t == 152) e.setParam(modDest, static_cast<float>(kModWheelVowel));
             if (t == 180) e.setParam(modDest, static_cast<float>(kModWheelCutoff));
             if (t == 200) {
                 e.prepare(44100.0);
                 chord(e, 50, 0.5f);
             }
         }},
        {"settings move", sharedFiltersPatch,
         [&](Engine& e, int32_t t) {
             if (t == 0) chord(e, 48, 0.7f);
             // Two blocks' LFOs move alike, until a note restarts one of them.
             if (t == 30)
                 for (int32_t k : {0, 1}) e.setParam(sourceFilterBase(k, 1) + flt::LfoADepth, 0.4f);
             if (t == 31) e.setParam(sourceFilterBase(0, 1) + flt::LfoAReset, 1.0f);
             if (t == 40) e.noteOn(72, 0.5f);
             if (t == 45) e.setParam(sourceFilterBase(4, 1) + flt::DecayCurve, 0.0f);  // linear
             if (t == 50) e.setParam(sourceFilterBase(2, 0) + flt::Res, 0.0f);         // joins its group
             if (t == 70) e.setParam(sourceFilterBase(3, 0) + flt::Attack, 0.05f);
             if (t == 80) chord(e, 55, 0.9f);
             // Wide open low-passes: bypassed while their envelopes are up, then set up again.
             if (t == 100)
                 for (int32_t k : {4, 5}) {
                     e.setParam(sourceFilterBase(k, 0) + flt::Type, 0.0f);
                     e.setParam(sourceFilterBase(k, 0) + flt::Cutoff, 12000.0f);
                     e.setParam(sourceFilterBase(k, 0) + flt::Env, 0.6f);
                 }
             if (t == 110) chord(e, 48, 0.6f);
             if (t == 140) e.setParam(sourceFilterBase(3, 1) + flt::Cutoff, 900.0f);
             if (t == 160) e.setParam(sourceFilterBase(1, 0) + flt::On, 0.0f);
             if (t == 180) e.setParam(oscCount, 2.0f);
             if (t == 200) e.setParam(oscCount, 5.0f);
             if (t == 220) e.setModTarget(7, -1);
         }},
        {"settings move while no voice sounds",
         [](Engine& e) {
             sharedFiltersPatch(e);
             for (int32_t k = 0; k < 6; ++k) src(e, k, src::AmpRelease, 0.005f);
         },
         [&](Engine& e, int32_t t) {
             if (t == 0 || t == 100) chord(e, 48, 0.7f);
             if (t == 40)
                 for (int32_t i = 0; i < 4; ++i) e.noteOff(48 + 3 * i);
             if (t == 80) e.setParam(sourceFilterBase(2, 1) + flt::Cutoff, 900.0f);  // leaves its group
         }},
    };
    expectSameRendering(cases, std::size(cases), [](Engine& e) { e.filterUpdateShare.enabled = false; });
}

// Two saws and a square through source and global filters, with short envelopes: held
// notes come to rest within a few ticks, where their control results and chunk set-ups
// are kept.
void restingPatch(Engine& e) {
    e.setParam(oscCount, 2.0f);
    const float waves[3] = {0.0f, 0.0f, 1.0f};  // saw, saw, square
    for (int32_t k = 0; k < 3; ++k) {
        src(e, k, src::Wave, waves[k]);
        src(e, k, src::AmpAttack, 0.002f);
        src(e, k, src::AmpDecay, 0.01f);
        src(e, k, src::AmpSustain, 0.6f);
    }
    src(e, 1, src::Pitch, 0.1f);
    src(e, 2, src::Sub, 0.4f);
    const int32_t f = sourceFilterBase(2, 0);
    e.setParam(f + flt::On, 1.0f);
    e.setParam(f + flt::Type, 2.0f);  // band-pass
    e.setParam(f + flt::Cutoff, 1200.0f);
    e.setParam(filter1On, 1.0f);
    e.setParam(filter1Cutoff, 2000.0f);
    e.setParam(filter1Res, 0.3f);
    e.setParam(filter1 + flt::Attack, 0.002f);
    e.setParam(filter1 + flt::Decay, 0.01f);
    e.setParam(filter1 + flt::DecayCurve, 0.0f);  // linear: the sustain is reached exactly
    e.setParam(filter1 + flt::Sustain, 0.5f);
}

// Every envelope the control tick steps (env 1 and 2, the filters') reaches its sustain
// exactly and stands still there.
void stillEnvelopes(Engine& e) {
    for (int32_t env : {env1Attack, env2Attack}) {
        e.setParam(env + (env1Attack - env1Attack), 0.001f);
        e.setParam(env + (env1Decay - env1Attack), 0.005f);
        e.setParam(env + (env1DecayCurve - env1Attack), 0.0f);  // linear
    }
    for (int32_t f : {sourceFilterBase(0, 0), sourceFilterBase(1, 0), sourceFilterBase(2, 0), filter1, filter2}) {
        e.setParam(f + flt::Attack, 0.001f);
        e.setParam(f + flt::Decay, 0.005f);
        e.setParam(f + flt::DecayCurve, 0.0f);
    }
}

// Held notes come to rest, then one thing they read moves (and, for most, moves back).
// An engine that keeps resting voices' results and one that computes every voice and
// chunk afresh at every tick must render the same samples, bit for bit, in odd blocks:
// with the envelopes still falling towards their sustain (stepped every tick) and with
// all of them standing still (not stepped at all).
TEST(ControlMemo, RestingVoicesFollowEveryChangeOfWhatTheyRead) {
    struct Change {
        const char* what;
        std::function<void(Engine&, bool back)> apply;
        std::function<void(Engine&)> patch = [](Engine&) {};  // after the resting patch
    };
    const Change changes[] = {
        {"tune", [](Engine& e, bool back) { e.setParam(tune, back ? 0.0f : 0.5f); }},
        {"pitch bend", [](Engine& e, bool back) { e.pitchBend = back ? 0.0f : -1.0f; }},
        {"cutoff", [](Engine& e, bool back) { e.setParam(filter1Cutoff, back ? 2000.0f : 700.0f); }},
        {"resonance", [](Engine& e, bool back) { e.setParam(filter1Res, back ? 0.3f : 0.8f); }},
        {"key tracking", [](Engine& e, bool back) { e.setParam(filter1Key, back ? 0.0f : 0.7f); }},
        {"an envelope amount from 0", [](Engine& e, bool back) { e.setParam(filter1Env, back ? 0.0f : 0.5f); }},
        {"the filter envelope's sustain",
         [](Engine& e, bool back) {
             e.setParam(filter1Env, 0.5f);
             e.setParam(filter1 + flt::Sustain, back ? 0.5f : 0.2f);
         }},
        {"the filter envelope's sustain, fallen to exponentially",
         [](Engine& e, bool back) {
             e.setParam(filter1Env, 0.5f);
             e.setParam(filter1 + flt::DecayCurve, back ? 0.0f : 2.0f);
             e.setParam(filter1 + flt::Sustain, back ? 0.5f : 0.2f);
         }},
        {"filter type", [](Engine& e, bool back) { e.setParam(filter1Type, back ? 0.0f : 3.0f); }},
        {"a filter switched", [](Engine& e, bool back) { e.setParam(filter1On, back ? 1.0f : 0.0f); }},
        {"parallel global filters",
         [](Engine& e, bool back) {
             e.setParam(filter2On, 1.0f);
             e.setParam(filterRouting, back ? 0.0f : 1.0f);
         }},
        {"a source filter opened fully",
         [](Engine& e, bool back) { e.setParam(sourceFilterBase(0, 0) + flt::On, back ? 0.0f : 1.0f); }},
        {"source pitch", [](Engine& e, bool back) { src(e, 1, src::Pitch, back ? 0.1f : 7.0f); }},
        {"spread", [](Engine& e, bool back) { e.setParam(spread, back ? 0.0f : 30.0f); }},
        {"source count", [](Engine& e, bool back) { e.setParam(oscCount, back ? 2.0f : 1.0f); }},
        {"source switched off", [](Engine& e, bool back) { src(e, 1, src::On, back ? 1.0f : 0.0f); }},
        {"source level", [](Engine& e, bool back) { src(e, 0, src::Level, back ? 1.0f : 0.4f); }},
        {"source pan", [](Engine& e, bool back) { src(e, 2, src::Pan, back ? 0.0f : -0.6f); }},
        {"sub level", [](Engine& e, bool back) { src(e, 2, src::Sub, back ? 0.4f : 0.0f); }},
        {"a table wave and its position",
         [](Engine& e, bool back) {
             src(e, 0, src::Wave, 5.0f);
             src(e, 0, src::Pos, back ? 0.0f : 0.6f);
         }},
        {"mod wheel to cutoff",
         [](Engine& e, bool back) {
             e.setParam(modDest, static_cast<float>(kModWheelCutoff));
             e.modWheel = back ? 0.0f : 0.7f;
         }},
        {"vibrato", [](Engine& e, bool back) { e.setParam(vibDepth, back ? 0.0f : 25.0f); }},
        {"sweep amount", [](Engine& e, bool back) { e.setParam(sweep, back ? 0.0f : 4.0f); }},
        {"glide to a new note",
         [](Engine& e, bool back) {
             e.setParam(glide, 0.05f);
             if (!back) e.noteOn(67, 0.5f);
         }},
        {"notes released and played again",
         [](Engine& e, bool back) {
             for (int32_t key : {48, 55, 60}) back ? e.noteOn(key, 0.6f) : e.noteOff(key);
         }},
        {"an FM source's notes released inside a tick",
         [](Engine& e, bool back) {
             for (int32_t key : {48, 55, 60}) back ? e.noteOn(key, 0.6f) : e.noteOff(key);
         },
         [](Engine& e) { src(e, 2, src::Type, kSourceFm); }},
        {"a note restarted", [](Engine& e, bool back) { e.noteOn(back ? 55 : 48, 0.9f); }},
        {"a per-voice route", [](Engine& e, bool back) { e.setModTarget(4, back ? -1 : filter1 + flt::Cutoff); }},
        {"drift", [](Engine& e, bool back) { e.setParam(driftOn, back ? 0.0f : 1.0f); }},
        {"another sample rate",
         [](Engine& e, bool back) {
             e.prepare(back ? 48000.0 : 44100.0);
             for (int32_t key : {48, 55, 60}) e.noteOn(key, 0.6f);
         }},
    };
    const int32_t sizes[] = {16, 7, 25, 16, 9, 33};
    for (const bool still : {false, true})
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(still ? "envelopes standing still" : "envelopes falling");
            std::vector<float> out[2];
            for (int32_t i = 0; i < 2; ++i) {
                const bool fresh = i == 1;
                std::unique_ptr<Engine> engine = std::make_unique<Engine>();
                Engine& e = *engine;
                restingPatch(e);
                if (still) stillEnvelopes(e);
                c.patch(e);
                e.prepare(48000.0);
                for (int32_t key : {48, 55, 60}) e.noteOn(key, 0.6f);
                int64_t time = 0;
                for (int32_t b = 0; b < 60; ++b) {
                    if (b == 20 && still && !fresh && e.controlMemo.steadyVoices.eligible) {
                        // The voices' envelopes have come to rest: they are no longer stepped.
                        for (int32_t v = 0; v < 3; ++v)
                            EXPECT_TRUE(e.controlMemo.steadyVoices.voice[v].envelopesStill) << v;
                    }
                    if (b == 20) c.apply(e, false);
                    if (b == 40) c.apply(e, true);
                    const int32_t n = sizes[b % 6];
                    float left[64], right[64];
                    // The fresh engine forgets before every tick and every chunk: it renders up to
                    // each tick start.
                    for (int32_t done = 0; done < n;) {
                        int32_t piece = n - done;
                        if (fresh) {
                            const int32_t toTick = kControlInterval - static_cast<int32_t>(time % kControlInterval);
                            piece = std::min(piece, toTick);
                            forgetSetups(e);
                        }
                        e.process(left + done, right + done, piece, done);
                        done += piece;
                        time += piece;
                    }
                    out[i].insert(out[i].end(), left, left + n);
                    out[i].insert(out[i].end(), right, right + n);
                }
            }
            float peak = 0.0f;
            for (float x : out[1]) peak = std::max(peak, std::abs(x));
            EXPECT_GT(peak, 1e-3f);
            ASSERT_EQ(out[0].size(), out[1].size());
            size_t first = 0;
            while (first < out[0].size() && std::memcmp(&out[0][first], &out[1][first], sizeof(float)) == 0) ++first;
            EXPECT_EQ(first, out[0].size()) << "first difference at value " << first;
        }
}

// A shared LFO that no slot reads is only advanced. Once a slot reads it (its own slot, or
// a matrix row), its values are those of an LFO that was read all along: through changes
// of shape (a smoothed step carries on from the last value), restarts at note starts and
// a reset of the engine while nothing read it.
TEST(ControlMemo, AnLfoReadLateGivesTheValuesOfOneReadAllAlong) {
    struct Case {
        const char* what;
        int32_t lfo;
        bool byMatrixRow;
        int32_t readFrom;  // the first tick with the slot
    };
    const Case cases[] = {{"LFO 1 by its slot, after a smoothed step", 0, false, 121},
                          {"LFO 3 by a matrix row, after a smoothed step", 2, true, 121},
                          {"LFO 2 at the first tick after a reset", 1, false, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Engine> late = std::make_unique<Engine>();
        std::unique_ptr<Engine> always = std::make_unique<Engine>();
        const int32_t base = lfoBase(c.lfo);
        auto read = [&](Engine& e) {
            if (c.byMatrixRow) {
                e.setParam(matrix2Source, static_cast<float>(kMatrixLfo1 + c.lfo));
                e.setParam(matrix2Amount, 0.5f);
                e.setModTarget(7, delayMix);
            } else {
                e.setModTarget(c.lfo, delayMix);
            }
        };
        read(*always);
        float left[kControlInterval], right[kControlInterval];
        for (int32_t t = 0; t < 200; ++t) {
            for (Engine* e : {late.get(), always.get()}) {
                if (t == 0) {
                    e->setParam(base + 1, 3.0f);  // rate
                    e->setParam(base + 3, 1.0f);  // reset at note starts
                }
                if (t == 20) e->setParam(base, static_cast<float>(kLfoSquare));
                if (t == 30) e->setParam(base, static_cast<float>(kLfoSmoothRandom));
                if (t == 40) e->noteOn(60, 0.5f);
                if (t == 55) e->setParam(base, static_cast<float>(kLfoRandom));
                if (t == 58) e->setParam(base, static_cast<float>(kLfoSawUp));
                if (t == 60) e->prepare(48000.0);
                if (t == 70) e->setParam(base, static_cast<float>(kLfoTriangle));
                if (t == 80) e->noteOn(64, 0.5f);
                if (t == 90) e->setParam(base + 5, 1.0f);  // unipolar
                if (t == 110) e->setParam(base, static_cast<float>(kLfoSquare));
                e->process(left, right, kControlInterval, 0);
            }
            if (t == c.readFrom - 1) read(*late);
            if (t < c.readFrom) continue;
            ASSERT_EQ(late->lfoOut[c.lfo], always->lfoOut[c.lfo]) << t;
            ASSERT_EQ(late->lfos[c.lfo].output, always->lfos[c.lfo].output) << t;
            ASSERT_EQ(late->values[delayMix], always->values[delayMix]) << t;
        }
        EXPECT_NE(late->values[delayMix], late->targets[delayMix]);  // it does modulate
    }
}

}  // namespace
}  // namespace velquorin
