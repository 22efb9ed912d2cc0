#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/keyboard/chord.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/keyboard_script.h"

namespace velquorin {
namespace {

using test::KeyboardScript;
using test::LoggedNote;

// Notes of the voices in the given state, ascending.
std::vector<int32_t> notesIn(const Engine& e, int32_t state) {
    std::vector<int32_t> out;
    for (const Voice& v : e.voices)
        if (v.state == state) out.push_back(v.note);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int32_t> playing(const Engine& e) { return notesIn(e, Voice::Playing); }
std::vector<int32_t> releasing(const Engine& e) { return notesIn(e, Voice::Releasing); }

// The log as (note, on) pairs, for comparing orders.
std::vector<std::pair<int32_t, bool>> events(const std::vector<LoggedNote>& log) {
    std::vector<std::pair<int32_t, bool>> out;
    for (const LoggedNote& n : log) out.emplace_back(n.note, n.on);
    return out;
}
constexpr bool On = true;
constexpr bool Off = false;

TEST(Chord, IntervalsOfEveryTypeAndQuality) {
    struct Case {
        int32_t type;
        bool minor;
        std::vector<int32_t> intervals;
    };
    const Case cases[] = {
        {0, false, {-5, 0, 4}},    {0, true, {-5, 0, 3}},     // 2nd inv
        {1, false, {4, 7, 12}},    {1, true, {3, 7, 12}},     // 1st inv
        {2, false, {0, 4, 7}},     {2, true, {0, 3, 7}},      // Triad
        {3, false, {0, 2, 7}},     {3, true, {0, 2, 7}},      // Sus2
        {4, false, {0, 5, 7}},     {4, true, {0, 5, 7}},      // Sus4
        {5, false, {0, 4, 8}},     {5, true, {0, 3, 6}},      // Alt 5th
        {6, false, {0, 4, 7, 11}}, {6, true, {0, 3, 7, 10}},  // 7th
    };
    for (const Case& c : cases) {
        for (bool bass : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << c.type << (c.minor ? " Min" : " Maj") << (bass ? " bass" : ""));
            int32_t out[kMaxChordNotes];
            const int32_t n = buildChord(c.type, c.minor, bass, out);
            std::vector<int32_t> expected = c.intervals;
            if (bass) expected.push_back(-12);
            EXPECT_EQ(std::vector<int32_t>(out, out + n), expected);
        }
    }
}

TEST(Chord, OneKeyStartsAChordAndLogsOnlyTheKey) {
    struct Case {
        const char* name;
        int32_t type;
        int32_t quality;  // 0 Maj, 1 Min
        bool bass;
        int32_t key;
        std::vector<int32_t> notes;
    };
    const Case cases[] = {
        {"Triad Min", 2, 1, false, 60, {60, 63, 67}},
        {"7th Maj with bass", 6, 0, true, 48, {36, 48, 52, 55, 59}},
        {"2nd inv below the keyboard drops the fifth", 0, 0, false, 2, {2, 6}},
        {"1st inv at the top drops the octave", 1, 1, false, 120, {123, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardScript s;
        s.set(param::chordOn, 1.0f);
        s.set(param::chordType, static_cast<float>(c.type));
        s.set(param::chordQuality, static_cast<float>(c.quality));
        s.set(param::chordBass, c.bass ? 1.0f : 0.0f);
        s.noteOn(c.key, 0.6f);
        EXPECT_EQ(playing(s.engine()), c.notes);
        ASSERT_EQ(s.log().size(), 1u);
        EXPECT_EQ(s.log()[0].note, c.key);
        EXPECT_FLOAT_EQ(s.log()[0].velocity, 0.6f);
        s.take();

        s.noteOff(c.key);
        EXPECT_EQ(releasing(s.engine()), c.notes);
        EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{c.key, Off}}));
    }
}

TEST(Keyboard, SustainPedalHoldsReleasedKeys) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.noteOn(64);
    s.noteOff(64);  // releasing before the pedal goes down
    e.voices[0].ampEnv[0].progress = 0.5f;
    s.pedal(true);
    s.noteOn(60);
    s.noteOff(60);
    // The note-off goes out at once; the voice plays on with its gate closed.
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{64, On}, {64, Off}, {60, On}, {60, Off}}));
    EXPECT_EQ(playing(e), std::vector<int32_t>{60});
    EXPECT_FALSE(e.voices[1].gate);

    s.noteOn(62);  // still held when the pedal goes up
    s.pedal(false);
    EXPECT_EQ(playing(e), std::vector<int32_t>{62});
    EXPECT_EQ(releasing(e), (std::vector<int32_t>{60, 64}));
    // The voice that was already releasing keeps its release where it was.
    EXPECT_EQ(e.voices[0].ampEnv[0].progress, 0.5f);
    // Pedal changes log nothing.
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{62, On}}));
}

