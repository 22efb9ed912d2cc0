// The parameter table checked as a whole (layout, counts, record invariants, defaults,
// sample rows) and the three value conversions at their edges.

#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velquorin {
namespace {

// The block layout written out independently of the generator.
const std::vector<std::string> kSourceSuffixes = {"On",
                                                  "Wave",
                                                  "Pos",
                                                  "Level",
                                                  "Pitch",
                                                  "Pan",
                                                  "Sub",
                                                  "Mode",
                                                  "Length",
                                                  "Grain",
                                                  "Density",
                                                  "Spray",
                                                  "Type",
                                                  "Exciter",
                                                  "Input",
                                                  "Gate",
                                                  "ExAttack",
                                                  "ExDecay",
                                                  "ExSustain",
                                                  "Colour",
                                                  "Model",
                                                  "Structure",
                                                  "Bright",
                                                  "Damping",
                                                  "Strike",
                                                  "Bbd",
                                                  "Invert",
                                                  "FmAlgorithm",
                                                  "FmRatioMode",
                                                  "FmVelocity",
                                                  "FmCarrierEnv",
                                                  "FmCarrier",
                                                  "FmModulator",
                                                  "FmIndex",
                                                  "FmHarmonics",
                                                  "FmFeedback",
                                                  "FmDetune",
                                                  "FmMix",
                                                  "FmModEnv",
                                                  "Fold",
                                                  "Symmetry",
                                                  "PdShape",
                                                  "PdShape2",
                                                  "PdAmount",
                                                  "PdResonance",
                                                  "PdSkew",
                                                  "PdEnv",
                                                  "PdAttack",
                                                  "PdDecay",
                                                  "PdSustain",
                                                  "PdResEnv",
                                                  "PdVelocity",
                                                  "AirType",
                                                  "AirColour",
                                                  "AirTrack",
                                                  "AmpAttack",
                                                  "AmpAttackCurve",
                                                  "AmpDecay",
                                                  "AmpDecayCurve",
                                                  "AmpSustain",
                                                  "AmpRelease",
                                                  "AmpReleaseCurve",
                                                  "Routing"};
// The position in this list is the row's offset inside a filter block, so the order is part of the
// test. Both filters of a source and the two global filters share it: Res is at offset 3, which
// puts filter1Res at 940 + 3 = 943.
const std::vector<std::string> kFilterSuffixes = {
    "On",          "Type",      "Cutoff",     "Res",        "Key",          "Env",          "Attack",
    "AttackCurve", "Decay",     "DecayCurve", "Sustain",    "Release",      "ReleaseCurve", "LfoAShape",
    "LfoARate",    "LfoADepth", "LfoAReset",  "LfoASingle", "LfoAPolarity", "LfoADest",     "LfoBShape",
    "LfoBRate",    "LfoBDepth", "LfoBReset",  "LfoBSingle", "LfoBPolarity", "LfoBDest"};

// An unknown id comes back as -1, which no expected row equals, so a misspelt name shows up as a
// plain mismatch in the comparing test.
int32_t indexOf(const std::string& id) { return findParamIndex(id.c_str()); }

// Looks up a row that the test expects to exist. A missing id is reported and then replaced by row
// 0, so the returned reference stays valid and the test goes on; later failures about oscCount
// values may only be the result of that. A fatal assertion is not possible here, since GoogleTest
// allows those only in functions returning void.
const ParamSpec& paramById(const char* id) {
    const int32_t i = findParamIndex(id);
    EXPECT_GE(i, 0) << id;
    return kParamTable[std::max(i, 0)];
}

// Splits the choices text at its bars. "Off|On" has its bar at 3, giving "Off", and the rest from
// position 4 gives "On". Empty pieces are kept on purpose: a doubled or trailing bar yields an
// empty label that the invariant test can catch, and an empty text yields one empty label rather
// than none.
std::vector<std::string> labels(const ParamSpec& p) {
    std::vector<std::string> out;
    std::string text = p.choices;
    size_t start = 0;
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        out.push_back(text.substr(start, bar - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(ParamTable, IdsAreUniqueAndResolveToTheirOwnRow) {
    std::set<std::string> ids;
    for (int32_t i = 0; i < kParamCount; ++i) {
        // Fatal, because the next line builds a std::string from the id and that is undefined for
        // a null pointer.
        ASSERT_NE(kParamTable[i].id, nullptr) << i;
        EXPECT_TRUE(ids.insert(kParamTable[i].id).second) << "duplicate " << kParamTable[i].id;
        // The lookup has to return the same row it was given, which together with the uniqueness
        // check ties ids and row numbers one to one.
        EXPECT_EQ(findParamIndex(kParamTable[i].id), i) << kParamTable[i].id;
    }
    EXPECT_EQ(ids.size(), 1197u);

    // Exact, case-sensitive, whole-text matches only.
    for (const char* unknown : {"Volume", "volume ", "volum", "", "osc9On", "osc0On", "filter3On"})
        EXPECT_EQ(findParamIndex(unknown), -1) << '"' << unknown << '"';
    EXPECT_EQ(findParamIndex(nullptr), -1);
}

// Each anchor compares three sources of one row number: the literal, the lookup by id and the
// constant or base function in param. A row added or removed before an anchor shifts it, so the
// anchors sit mostly at block edges. osc3Filter2Cutoff is traced as 1 + 117 * 2 for the source, 90
// for its second filter and 2 for the cutoff, 327 in all.
TEST(ParamTable, AnchorsAndNamedIndicesAgree) {
    struct Anchor {
        const char* id;
        int32_t index;
        int32_t named;
    };
    const Anchor anchors[] = {
        {"oscCount", 0, param::oscCount},
        {"osc3Filter2Cutoff", 327, param::sourceFilterBase(2, 1) + param::flt::Cutoff},
        {"osc8Filter2LfoBDest", 936, param::sourceFilterBase(7, 1) + param::flt::LfoBDest},
        {"tune", 937, param::tune},
        {"filterRouting", 939, param::filterRouting},
        {"filter1On", 940, param::filter1On},
        {"filter1Res", 943, param::filter1Res},
        {"filter2On", 967, param::filter2On},
        {"filter2LfoBDest", 993, param::filter2LfoBDest},
        {"glide", 994, param::glide},
        {"slicerStep1", 1076, param::slicerStep1},
        {"slicerStep16", 1091, param::slicerStep16},
        {"volume", 1100, param::volume},
        {"lfo1Shape", 1101, param::lfo1Shape},
        {"lfo4Polarity", 1124, param::lfoBase(3) + 5},
        {"env1Attack", 1125, param::env1Attack},
        {"env2ReleaseCurve", 1140, param::envBase(1) + 7},
        {"matrix1Source", 1141, param::matrix1Source},
        {"matrix8Amount", 1156, param::matrixBase(7) + 1},
        {"macro1", 1157, param::macro1},
        {"macro8", 1164, param::macroIndex(7)},
        {"osc1KeyLow", 1165, param::osc1KeyLow},
        {"osc8VelHigh", 1196, param::osc8VelHigh},
        {"osc8VelHigh", 1196, param::zoneBase(7) + 3},
    };
    for (const Anchor& a : anchors) {
        EXPECT_EQ(findParamIndex(a.id), a.index) << a.id;
        EXPECT_EQ(a.named, a.index) << a.id;
    }
    // The block names point at the first row of each global filter, which is its On switch, so
    // filter1 and filter1On are the same number.
    EXPECT_EQ(param::filter1, 940);
    EXPECT_EQ(param::filter2, 967);
    // Eight blocks of 117 rows follow the single oscCount row, so the first row after them is 937.
    EXPECT_EQ(param::kSourceBlockSize * param::kSourceCount + 1, param::tune);
}

// Walks the repeated blocks row by row, building each id from its prefix, number and suffix.
// Numbers in ids start at 1, arguments of the param functions at 0, hence the n - 1 throughout.
TEST(ParamTable, BlocksFollowTheirFormulas) {
    // Fatal, because the loops below run to fixed bounds of 63 and 27 and would read past a
    // shorter list.
    ASSERT_EQ(kSourceSuffixes.size(), 63u);
    ASSERT_EQ(kFilterSuffixes.size(), 27u);
    EXPECT_EQ(param::src::Routing, 62);
    EXPECT_EQ(param::src::Filter1, 63);
    EXPECT_EQ(param::src::Filter2, 90);
    EXPECT_EQ(param::flt::LfoBDest, 26);

    for (int32_t n = 1; n <= 8; ++n) {
        const std::string osc = "osc" + std::to_string(n);
        // A source block holds 63 rows of its own and two filters of 27, 117 together. Source 3
        // therefore starts at 1 + 117 * 2 = 235.
        const int32_t base = 1 + 117 * (n - 1);
        EXPECT_EQ(param::sourceBase(n - 1), base);
        for (int32_t off = 0; off < 63; ++off) {
            EXPECT_EQ(indexOf(osc + kSourceSuffixes[off]), base + off) << osc << kSourceSuffixes[off];
            EXPECT_EQ(param::sourceParam(n - 1, off), base + off);
        }
        for (int32_t f = 0; f < 2; ++f)
            for (int32_t off = 0; off < 27; ++off) {
                const std::string id = osc + "Filter" + std::to_string(f + 1) + kFilterSuffixes[off];
                EXPECT_EQ(indexOf(id), base + 63 + 27 * f + off) << id;
                EXPECT_EQ(param::sourceFilterBase(n - 1, f) + off, base + 63 + 27 * f + off);
            }
        // The key and velocity limits are not part of the 117-row source block. They stand in a
        // block of four per source at the end of the table, from 1165 to 1196.
        const std::string zone[] = {"KeyLow", "KeyHigh", "VelLow", "VelHigh"};
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(indexOf(osc + zone[j]), param::zoneBase(n - 1) + j) << osc << zone[j];
        EXPECT_EQ(indexOf("macro" + std::to_string(n)), param::macroIndex(n - 1));
        EXPECT_EQ(indexOf("matrix" + std::to_string(n) + "Source"), param::matrixBase(n - 1));
        EXPECT_EQ(indexOf("matrix" + std::to_string(n) + "Amount"), param::matrixBase(n - 1) + 1);
    }
    // The global filters use literal row numbers: for f = 1 and offset 3 the id is filter2Res and
    // the row 940 + 27 + 3 = 970.
    for (int32_t f = 0; f < 2; ++f)
        for (int32_t off = 0; off < 27; ++off) {
            const std::string id = "filter" + std::to_string(f + 1) + kFilterSuffixes[off];
            EXPECT_EQ(indexOf(id), 940 + 27 * f + off) << id;
        }
    // Expected rows come from param::lfoBase here, so this loop checks the order inside a block.
    // The anchors tie the base to real numbers: lfo4Polarity at 1124 is offset 5, so the fourth
    // block starts at 1119.
    const std::string lfo[] = {"Shape", "Rate", "Depth", "Reset", "Single", "Polarity"};
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t j = 0; j < 6; ++j)
            EXPECT_EQ(indexOf("lfo" + std::to_string(k + 1) + lfo[j]), param::lfoBase(k) + j);
    // Amount sits between the four stages and the three curves. Moving it would change the offset
    // of the curves, which callers of envBase reach by adding a number.
    const std::string env[] = {"Attack", "Decay",       "Sustain",    "Release",
                               "Amount", "AttackCurve", "DecayCurve", "ReleaseCurve"};
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t j = 0; j < 8; ++j)
            EXPECT_EQ(indexOf("env" + std::to_string(k + 1) + env[j]), param::envBase(k) + j);
}

// Totals over the whole table. They catch a row whose kind, skew or step was changed by mistake
// even when no other test names that row. Both sets of counts add up to 1197, so adding a row
// means updating one kind and one skew here.
TEST(ParamTable, KindSkewAndStepCounts) {
    std::map<ParamKind, int> kinds;
    // Float keys are compared exactly, so a skew that is slightly off forms a group of its own and
    // fails the comparison.
    std::map<float, int> skews;
    std::set<std::string> stepped;
    for (const ParamSpec& p : kParamTable) {
        ++kinds[p.kind];
        ++skews[p.skew];
        // A step of 0 marks a row that is not stepped; the only other step allowed is 1.
        if (p.step != 0.0f) {
            EXPECT_EQ(p.step, 1.0f) << p.id;
            stepped.insert(p.id);
        }
    }
    EXPECT_EQ(kinds[ParamKind::Continuous], 675);
    EXPECT_EQ(kinds[ParamKind::Toggle], 149);
    EXPECT_EQ(kinds[ParamKind::Choice], 373);
    const std::map<float, int> wantSkews = {{1.0f, 984}, {2.0f, 31}, {3.0f, 142}, {3.5f, 22}, {4.0f, 18}};
    EXPECT_EQ(skews, wantSkews);

    // Forty ids: pitch and the four key and velocity limits for eight sources. Comparing whole
    // sets fails for a missing stepped row as well as for an extra one.
    std::set<std::string> wantStepped;
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"Pitch", "KeyLow", "KeyHigh", "VelLow", "VelHigh"})
            wantStepped.insert("osc" + std::to_string(n) + s);
    EXPECT_EQ(stepped, wantStepped);
}

