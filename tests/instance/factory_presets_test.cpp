/*
 * Compares the compiled-in preset bank with expected data written out by hand, then checks rules
 * that hold for its records in general. The tests share nothing but read-only tables, so they can
 * run in any order. What ties them together is the position of a preset in the bank: the name
 * table, the records spelled out in full, the slicer map and the author set all refer to presets
 * by that index. Inserting, removing or moving a preset therefore shifts the expectations of
 * several tests at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/factory_presets.h"
#include "data/slicer_patterns.h"
#include "engine/params/param_registry.h"

namespace velquorin {
namespace {

// One row of the expected bank. The row number is the preset index, so a row carries no index of
// its own, and a row put in the wrong place shows up as a run of mismatches from that point on.
struct NameAndCategory {
    const char* name;
    const char* category;
};

// The bank in list order, as the editor shows it.
// clang-format off
const NameAndCategory kExpectedBank[kFactoryPresetCount] = {
    {"Init", "Other"}, {"Classic Strings", "Strings"}, {"Trance Pad", "Pad"}, {"Airy Heights", "Atmosphere"},
    {"Choir Vox", "Choir"}, {"Gated Trance", "Rhythm"}, {"Offbeat Chords", "Rhythm"}, {"Phase Sweep", "Pad"},
    {"Hollow Choir", "Choir"}, {"Soft Glass", "Pad"}, {"Vowel Pad", "Choir"}, {"Sync Gate", "Rhythm"},
    {"Bass Drone", "Bass"}, {"Supersaw Dream", "Pad"}, {"Velquor", "Atmosphere"}, {"Glass Cathedral", "Bell"},
    {"Angel Choir", "Choir"}, {"Monks", "Choir"}, {"Vowel Motion", "Choir"}, {"PWM Strings", "Strings"},
    {"Organ Pad", "Pad"}, {"Comb Drift", "Atmosphere"}, {"Blooming Saws", "Pad"}, {"Dark Tide", "Atmosphere"},
    {"Resonant Glass", "Pad"}, {"Bell Tower", "Bell"}, {"Fifth Light", "Pad"}, {"Worn Tape Strings", "Strings"},
    {"Sampler Choir", "Choir"}, {"Warped Dream", "Atmosphere"}, {"Breath Flute", "Other"},
    {"Plucked Sky", "Pluck"}, {"Minor Hymn", "Pad"}, {"Deep Space", "Atmosphere"}, {"Sunrise Gate", "Rhythm"},
    {"Tresillo Echo", "Rhythm"}, {"Stutter Hall", "Rhythm"}, {"Low Section", "Strings"},
    {"Mist Section", "Strings"}, {"Glide Song", "Strings"}, {"Wooden Bars", "Bell"},
    {"Stone Garden", "Atmosphere"}, {"Shoreline", "Atmosphere"}, {"Wind in the Wires", "Atmosphere"},
    {"Super 8 Summer", "Lo-fi"}, {"Educational Film", "Lo-fi"}, {"Faded Polaroid", "Lo-fi"},
    {"Nature Documentary", "Lo-fi"}, {"Hilltop Transmitter", "Lo-fi"}, {"Half-Speed Choir", "Lo-fi"},
    {"Warped Lullaby", "Lo-fi"}, {"Seventies Science", "Lo-fi"}, {"Weather Station", "Lo-fi"},
    {"Ferric Oxide", "Lo-fi"}, {"Old Growth", "Lo-fi"}, {"Radio Mast", "Lo-fi"}, {"Campfire Tape", "Lo-fi"},
    {"Rewound Twice", "Lo-fi"}, {"Detuned Childhood", "Lo-fi"}, {"Analog Dusk", "Lo-fi"},
    {"Tape Museum", "Lo-fi"}, {"Sunlit Schoolroom", "Lo-fi"}, {"Slow Geography", "Lo-fi"},
    {"Dust on the Heads", "Lo-fi"}, {"Number Station", "Lo-fi"}, {"Orange Afternoon", "Lo-fi"},
    {"Folded Dusk", "Pad"}, {"Phase Resonance", "Pad"}, {"Ladder Organ", "Pad"}, {"Soft Pedal", "Pluck"},
    {"Felt Hammers", "Pluck"}, {"Phase Pluck", "Pluck"}, {"Tines", "Pluck"}, {"Rave Stab", "Stabs"},
    {"Detroit Chord", "Stabs"}, {"Dub Chord", "Stabs"}, {"House Stab", "Stabs"}, {"Organ Stab", "Stabs"},
    {"Brass Stab", "Stabs"}, {"Orchestra Hit", "Stabs"}, {"Hoover Stab", "Stabs"}, {"Trance Stab", "Stabs"},
    {"Glass Stab", "Stabs"}, {"Fog Chord", "Stabs"}, {"Concrete Dub", "Stabs"}, {"Spring Echo Chord", "Stabs"},
    {"Night Bus Dub", "Stabs"}, {"Submerged Chord", "Stabs"}, {"909 Kick", "Kick"}, {"909 Kick Long", "Kick"},
    {"909 Kick Low", "Kick"}, {"909 Kick Driven", "Kick"}, {"Trance Kick", "Kick"},
    {"Techno Kick Dark", "Kick"}, {"Techno Kick Punch", "Kick"}, {"Techno Kick Dub", "Kick"},
    {"Hard Techno Kick Distorted", "Kick"}, {"Hard Techno Kick Rumble", "Kick"},
    {"Hard Techno Kick Industrial", "Kick"}, {"Psytrance Kick", "Kick"}, {"Lo-fi Kick", "Kick"},
    {"909 Snare", "Snare"}, {"Trance Snare", "Snare"}, {"Lo-fi Snare", "Snare"}, {"Brush Snare", "Snare"},
    {"Rimshot", "Snare"}, {"909 Clap", "Clap"}, {"Big Room Clap", "Clap"}, {"Lo-fi Clap", "Clap"},
    {"909 Closed Hat", "Hat"}, {"909 Open Hat", "Hat"}, {"808 Closed Hat", "Hat"}, {"808 Open Hat", "Hat"},
    {"Shaker", "Hat"}, {"Tambourine", "Hat"}, {"Ride", "Hat"}, {"Crash", "Hat"}, {"Tom", "Percussion"},
    {"Conga", "Percussion"}, {"808 Cowbell", "Percussion"}, {"Woodblock", "Percussion"}, {"Zap", "Percussion"},
    {"Psy Squelch", "Lead"}, {"Squelch Sequence", "Rhythm"}, {"Goa Acid", "Rhythm"}, {"Bubble Squelch", "Lead"},
    {"Talking Squelch", "Lead"}, {"Rolling Psy Bass", "Bass"}, {"Squelch Bass", "Bass"}, {"Goa Stab", "Stabs"},
    {"Goa Lead", "Lead"}, {"Wormhole", "Atmosphere"}, {"Psy Zap", "Percussion"}, {"Marimba Bar", "Bell"},
    {"Kalimba Tine", "Pluck"}, {"Glass Bells", "Bell"}, {"Steel Pan", "Bell"}, {"Struck Plate", "Atmosphere"},
    {"Plucked String", "Pluck"}, {"Harp Pluck", "Pluck"}, {"Bottle Blow", "Lead"}, {"Breath Pipe", "Lead"},
    {"Rain on Metal", "Atmosphere"}, {"Singing Bowl", "Atmosphere"}, {"Bowed Cello", "Strings"},
    {"Bowed Bar", "Atmosphere"}, {"Singing Glass", "Atmosphere"}, {"Bowed Metal", "Atmosphere"},
    {"Bowed Ensemble", "Strings"}, {"Sympathetic Strings", "Pad"}, {"FM Electric Piano", "Keys"},
    {"FM Glass Bell", "Bell"}, {"FM Bass", "Bass"}, {"FM Brass", "Stabs"}, {"FM Pluck", "Pluck"},
    {"FM Evolving Pad", "Pad"}, {"FM Metal Hit", "Percussion"}, {"FM Organ", "Keys"}, {"FM Sync Lead", "Lead"},
    {"FM Feedback Noise", "Atmosphere"}, {"PD Reso Bass", "Bass"}, {"PD Brass", "Stabs"},
    {"PD Wave Pair Strings", "Strings"}, {"PD Resonant Lead", "Lead"}, {"PD Skewed Bell", "Bell"},
    {"PD Pulse Pluck", "Pluck"}, {"PD Organ", "Keys"}, {"PD Reso Sweep Pad", "Pad"},
    {"Shimmer Choir Pad", "Pad"}, {"Shimmer Fifths Drone", "Atmosphere"}, {"Spring Dub Stab", "Stabs"},
    {"Spring Twang Pluck", "Pluck"}, {"Folded Sine Bass", "Bass"}, {"West Coast Pluck", "Pluck"},
    {"Folded Drone", "Atmosphere"}, {"Tape-Box Harp", "Lo-fi"}, {"Sample and Hold Bubbles", "Rhythm"},
    {"One Sweep Pad", "Pad"}, {"Square Wah Chords", "Rhythm"}, {"PD Wave Pair Bass", "Bass"},
    {"VHS Memories", "Lo-fi"}, {"Home Video Choir", "Lo-fi"}, {"Dusty Record Keys", "Lo-fi"},
    {"Attic Strings", "Lo-fi"}, {"Worn Record Piano", "Lo-fi"}, {"Glass Harmonics", "Pad"},
    {"Glass Cloud", "Atmosphere"}, {"Bowed Psaltery", "Strings"}, {"Psaltery Grains", "Atmosphere"},
    {"Didgeridoo Drone", "Atmosphere"}, {"Ocean Bed", "Atmosphere"}, {"Wind Chime Haze", "Atmosphere"},
    {"Gong Swell", "Atmosphere"}, {"Kalimba", "Pluck"}, {"Hand Chime", "Bell"}, {"Hand Chime Grains", "Bell"},
    {"Acoustic Clap", "Clap"}, {"Acoustic Shaker", "Hat"}, {"Acoustic Tambourine", "Hat"}, {"Cabasa", "Hat"},
    {"Acoustic Hi-Hat", "Hat"}, {"Acoustic Snare", "Snare"}, {"Darbuka", "Percussion"},
    {"Darbuka Echo", "Percussion"}, {"Frame Drum", "Percussion"}, {"Claves", "Percussion"},
    {"Acoustic Conga", "Percussion"}, {"Glass Choir", "Choir"}, {"Psaltery Strings", "Strings"},
    {"Shimmer Chimes", "Atmosphere"}, {"Tidal Pad", "Pad"}, {"Gong Drone", "Atmosphere"},
    {"Didgeridoo Bass", "Bass"}, {"Kalimba Keys", "Pluck"}, {"Frozen Glass", "Atmosphere"},
    {"Gong Stab", "Stabs"}, {"Ocean Tape", "Lo-fi"}, {"Chime Arpeggio", "Rhythm"}, {"Darbuka Arp", "Rhythm"},
    {"Shaker Groove", "Rhythm"}, {"Section Strings", "Strings"}, {"Tremolo Strings", "Strings"},
    {"Viola Haze", "Atmosphere"}, {"Cello Section", "Strings"}, {"Flute Pad", "Pad"},
    {"Clarinet Dream", "Lo-fi"}, {"Horn Swell", "Pad"}, {"Chamber Organ", "Pad"}, {"Harp", "Pluck"},
    {"Erhu Lament", "Strings"}, {"Squidpipes Drone", "Atmosphere"}, {"Lyre", "Pluck"},
    {"Zither Shimmer", "Pluck"}, {"Body Snap", "Percussion"}, {"Body Stomp", "Kick"},
    {"Chest Thump", "Percussion"}, {"Giant Hat Open", "Hat"}, {"Giant Hat Closed", "Hat"},
    {"Bowed Vibes", "Pad"}, {"Bowed Vibes Grains", "Atmosphere"}, {"Vibraphone", "Bell"}, {"Marimba", "Pluck"},
    {"Glockenspiel", "Bell"}, {"Tubular Bell", "Bell"}, {"Cathedral Organ", "Atmosphere"},
    {"Bell Tree", "Percussion"}, {"Siren Sweep", "Atmosphere"}, {"Balafon", "Pluck"},
    {"Saturn Radio", "Atmosphere"}, {"Saturn Whistlers", "Atmosphere"}, {"Jupiter Storm", "Atmosphere"},
    {"Earth Chorus", "Atmosphere"}, {"Enceladus", "Atmosphere"}, {"Deep Space Choir", "Choir"},
    {"Hybrid Strings", "Strings"}, {"Cello Drone", "Atmosphere"}, {"Flute Choir", "Choir"},
    {"Pipe Organ Pad", "Pad"}, {"Harp Arpeggio", "Rhythm"}, {"Marimba Arp", "Rhythm"},
    {"Balafon Echo", "Rhythm"}, {"Space Pad", "Pad"}, {"Vibes Lo-fi", "Lo-fi"}, {"Glass Harp", "Bell"},
    {"Body Groove", "Rhythm"}, {"Grand Piano", "Keys"}, {"Piano Strings", "Keys"}, {"Piano Haze", "Atmosphere"},
    {"Upright Lo-fi", "Lo-fi"}, {"Solo Cello", "Strings"}, {"Cello Pizzicato", "Pluck"},
    {"Cello Harmonics", "Atmosphere"}, {"Tremolo Cellos", "Strings"}, {"Contrabass", "Bass"},
    {"Pizz Bass", "Bass"}, {"Low Strings", "Strings"}, {"Clean Guitar", "Pluck"}, {"Twang Echo", "Pluck"},
    {"Muted Guitar Arp", "Rhythm"}, {"Shiny Guitar", "Pluck"}, {"Guitar Grains", "Atmosphere"},
    {"Feedback Lead", "Lead"},
};
// clang-format on

struct ExpectedValue {
    // Parameters are written by id and looked up when the test runs, so an expected list stays
    // valid when the parameter table is reordered and the indices change.
    const char* id;
    // Compared with the stored float bit for value, without tolerance. Fractions are written with
    // the f suffix, because a double such as 0.12 narrowed inside braces and a float literal must
    // end up as the same number as in the record.
    float value;
};

// Checks a record against a complete list: same length, same parameters, same order, same values.
// A record with the right settings in another sequence fails, because entry v is compared only
// with expected[v]. An empty list demands a record that sets nothing.
void expectValues(const FactoryPreset& p, const std::vector<ExpectedValue>& expected) {
    // The lengths must agree before the loop, which indexes both lists with one counter. A fatal
    // assertion in a helper leaves the helper only, so the calling test goes on with its remaining
    // checks after a mismatch here.
    ASSERT_EQ(p.valueCount, static_cast<int32_t>(expected.size())) << p.name;
    for (size_t v = 0; v < expected.size(); ++v) {
        // The entry number is part of this message because a wrong index means the id at that
        // position is not the one stored, while the value check below names the id that was
        // expected.
        EXPECT_EQ(p.values[v].index, findParamIndex(expected[v].id)) << p.name << " entry " << v;
        EXPECT_EQ(p.values[v].value, expected[v].value) << p.name << " " << expected[v].id;
    }
}

// Finds characters that would need escaping inside a quoted JSON string, plus DEL (0x7F). It stops
// at the first hit and returns false for an empty string. The text must not be null, since the
// loop reads the first character at once.
bool hasForbiddenCharacter(const char* text) {
    for (const char* c = text; *c; ++c) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass for
        // control characters. As an example, 0xC3 would be -61, which is below 0x20; converted to
        // unsigned it is 195 and is accepted.
        const auto u = static_cast<unsigned char>(*c);
        if (*c == '"' || *c == '\\' || u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Fixes the index of each preset by comparing position by position, then counts the categories as
// a second check on the whole bank. The mismatches do not stop the loop, so one run lists all the
// positions that differ.
TEST(FactoryPresets, NamesAndCategoriesInListOrder) {
    std::map<std::string, int> counts;
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) {
        // EXPECT_STREQ compares the characters. EXPECT_EQ on two char pointers would compare
        // addresses, which need not match for equal text in different source files.
        EXPECT_STREQ(kFactoryPresets[k].name, kExpectedBank[k].name) << k;
        EXPECT_STREQ(kFactoryPresets[k].category, kExpectedBank[k].category) << k;
        // A missing key starts at zero, so a category spelled in a new way becomes an entry of its
        // own and makes the map comparison below fail.
        ++counts[kFactoryPresets[k].category];
    }
    // The 18 counts add up to 282, the size of the bank. Moving a preset to another category
    // changes two of them, and adding a preset changes one, besides the row in the table above.
    const std::map<std::string, int> expected = {
        {"Atmosphere", 42}, {"Lo-fi", 32},      {"Pad", 25},  {"Pluck", 23}, {"Stabs", 20}, {"Strings", 19},
        {"Rhythm", 18},     {"Percussion", 15}, {"Bell", 14}, {"Hat", 14},   {"Kick", 14},  {"Bass", 10},
        {"Choir", 10},      {"Lead", 9},        {"Snare", 6}, {"Keys", 5},   {"Clap", 4},   {"Other", 2}};
    EXPECT_EQ(counts, expected);
}

// Pins three records entry by entry: index 0 sets no values, index 1 sets 15 and uses no sample,
// index 42 sets 28 and plays a sample. The other records are covered by name, by the general rules
// and by the totals in the tests that follow.
TEST(FactoryPresets, TheRecordsGivenInFullAreExact) {
    const FactoryPreset& init = kFactoryPresets[0];
    EXPECT_STREQ(init.description, "One sine wave, everything dry: the starting point.");
    expectValues(init, {});

    const FactoryPreset& strings = kFactoryPresets[1];
    EXPECT_STREQ(strings.description, "Three saws through the full ensemble: the string machine.");
    expectValues(strings, {{"oscCount", 2},
                           {"fxBbd", 1},
                           {"fxOn", 1},
                           {"osc1Wave", 0},
                           {"osc2Wave", 0},
                           {"osc3Wave", 0},
                           {"spread", 9},
                           {"fxMix", 1},
                           {"volume", -13.7f},
                           {"osc1AmpAttack", 0.12f},
                           {"osc1AmpRelease", 0.9f},
                           {"osc2AmpAttack", 0.12f},
                           {"osc2AmpRelease", 0.9f},
                           {"osc3AmpAttack", 0.12f},
                           {"osc3AmpRelease", 0.9f}});

    // Index 42 is Shoreline in the table above. It is the one record here with a sample, and its
    // osc3Wave value of 40 belongs together with the sample file and source checked after the
    // list.
    const FactoryPreset& shore = kFactoryPresets[42];
    EXPECT_STREQ(shore.description,
                 "An ocean drum's rolling surf and pink noise through a band-pass that rises and falls, over a "
                 "quiet sine.");
    expectValues(shore, {{"oscCount", 2},
                         {"osc3Wave", 40},
                         {"osc3Mode", 1},
                         {"osc3Pos", 0.05f},
                         {"osc3Level", 0.7f},
                         {"osc1Wave", 28},
                         {"osc2Level", 0.35f},
                         {"osc1Pan", -0.2f},
                         {"filter1Type", 2},
                         {"filter1Cutoff", 700},
                         {"filter1Res", 0.35f},
                         {"filter1LfoADepth", 0.45f},
                         {"filter1LfoARate", 0.09f},
                         {"fxOn", 1},
                         {"fxMix", 0.5f},
                         {"phaserOn", 1},
                         {"phaserDepth", 0.2f},
                         {"phaserRate", 0.05f},
                         {"reverbOn", 1},
                         {"reverbMix", 0.5f},
                         {"reverbDecay", 8},
                         {"volume", -0.5f},
                         {"osc1AmpAttack", 2.5f},
                         {"osc1AmpRelease", 5},
                         {"osc2AmpAttack", 2.5f},
                         {"osc2AmpRelease", 5},
                         {"osc3AmpAttack", 2.5f},
                         {"osc3AmpRelease", 5}});
    EXPECT_STREQ(shore.sampleFile, "Factory/Ocean Drum C3.wav");
    // Sources count from zero while oscillator ids count from one, so source 2 means osc3, the
    // oscillator whose wave is 40 in this record.
    EXPECT_EQ(shore.sampleSource, 2);

    // None of the three names a slicer pattern, which is written as -1 because 0 is a valid
    // pattern index, and none credits an author, which is a null pointer and not an empty string.
    for (const FactoryPreset* p : {&init, &strings, &shore}) {
        EXPECT_EQ(p->slicerPattern, -1) << p->name;
        EXPECT_EQ(p->author, nullptr) << p->name;
    }
    EXPECT_EQ(init.sampleFile, nullptr);
    EXPECT_EQ(strings.sampleFile, nullptr);
}

// What the descriptor relies on to write every record as valid JSON, and what keeps a
// record meaningful: legal values of known parameters, each set once.
TEST(FactoryPresets, EveryRecordKeepsTheBankInvariants) {
    // Start of the block of slicer step parameters. The range test in the loop takes the steps to
    // lie next to each other in the parameter table, from this index up to firstStep +
    // kSlicerPatternSteps - 1.
    const int32_t firstStep = findParamIndex("slicerStep1");
    // With a negative start the range test would cover the wrong parameters and prove nothing, so
    // the test ends here if the id is not found.
    ASSERT_GE(firstStep, 0);
    int32_t total = 0;
    int32_t largest = 0;
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) {
        const FactoryPreset& p = kFactoryPresets[k];
        // Puts the index and name of the preset into each failure message raised in this pass of
        // the loop, which is why most checks below do not repeat them.
        SCOPED_TRACE(std::to_string(k) + " " + p.name);
        ASSERT_GE(p.valueCount, 0);
        // The count bounds the reads of the values array below, so it is checked with a fatal
        // assertion before any entry is touched. A fatal failure ends the whole test, and later
        // presets and the totals are then not looked at.
        ASSERT_LE(p.valueCount, kFactoryPresetMaxValues);
        total += p.valueCount;
        largest = std::max(largest, p.valueCount);

        // These three texts are mandatory: present, not empty and free of characters that need
        // escaping. The null check is fatal because strlen and the character scan both read
        // through the pointer.
        for (const char* text : {p.name, p.category, p.description}) {
            ASSERT_NE(text, nullptr);
            EXPECT_GT(std::strlen(text), 0u);
            EXPECT_FALSE(hasForbiddenCharacter(text)) << text;
        }
        // Sample file and author may be null, and null passes here. The message prints the text
        // only when the check fails, which can happen only for a pointer that is not null.
        for (const char* text : {p.sampleFile, p.author}) {
            EXPECT_FALSE(text && hasForbiddenCharacter(text)) << text;
        }

        // Both are declared inside the loop and so start afresh for each preset: the same
        // parameter may appear in many presets, but only once in one.
        std::set<int32_t> seen;
        int32_t sampleWaves = 0;
        for (int32_t v = 0; v < p.valueCount; ++v) {
            const int32_t index = p.values[v].index;
            // The two range checks are fatal because the index is used directly on kParamTable in
            // the next statement.
            ASSERT_GE(index, 0);
            ASSERT_LT(index, kParamCount);
            const ParamSpec& spec = kParamTable[index];
            // insert returns a pair whose second member is false when the index was already in the
            // set. That is how a duplicate is noticed without a separate lookup.
            EXPECT_TRUE(seen.insert(index).second) << spec.id << " set twice";
            // A preset chooses its slicer steps by naming a pattern in slicerPattern and must not
            // set single steps among its values. The range is half open: the parameter right after
            // the last step is allowed.
            EXPECT_FALSE(index >= firstStep && index < firstStep + kSlicerPatternSteps) << spec.id;
            // A value is legal when constrain gives it back unchanged. Anything that would be
            // clamped or rounded comes back different and fails, so the number written in the
            // record is also the number the parameter can take.
            EXPECT_EQ(spec.constrain(p.values[v].value), p.values[v].value) << spec.id << " is no legal value";
            // Matches on the end of the id, so it picks up any wave parameter and not just those
            // of the oscillators. The id comparison further down then narrows a sample wave to the
            // one oscillator it may belong to.
            if (std::string_view(spec.id).ends_with("Wave")) {
                EXPECT_NE(p.values[v].value, 39.0f) << "the user wavetable cannot come with a factory preset";
                if (p.values[v].value == 40.0f) {
                    ++sampleWaves;
                    ASSERT_NE(p.sampleFile, nullptr) << "a sample wave without a sample";
                    // The oscillator that plays the sample must be the one the record points to.
                    // For index 42, sampleSource 2 gives "osc3Wave"; a value of 40 on osc1Wave
                    // would fail there.
                    EXPECT_EQ(std::string(spec.id), "osc" + std::to_string(p.sampleSource + 1) + "Wave");
                }
            }
        }
        // Slots past valueCount must be zero. Index 0 is also a valid parameter index, so a zero
        // entry does not mark the end of the list, and readers have to go by valueCount.
        for (int32_t v = p.valueCount; v < kFactoryPresetMaxValues; ++v) {
            EXPECT_EQ(p.values[v].index, 0);
            EXPECT_EQ(p.values[v].value, 0.0f);
        }
        // Together with the null check in the loop this works both ways: a sample wave needs a
        // file, and a file needs exactly one sample wave. Two oscillators cannot share the sample,
        // as there is a single source field.
        if (p.sampleFile) {
            EXPECT_EQ(sampleWaves, 1) << "the named sample must be played";
        }
        // The lowest legal value is -1, meaning no pattern. Real patterns run from 0 to
        // kSlicerPatternCount - 1.
        EXPECT_GE(p.slicerPattern, -1);
        EXPECT_LT(p.slicerPattern, kSlicerPatternCount);
        EXPECT_GE(p.sampleSource, 0);
        EXPECT_LT(p.sampleSource, 8);
        // Without a file the source has nothing to refer to and must stay at zero, so a leftover
        // number from a removed sample is caught.
        if (!p.sampleFile) {
            EXPECT_EQ(p.sampleSource, 0);
        }
    }
    // Sums over the whole bank. A value lost from or added to any record changes the total, even
    // in records that are not spelled out here. The largest record has 67 values, which must fit
    // within kFactoryPresetMaxValues, and adding a preset means updating the total.
    EXPECT_EQ(total, 7145);
    EXPECT_EQ(largest, 67);
    EXPECT_EQ(kFactoryPresets[5].valueCount, 45);
}

// Checks the optional fields across the bank. Each is compared in both directions: presets that
// should have the field do, and presets that should not have it do not.
TEST(FactoryPresets, SlicerPatternsSamplesAndAuthors) {
    // Preset index to pattern index. Presets 127 and 128 share pattern 12, so a pattern can serve
    // more than one preset.
    const std::map<int32_t, int32_t> slicerUsers = {{5, 5},  {6, 2},   {11, 6},   {34, 3},
                                                    {35, 7}, {36, 11}, {127, 12}, {128, 12}};
    // Indices of the 39 presets that carry an author. Presets outside this set must have a null
    // author.
    const std::set<int32_t> tandrel = {189, 190, 192, 194, 196, 197, 198, 199, 200, 201, 202, 204, 205,
                                       206, 221, 223, 227, 228, 229, 231, 233, 234, 235, 236, 237, 238,
                                       240, 241, 243, 244, 245, 247, 248, 265, 269, 270, 272, 273, 274};
    // File names without folder and extension, spelled as they appear in the records. Case and
    // spaces count, since they are compared as plain strings.
    const std::set<std::string> sampleNames = {"Balafon C4",
                                               "Bell Tree C3",
                                               "Body Snap C3",
                                               "Body Stomp C3",
                                               "Bowed Psaltery C5",
                                               "Bowed Vibraphone D5",
                                               "Cabasa C3",
                                               "Cello C4",
                                               "Cello Harmonics D3",
                                               "Cello Pizz C4",
                                               "Cello Section C4",
                                               "Cello Tremolo C4",
                                               "Chamber Organ Eb3",
                                               "Chest Thump C3",
                                               "Clap C3",
                                               "Clarinet D5",
                                               "Claves C3",
                                               "Conga C3",
                                               "Contrabass E3",
                                               "Contrabass Pizz E3",
                                               "Darbuka C3",
                                               "Didgeridoo Db2",
                                               "E-Guitar Feedback B4",
                                               "E-Guitar Mute A2",
                                               "E-Guitar Pluck A2",
                                               "E-Guitar Shiny A3",
                                               "E-Guitar Twang A2",
                                               "Earth Chorus C3",
                                               "Enceladus C3",
                                               "Erhu D5",
                                               "Flute C5",
                                               "Frame Drum C3",
                                               "French Horn C4",
                                               "Giant Hat Closed C3",
                                               "Giant Hat Open C3",
                                               "Glockenspiel C6",
                                               "Gong C3",
                                               "Grand Piano C4",
                                               "Hand Chime C5",
                                               "Harp D4",
                                               "Hi-Hat C3",
                                               "Jupiter Radio C3",
                                               "Kalimba A4",
                                               "Lyre Ab4",
                                               "Marimba C5",
                                               "Ocean Drum C3",
                                               "Pipe Organ A4",
                                               "Saturn Radio C3",
                                               "Saturn Whistlers C3",
                                               "Shaker C3",
                                               "Siren Whistle C3",
                                               "Snare C3",
                                               "Squidpipes A4",
                                               "Tambourine C3",
                                               "Tubular Bell C4",
                                               "Upright Piano C5",
                                               "Vibraphone C4",
                                               "Viola Section C5",
                                               "Violin Section C5",
                                               "Violin Tremolo C5",
                                               "Wind Chimes C3",
                                               "Wine Glass Eb5",
                                               "Zither A4"};
    // A set silently merges equal entries, so a name typed twice in place of another would go
    // unnoticed without this count.
    ASSERT_EQ(sampleNames.size(), 63u);

    std::map<int32_t, int32_t> slicers;
    std::set<std::string> filesUsed;
    int32_t sampleRecords = 0;
    int32_t onFirstSource = 0;
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) {
        const FactoryPreset& p = kFactoryPresets[k];
        // Only presets that name a pattern enter the map. Comparing the finished map with
        // slicerUsers then finds a missing user, an unexpected one and a wrong pattern in one
        // step.
        if (p.slicerPattern >= 0) slicers[k] = p.slicerPattern;
        if (tandrel.count(k)) {
            EXPECT_STREQ(p.author, "Tandrel") << k;
        } else {
            EXPECT_EQ(p.author, nullptr) << k;
        }
        if (!p.sampleFile) continue;
        ++sampleRecords;
        if (p.sampleSource == 0) ++onFirstSource;
        const std::string file = p.sampleFile;
        // Must come before the cut below, which relies on both parts being there and would
        // otherwise remove the wrong characters.
        ASSERT_TRUE(file.starts_with("Factory/") && file.ends_with(".wav")) << file;
        // Drops the 8 characters of "Factory/" in front and the 4 of ".wav" at the end.
        // "Factory/Ocean Drum C3.wav" has 25 characters, so 25 - 12 leaves the 13 of "Ocean Drum
        // C3".
        const std::string stem = file.substr(8, file.size() - 12);
        EXPECT_TRUE(sampleNames.count(stem)) << k << " " << file;
        filesUsed.insert(stem);
    }
    EXPECT_EQ(slicers, slicerUsers);
    // There are 99 records with a sample but 63 file names, so some files serve several presets.
    // All but one of the records use source 0, and the exception is index 42.
    EXPECT_EQ(sampleRecords, 99);
    EXPECT_EQ(onFirstSource, 98);
    EXPECT_EQ(kFactoryPresets[42].sampleSource, 2);
    // The check in the loop finds a record that names an unlisted file. This one also finds a
    // listed file that no preset plays any more.
    EXPECT_EQ(filesUsed, sampleNames);
}

}  // namespace
}  // namespace velquorin