TEST(Keyboard, HoldLatchesKeysUntilTheNextPhrase) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.set(param::arpHold, 1.0f);
    s.render(64);
    s.noteOn(60);
    s.noteOn(62);
    s.noteOff(60);
    s.noteOff(62);
    EXPECT_EQ(playing(e), (std::vector<int32_t>{60, 62}));
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{60, On}, {62, On}}));

    // A key pressed with nothing held ends the latched phrase first.
    s.noteOn(64);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{60, Off}, {62, Off}, {64, On}}));
    EXPECT_EQ(playing(e), std::vector<int32_t>{64});
    EXPECT_EQ(releasing(e), (std::vector<int32_t>{60, 62}));

    // A key pressed while another is held joins the phrase.
    s.noteOn(67);
    s.noteOff(67);
    s.noteOff(64);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{67, On}}));

    // Switching Hold off releases the latched keys at the next control tick.
    s.set(param::arpHold, 0.0f);
    s.render(64);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{64, Off}, {67, Off}}));
    EXPECT_TRUE(playing(e).empty());
}

TEST(Keyboard, AllNotesOffSilencesEverythingAndLogsNothing) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.set(param::arpHold, 1.0f);
    s.set(param::chordOn, 1.0f);
    s.noteOn(60);
    s.noteOff(60);  // latched
    s.pedal(true);
    s.noteOn(72);  // held
    s.take();

    s.allNotesOff();
    EXPECT_TRUE(s.take().empty());
    EXPECT_TRUE(playing(e).empty());
    EXPECT_EQ(releasing(e).size(), 6u);
    for (const Voice& v : e.voices) EXPECT_FALSE(v.gate);
    EXPECT_FALSE(e.sustain);
    EXPECT_TRUE(std::none_of(std::begin(e.keyDown), std::end(e.keyDown), [](bool b) { return b; }));
    EXPECT_TRUE(std::none_of(std::begin(e.latched), std::end(e.latched), [](bool b) { return b; }));

    // Nothing is left latched: the next key ends nothing.
    s.noteOn(50);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{50, On}}));
}

TEST(Keyboard, KeysOffTheKeyboardAreIgnored) {
    KeyboardScript s;
    s.noteOn(128);
    s.noteOn(-1);
    s.noteOff(200);
    s.noteOff(-5);
    EXPECT_TRUE(s.log().empty());
    EXPECT_TRUE(playing(s.engine()).empty());
}

TEST(Keyboard, NoteLogKeepsTheFirst256EventsOfABlock) {
    auto e = std::make_unique<Engine>();
    e->noteLogCount = 0;
    for (int32_t i = 0; i < 150; ++i) {
        e->noteOn(i % 100, 0.5f);
        e->noteOff(i % 100);
    }
    ASSERT_EQ(e->noteLogCount, kNoteLogCapacity);
    for (int32_t i = 0; i < kNoteLogCapacity; ++i) {
        ASSERT_EQ(e->noteLog[i].note, (i / 2) % 100) << i;
        ASSERT_EQ(e->noteLog[i].on, i % 2 == 0) << i;
    }
    // The notes beyond the log still ended.
    EXPECT_TRUE(playing(*e).empty());
}

TEST(Keyboard, ActiveNotesShowPlayingVoicesOnly) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.set(param::chordOn, 1.0f);
    s.set(param::chordQuality, 0.0f);
    s.noteOn(60);  // 60, 64, 67
    s.noteOn(10);
    s.noteOff(10);  // releasing: not shown
    uint64_t low = 0, high = 0;
    e.activeNotes(low, high);
    EXPECT_EQ(low, uint64_t{1} << 60);
    EXPECT_EQ(high, (uint64_t{1} << 0) | (uint64_t{1} << 3));
}