// Rules that hold for single rows whatever their meaning. The first part applies to all kinds, the
// part inside the Continuous branch to numeric rows, and what follows the continue to toggles and
// choices.
TEST(ParamTable, EveryRowKeepsTheRecordInvariants) {
    const std::set<std::string> sections = {
        "osc",    "allsources", "filter", "pitch", "vibrato", "chord",  "ensemble", "phaser",   "lofi",   "delay",
        "reverb", "slicer",     "tempo",  "arp",   "mod",     "output", "lfo",      "envelope", "matrix", "macro"};
    const std::set<std::string> units = {"%",     "s",  "Hz",  "note", "vel", "st", "pan",
                                         "ratio", "ct", "deg", "bit",  "BPM", "dB", ""};
    // Collected so that the final comparison works both ways: a row may not use an unlisted
    // section, and a listed section may not be left without rows. Units are checked only in the
    // first direction.
    std::set<std::string> usedSections;
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& p = kParamTable[i];
        SCOPED_TRACE(std::to_string(i) + " " + p.id);
        // The null checks are fatal because the text is read just below by strlen and by the set
        // lookups.
        ASSERT_NE(p.name, nullptr);
        ASSERT_NE(p.section, nullptr);
        ASSERT_NE(p.unit, nullptr);
        ASSERT_NE(p.choices, nullptr);
        EXPECT_GT(std::strlen(p.name), 0u);
        // Strictly less: with equal limits there would be no span to map the normalized range
        // onto.
        EXPECT_LT(p.min, p.max);
        EXPECT_LE(p.min, p.def);
        EXPECT_LE(p.def, p.max);
        EXPECT_TRUE(sections.count(p.section));
        EXPECT_TRUE(units.count(p.unit)) << p.unit;
        usedSections.insert(p.section);
        if (p.kind == ParamKind::Continuous) {
            EXPECT_STREQ(p.choices, "");
            if (p.step > 0.0f) {  // stepped rows: whole numbers throughout
                EXPECT_EQ(p.min, std::round(p.min));
                EXPECT_EQ(p.max, std::round(p.max));
                EXPECT_EQ(p.def, std::round(p.def));
            }
            continue;
        }
        // From here on the value is the position of a label, so it has no curve, step or unit of
        // its own.
        EXPECT_EQ(p.skew, 1.0f);
        EXPECT_EQ(p.step, 0.0f);
        EXPECT_STREQ(p.unit, "");
        EXPECT_EQ(p.min, 0.0f);
        // The range must match the number of labels: oscCount has eight, so its maximum is 7.
        // Adding a label without raising the maximum, or the reverse, fails here.
        EXPECT_EQ(p.max, static_cast<float>(labels(p).size() - 1));
        EXPECT_EQ(p.def, std::round(p.def));
        for (const std::string& label : labels(p)) EXPECT_FALSE(label.empty());
        if (p.kind == ParamKind::Toggle) {
            EXPECT_STREQ(p.choices, "Off|On");
        } else {
            EXPECT_EQ(p.kind, ParamKind::Choice);
        }
    }
    EXPECT_EQ(usedSections, sections);
}

