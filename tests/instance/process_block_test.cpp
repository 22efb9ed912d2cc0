/*
 * Drives `Instance::processBlock` with short blocks of MIDI events and compares the audio, the
 * engine's state and the outgoing MIDI with hand-worked expectations. A test normally builds a
 * fresh `InstanceRig`, runs one or more blocks through it, then reads the returned samples and
 * messages or looks straight into `instance->engine`. State carries over from block to block
 * within one rig, so tests about held notes or silencing first set up a block and then judge the
 * next. Outgoing MIDI mixes passed-on messages with notes played by the engine, and the helpers at
 * the top split the two so that they can be compared separately. Tests that need sound or logged
 * notes first check a cached probe and fail at once when the engine gives none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "instance/float_mode_guard.h"
#include "instance/instance.h"
#include "tests/instance/block_runner.h"
#include "tests/support/alloc_counter.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace velquorin {
namespace {

using test::BlockResult;
using test::InstanceRig;
using test::midi;

// Masking with 0xF0 drops the channel, so 0x93 counts as a note just as 0x90 does. A note-on with
// velocity 0 counts too, since the data bytes are not looked at.
bool isNote(const MidiEvent& m) { return (m.status & 0xF0) == 0x80 || (m.status & 0xF0) == 0x90; }

// Keeps the order of what remains. Removing the notes lets a test judge passed-on messages alone,
// whether or not the engine reports its own notes in the same output.
std::vector<MidiEvent> withoutNotes(const std::vector<MidiEvent>& events) {
    std::vector<MidiEvent> r;
    for (const MidiEvent& m : events)
        if (!isNote(m)) r.push_back(m);
    return r;
}

std::vector<MidiEvent> notesOnly(const std::vector<MidiEvent>& events) {
    std::vector<MidiEvent> r;
    for (const MidiEvent& m : events)
        if (isNote(m)) r.push_back(m);
    return r;
}

// Gives failure messages readable events, for example "[10 90 60 100] " for a note-on at offset
// 10; the status is in hexadecimal and the rest in decimal.
std::string describe(const std::vector<MidiEvent>& events) {
    std::string s;
    for (const MidiEvent& m : events) {
        char text[48];
        std::snprintf(text, sizeof text, "[%d %02X %d %d] ", m.offset, m.status, m.data1, m.data2);
        s += text;
    }
    return s;
}

// Position matters here: the same events in another order are not the same. The size check comes
// first so that the loop can index both vectors with one counter.
bool same(const std::vector<MidiEvent>& a, const std::vector<MidiEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || a[i].status != b[i].status || a[i].data1 != b[i].data1 ||
            a[i].data2 != b[i].data2)
            return false;
    return true;
}

// Whether the engine makes sound for a played note (voices may not be built yet).
bool engineSoundsForNotes() {
    // The lambda runs once, on the first call, and later calls reuse its answer. One note is held
    // through eight blocks of 256 frames, 2048 in all, so a sound that rises slowly still has time
    // to pass the threshold.
    static const bool sounds = [] {
        InstanceRig rig;
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b) {
            BlockResult r =
                rig.run(256, b == 0 ? std::vector<MidiEvent>{midi(0, 0x90, 60, 100)} : std::vector<MidiEvent>{});
            for (float x : r.left) peak = std::max(peak, std::fabs(x));
        }
        return peak > 1e-4f;
    }();
    return sounds;
}

// Whether the engine reports the notes it plays in its note log.
bool engineLogsNotes() {
    // Also probed once per process. Only notes are counted in the output, because a passed-on
    // message would say nothing about the note log.
    static const bool logs = [] {
        InstanceRig rig;
        return !notesOnly(rig.run(64, {midi(0, 0x90, 60, 100)}).midiOut).empty();
    }();
    return logs;
}

// A failed ASSERT returns from the function it stands in, so these macros belong directly in a
// test body, ahead of the work that depends on the ability. The test then fails with this one
// message instead of many misleading ones.
#define REQUIRE_NOTES_SOUND() ASSERT_TRUE(engineSoundsForNotes()) << "the engine does not sound played notes"
#define REQUIRE_NOTES_LOGGED() ASSERT_TRUE(engineLogsNotes()) << "the engine does not log played notes"

// ---- Splitting the block at event offsets ----

TEST(ProcessBlock, NoteStartsSoundingAtItsOffset) {
    REQUIRE_NOTES_SOUND();
    InstanceRig rig;
    BlockResult r = rig.run(64, {midi(37, 0x90, 60, 100)});
    // Compared with exact zero, not a tolerance: a new engine has nothing sounding, so a trace of
    // the note before frame 37 means that it was applied too early.
    for (int i = 0; i < 37; ++i) {
        ASSERT_EQ(r.left[i], 0.0f) << "frame " << i;
        ASSERT_EQ(r.right[i], 0.0f) << "frame " << i;
    }
    // Stays -1 when no frame sounds, which makes the first expectation fail. Up to two silent
    // frames after the offset are accepted, as a sound may begin from a zero sample.
    int onset = -1;
    for (int i = 37; i < 64 && onset < 0; ++i)
        if (r.left[i] != 0.0f || r.right[i] != 0.0f) onset = i;
    EXPECT_GE(onset, 37);
    EXPECT_LE(onset, 39) << "the note must start where its message lies";
}

TEST(ProcessBlock, RendersTheSameAsTheEngineDrivenStretchByStretch) {
    // The Instance must cut the block exactly at the offsets and pass each stretch's
    // position on; a hand-driven engine shows what that gives.
    const std::vector<std::vector<MidiEvent>> blocks = {
        {midi(10, 0x90, 60, 100), midi(37, 0x90, 64, 90), midi(37, 0xE0, 0, 0x50)},
        {},
        {midi(5, 0x80, 60, 0), midi(63, 0x90, 67, 127), midi(20, 0xB0, 1, 100)},
    };
    InstanceRig rig;
    // Lives outside the loop, like the rig, because notes, bend and mod wheel from one block must
    // still act in the next. The second block has no events and only shows that carry-over.
    auto reference = std::make_unique<Engine>();
    std::vector<float> refL(64), refR(64);
    for (size_t b = 0; b < blocks.size(); ++b) {
        BlockResult r = rig.run(64, blocks[b]);

        std::vector<MidiEvent> sorted = blocks[b];
        // The third block is given as 5, 63, 20 and has to be put in time order. Stability matters
        // in the first, where a note-on and a bend share offset 37 and must keep their order.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const MidiEvent& x, const MidiEvent& y) { return x.offset < y.offset; });
        // The samples are compared for exact equality, so the reference has to compute in the same
        // floating-point mode as the instance; different handling of denormals could change the
        // last bits.
        FloatModeGuard floatMode;
        reference->setTransport(120.0, 0.0, false);
        int done = 0;
        for (const MidiEvent& m : sorted) {
            // Renders up to the event before applying it, and passes the stretch's start in the
            // block as the last argument. The first block gives lengths 10, 27, 0 and 27: the two
            // events at 37 produce an empty stretch between them.
            reference->process(refL.data() + done, refR.data() + done, m.offset - done, done);
            done = m.offset;
            if (m.status == 0x90) reference->noteOn(m.data1, m.data2 / 127.0f);
            if (m.status == 0x80) reference->noteOff(m.data1);
            // The two data bytes form a 14-bit number with its centre at 8192. Here 0x50 * 128 + 0
            // is 10240, which is 2048 above the centre, so the bend is 0.25 * 2 = 0.5.
            if (m.status == 0xE0) reference->pitchBend = ((m.data2 * 128 + m.data1) - 8192) / 8192.0f * 2.0f;
            if (m.status == 0xB0) reference->modWheel = m.data2 / 127.0f;
        }
        // Renders what follows the last event. Without events this is the whole block; in the
        // third block, whose last event lies at 63, it is a single frame.
        reference->process(refL.data() + done, refR.data() + done, 64 - done, done);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(r.left[i], refL[i]) << "block " << b << " frame " << i;
            ASSERT_EQ(r.right[i], refR[i]) << "block " << b << " frame " << i;
        }
    }
}

TEST(ProcessBlock, EventsAreAppliedInTimeOrderAndEqualOffsetsKeepTheirOrder) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        bool keyDownAfter;
    };
    // The final key state reveals the order of application. An off at 20 listed before an on at 10
    // must leave the key up, while the same two messages at one offset take effect in the order
    // given.
    const Case cases[] = {
        {"on then off at one offset", {midi(10, 0x90, 60, 100), midi(10, 0x80, 60)}, false},
        {"off then on at one offset", {midi(10, 0x80, 60), midi(10, 0x90, 60, 100)}, true},
        {"off given first but later", {midi(20, 0x80, 60), midi(10, 0x90, 60, 100)}, false},
        {"on given first but later", {midi(30, 0x90, 60, 100), midi(10, 0x80, 60)}, true},
    };
    for (const Case& c : cases) {
        InstanceRig rig;
        std::vector<MidiEvent> events = c.events;
        std::vector<MidiEvent> out(16);
        // Called directly, since the test has to look at the event array after the call. The
        // temporary audio vectors live until the end of this full expression, so their pointers
        // stay valid throughout the call.
        rig.instance->processBlock(std::vector<float>(64).data(), std::vector<float>(64).data(), 64, events.data(),
                                   static_cast<int>(events.size()), 120.0, 0.0, false, out.data(), 16);
        EXPECT_EQ(rig.instance->engine.keyDown[60], c.keyDownAfter) << c.name;
        EXPECT_LE(events[0].offset, events[1].offset) << c.name << ": the input is sorted in place";
    }

    // Passed-on messages show the order directly.
    InstanceRig rig;
    // The three messages at offset 5 differ only in their value, 1, 2 and 3, so an unstable sort
    // would show up in the output.
    BlockResult r =
        rig.run(64, {midi(5, 0xB0, 7, 1), midi(5, 0xB0, 7, 2), midi(2, 0xB0, 10, 0), midi(5, 0xB0, 7, 3)});
    const std::vector<MidiEvent> expected = {midi(2, 0xB0, 10, 0), midi(5, 0xB0, 7, 1), midi(5, 0xB0, 7, 2),
                                             midi(5, 0xB0, 7, 3)};
    EXPECT_TRUE(same(r.midiOut, expected)) << describe(r.midiOut);
}

// ---- Decoding ----

TEST(ProcessBlock, DecodesEachMessageKindIntoTheEngine) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        std::function<void(const Engine&)> check;
    };
    // The highest 14-bit value is 16383, only 8191 above the centre, so an upward bend stops just
    // short of 2 while the lowest value reaches exactly -2.
    const float bendMax = 8191.0f / 8192.0f * 2.0f;
    // Exact comparison is used where the result has an exact binary form: a bend of 0x60 and 0x00
    // is 12288, thus 4096 above centre and exactly 1.0. Fractions of 127 are compared with
    // tolerance. Where two steps matter, the second lies at a later offset, so it has to undo the
    // first.
    const Case cases[] = {
        {"bend centre", {midi(0, 0xE0, 0x00, 0x40)}, [](const Engine& e) { EXPECT_EQ(e.pitchBend, 0.0f); }},
        {"bend top", {midi(0, 0xE0, 0x7F, 0x7F)}, [&](const Engine& e) { EXPECT_FLOAT_EQ(e.pitchBend, bendMax); }},
        {"bend bottom", {midi(0, 0xE0, 0x00, 0x00)}, [](const Engine& e) { EXPECT_EQ(e.pitchBend, -2.0f); }},
        {"bend on channel 16", {midi(0, 0xEF, 0x00, 0x60)}, [](const Engine& e) { EXPECT_EQ(e.pitchBend, 1.0f); }},
        {"mod wheel full", {midi(0, 0xB0, 1, 127)}, [](const Engine& e) { EXPECT_EQ(e.modWheel, 1.0f); }},
        {"mod wheel middle",
         {midi(0, 0xB0, 1, 64)},
         [](const Engine& e) { EXPECT_FLOAT_EQ(e.modWheel, 64.0f / 127.0f); }},
        {"mod wheel back to 0",
         {midi(0, 0xB0, 1, 127), midi(1, 0xB0, 1, 0)},
         [](const Engine& e) { EXPECT_EQ(e.modWheel, 0.0f); }},
        {"channel pressure",
         {midi(0, 0xD0, 100)},
         [](const Engine& e) { EXPECT_FLOAT_EQ(e.aftertouch, 100.0f / 127.0f); }},
        {"polyphonic pressure ignores its key",
         {midi(0, 0xA0, 60, 50)},
         [](const Engine& e) { EXPECT_FLOAT_EQ(e.aftertouch, 50.0f / 127.0f); }},
        {"pedal at 64 presses", {midi(0, 0xB0, 64, 64)}, [](const Engine& e) { EXPECT_TRUE(e.sustain); }},
        {"pedal at 63 releases",
         {midi(0, 0xB0, 64, 127), midi(1, 0xB0, 64, 63)},
         [](const Engine& e) { EXPECT_FALSE(e.sustain); }},
        {"note on",
         {midi(0, 0x90, 60, 100)},
         [](const Engine& e) {
             EXPECT_TRUE(e.keyDown[60]);
             EXPECT_FLOAT_EQ(e.keyVelocity[60], 100.0f / 127.0f);
         }},
        {"note on at full velocity",
         {midi(0, 0x93, 72, 127)},
         [](const Engine& e) { EXPECT_EQ(e.keyVelocity[72], 1.0f); }},
        {"note off",
         {midi(0, 0x90, 60, 100), midi(1, 0x80, 60, 64)},
         [](const Engine& e) { EXPECT_FALSE(e.keyDown[60]); }},
        {"note on with velocity 0 is a note off",
         {midi(0, 0x90, 60, 100), midi(1, 0x90, 60, 0)},
         [](const Engine& e) { EXPECT_FALSE(e.keyDown[60]); }},
        {"controller 123 silences everything",
         {midi(0, 0x90, 60, 100), midi(0, 0x90, 64, 100), midi(0, 0xB0, 64, 127), midi(1, 0xB0, 123, 0)},
         [](const Engine& e) {
             // The pedal is down when the controller arrives, so this also shows that silencing is
             // not held back by sustain and that it releases the pedal itself.
             EXPECT_FALSE(e.keyDown[60]);
             EXPECT_FALSE(e.keyDown[64]);
             EXPECT_FALSE(e.sustain);
         }},
        {"controller 120 silences everything",
         {midi(0, 0x90, 60, 100), midi(0, 0xB0, 64, 127), midi(1, 0xB0, 120, 0)},
         [](const Engine& e) {
             EXPECT_FALSE(e.keyDown[60]);
             EXPECT_FALSE(e.sustain);
         }},
        {"other controllers change nothing",
         {midi(0, 0xB0, 7, 100), midi(0, 0xB0, 121, 0), midi(0, 0xC0, 5)},
         [](const Engine& e) {
             // These values are the ones a new engine starts with, so the case proves only that
             // none of the three messages moved them.
             EXPECT_EQ(e.modWheel, 0.0f);
             EXPECT_FALSE(e.sustain);
             EXPECT_EQ(e.pitchBend, 0.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps a bend, pedal or held key from an earlier case from
        // satisfying or spoiling the next check.
        InstanceRig rig;
        rig.run(64, c.events);
        c.check(rig.instance->engine);
    }
}

TEST(ProcessBlock, PassesOnCompleteNonNoteMessagesWithOffsetsInsideTheBlock) {
    struct Case {
        int frames;
        MidiEvent in;
        bool passed;
        // Meaningful only when `passed` is true; otherwise the table holds 0 and the loop never
        // reads it.
        int outOffset;
        int storedOffset;  // the message's offset after the call
    };
    // Outgoing offsets are held within the block, but the caller's array is treated differently at
    // the two ends: -5 is stored back as 0, while 100 goes out as 63 and stays 100 in the array.
    // With zero frames both the outgoing and the stored offset become 0.
    const Case cases[] = {
        {64, midi(12, 0xB3, 7, 99), true, 12, 12},    // controller, any channel
        {64, midi(12, 0xE5, 1, 2), true, 12, 12},     // pitch bend
        {64, midi(12, 0xC0, 5), true, 12, 12},        // program change
        {64, midi(12, 0xD0, 5), true, 12, 12},        // channel pressure
        {64, midi(12, 0xA0, 60, 5), true, 12, 12},    // polyphonic pressure
        {64, midi(12, 0xF1, 0x35), true, 12, 12},     // time code quarter frame
        {64, midi(12, 0xF2, 1, 2), true, 12, 12},     // song position
        {64, midi(12, 0xF3, 4), true, 12, 12},        // song select
        {64, midi(12, 0xF6, 0), true, 12, 12},        // tune request
        {64, midi(12, 0xF8, 0), true, 12, 12},        // clock
        {64, midi(12, 0xFA, 0), true, 12, 12},        // start
        {64, midi(12, 0xFF, 0), true, 12, 12},        // reset
        {64, midi(12, 0x90, 60, 100), false, 0, 12},  // notes go out as the engine plays them
        {64, midi(12, 0x80, 60, 0), false, 0, 12},
        {64, midi(12, 0x40, 1, 2), false, 0, 12},  // a data byte without a status
        {64, midi(12, 0xF0, 1, 2), false, 0, 12},  // system exclusive start
        {64, midi(12, 0xF7, 0), false, 0, 12},     // system exclusive end
        {64, midi(12, 0xF4, 1, 2), false, 0, 12},  // undefined system common
        {64, midi(12, 0xF5, 1, 2), false, 0, 12},
        {64, midi(-5, 0xB0, 7, 1), true, 0, 0},    // before the block: at its start
        {64, midi(64, 0xB0, 7, 1), true, 63, 64},  // at or beyond the end: on the last frame
        {64, midi(100, 0xB0, 7, 1), true, 63, 64},
        {0, midi(3, 0xB0, 7, 1), true, 0, 0},  // an empty block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe({c.in}) + " in " + std::to_string(c.frames) + " frames");
        InstanceRig rig;
        std::vector<MidiEvent> events = {c.in};
        std::vector<float> left(64), right(64);
        std::vector<MidiEvent> out(8);
        const int n = rig.instance->processBlock(left.data(), right.data(), c.frames, events.data(), 1, 120.0, 0.0,
                                                 false, out.data(), 8);
        // The return value is the number of messages written, so the unused rest of the buffer is
        // cut off before anything is compared.
        out.resize(static_cast<size_t>(n));
        // The engine may send the played note itself with the same status byte. Leaving notes out
        // ensures that the two note cases check the passing-on of the message and not the engine's
        // log.
        const std::vector<MidiEvent> passed = withoutNotes(out);
        EXPECT_EQ(events[0].offset, c.storedOffset);
        if (!c.passed) {
            EXPECT_TRUE(passed.empty()) << describe(passed);
            continue;
        }
        // Apart from the offset the message must be unchanged, including the channel in its status
        // byte.
        MidiEvent expected = c.in;
        expected.offset = c.outOffset;
        EXPECT_TRUE(same(passed, {expected})) << describe(passed);
    }
}

TEST(ProcessBlock, ChannelFilterDropsOtherChannelsCompletely) {
    const std::vector<MidiEvent> events = {
        midi(1, 0x92, 60, 100),  // channel 3: plays
        midi(2, 0x90, 61, 100),  // channel 1: ignored
        midi(3, 0xB0, 1, 127),   // ignored, not passed on
        midi(4, 0xE0, 0, 0),     // ignored
        midi(5, 0xB2, 7, 50),    // passed on
        midi(6, 0xD2, 64),       // applied and passed on
        midi(7, 0xF8, 0),        // system messages always pass
    };
    struct Case {
        // Counts from 1, with 0 accepting every channel, whereas the status byte counts from 0:
        // channel 3 matches 0x92. Channel 16 matches none of these events, which leaves only the
        // clock message.
        int channel;
        bool key60, key61;
        float modWheel, pitchBend;
        std::vector<MidiEvent> passed;
    };
    const Case cases[] = {
        {3, true, false, 0.0f, 0.0f, {midi(5, 0xB2, 7, 50), midi(6, 0xD2, 64), midi(7, 0xF8, 0)}},
        {0,
         true,
         true,
         1.0f,
         -2.0f,
         {midi(3, 0xB0, 1, 127), midi(4, 0xE0, 0, 0), midi(5, 0xB2, 7, 50), midi(6, 0xD2, 64), midi(7, 0xF8, 0)}},
        {16, false, false, 0.0f, 0.0f, {midi(7, 0xF8, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        InstanceRig rig;
        rig.instance->midiChannel = c.channel;
        BlockResult r = rig.run(64, events);
        const Engine& e = rig.instance->engine;
        EXPECT_EQ(e.keyDown[60], c.key60);
        EXPECT_EQ(e.keyDown[61], c.key61);
        EXPECT_EQ(e.modWheel, c.modWheel);
        EXPECT_EQ(e.pitchBend, c.pitchBend);
        // Notes are left out because they leave by way of the engine; the key states above already
        // show which of them were accepted.
        const std::vector<MidiEvent> passed = withoutNotes(r.midiOut);
        EXPECT_TRUE(same(passed, c.passed)) << describe(passed);
    }
}

TEST(ProcessBlock, ChannelChangeSilencesTheEngineAtTheNextBlock) {
    InstanceRig rig;
    // The pedal is pressed as well, so the silencing has to clear both the held key and the
    // sustain.
    rig.run(64, {midi(0, 0x90, 60, 100), midi(0, 0xB0, 64, 127)});
    ASSERT_TRUE(rig.instance->engine.keyDown[60]);
    rig.instance->midiChannel = 2;
    // Takes effect at the start of the next block, before its events, and is cleared there so that
    // later blocks are not silenced again.
    rig.instance->channelChanged = true;
    // The note-on of this block comes after the silencing and stays.
    rig.run(64, {midi(8, 0x91, 62, 100)});
    const Engine& e = rig.instance->engine;
    EXPECT_FALSE(e.keyDown[60]);
    EXPECT_FALSE(e.sustain);
    EXPECT_TRUE(e.keyDown[62]);
    EXPECT_FALSE(rig.instance->channelChanged.load());
}

TEST(ProcessBlock, TransportReachesTheEngine) {
    struct Case {
        double tempo, ppq;
        bool playing;
        bool enginePlaying;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Position 0 still counts as playing; only positions below it count as stopped. NaN needs its
    // own case because any ordered comparison with it is false, so a plain check for a negative
    // position would let it through.
    const Case cases[] = {
        {120.0, 4.5, true, true},   {120.0, 0.0, true, true},
        {120.0, 4.5, false, false}, {120.0, -0.5, true, false},  // a negative position counts as stopped
        {120.0, nan, true, false},
    };
    for (const Case& c : cases) {
        InstanceRig rig;
        rig.run(64, {}, test::kQueueSize, c.tempo, c.ppq, c.playing);
        EXPECT_EQ(rig.instance->engine.hostPlaying, c.enginePlaying) << c.ppq << " " << c.playing;
        EXPECT_EQ(rig.instance->engine.hostTempo, static_cast<float>(c.tempo));
    }
}

TEST(ProcessBlock, DropsMessagesBeyondTheOutputCapacity) {
    const std::vector<MidiEvent> events = {midi(1, 0xB0, 7, 1), midi(2, 0xB0, 7, 2), midi(3, 0xB0, 7, 3)};
    InstanceRig rig;
    // With room for two, the earliest two messages survive and the third is dropped. A capacity of
    // 0 simply yields no output.
    BlockResult r = rig.run(64, events, 2);
    EXPECT_TRUE(same(r.midiOut, {events[0], events[1]})) << describe(r.midiOut);
    EXPECT_TRUE(rig.run(64, events, 0).midiOut.empty());

    std::vector<float> left(64), right(64);
    std::vector<MidiEvent> in = events;
    // A null output buffer gives a result of 0 even though the capacity claims 16 places, and the
    // block is still processed.
    EXPECT_EQ(rig.instance->processBlock(left.data(), right.data(), 64, in.data(), 3, 120.0, 0.0, false, nullptr, 16),
              0);
}

TEST(ProcessBlock, WritesTheWholeBlockAndRestoresTheFloatingPointMode) {
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned original = _mm_getcsr();
    // Runs once with the flush-to-zero and denormals-are-zero bits clear and once with them set.
    // Starting from one state alone could not tell a restored mode from one that was merely left
    // at the same value.
    for (unsigned mode : {original & ~0x8040u, original | 0x8040u}) {
        _mm_setcsr(mode);
        InstanceRig rig;
        BlockResult r = rig.run(100, {midi(50, 0x90, 60, 100)});
        // The low six bits are sticky exception flags that any arithmetic may set.
        EXPECT_EQ(_mm_getcsr() & ~0x3Fu, mode & ~0x3Fu);
        // A sample of exactly 1.0 counts as a frame that was never written, so the note played
        // here must not produce that value itself.
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(r.left[i]) && r.left[i] != 1.0f) << i;
    }
    // The register belongs to the thread, so tests that run later would otherwise inherit the last
    // mode set by the loop.
    _mm_setcsr(original);
#else
    GTEST_SKIP() << "the floating-point mode is only changed on x86-64";
#endif
}

TEST(ProcessBlock, AllocatesNothing) {
    InstanceRig rig;
    // Done before counting begins, with the longest block used below, so that any memory the
    // instance needs for that size is not charged to `processBlock`.
    rig.instance->setSampleRate(44100.0, 4096);
    std::vector<float> left(4096), right(4096);
    std::vector<MidiEvent> out(test::kQueueSize);
    // Full queues in reverse time order, every message kind, all scope modes.
    std::vector<MidiEvent> messages(test::kQueueSize);
    const int statuses[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xA0, 0xF8, 0x91};
    // Offsets fall from 4096 in steps of 8, so index 1 is a note-off at 4088 with data 7 and 13.
    // The multipliers are odd and therefore walk through all 128 data values before repeating.
    for (int i = 0; i < test::kQueueSize; ++i)
        messages[static_cast<size_t>(i)] = midi(4096 - i * 8, statuses[i % 8], (i * 7) % 128, (i * 13) % 128);
    // Replaces the channel pressure at offset 3296, so that silencing everything also happens in
    // the midst of a full queue.
    messages[100] = midi(300, 0xB0, 123, 0);
    // Has its full size already, so refilling it inside the counted loop needs no memory.
    std::vector<MidiEvent> queue = messages;
    rig.run(64);  // anything done once per process is done now

    // Counting starts here, and the test's own code counts as well: nothing below may create or
    // grow a vector, which is why `processBlock` is called directly with buffers made beforehand.
    test::AllocationScope scope;
    for (int b = 0; b < 24; ++b) {
        // Block sizes repeat every 4 blocks and scope modes every 3, so the 24 blocks cover all 12
        // combinations twice.
        const int frames = (b % 4 == 0) ? 1 : (b % 4 == 1) ? 64 : (b % 4 == 2) ? 512 : 4096;
        rig.instance->scopeMode = b % 3;
        if (b == 10) rig.instance->channelChanged = true;
        // The call sorts its input in place, so without a fresh copy only the first block would
        // see the queue in reverse order.
        std::copy(messages.begin(), messages.end(), queue.begin());
        rig.instance->processBlock(left.data(), right.data(), frames, queue.data(), test::kQueueSize, 120.0, b * 0.5,
                                   true, out.data(), test::kQueueSize);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---- MIDI out of the engine's notes ----

TEST(ProcessBlockNotesOut, PlayedNotesGoOutOnChannelOneInTimeOrder) {
    REQUIRE_NOTES_LOGGED();
    struct Case {
        const char* name;
        int frames;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;
    };
    // Velocities 1 and 127 must survive the way through the engine's fractional velocity
    // unchanged. A note-on with velocity 0 comes out as a true note-off, 0x80, and channel 5 input
    // comes out on channel 1. In the last case the engine's notes and the passed-on controllers
    // must merge into one sequence: 5, 10, 40, 50.
    const Case cases[] = {
        {"on and off",
         64,
         {midi(10, 0x90, 60, 100), midi(20, 0x80, 60, 0)},
         {midi(10, 0x90, 60, 100), midi(20, 0x80, 60, 0)}},
        {"always channel 1",
         64,
         {midi(10, 0x94, 60, 100), midi(20, 0x84, 60, 0)},
         {midi(10, 0x90, 60, 100), midi(20, 0x80, 60, 0)}},
        {"velocity 0 ends the note",
         64,
         {midi(3, 0x90, 62, 1), midi(9, 0x90, 62, 0)},
         {midi(3, 0x90, 62, 1), midi(9, 0x80, 62, 0)}},
        {"full velocity", 64, {midi(0, 0x90, 64, 127)}, {midi(0, 0x90, 64, 127)}},
        {"beyond the block: on its last frame", 64, {midi(100, 0x90, 60, 100)}, {midi(63, 0x90, 60, 100)}},
        {"an empty block", 0, {midi(5, 0x90, 60, 100)}, {midi(0, 0x90, 60, 100)}},
        {"interleaved with passed-on messages",
         64,
         {midi(40, 0xB0, 7, 1), midi(10, 0x90, 60, 100), midi(50, 0x80, 60, 0), midi(5, 0xB0, 7, 2)},
         {midi(5, 0xB0, 7, 2), midi(10, 0x90, 60, 100), midi(40, 0xB0, 7, 1), midi(50, 0x80, 60, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceRig rig;
        // The complete output is compared, unfiltered, so an extra message or a wrong order
        // between notes and controllers fails too.
        BlockResult r = rig.run(c.frames, c.in);
        EXPECT_TRUE(same(r.midiOut, c.out)) << describe(r.midiOut);
    }
}

TEST(ProcessBlockNotesOut, HeldNotesReachTheDisplayMasks) {
    REQUIRE_NOTES_SOUND();
    InstanceRig rig;
    rig.run(64, {midi(0, 0x90, 60, 100), midi(0, 0x90, 70, 100)});
    // Notes 0 to 63 use the low mask and the rest the high one, so note 70 is bit 6 there. The one
    // being shifted must be 64 bits wide, as shifting a plain `int` by 60 is undefined.
    EXPECT_EQ(rig.instance->activeNotesLow.load(), uint64_t{1} << 60);
    EXPECT_EQ(rig.instance->activeNotesHigh.load(), uint64_t{1} << (70 - 64));
    // The bits have to be gone by the end of the very block that contains the note-offs.
    rig.run(64, {midi(0, 0x80, 60, 0), midi(0, 0x80, 70, 0)});
    EXPECT_EQ(rig.instance->activeNotesLow.load(), 0u);
    EXPECT_EQ(rig.instance->activeNotesHigh.load(), 0u);
}

TEST(ProcessBlockNotesOut, SilencingEverythingEndsTheSentNotesDownstream) {
    REQUIRE_NOTES_LOGGED();
    struct Case {
        const char* name;
        // May be empty; the loop checks it before calling. It acts between the block that starts
        // the notes and the one being judged.
        std::function<void(InstanceRig&)> beforeBlock;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;  // of the second block
    };
    // Notes 60 and 67 are still on downstream when the second block begins. A controller ends them
    // at its own offset, 30, while a channel change or reset, which happens between blocks, ends
    // them at offset 0. The expected note-offs are on channel 1 in ascending key order, whatever
    // channel the controller used.
    const Case cases[] = {
        {"all notes off on another channel",
         nullptr,
         {midi(30, 0xB4, 123, 0)},
         {midi(30, 0xB4, 123, 0), midi(30, 0x80, 60, 0), midi(30, 0x80, 67, 0)}},
        {"all sound off",
         nullptr,
         {midi(30, 0xB0, 120, 0)},
         {midi(30, 0x80, 60, 0), midi(30, 0x80, 67, 0), midi(30, 0xB0, 120, 0)}},
        {"a note of this block ends too",
         nullptr,
         {midi(5, 0x90, 72, 100), midi(30, 0xB0, 123, 0)},
         {midi(5, 0x90, 72, 100), midi(30, 0x80, 60, 0), midi(30, 0x80, 67, 0), midi(30, 0x80, 72, 0),
          midi(30, 0xB0, 123, 0)}},
        {"a note already ended is not ended again",
         nullptr,
         {midi(5, 0x80, 67, 0), midi(30, 0xB0, 123, 0)},
         {midi(5, 0x80, 67, 0), midi(30, 0x80, 60, 0), midi(30, 0xB0, 123, 0)}},
        {"a change of MIDI channel",
         [](InstanceRig& rig) {
             rig.instance->midiChannel = 5;
             rig.instance->channelChanged = true;
         },
         {},
         {midi(0, 0x80, 60, 0), midi(0, 0x80, 67, 0)}},
        {"a reset",
         [](InstanceRig& rig) { rig.instance->setSampleRate(48000.0, 64); },
         {},
         {midi(0, 0x80, 60, 0), midi(0, 0x80, 67, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceRig rig;
        rig.run(64, {midi(0, 0x90, 60, 100), midi(1, 0x90, 67, 100)});
        if (c.beforeBlock) c.beforeBlock(rig);
        BlockResult r = rig.run(64, c.in);
        // Both orders of a controller and its note-offs at one offset are fine downstream.
        std::vector<MidiEvent> notes = notesOnly(r.midiOut), expectedNotes = notesOnly(c.out);
        // Notes and other messages are compared as two separate sequences, which leaves their
        // relative order at one offset open.
        EXPECT_TRUE(same(notes, expectedNotes)) << describe(r.midiOut);
        EXPECT_TRUE(same(withoutNotes(r.midiOut), withoutNotes(c.out))) << describe(r.midiOut);
        // Starting at 1 and looking back keeps the loop valid for an empty output, where `size() -
        // 1` would wrap around. Equal neighbouring offsets are allowed.
        for (size_t i = 1; i < r.midiOut.size(); ++i) EXPECT_LE(r.midiOut[i - 1].offset, r.midiOut[i].offset);
        // Nothing is left owed.
        EXPECT_TRUE(notesOnly(rig.run(64, {midi(0, 0xB0, 123, 0)}).midiOut).empty());
    }
}

}  // namespace
}  // namespace velquorin
