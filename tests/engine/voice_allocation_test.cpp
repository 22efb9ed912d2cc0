/*
 * Plays notes on an Engine and reads its voices, LFOs and note log directly, without rendering
 * audio. A test sets parameters and overwrites fields to imitate a voice that has been sounding or
 * a control tick that has run, then triggers the note or release under test. The checks follow a
 * note from the choice of voice, through key and velocity zones, to the state it starts from: a
 * free voice begins at rest, while a restarted one carries on from its current levels and pitch.
 * Setup order matters, because a note reads the state as it stands when it is played.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"

namespace velquorin {
namespace {

// Each test, and each case of a table, takes its own engine, so voices fill from number 0 and
// voiceSerial counts only that case's notes.
std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine>(); }

// The voice most recently started for key with note == key.
int32_t newestVoiceOf(const Engine& e, int32_t key) {
    int32_t found = -1;
    for (int32_t i = 0; i < kMaxVoices; ++i) {
        const Voice& v = e.voices[i];
        // Chord voices share a key but differ in note, so requiring note == key picks the root.
        // Free voices are skipped because they can still hold the key of an old note. Among the
        // rest the highest serial started last; -1 means that none matched.
        if (v.state != Voice::Free && v.key == key && v.note == key &&
            (found < 0 || v.serial > e.voices[found].serial))
            found = i;
    }
    return found;
}

// The default 0.8 is 101.6 on the 127 scale and rounds to velocity 102, inside a fully open zone.
void play(Engine& e, int32_t key, float velocity = 0.8f) { e.noteOn(key, velocity); }

// Only the listed source slots are in the active list, as a control tick leaves it.
void setActiveSlots(Engine& e, std::initializer_list<int32_t> slots) {
    // -1 marks a slot as inactive; an active one holds its position in the list. The reset must
    // come first, or slots left from an earlier list would stay active.
    for (int32_t& a : e.activeIndexOf) a = -1;
    int32_t index = 0;
    for (int32_t s : slots) e.activeIndexOf[s] = index++;
}

void setZone(Engine& e, int32_t slot, float keyLow, float keyHigh, float velLow, float velHigh) {
    // The named parameters belong to slot 0. The distance between the two zone bases moves all
    // four of them to the requested slot.
    const int32_t offset = param::zoneBase(slot) - param::zoneBase(0);
    e.setParam(param::osc1KeyLow + offset, keyLow);
    e.setParam(param::osc1KeyHigh + offset, keyHigh);
    e.setParam(param::osc1VelLow + offset, velLow);
    e.setParam(param::osc1VelHigh + offset, velHigh);
}

void fillAllVoices(Engine& e) {
    // The keys are all different, so no note restarts a voice: voice i plays key 40 + i, and voice
    // 0 is the oldest.
    for (int32_t k = 40; k < 40 + kMaxVoices; ++k) play(e, k);
}

// Together the cases fix the order of choice: a voice already on the same key and note, then the
// first free voice, then the releasing voice that started earliest, then the playing voice that
// started earliest.
TEST(VoiceAllocation, ChoosesVoicesByTheFourRules) {
    struct Case {
        const char* name;
        std::function<void(Engine&)> setup;
        int32_t key;
        int32_t expectedVoice;
    };
    const Case cases[] = {
        {"fresh engine", [](Engine&) {}, 60, 0},
        {"first free voice in voice order",
         [](Engine& e) {
             play(e, 60);
             play(e, 62);
             play(e, 64);
             e.voices[1].free();  // as the renderer frees a finished voice
         },
         70, 1},
        {"a free voice before a releasing one",
         [](Engine& e) {
             play(e, 60);
             play(e, 62);
             e.noteOff(60);
         },
         70, 2},
        {"the releasing voice that started first, though a playing one is older",
         [](Engine& e) {
             fillAllVoices(e);  // voices 0..15 play keys 40..55
             play(e, 43);       // voice 3 restarts and becomes the newest
             // Voices 3 and 5 are now both releasing. Voice 3 has the lower number but started
             // last, so only a choice by start order gives 5.
             e.noteOff(43);
             e.noteOff(45);
         },
         70, 5},
        {"all playing: the oldest start is stolen",
         [](Engine& e) {
             fillAllVoices(e);
             play(e, 40);  // voice 0 restarts, so voice 1 is now the oldest
         },
         70, 1},
        {"the same key restarts its playing voice",
         [](Engine& e) {
             play(e, 60);
             play(e, 62);
         },
         60, 0},
        {"the same key restarts its releasing voice rather than take a free one",
         [](Engine& e) {
             play(e, 60);
             play(e, 62);
             e.noteOff(60);
         },
         60, 0},
        {"a chord note is matched by key and note, not by note alone",
         [](Engine& e) {
             e.setParam(param::chordOn, 1.0f);  // Min triad: key 57 sounds 57, 60, 64
             // The chord takes voices 0 to 2, one of them sounding note 60 for key 57. Matching by
             // note alone would restart that one instead of moving on to voice 3.
             play(e, 57);
         },
         60, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        c.setup(*e);
        // Taken after the setup, so a higher serial on the chosen voice proves that this note
        // started it. Without that, a restart case could pass on the voice left by the setup.
        const uint64_t serialBefore = e->voiceSerial;
        play(*e, c.key);
        const int32_t v = newestVoiceOf(*e, c.key);
        // This has to be an assertion that stops the test, since -1 would index outside the voice
        // array below.
        ASSERT_EQ(v, c.expectedVoice);
        const Voice& voice = e->voices[v];
        EXPECT_EQ(voice.state, Voice::Playing);
        EXPECT_TRUE(voice.gate);
        EXPECT_GT(voice.serial, serialBefore);
        EXPECT_EQ(e->controlCountdown, 0);  // the next chunk starts with a tick
    }
}

TEST(VoiceAllocation, ZonesDecideWhetherAVoiceStarts) {
    struct Zone {
        float keyLow, keyHigh, velLow, velHigh;
    };
    struct Case {
        const char* name;
        Zone slot0;
        Zone slot1;
        bool slot1Active;
        int32_t key;
        float velocity;
        bool starts;
    };
    const Zone all{0, 127, 1, 127};
    const Zone none{0, 0, 1, 1};  // only key 0 at velocity 1
    // Zone bounds are inclusive and may come in either order. Velocity is scaled by 127, rounded
    // and raised to at least 1 before the comparison: 0.5 gives 63.5 and so 64, while 2/127 gives
    // 2 and misses a zone of 1 to 1.
    const Case cases[] = {
        {"bounds in either order: low end", {72, 60, 1, 127}, all, false, 60, 0.8f, true},
        {"bounds in either order: inside", {72, 60, 1, 127}, all, false, 66, 0.8f, true},
        {"bounds in either order: high end", {72, 60, 1, 127}, all, false, 72, 0.8f, true},
        {"below the zone", {72, 60, 1, 127}, all, false, 59, 0.8f, false},
        {"above the zone", {72, 60, 1, 127}, all, false, 73, 0.8f, false},
        {"velocity 0 counts as 1", {0, 127, 1, 1}, all, false, 60, 0.0f, true},
        {"velocity 2 is above a zone of 1", {0, 127, 1, 1}, all, false, 60, 2.0f / 127.0f, false},
        {"63.5 rounds up to 64", {0, 127, 64, 127}, all, false, 60, 0.5f, true},
        {"63.4 rounds down to 63", {0, 127, 64, 127}, all, false, 60, 63.4f / 127.0f, false},
        {"velocity bounds in either order", {0, 127, 100, 20}, all, false, 60, 20.0f / 127.0f, true},
        {"above reversed velocity bounds", {0, 127, 100, 20}, all, false, 60, 101.0f / 127.0f, false},
        {"an inactive slot's zone does not count", none, all, false, 60, 0.8f, false},
        {"an active second slot starts the voice", none, all, true, 60, 0.8f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        if (c.slot1Active)
            setActiveSlots(*e, {0, 1});
        else
            setActiveSlots(*e, {0});
        setZone(*e, 0, c.slot0.keyLow, c.slot0.keyHigh, c.slot0.velLow, c.slot0.velHigh);
        setZone(*e, 1, c.slot1.keyLow, c.slot1.keyHigh, c.slot1.velLow, c.slot1.velHigh);
        e->setParam(param::lfo1Reset, 1.0f);
        // The phase of 0.3 and the countdown of 7 are markers. A voice that starts resets both to
        // 0, and a note that no active zone accepts must leave both as they are.
        e->lfos[0].phase = 0.3f;
        e->controlCountdown = 7;  // mid-way between ticks

        play(*e, c.key, c.velocity);

        // The note-on goes out as MIDI either way.
        ASSERT_EQ(e->noteLogCount, 1);
        EXPECT_TRUE(e->noteLog[0].on);
        const Voice& v0 = e->voices[0];
        if (c.starts) {
            EXPECT_EQ(v0.state, Voice::Playing);
            EXPECT_EQ(e->voiceSerial, 1u);
            EXPECT_EQ(e->modNote, c.key);
            EXPECT_EQ(e->lfos[0].phase, 0.0f);
            EXPECT_EQ(e->controlCountdown, 0);
            // Amp envelopes follow the zones: a slot outside its zone stays silent.
            const bool slot0In = c.slot0.keyLow != 0 || c.slot0.keyHigh != 0;
            // Where a voice starts, slot 0 either accepts the note or has the zone with both key
            // bounds at 0, so looking at the key bounds is enough. In the last case only slot 1
            // lets the note in, and slot 0 stays idle.
            EXPECT_EQ(v0.ampEnv[0].stage, slot0In ? kStageAttack : kStageIdle);
        } else {
            for (const Voice& v : e->voices) EXPECT_EQ(v.state, Voice::Free);
            EXPECT_EQ(e->voiceSerial, 0u);
            // 60 is the value a fresh engine holds. The cases with keys 59 and 73 are the ones
            // that would expose a change.
            EXPECT_EQ(e->modNote, 60);
            EXPECT_EQ(e->lfos[0].phase, 0.3f);
            EXPECT_EQ(e->controlCountdown, 7);
        }
    }
}

TEST(VoiceAllocation, NoteBeforeTheFirstTickFindsItsSources) {
    // A fresh engine has not yet built its active-source list; the first note of a
    // session, played before anything has rendered, must still sound.
    auto e = makeEngine();
    play(*e, 60);
    EXPECT_EQ(e->voices[0].state, Voice::Playing);
    EXPECT_EQ(e->voices[0].ampEnv[0].stage, kStageAttack);
}

TEST(VoiceAllocation, RestartedSlotOutsideTheNewZoneFadesOut) {
    auto e = makeEngine();
    setActiveSlots(*e, {0, 1});
    // The two notes below fall on either side of the bound of 64: 0.3 rounds to velocity 38 and
    // 0.9 to 114.
    setZone(*e, 1, 0, 127, 1, 64);  // slot 1 only for soft notes
    play(*e, 60, 0.3f);
    ASSERT_EQ(e->voices[0].ampEnv[1].stage, kStageAttack);
    e->voices[0].ampEnv[1].level = 0.7f;
    e->voices[0].ampEnv[2].level = 0.0f;  // never started: idle

    play(*e, 60, 0.9f);  // same voice, now too loud for slot 1
    const Voice& v = e->voices[0];
    EXPECT_EQ(v.ampEnv[0].stage, kStageAttack);
    // A slot that still sounds is released from its current level of 0.7 instead of being cut to
    // idle, which would make the output jump.
    EXPECT_EQ(v.ampEnv[1].stage, kStageRelease);
    EXPECT_EQ(v.ampEnv[1].start, 0.7f);
    // Slot 2 is not in the active list, yet its envelope starts. The list matters for whether the
    // voice starts at all; each slot's own zone then decides its envelope.
    EXPECT_EQ(v.ampEnv[2].stage, kStageAttack);  // slots 2..7 have open zones
    EXPECT_FLOAT_EQ(v.velocity, 0.9f);
}

TEST(VoiceAllocation, FreeVoiceStartsFromRest) {
    auto e = makeEngine();
    // On a fresh engine the first note takes voice 0, so this reference can be filled with
    // leftovers before the note and read again after it.
    Voice& v = e->voices[0];
    // Leftovers of an earlier note that the renderer freed.
    v.sample[2].fadeOutLevel = 0.4f;
    v.sample[2].grains[5].remaining = 100;
    v.resonator[1].ic1[7] = 0.5f;
    v.resonator[1].envLevel = 0.2f;
    v.fm[3].envelope[2] = 0.6f;
    v.fm[3].feedbackHistory[0] = 0.1f;
    v.pd[4].envelope = 0.5f;
    v.pd[4].secondHistory[3] = 0.25f;
    v.pd[4].lastPhase = 0.6f;
    // These targets differ from the resting values, so the checks below can see that a free voice
    // takes them at once instead of smoothing towards them.
    e->pdParams[4].amountTarget = 0.7f;
    e->pdParams[4].resonanceTarget = 3.0f;
    e->setParam(param::sourceParam(5, param::src::FmRatioMode), 2.0f);  // "Fixed"
    // Read before the note: every slot's oscillator must start at the phase that slot 0 holds now,
    // and its sub-oscillator at half of it.
    const float phase0 = v.phase[0];

    play(*e, 61);

    for (int32_t i = 0; i < kSourceSlots; ++i) {
        EXPECT_EQ(v.phase[i], phase0);
        EXPECT_EQ(v.subPhase[i], phase0 * 0.5f);
        EXPECT_TRUE(v.sample[i].restart);
        EXPECT_EQ(v.resonator[i].envStage, 0);  // attack
        EXPECT_EQ(v.resonator[i].count, 0);
        EXPECT_FALSE(v.resonator[i].silent);
    }
    EXPECT_EQ(v.sample[2].fadeOutLevel, 0.0f);
    EXPECT_EQ(v.sample[2].grains[5].remaining, 0);
    EXPECT_EQ(v.resonator[1].ic1[7], 0.0f);
    EXPECT_EQ(v.resonator[1].envLevel, 0.0f);
    EXPECT_EQ(v.fm[3].envelope[2], 0.0f);
    EXPECT_EQ(v.fm[3].feedbackHistory[0], 0.0f);
    // Slot 3 was not switched to Fixed, so its operators start at 0, unlike those of slot 5.
    EXPECT_EQ(v.fm[3].phase[0], 0.0f);
    // In Fixed ratio mode every operator starts at the golden-ratio phase of the note.
    const float x = 61.0f * 0.618034f;
    // For note 61 the product is about 37.7001, so all operators of the slot start near 0.7001.
    for (float p : v.fm[5].phase) EXPECT_FLOAT_EQ(p, x - std::floor(x));
    EXPECT_EQ(v.pd[4].envelope, 0.0f);
    EXPECT_EQ(v.pd[4].amount, 0.7f);
    EXPECT_EQ(v.pd[4].resonance, 3.0f);
    EXPECT_EQ(v.pd[4].secondHistory[3], 0.0f);
    EXPECT_EQ(v.pd[4].lastPhase, -1.0f);
    EXPECT_EQ(v.sweep, 1.0f);
}

TEST(VoiceAllocation, RestartedVoiceContinuesFromWhereItIs) {
    auto e = makeEngine();
    play(*e, 60);
    Voice& v = e->voices[0];
    // The voice has been sounding for a while.
    v.phase[1] = 0.25f;
    // The first note set this flag. Clearing it stands for a renderer that has picked the sample
    // up, so finding it true again shows the second strike.
    v.sample[0].restart = false;
    v.sample[0].playhead = 1000.0;
    v.sample[1].restart = false;
    v.sample[1].finished = true;  // a finished one-shot has nothing to fade out
    v.sample[1].playhead = 5000.0;
    // The four envelopes are placed in decay at different levels, part of the way through, so that
    // a new attack has something to continue from.
    v.ampEnv[0] = Envelope{kStageDecay, 0.6f, 1.0f, 0.3f};
    v.sourceFilters[0][1].envelope = Envelope{kStageDecay, 0.4f, 1.0f, 0.3f};
    v.globalFilters[1].envelope = Envelope{kStageDecay, 0.5f, 1.0f, 0.3f};
    v.env1 = Envelope{kStageDecay, 0.8f, 1.0f, 0.5f};
    v.resonator[0].ic1[0] = 0.5f;
    v.resonator[0].count = 3000;
    v.fm[0].phase[2] = 0.3f;
    v.fm[0].envelope[2] = 0.9f;
    v.fm[0].stage[2] = kFmStageDecay;
    v.pd[0].envelope = 0.4f;
    v.pd[0].stage = kPdStageDecay;
    // Raised only after the first note. A restart that jumped to the target would show 0.9 instead
    // of the 0 the voice still holds.
    e->pdParams[0].amountTarget = 0.9f;

    play(*e, 60);

    ASSERT_EQ(newestVoiceOf(*e, 60), 0);
    EXPECT_EQ(v.phase[1], 0.25f);
    // The old playhead moves to the fade-out at full level, so the previous sound can die away
    // while the sample starts again from its beginning.
    EXPECT_EQ(v.sample[0].fadeOutPlayhead, 1000.0);
    EXPECT_EQ(v.sample[0].fadeOutLevel, 1.0f);
    EXPECT_TRUE(v.sample[0].restart);
    EXPECT_EQ(v.sample[1].fadeOutLevel, 0.0f);
    EXPECT_TRUE(v.sample[1].restart);
    // Envelopes attack again from their current levels.
    for (const Envelope* env :
         {&v.ampEnv[0], &v.sourceFilters[0][1].envelope, &v.globalFilters[1].envelope, &v.env1}) {
        EXPECT_EQ(env->stage, kStageAttack);
        EXPECT_EQ(env->start, env->level);
        EXPECT_EQ(env->progress, 0.0f);
    }
    // The loop above would also pass if level and start had both been cleared to 0; the number
    // rules that out.
    EXPECT_EQ(v.ampEnv[0].start, 0.6f);
    EXPECT_EQ(v.resonator[0].ic1[0], 0.5f);  // keeps ringing, struck again
    EXPECT_EQ(v.resonator[0].count, 0);
    EXPECT_EQ(v.fm[0].phase[2], 0.3f);
    EXPECT_EQ(v.fm[0].envelope[2], 0.9f);
    EXPECT_EQ(v.fm[0].stage[2], kFmStageAttack);
    EXPECT_EQ(v.pd[0].envelope, 0.4f);
    EXPECT_EQ(v.pd[0].amount, 0.0f);  // smoothers keep their values
    EXPECT_EQ(v.pd[0].stage, kPdStageAttack);
}

TEST(VoiceAllocation, GlideStartsFromTheRightPitch) {
    struct Expect {
        int32_t voice;
        float glidePitch;
    };
    struct Case {
        // No audio is rendered between the script and the check, so glidePitch is still the pitch
        // from which the last note sets out.
        const char* name;
        float glide;
        std::function<void(Engine&)> script;
        std::vector<Expect> expected;
    };
    const Case cases[] = {
        {"no glide: a restarted voice jumps to its note",
         0.0f,
         [](Engine& e) {
             play(e, 60);
             e.voices[0].glidePitch = 61.3f;
             play(e, 60);
         },
         {{0, 60.0f}}},
        {"the first note after construction does not glide", 0.2f, [](Engine& e) { play(e, 64); }, {{0, 64.0f}}},
        {"the first note after prepare does not glide",
         0.2f,
         [](Engine& e) {
             play(e, 60);
             // Besides forgetting the last key, prepare frees the voices: key 64 lands on voice 0
             // again, not on voice 1.
             e.prepare(48000.0);
             play(e, 64);
         },
         {{0, 64.0f}}},
        {"a free voice glides from the last key",
         0.2f,
         [](Engine& e) {
             play(e, 60);
             play(e, 64);
         },
         {{1, 60.0f}}},
        {"chord voices glide in parallel",
         0.2f,
         [](Engine& e) {
             e.setParam(param::chordOn, 1.0f);
             e.setParam(param::chordQuality, 0.0f);  // Maj triad
             play(e, 60);
             // The key moves up by 5, from 60 to 65. The new notes 65, 69 and 72 each start 5
             // below, at 60, 64 and 67, so the chord keeps its shape while gliding.
             play(e, 65);
         },
         {{3, 60.0f}, {4, 64.0f}, {5, 67.0f}}},
        {"a restarted voice glides on from its own pitch",
         0.2f,
         [](Engine& e) {
             play(e, 60);
             e.voices[0].glidePitch = 58.5f;
             play(e, 60);
         },
         {{0, 58.5f}}},
        {"a stolen voice glides on from its own pitch",
         0.2f,
         [](Engine& e) {
             fillAllVoices(e);
             // The last key played is 55, which is where a free voice would start its glide. The
             // odd value shows that the stolen voice keeps its own pitch instead.
             e.voices[0].glidePitch = 50.25f;
             play(e, 80);
         },
         {{0, 50.25f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        e->setParam(param::glide, c.glide);
        c.script(*e);
        for (const Expect& x : c.expected) EXPECT_EQ(e->voices[x.voice].glidePitch, x.glidePitch) << x.voice;
    }
}

TEST(VoiceAllocation, ReleaseNoteEndsEveryVoiceOfTheKey) {
    auto e = makeEngine();
    e->setParam(param::chordOn, 1.0f);
    play(*e, 60);
    play(*e, 72);
    Voice& v = e->voices[0];
    v.ampEnv[0].level = 0.5f;
    // Drops the note-ons logged by the two chords, so that entry 0 below is the note-off.
    e->noteLogCount = 0;

    e->releaseNote(60);
    ASSERT_EQ(e->noteLogCount, 1);  // one note-off for the whole chord
    EXPECT_FALSE(e->noteLog[0].on);
    EXPECT_EQ(e->noteLog[0].note, 60);
    EXPECT_EQ(e->noteLog[0].velocity, 0.0f);
    for (const Voice& voice : e->voices) {
        if (voice.state == Voice::Free) continue;
        // Voices are compared by key, not by note, so all the notes of the chord on 60 release
        // together and the chord on 72 plays on.
        EXPECT_EQ(voice.state, voice.key == 60 ? Voice::Releasing : Voice::Playing) << voice.note;
        EXPECT_EQ(voice.gate, voice.key != 60);
    }
    EXPECT_EQ(v.ampEnv[0].stage, kStageRelease);
    EXPECT_EQ(v.ampEnv[0].start, 0.5f);
    EXPECT_EQ(v.env1.stage, kStageRelease);

    // Keys off the keyboard release nothing and log nothing.
    e->noteLogCount = 0;
    e->releaseNote(128);
    e->releaseNote(-1);
    EXPECT_EQ(e->noteLogCount, 0);
}

TEST(VoiceAllocation, ReleaseLeavesIdleEnvelopesIdleAndDoesNotRestart) {
    auto e = makeEngine();
    setActiveSlots(*e, {0});
    setZone(*e, 1, 0, 0, 1, 1);  // slot 1 never plays
    play(*e, 60);
    Voice& v = e->voices[0];
    // Release must skip an idle envelope; moving it to the release stage would wake a slot that
    // never sounded.
    v.ampEnv[1] = Envelope{};  // idle
    v.release();
    EXPECT_EQ(v.ampEnv[1].stage, kStageIdle);
    EXPECT_EQ(v.ampEnv[0].stage, kStageRelease);

    // A second release keeps the release where it is.
    v.ampEnv[0].level = 0.2f;
    v.ampEnv[0].progress = 0.6f;
    const float start = v.ampEnv[0].start;
    v.release();
    EXPECT_EQ(v.ampEnv[0].progress, 0.6f);
    EXPECT_EQ(v.ampEnv[0].start, start);
}

TEST(VoiceAllocation, SharedLfosRestartWhenAskedTo) {
    auto e = makeEngine();
    e->setParam(param::lfo1Reset, 1.0f);
    e->setParam(param::lfo2Single, 1.0f);
    // All four LFOs get the same marks, so the two that were not asked to restart act as the
    // control.
    for (Lfo& l : e->lfos) {
        l.phase = 0.4f;
        l.finished = true;
        l.currentRandom = 0.25f;
    }
    // Saved before the note because a restart advances the generator by exactly one step. The old
    // random value moves to previousRandom at the same time.
    const uint32_t random2 = e->lfos[1].random;

    play(*e, 60);

    for (int32_t k : {0, 1}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(e->lfos[k].phase, 0.0f);
        EXPECT_FALSE(e->lfos[k].finished);
        EXPECT_EQ(e->lfos[k].previousRandom, 0.25f);
    }
    EXPECT_EQ(e->lfos[1].random, lcgNext(random2));
    // With neither reset nor single mode set, a new note leaves these LFOs running where they
    // were.
    for (int32_t k : {2, 3}) {
        EXPECT_EQ(e->lfos[k].phase, 0.4f);
        EXPECT_TRUE(e->lfos[k].finished);
    }
}

TEST(VoiceAllocation, NotesOffTheKeyboardStartNothing) {
    auto e = makeEngine();
    // startVoice is called directly here, without a noteOn to store a velocity. Setting one by
    // hand leaves the out-of-range argument as the only reason for a refusal.
    e->keyVelocity[60] = 0.5f;
    // The range check applies to both arguments: the first two calls pair key 60 with a note
    // outside 0 to 127, and the third has a negative key with a playable note.
    e->startVoice(60, 128);
    e->startVoice(60, -1);
    e->startVoice(-1, 60);
    for (const Voice& v : e->voices) EXPECT_EQ(v.state, Voice::Free);
    EXPECT_EQ(e->voiceSerial, 0u);
}

}  // namespace
}  // namespace velquorin