TEST(ParamTable, DefaultsGiveTheInitialPatch) {
    EXPECT_EQ(paramById("oscCount").def, 0.0f);
    // The stored value is a label position, not a count: 0 selects the label "1".
    EXPECT_EQ(labels(paramById("oscCount"))[0], "1");
    for (int32_t slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        const ParamSpec& wave = kParamTable[param::sourceParam(slot, param::src::Wave)];
        // Position and label are checked together. A wave inserted before Sine would leave the
        // default at 11 but make it select another one.
        EXPECT_EQ(wave.def, 11.0f);
        EXPECT_EQ(labels(wave)[11], "Sine");
        EXPECT_EQ(kParamTable[param::sourceParam(slot, param::src::On)].def, 1.0f);
    }
    // Filter A on and open, filter B off: in all eight sources and in the global pair.
    std::vector<int32_t> filterA = {param::filter1}, filterB = {param::filter2};
    // Gathers nine block starts for each letter: the global filter plus one from each source. The
    // shared offsets in param::flt then work on all of them alike.
    for (int32_t slot = 0; slot < 8; ++slot) {
        filterA.push_back(param::sourceFilterBase(slot, 0));
        filterB.push_back(param::sourceFilterBase(slot, 1));
    }
    for (int32_t base : filterA) {
        EXPECT_EQ(kParamTable[base + param::flt::On].def, 1.0f) << kParamTable[base].id;
        EXPECT_EQ(kParamTable[base + param::flt::Cutoff].def, 20000.0f) << kParamTable[base].id;
    }
    for (int32_t base : filterB) EXPECT_EQ(kParamTable[base + param::flt::On].def, 0.0f) << kParamTable[base].id;

    for (const char* off : {"fxOn", "phaserOn", "driftOn", "wowOn", "flutterOn", "crushOn", "tapeOn", "vinylOn",
                            "delayOn", "reverbOn", "slicerOn", "arpOn", "chordOn"})
        EXPECT_EQ(paramById(off).def, 0.0f) << off;
    EXPECT_EQ(paramById("volume").def, -6.0f);
    EXPECT_EQ(paramById("slicerTempo").def, 138.0f);
    // One value per step switch, read by offset from slicerStep1, so the sixteen rows have to stay
    // next to each other and in order.
    const float steps[16] = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(kParamTable[param::slicerStep1 + k].def, steps[k]) << k;
}

