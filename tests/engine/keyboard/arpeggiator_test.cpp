/*
 * Checks the arpeggiator at two levels. The first tests append notes to a bare Arpeggiator and
 * read its steps one after another, without any time. The clock tests play keys through a scripted
 * keyboard, render a number of samples, and compare the logged note times with positions worked
 * out by hand. Those positions rest on 48000 samples per second, so a beat at 120 BPM is 24000
 * samples and a 1/16 step 6000. Settings are rendered for a short while before the first key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/keyboard/arpeggiator.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "tests/support/keyboard_script.h"

namespace velquorin {
namespace {

using test::KeyboardScript;
using test::LoggedNote;

Arpeggiator listOf(std::initializer_list<int32_t> notes, int32_t mode, int32_t octaves) {
    Arpeggiator arp;
    for (int32_t n : notes) arp.append(n);
    arp.mode = mode;
    // This is the number of octaves itself, whereas the arpOctaves parameter used further down
    // counts from zero, so that 1 there means two octaves.
    arp.octaves = octaves;
    return arp;
}

// Advances the arpeggiator it is given, so a second call goes on where the first stopped. The
// octave offset is in semitones: note 60 with offset 12 is reported as 72.
std::vector<int32_t> sequence(Arpeggiator& arp, int32_t steps) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < steps; ++i) {
        ArpStep step;
        arp.nextStep(step);
        out.push_back(step.note + step.octaveOffset);
    }
    return out;
}

TEST(Arpeggiator, EveryModeOverTwoOctaves) {
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<int32_t> expected;
    };
    // Played in the order 64, 60, 67.
    const Case cases[] = {
        {"Up", kArpUp, {60, 64, 67, 72, 76, 79, 60, 64, 67, 72, 76, 79, 60}},
        {"Down", kArpDown, {79, 76, 72, 67, 64, 60, 79, 76, 72, 67, 64, 60, 79}},
        {"Up Down", kArpUpDown, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64, 67}},
        {"Down Up", kArpDownUp, {79, 76, 72, 67, 64, 60, 64, 67, 72, 76, 79, 76, 72}},
        {"As played", kArpAsPlayed, {64, 60, 67, 76, 72, 79, 64, 60, 67, 76, 72, 79, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arpeggiator arp = listOf({64, 60, 67}, c.mode, 2);
        // Thirteen steps run past the end of every cycle. Three notes over two octaves make six
        // pitches, so Up and Down repeat after 6 steps; the modes that turn round play each end
        // once and repeat after 2 x 6 - 2 = 10.
        EXPECT_EQ(sequence(arp, 13), c.expected);
    }
}

TEST(Arpeggiator, UpDownWithOneNoteRepeatsIt) {
    // A turning cycle over n pitches has 2n - 2 steps, which is 0 for a single note, so this is
    // the edge where a step could find nothing to play.
    for (int32_t mode : {kArpUpDown, kArpDownUp}) {
        Arpeggiator arp = listOf({62}, mode, 1);
        EXPECT_EQ(sequence(arp, 4), (std::vector<int32_t>{62, 62, 62, 62}));
    }
}

TEST(Arpeggiator, RandomStaysInTheRangeAndRepeatsFromItsSeed) {
    Arpeggiator a = listOf({60, 64, 67}, kArpRandom, 2);
    Arpeggiator b = listOf({60, 64, 67}, kArpRandom, 2);
    const std::vector<int32_t> first = sequence(a, 300);
    // Both objects were set up alike and neither was given a seed, so equal sequences show that
    // the random order depends only on the arpeggiator's own state.
    EXPECT_EQ(first, sequence(b, 300));
    const std::set<int32_t> seen(first.begin(), first.end());
    // Equality of the sets checks two things: no pitch falls outside the six allowed, and none of
    // them is left out.
    EXPECT_EQ(seen, (std::set<int32_t>{60, 64, 67, 72, 76, 79}));
}

TEST(Arpeggiator, ChordModeMovesOnlyTheOctave) {
    Arpeggiator arp = listOf({60, 64}, kArpChord, 3);
    std::vector<int32_t> offsets;
    // Seven steps cover the three octaves twice and the return to the first. The note of the step
    // is not looked at, since in this mode the whole list sounds.
    for (int32_t i = 0; i < 7; ++i) {
        ArpStep step;
        arp.nextStep(step);
        offsets.push_back(step.octaveOffset);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 12, 24, 0, 12, 24, 0}));
}

TEST(Arpeggiator, ListKeepsArrivalOrderAndItsCapacity) {
    Arpeggiator arp;
    // The second 70 is ignored and the first keeps its place, which leaves 70, 60, 65.
    for (int32_t n : {70, 60, 70, 65}) arp.append(n);
    ASSERT_EQ(arp.length, 3);
    arp.removeNote(60);
    EXPECT_EQ(std::vector<int32_t>(arp.notes, arp.notes + arp.length), (std::vector<int32_t>{70, 65}));
    // Offers more distinct notes than fit. Those beyond the capacity must be dropped without the
    // length passing it.
    for (int32_t n = 0; n < 127; ++n) arp.append(n);
    EXPECT_EQ(arp.length, kArpNoteCapacity);
}

// A script with the arpeggiator on, 1/16 steps at 120 BPM: 6000 samples per step.
struct ArpScript {
    KeyboardScript s;
    static constexpr int64_t kStep = 6000;

    explicit ArpScript(float gate = 0.5f, float swing = 0.0f) {
        s.set(param::arpOn, 1.0f);
        s.set(param::arpRate, 2.0f);
        s.set(param::slicerTempo, 120.0f);
        s.set(param::arpGate, gate);
        s.set(param::arpSwing, swing);
        // Lets the settings take effect before any key is pressed. It also puts the script at
        // sample 64, which later tests use as the time the host starts.
        s.render(64);
    }
};

// Steps are found at the start of a control chunk: at most 16 samples late.
void expectNear(int64_t actual, int64_t expected) {
    EXPECT_GE(actual, expected);
    EXPECT_LE(actual, expected + 16);
}

TEST(ArpeggiatorClock, RunsFreeFromTheFirstKey) {
    ArpScript a;
    a.s.set(param::arpOctaves, 1.0f);  // 2 octaves
    a.s.render(1000);
    const int64_t t0 = a.s.now();
    a.s.noteOn(60, 0.5f);
    // The extra 100 samples take in the fifth note, which starts after four full steps and may be
    // up to 16 samples late. Its end lies 3000 samples on, so only four ends are certain to be
    // logged.
    a.s.render(4 * ArpScript::kStep + 100);
    const std::vector<LoggedNote> log = a.s.take();
    std::vector<LoggedNote> ons, offs;
    for (const LoggedNote& n : log) (n.on ? ons : offs).push_back(n);
    ASSERT_EQ(ons.size(), 5u);
    for (size_t k = 0; k < ons.size(); ++k) {
        SCOPED_TRACE(k);
        expectNear(ons[k].time, t0 + static_cast<int64_t>(k) * ArpScript::kStep);
        EXPECT_EQ(ons[k].note, k % 2 == 0 ? 60 : 72);
        EXPECT_FLOAT_EQ(ons[k].velocity, 0.5f);  // the octave takes its key's velocity
    }
    // Gate 0.5: each note sounds half a step.
    ASSERT_GE(offs.size(), 4u);
    for (size_t k = 0; k < 4; ++k) expectNear(offs[k].time, t0 + static_cast<int64_t>(k) * ArpScript::kStep + 3000);
}

TEST(ArpeggiatorClock, RateSetsTheStepLength) {
    struct Case {
        int32_t rate;
        float tempo;
        int64_t stepSamples;
    };
    // At 120 BPM the lengths follow from the 24000 samples of a beat: an eighth of it is 3000, a
    // triplet 1/16 is two thirds of 6000, and a dotted one is one and a half times that. At 180
    // BPM a beat is 16000, so a half note takes 32000.
    const Case cases[] = {
        {0, 120.0f, 3000},    // 1/32
        {1, 120.0f, 4000},    // 1/16 T
        {4, 120.0f, 9000},    // 1/16 D
        {6, 120.0f, 16000},   // 1/4 T
        {11, 180.0f, 32000},  // 1/2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ArpScript a;
        a.s.set(param::arpRate, static_cast<float>(c.rate));
        // No host is playing here, so the step length comes from this parameter.
        a.s.set(param::slicerTempo, c.tempo);
        a.s.render(64);
        const int64_t t0 = a.s.now();
        a.s.noteOn(60);
        a.s.render(3 * c.stepSamples + 100);
        const std::vector<LoggedNote> ons = a.s.takeOns();
        ASSERT_EQ(ons.size(), 4u);
        for (size_t k = 0; k < ons.size(); ++k) expectNear(ons[k].time, t0 + static_cast<int64_t>(k) * c.stepSamples);
    }
}

TEST(ArpeggiatorClock, SwingDelaysOddSteps) {
    ArpScript a(0.5f, 1.0f);
    const int64_t t0 = a.s.now();
    a.s.noteOn(60);
    a.s.render(4 * ArpScript::kStep);
    std::vector<LoggedNote> ons, offs;
    for (const LoggedNote& n : a.s.take()) (n.on ? ons : offs).push_back(n);
    ASSERT_EQ(ons.size(), 4u);
    ASSERT_EQ(offs.size(), 4u);
    for (int64_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int64_t step = t0 + k * ArpScript::kStep;
        // An odd step starts half a step late and keeps gate x the rest of its step.
        expectNear(ons[k].time, step + (k % 2 == 1 ? 3000 : 0));
        // With full swing an odd step has 3000 samples left, and gate 0.5 holds the note for 1500
        // of them, so it ends at 4500. An even step uses half of its full 6000.
        expectNear(offs[k].time, step + (k % 2 == 1 ? 4500 : 3000));
    }
}

TEST(ArpeggiatorClock, SwingCountsOddStepsBeforeTheDownbeat) {
    // A host starting in a pre-roll at beat -0.5 (step -2): step -1 is odd and swings.
    ArpScript a(0.5f, 1.0f);
    const int64_t hostStart = a.s.now();
    a.s.hostPlay(120.0, -0.5);
    a.s.render(64);
    a.s.noteOn(60);
    a.s.render(2 * ArpScript::kStep + 100);
    const std::vector<LoggedNote> ons = a.s.takeOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].time, hostStart + 64);                        // step -2, at once
    // In C++ the remainder of -1 divided by 2 is -1, so a check for a remainder of 1 would treat
    // this step as even and play it early.
    expectNear(ons[1].time, hostStart + ArpScript::kStep + 3000);  // step -1, half a step late
    expectNear(ons[2].time, hostStart + 2 * ArpScript::kStep);     // step 0 on the downbeat
}

TEST(ArpeggiatorClock, FullGateHoldsEachNoteUntilTheNextStep) {
    ArpScript a(1.0f);
    a.s.noteOn(60);
    a.s.noteOn(64);
    a.s.render(3 * ArpScript::kStep + 100);
    const std::vector<LoggedNote> log = a.s.take();
    // on 60, then at every step the previous note ends as the next one begins.
    ASSERT_GE(log.size(), 7u);
    for (size_t i = 1; i + 1 < 7; i += 2) {
        EXPECT_FALSE(log[i].on);
        EXPECT_TRUE(log[i + 1].on);
        EXPECT_EQ(log[i].time, log[i + 1].time);
        EXPECT_NE(log[i].note, log[i + 1].note);
    }
}

TEST(ArpeggiatorClock, StepsLandOnTheHostsBeatPositions) {
    ArpScript a;
    a.s.hostPlay(120.0, 10.1);  // 0.4 of a step past step 40
    a.s.render(1000);
    const int64_t pressed = a.s.now();
    a.s.noteOn(60);
    a.s.render(3 * ArpScript::kStep);
    const std::vector<LoggedNote> ons = a.s.takeOns();
    ASSERT_EQ(ons.size(), 4u);
    // The current step plays at once, then every step starts on the host's grid:
    // ppq 10.25 lies 0.15 beats, 3600 samples, after the host started.
    const int64_t hostStart = 64;
    EXPECT_EQ(ons[0].time, pressed);
    for (int64_t k = 1; k < 4; ++k) expectNear(ons[k].time, hostStart + 3600 + (k - 1) * ArpScript::kStep);
}

TEST(ArpeggiatorClock, HostJumpsRetriggerOnlyWhenLarge) {
    struct Case {
        const char* name;
        double jumpBeats;
        bool retriggers;
    };
    // The jump comes about a quarter step into a step.
    const Case cases[] = {
        {"more than half a step ahead", 0.2, true},
        {"a small difference only re-aligns", 0.1, false},
        {"a small step back delays the next step", -0.05, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpScript a;
        a.s.hostPlay(120.0, 0.0);
        a.s.noteOn(60);
        a.s.render(ArpScript::kStep + 1536);  // 1536 = 24 blocks: the jump lands on a block start
        const int64_t jumpTime = a.s.now();
        const double ppq = 0.25 + 1536.0 / 24000.0;  // 24000 samples per beat
        a.s.hostPlay(120.0, ppq + c.jumpBeats);
        // Throws away the notes logged before the jump, so the first start found below is one that
        // came after it.
        a.s.take();
        a.s.render(ArpScript::kStep);
        const std::vector<LoggedNote> ons = a.s.takeOns();
        ASSERT_FALSE(ons.empty());
        if (c.retriggers) {
            EXPECT_EQ(ons[0].time, jumpTime);
        } else {
            // On the new grid: the next step boundary of the jumped-to position.
            const double x = (ppq + c.jumpBeats) / 0.25;
            const int64_t expected =
                jumpTime + static_cast<int64_t>(std::llround((std::floor(x) + 1.0 - x) * 6000.0));
            expectNear(ons[0].time, expected);
        }
    }
}

TEST(ArpeggiatorClock, StoppedHostLeavesTheClockRunningFromWhereItIs) {
    ArpScript a;
    a.s.hostPlay(120.0, 0.0);
    a.s.noteOn(60);
    a.s.render(ArpScript::kStep + 1000);
    a.s.hostStop();  // the host still reports its tempo
    a.s.render(3 * ArpScript::kStep);
    const std::vector<LoggedNote> ons = a.s.takeOns();
    // The 25000 samples hold starts at 0, 6000, 12000, 18000 and 24000. A clock that restarted or
    // shifted when the host stopped would change the count or the times.
    ASSERT_EQ(ons.size(), 5u);
    for (size_t k = 0; k < ons.size(); ++k) expectNear(ons[k].time, 64 + static_cast<int64_t>(k) * ArpScript::kStep);
}

TEST(ArpeggiatorClock, ChordSettingsReformTheListWhileItPlays) {
    ArpScript a;
    a.s.set(param::chordOn, 1.0f);
    a.s.set(param::chordQuality, 0.0f);  // Maj triad
    a.s.render(64);
    a.s.noteOn(60, 0.4f);
    a.s.render(3 * ArpScript::kStep);
    // Three whole steps have been rendered, so the fourth falls at the start of the next render
    // and is the first to use the new list. The key stays down throughout.
    a.s.set(param::chordType, 4.0f);  // Sus4: 64 gives way to 65
    a.s.render(3 * ArpScript::kStep);
    std::vector<int32_t> notes;
    for (const LoggedNote& n : a.s.takeOns()) {
        notes.push_back(n.note);
        EXPECT_FLOAT_EQ(n.velocity, 0.4f);  // chord notes take their key's velocity
    }
    EXPECT_EQ(notes, (std::vector<int32_t>{60, 64, 67, 60, 65, 67}));
}

TEST(ArpeggiatorClock, ChordModeStepPlaysTheWholeListEachOctave) {
    ArpScript a(0.5f);
    a.s.set(param::arpMode, static_cast<float>(kArpChord));
    a.s.set(param::arpOctaves, 1.0f);
    a.s.render(64);
    a.s.noteOn(60);
    // Pressed with nothing rendered in between, so both keys are in the list when the first step
    // plays.
    a.s.noteOn(64);
    a.s.render(ArpScript::kStep + 100);
    std::vector<int32_t> notes;
    for (const LoggedNote& n : a.s.takeOns()) notes.push_back(n.note);
    // Two steps fit into the rendered time: the first plays both notes as they are, the second
    // plays both an octave up.
    EXPECT_EQ(notes, (std::vector<int32_t>{60, 64, 72, 76}));
}

}  // namespace
}  // namespace velquorin