TEST(Keyboard, SwitchingTheArpeggiatorHandsHeldKeysOver) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.set(param::arpRate, 2.0f);  // 1/16 at 138 BPM
    s.noteOn(60);
    s.noteOn(64);
    s.render(64);  // the voices sound, so a released one is still fading out below
    s.take();

    // On: the plain notes end and the keys feed the arpeggio, starting at once.
    s.set(param::arpOn, 1.0f);
    s.render(64);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{60, Off}, {64, Off}, {60, On}}));
    EXPECT_EQ(playing(e), std::vector<int32_t>{60});
    EXPECT_EQ(releasing(e), std::vector<int32_t>{64});  // the old voice of 60 was taken over

    // Off with one key still held: the sounding step ends, the held key plays again.
    s.noteOff(64);
    s.set(param::arpOn, 0.0f);
    s.render(64);
    EXPECT_EQ(events(s.take()), (std::vector<std::pair<int32_t, bool>>{{60, Off}, {60, On}}));
    EXPECT_EQ(playing(e), std::vector<int32_t>{60});
    EXPECT_FALSE(e.arpActive);
}

TEST(Keyboard, HoldKeepsTheArpeggioUntilANewPhrase) {
    KeyboardScript s;
    Engine& e = s.engine();
    s.set(param::arpOn, 1.0f);
    s.set(param::arpHold, 1.0f);
    s.set(param::arpGate, 1.0f);
    s.render(64);
    s.noteOn(60);
    s.noteOn(64);
    s.noteOff(60);
    s.noteOff(64);
    s.render(48000);
    std::vector<LoggedNote> ons = s.takeOns();
    ASSERT_GE(ons.size(), 6u);
    for (size_t i = 0; i < ons.size(); ++i) EXPECT_EQ(ons[i].note, i % 2 == 0 ? 60 : 64) << i;

    // A new key with nothing held replaces the pattern, and the clock starts again with
    // the new key's first step right away.
    const int64_t pressed = s.now();
    s.noteOn(67);
    s.render(20000);
    ons = s.takeOns();
    ASSERT_FALSE(ons.empty());
    EXPECT_EQ(ons[0].time, pressed);
    for (const LoggedNote& n : ons) EXPECT_EQ(n.note, 67);
    EXPECT_EQ(e.arpeggiator.length, 1);

    // Hold off: the notes that only the latch kept leave the pattern, which stops.
    s.noteOff(67);
    s.set(param::arpHold, 0.0f);
    s.render(20000);
    EXPECT_EQ(e.arpeggiator.length, 0);
    EXPECT_TRUE(s.takeOns().empty());
    EXPECT_TRUE(playing(e).empty());
}

TEST(Keyboard, NothingAllocatesWhilePlaying) {
    auto e = std::make_unique<Engine>();
    float left[64], right[64];
    e->setParam(param::chordOn, 1.0f);
    e->setParam(param::chordBass, 1.0f);
    e->setParam(param::glide, 0.1f);
    e->setParam(param::arpRate, 0.0f);
    e->setParam(param::arpOctaves, 3.0f);
    e->setParam(param::arpSwing, 0.5f);
    e->process(left, right, 64, 0);

    test::AllocationScope scope;
    double ppq = 0.0;
    for (int32_t block = 0; block < 3000; ++block) {
        e->noteLogCount = 0;
        e->noteTime = 0;
        const bool hostPlays = (block / 500) % 2 == 1;
        e->setTransport(125.0, ppq, hostPlays);
        ppq += 64.0 / 48000.0 * 125.0 / 60.0;
        const int32_t phase = block % 100;
        if (phase == 0) e->setParam(param::arpOn, (block / 300) % 2 == 0 ? 1.0f : 0.0f);
        if (phase == 5) e->setParam(param::arpHold, (block / 700) % 2 == 0 ? 0.0f : 1.0f);
        if (phase == 10) e->setParam(param::arpMode, static_cast<float>((block / 100) % 7));
        if (phase < 40 && phase % 4 == 0) e->noteOn(36 + (block * 7) % 60, 0.7f);
        if (phase >= 40 && phase < 80 && phase % 4 == 0) e->noteOff(36 + ((block - 40) * 7) % 60);
        if (phase == 20) e->setSustain(true);
        if (phase == 70) e->setSustain(false);
        if (phase == 90 && block % 1000 == 990) e->allNotesOff();
        e->process(left, right, 32, 0);
        e->process(left + 32, right + 32, 32, 32);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace velquorin