// Compares a row with its expected copy. Text goes through STREQ because EXPECT_EQ on the pointers
// would compare addresses. Numbers are compared exactly, as both sides hold stored constants with
// no arithmetic between. No check is fatal, so one run shows all the wrong fields of a row.
void expectRow(const ParamSpec& got, const ParamSpec& want) {
    SCOPED_TRACE(want.id);
    EXPECT_STREQ(got.id, want.id);
    EXPECT_STREQ(got.name, want.name);
    EXPECT_STREQ(got.section, want.section);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.def, want.def);
    EXPECT_EQ(got.skew, want.skew);
    EXPECT_STREQ(got.unit, want.unit);
    EXPECT_STREQ(got.choices, want.choices);
    EXPECT_EQ(got.step, want.step);
}

// Spot checks of complete rows across the sections, including names, units and label texts that
// the counts and invariants can't judge. The rows are filled by position, so their values follow
// the member order of ParamSpec: after the kind come minimum, maximum, default and skew.
TEST(ParamTable, SampleRowsMatchFieldByField) {
    constexpr auto C = ParamKind::Continuous, T = ParamKind::Toggle, X = ParamKind::Choice;
    // The pieces join into one text, so each but the last must end in a bar or two labels would
    // merge. It holds 41 labels, numbered 0 to 40, with Sine at 11.
    const char* waves =
        "Saw|Square|Triangle|Filter Sweep|PWM|Formant|Choir|Glass|Organ|Sync|Comb|Sine|Saw Square|"
        "Octaves|Fifths|Overtone|Odd Even|Bell|Metal|Reso Sweep|Strings|Shimmer|Wood|Stone|"
        "Harmonic Ladder|Fold|Phase Dist|Noise|Pink Noise|Reso PD|Bitstep|Drive|Tilt|Square Sync|"
        "Notch Sweep|Ring|Rectify|Square Build|Saw Stack|User|Sample";
    // Rows shown in % store fractions: phaserFeedback runs from -0.9 to 0.9, not -90 to 90. Choice
    // defaults are again positions, so 7 in delayNote means "1/8 D".
    const ParamSpec rows[] = {
        {"oscCount", "Sources", "osc", X, 0, 7, 0, 1, "", "1|2|3|4|5|6|7|8", 0},
        {"osc1Wave", "1 Wave", "osc", X, 0, 40, 11, 1, "", waves, 0},
        {"osc2Pitch", "2 Pitch", "osc", C, -24, 24, 0, 1, "st", "", 1},
        {"osc4PdResonance", "4 PD resonance", "osc", C, 1, 16, 4, 2, "ratio", "", 0},
        {"osc8AmpRelease", "8 Amp release", "osc", C, 0.005f, 30, 0.6f, 3.5f, "s", "", 0},
        {"osc3Filter2Cutoff", "3 Filter B cutoff", "osc", C, 20, 20000, 20000, 4, "Hz", "", 0},
        {"osc5Filter1LfoBDest", "5 Filter A LFO 2 to", "osc", X, 0, 3, 1, 1, "",
         "Cutoff|Resonance|Key track|Envelope", 0},
        {"filter1Cutoff", "Filter A cutoff", "filter", C, 20, 20000, 20000, 4, "Hz", "", 0},
        {"filter2On", "Filter B on", "filter", T, 0, 1, 0, 1, "", "Off|On", 0},
        {"phaserFeedback", "Feedback", "phaser", C, -0.9f, 0.9f, 0, 1, "%", "", 0},
        {"crushRate", "Crush rate", "lofi", C, 2000, 48000, 28000, 2, "Hz", "", 0},
        {"delayNote", "Note", "delay", X, 0, 11, 7, 1, "",
         "1/32|1/16 T|1/16|1/8 T|1/16 D|1/8|1/4 T|1/8 D|1/4|1/2 T|1/4 D|1/2", 0},
        {"slicerTempo", "Tempo", "tempo", C, 60, 200, 138, 1, "BPM", "", 0},
        {"arpHold", "Hold", "mod", T, 0, 1, 0, 1, "", "Off|On", 0},
        {"modDest", "Mod wheel", "mod", X, 0, 13, 0, 1, "",
         "Vibrato|Cutoff|Position|Vowel|FM carrier ratio|FM mod ratio|FM index|FM harmonics|"
         "FM feedback|FM detune|FM mix|FM mod env|PD amount|PD resonance",
         0},
        {"volume", "Volume", "output", C, -60, 24, -6, 1, "dB", "", 0},
        {"lfo1Shape", "LFO 1 shape", "lfo", X, 0, 6, 0, 1, "",
         "Sine|Triangle|Saw up|Saw down|Square|Random|Smooth random", 0},
        {"lfo3Rate", "LFO 3 rate", "lfo", C, 0.02f, 20, 1, 3, "Hz", "", 0},
        {"env2ReleaseCurve", "Envelope 2 release curve", "envelope", X, 0, 2, 2, 1, "", "Lin|Log|Exp", 0},
        {"matrix8Amount", "Matrix 8 amount", "matrix", C, -1, 1, 0, 1, "%", "", 0},
        {"macro8", "Macro 8", "macro", C, 0, 1, 0, 1, "%", "", 0},
        {"osc1KeyLow", "1 Key low", "osc", C, 0, 127, 0, 1, "note", "", 1},
        {"osc5VelLow", "5 Velocity low", "osc", C, 1, 127, 1, 1, "vel", "", 1},
    };
    for (const ParamSpec& want : rows) expectRow(paramById(want.id), want);
}

// --- conversions -----------------------------------------------------------------------

enum class Op { Constrain, ToNormalized, FromNormalized };

TEST(ParamConversions, EdgeCases) {
    // One call and its expected result. A tol of 0 asks for exact equality, used where the result
    // is a limit, a whole number or otherwise exact in float; the other rows go through a
    // calculation that may round.
    struct Case {
        const char* id;
        Op op;
        float in;
        float want;
        float tol;
    };
    // The cutoff has skew 4, so the middle gives 20 + 19980 * 0.5^4 = 1268.75, and 1000 Hz maps
    // back to the fourth root of 980 / 19980, about 0.4706. Input must be limited before the power
    // is taken: -0.3^4 is positive and would give about 182 instead of 20. toNormalized also
    // rounds stepped values first, so a pitch of 12.4 becomes 12 and gives 36 / 48 = 0.75.
    const Case cases[] = {
        // Rounding to labels: halves away from zero.
        {"osc1Type", Op::Constrain, 2.5f, 3, 0},
        {"osc1Type", Op::Constrain, 2.49f, 2, 0},
        {"osc1Type", Op::Constrain, 9, 4, 0},
        {"osc1On", Op::Constrain, 0.5f, 1, 0},
        {"osc1On", Op::Constrain, 0.49f, 0, 0},
        {"osc1Pitch", Op::Constrain, 0.5f, 1, 0},
        {"osc1Pitch", Op::Constrain, -0.5f, -1, 0},
        {"osc1Pitch", Op::Constrain, 1.4f, 1, 0},
        {"osc1Pitch", Op::Constrain, 30, 24, 0},
        {"osc1KeyLow", Op::Constrain, 60.5f, 61, 0},
        {"reverbMix", Op::Constrain, 0.123f, 0.123f, 0},
        {"volume", Op::Constrain, -100, -60, 0},
        // The skewed cutoff: the middle of the knob is 1/16 of the linear range.
        {"filter1Cutoff", Op::FromNormalized, 0.5f, 1268.75f, 0},
        {"filter1Cutoff", Op::ToNormalized, 1000, 0.4706f, 5e-5f},
        {"filter1Cutoff", Op::FromNormalized, 0, 20, 0},
        {"filter1Cutoff", Op::FromNormalized, 1, 20000, 0},
        {"filter1Cutoff", Op::FromNormalized, -0.3f, 20, 0},
        {"filter1Cutoff", Op::FromNormalized, 1.7f, 20000, 0},
        {"filter1Cutoff", Op::ToNormalized, 25000, 1, 0},
        {"filter1Cutoff", Op::ToNormalized, 5, 0, 0},
        {"osc1AmpAttack", Op::FromNormalized, 0, 0.001f, 0},
        {"osc1AmpAttack", Op::FromNormalized, 1, 20, 0},
        // Stepped and labelled values land on legal values.
        {"osc1Pitch", Op::FromNormalized, 0.51f, 0, 0},
        {"osc1Pitch", Op::FromNormalized, -0.3f, -24, 0},
        {"osc1Pitch", Op::FromNormalized, 1.7f, 24, 0},
        {"osc1Pitch", Op::ToNormalized, 12.4f, 0.75f, 0},
        {"osc1KeyLow", Op::FromNormalized, 0.5f, 64, 0},
        {"osc1Wave", Op::FromNormalized, 0.5f, 20, 0},
        {"osc1Wave", Op::FromNormalized, 0.99f, 40, 0},
        {"osc1Wave", Op::ToNormalized, 11, 0.275f, 0},
        {"osc1Model", Op::FromNormalized, 0.5f, 1, 0},
        {"osc1On", Op::FromNormalized, 0.49f, 0, 0},
        {"osc1On", Op::FromNormalized, 0.5f, 1, 0},
        // Linear rows.
        {"volume", Op::FromNormalized, -0.3f, -60, 0},
        {"volume", Op::FromNormalized, 1.7f, 24, 0},
        {"volume", Op::ToNormalized, 100, 1, 0},
        {"volume", Op::ToNormalized, -6, 54.0f / 84.0f, 1e-7f},
    };
    for (const Case& c : cases) {
        const ParamSpec& p = paramById(c.id);
        const float got = c.op == Op::Constrain      ? p.constrain(c.in)
                          : c.op == Op::ToNormalized ? p.toNormalized(c.in)
                                                     : p.fromNormalized(c.in);
        const char* opName = c.op == Op::Constrain      ? "constrain"
                             : c.op == Op::ToNormalized ? "toNormalized"
                                                        : "fromNormalized";
        // The two kinds of check are kept apart because EXPECT_NEAR with a tolerance of 0 would
        // describe an exact expectation less clearly when it fails.
        if (c.tol == 0.0f) {
            EXPECT_EQ(got, c.want) << c.id << ' ' << opName << '(' << c.in << ')';
        } else {
            EXPECT_NEAR(got, c.want, c.tol) << c.id << ' ' << opName << '(' << c.in << ')';
        }
    }
}

// Runs on all rows, since the kinds may take different paths through rounding and skew.
// Comparisons with NaN are false, so limiting alone can let it through; it needs a test of its
// own. A NaN result can't slip past here either, because EXPECT_EQ fails when one side is NaN.
TEST(ParamConversions, NonFiniteInputsGiveLegalValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const ParamSpec& p : kParamTable) {
        SCOPED_TRACE(p.id);
        // NaN falls back to the default rather than spreading through the engine.
        EXPECT_EQ(p.constrain(nan), p.def);
        EXPECT_EQ(p.fromNormalized(nan), p.def);
        // The expected position depends on the row, so it is taken from the default instead of
        // being a fixed number.
        EXPECT_EQ(p.toNormalized(nan), p.toNormalized(p.def));
        // Infinities count as values beyond the range and end on the nearest limit, unlike NaN,
        // which has no side to fall on.
        EXPECT_EQ(p.constrain(inf), p.max);
        EXPECT_EQ(p.constrain(-inf), p.min);
        EXPECT_EQ(p.fromNormalized(inf), p.max);
        EXPECT_EQ(p.fromNormalized(-inf), p.min);
        EXPECT_EQ(p.toNormalized(inf), 1.0f);
        EXPECT_EQ(p.toNormalized(-inf), 0.0f);
    }
}

// Sends the default to its normalized position and back, as a host that stores normalized values
// would.
TEST(ParamConversions, DefaultsSurviveARoundTripOnEveryRow) {
    for (const ParamSpec& p : kParamTable) {
        const float n = p.toNormalized(p.def);
        EXPECT_GE(n, 0.0f) << p.id;
        EXPECT_LE(n, 1.0f) << p.id;
        const float back = p.fromNormalized(n);
        // Labels and stepped values are rounded on the way back, which removes small float errors,
        // so they must return exactly.
        if (p.kind != ParamKind::Continuous || p.step > 0.0f) {
            EXPECT_EQ(back, p.def) << p.id;
        } else {
            // The tolerance is relative: a cutoff of 20000 may be off by 0.2, while a default of 0
            // must come back as exactly 0.
            EXPECT_NEAR(back, p.def, 1e-5f * std::fabs(p.def)) << p.id;
        }
    }
}

// A sweep of the normalized range on every row: results are legal, never go backwards, and
// for smooth rows toNormalized inverts fromNormalized (a skew applied the wrong way fails).
TEST(ParamConversions, NormalizedSweepIsLegalMonotonicAndInvertible) {
    constexpr int kSteps = 200;
    for (const ParamSpec& p : kParamTable) {
        SCOPED_TRACE(p.id);
        // Starting at the minimum makes the first comparison hold for any legal value; after that
        // each result is measured against the one before.
        float previous = p.min;
        for (int i = 0; i <= kSteps; ++i) {
            // Dividing the loop count, rather than adding up a small step, lets the last pass
            // reach exactly 1.
            const float n = static_cast<float>(i) / kSteps;
            const float v = p.fromNormalized(n);
            ASSERT_GE(v, p.min);
            ASSERT_LE(v, p.max);
            // A legal value must pass through constrain unchanged. For labels and stepped rows
            // this also proves that the result is a whole number.
            ASSERT_EQ(p.constrain(v), v) << "n " << n;
            ASSERT_GE(v, previous) << "n " << n;
            previous = v;
            // Only smooth rows can be inverted: on a toggle the whole lower half gives 0, so the
            // original position is lost.
            if (p.kind == ParamKind::Continuous && p.step == 0.0f) {
                // The tolerance is wide because a skewed row loses digits near its minimum. The
                // first step of filter1Cutoff adds only about 0.0000125 to 20, where neighbouring
                // floats lie about 0.0000019 apart, and the root in the inverse works on that
                // rounded difference.
                ASSERT_NEAR(p.toNormalized(v), n, 1e-3f);
            }
        }
        // The sweep only proves that the ends are within the range. These lines require the exact
        // limits, so that a control at either end reaches the full value.
        EXPECT_EQ(p.fromNormalized(0.0f), p.min);
        EXPECT_EQ(p.fromNormalized(1.0f), p.max);
    }
}

}  // namespace
}  // namespace velquorin
