/*
 * Checks the binary state chunk that an Instance saves and loads: a header, the parameter values
 * as doubles, then a JSON tail with the names, modulation targets and macros. The helpers build
 * chunks by hand, so loading is tested against the layout itself and not just against saveState.
 * The usual path is to give an instance a known prior state, load some bytes, and then compare the
 * byte count returned, the values passed to the fake host and the Held snapshot of the rest. Later
 * tests cut, corrupt and randomly damage chunks and expect the same accounting to hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "instance/instance.h"
#include "instance/json_text.h"
#include "instance/state_chunk.h"
#include "tests/instance/page_rig.h"

namespace velquorin {
namespace {

using test::InstanceRig;
using Bytes = std::vector<uint8_t>;

// ---- Chunks built byte by byte, independently of saveState ----

void putU32(Bytes& b, uint32_t v) {
    // Lowest byte first: 1197 is 0x4AD and is written as AD 04 00 00.
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void putF64(Bytes& b, double v) {
    // The bit pattern is copied, not the number converted, so NaN and negative zero reach the
    // chunk exactly as given.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int s = 0; s < 64; s += 8) b.push_back(static_cast<uint8_t>(bits >> s));
}
// Reads back what putU32 writes. The caller must make sure that at + 4 lies within b, since the
// index is not checked.
uint32_t getU32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[at + k]) << (8 * k);
    return v;
}
// The low half comes first, matching putF64: the four bytes at at + 4 become the upper 32 bits.
double getF64(const Bytes& b, size_t at) {
    return std::bit_cast<double>(static_cast<uint64_t>(getU32(b, at)) | static_cast<uint64_t>(getU32(b, at + 4))
                                                                            << 32);
}

// "QLEV", version 1, the count field, the values given, the tail length field and
// the tail bytes.
Bytes chunk(int32_t count, const std::vector<double>& values, int32_t tailLength, const std::string& tail) {
    // count and tailLength are written as given, without a look at values or tail, so a test can
    // build a chunk whose fields disagree with its content. Negative numbers keep their two's
    // complement bits.
    Bytes b = {'Q', 'L', 'E', 'V'};
    putU32(b, 1);
    putU32(b, static_cast<uint32_t>(count));
    for (double v : values) putF64(b, v);
    putU32(b, static_cast<uint32_t>(tailLength));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}
// The honest form: the length field is the tail's real size in bytes.
Bytes chunk(int32_t count, const std::vector<double>& values, const std::string& tail) {
    return chunk(count, values, static_cast<int32_t>(tail.size()), tail);
}

std::vector<double> defaults() {
    std::vector<double> v(kParamCount);
    for (int i = 0; i < kParamCount; ++i) v[static_cast<size_t>(i)] = kParamTable[i].def;
    return v;
}

// A legal value other than the default for every parameter (the end of its range
// that is not the default); past the table it starts again, so chunks of every
// count agree on the values they share.
std::vector<double> otherValues(int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        // Index 1197 wraps to parameter 0, so a chunk of 1300 values carries 103 extra ones that
        // are still legal numbers.
        const ParamSpec& p = kParamTable[i % kParamCount];
        v.push_back(p.def != p.max ? p.max : p.min);
    }
    return v;
}

// The first n of values, the rest defaults: what a load that read n values passes on.
std::vector<double> firstThenDefaults(const std::vector<double>& values, int n) {
    std::vector<double> v = defaults();
    // n must not be negative, and no more than kParamCount values may be copied, because v has
    // just that many places. The min covers a list shorter than n.
    std::copy_n(values.begin(), std::min<size_t>(static_cast<size_t>(n), values.size()), v.begin());
    return v;
}

// ---- The non-parameter state a chunk carries ----

struct SetUp {
    std::string preset;
    std::array<std::string, kSourceSlots> tables;
    std::array<std::string, kSourceSlots> samples;
    std::array<std::string, kModSlotCount> mods;
    std::string macros;  // as given to setMacros; empty for none
};

// Empty macros skip the setMacros call, so the instance keeps the macros it had. The names and
// targets are overwritten even when empty.
void apply(Instance& in, const SetUp& s) {
    in.presetName = s.preset;
    for (int i = 0; i < kSourceSlots; ++i) {
        in.tableNames[i] = s.tables[static_cast<size_t>(i)];
        in.sampleNames[i] = s.samples[static_cast<size_t>(i)];
    }
    in.setModTargets(s.mods);
    if (!s.macros.empty()) in.setMacros(s.macros);
}

// What the instance holds of the set-up; macrosText compared as stored.
struct Held {
    std::string preset;
    std::array<std::string, kSourceSlots> tables;
    std::array<std::string, kSourceSlots> samples;
    std::array<std::string, kModSlotCount> mods;
    std::string macrosText;
    // The defaulted comparison covers every member, so a field added here is compared without
    // further work, but held must also fill it.
    bool operator==(const Held&) const = default;
};

Held held(const Instance& in) {
    Held h{in.presetName, {}, {}, {}, in.macrosText};
    for (int i = 0; i < kSourceSlots; ++i) {
        h.tables[static_cast<size_t>(i)] = in.tableNames[i];
        h.samples[static_cast<size_t>(i)] = in.sampleNames[i];
    }
    for (int k = 0; k < kModSlotCount; ++k) h.mods[static_cast<size_t>(k)] = in.modTargetIds[k];
    return h;
}

// The form macros take when there are none, with keys in byte order. It is compared as text, so
// the spacing and order matter.
const char* kEmptyMacros = R"({"links":[],"names":[]})";

// Tables and samples sit in different slots, so a mix-up of the two lists would show. The
// modulation list has an unknown id in slot 3, a choice parameter in slot 4 and an entry in its
// last slot; the macros include a link to an unknown id. All of these must survive as text even
// where the engine can't use them.
SetUp richSetUp() {
    SetUp s;
    s.preset = "Glass Pad \xC3\xBC";  // "Glass Pad ü"
    s.tables = {"", "", "Pad.wav", "", "Bright Saw.wav", "", "", "Vox.WAV"};
    s.samples = {"Factory/Piano C4.wav", "", "", "kick (2).wav", "", "", "", ""};
    s.mods = {"filter1Cutoff", "", "volume", "noSuchParameter", "osc1Wave", "", "", "", "", "", "", "", "",
              "lfo1Rate"};
    s.macros = R"({"names":["Brightness","Space"],"links":[{"macro":1,"id":"filter1Cutoff","amount":0.5},)"
               R"({"macro":2,"id":"reverbMix","amount":-0.3},{"macro":2,"id":"unknownId","amount":1}]})";
    return s;
}

// What a loading instance holds before the load, distinct from everything loaded.
SetUp priorSetUp() {
    SetUp s;
    s.preset = "Before";
    s.tables[1] = "Old.wav";
    s.samples[5] = "Old sample.wav";
    s.mods[3] = "volume";
    s.macros = R"({"names":["Old"],"links":[{"macro":3,"id":"volume","amount":0.25}]})";
    return s;
}

// Every parameter at a legal value drawn from a fixed sequence.
void fillHostValues(test::FakeHost& host, uint32_t seed) {
    // The generator starts anew on each call, so one seed gives one set of values, while different
    // seeds give a source and a target different starting points.
    Lcg lcg{seed};
    for (int i = 0; i < kParamCount; ++i)
        host.plainValues[static_cast<size_t>(i)] = kParamTable[i].fromNormalized(lcg.nextUnit());
}

// ---- Save and load ----

TEST(StateChunk, RoundTripRestoresEverythingAndSavesTheSameBytes) {
    InstanceRig a;
    fillHostValues(a.host, 12345);
    apply(*a.instance, richSetUp());
    const Bytes saved = a.instance->saveState();

    // Layout: "QLEV", version 1, count 1197, the host's values, then the tail.
    ASSERT_GE(saved.size(), kStateValuesEnd + 4);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "QLEV");
    EXPECT_EQ(getU32(saved, 4), 1u);
    EXPECT_EQ(getU32(saved, 8), 1197u);
    // The header takes 12 bytes and each value 8, so value 2 lies at byte 28.
    for (int i = 0; i < kParamCount; ++i)
        ASSERT_EQ(getF64(saved, 12 + 8 * static_cast<size_t>(i)), a.host.plainValues[static_cast<size_t>(i)]) << i;
    // 12 + 8 * 1197 = 9588, where the tail length is stored; the tail itself starts four bytes
    // later at 9592. The same two offsets are used throughout the tests below.
    const uint32_t n = getU32(saved, 9588);
    EXPECT_EQ(saved.size(), 9592u + n);

    // This one is a PageRig because the scripts sent to the page are checked at the end.
    test::PageRig b;
    const uint64_t used = b.instance->loadState(saved.data(), saved.size());
    EXPECT_EQ(used, saved.size());
    ASSERT_EQ(b.host.allParamSets.size(), 1u);
    EXPECT_EQ(b.host.plainValues, a.host.plainValues);
    EXPECT_TRUE(held(*b.instance) == held(*a.instance));

    // The engine drives the same targets.
    for (int k = 0; k < kModSlotCount; ++k)
        EXPECT_EQ(b.instance->engine.modTargets[k], a.instance->engine.modTargets[k]) << "slot " << k;
    EXPECT_EQ(b.instance->engine.modTargets[0], param::filter1Cutoff);
    EXPECT_EQ(b.instance->engine.modTargets[4], -1);  // a choice: kept as text, drives nothing
    for (int m = 0; m < kMacroCount; ++m)
        for (int s = 0; s < kMacroLinkCount; ++s) {
            EXPECT_EQ(b.instance->engine.macroTargets[m][s], a.instance->engine.macroTargets[m][s]);
            EXPECT_EQ(b.instance->engine.macroAmounts[m][s], a.instance->engine.macroAmounts[m][s]);
        }
    // Macros are numbered from 1 in the text and from 0 in the engine, so the link of macro 2 to
    // reverbMix lands in row 1, and as that macro's first link it takes column 0.
    EXPECT_EQ(b.instance->engine.macroTargets[1][0], param::reverbMix);

    EXPECT_EQ(b.instance->saveState(), saved);

    // The page has not been told: the last-sent copies are untouched, so the next
    // idle tick sends every loaded value.
    EXPECT_EQ(b.instance->lastPresetName, "\x01");
    EXPECT_EQ(b.instance->lastMacrosText, kEmptyMacros);
    b.instance->uiConnected = true;
    // Drops whatever was collected so far, so the events counted below come from this one pump.
    b.take();
    b.instance->pumpEvents();
    std::set<std::string> events;
    for (const test::PageScript& s : b.take())
        if (!s.isReply) events.insert(s.name);
    for (const char* name : {"params", "tables", "samples", "mods", "macros", "preset"})
        EXPECT_TRUE(events.count(name)) << name;
}

TEST(StateChunk, TailIsCompactJsonWithKeysInByteOrder) {
    InstanceRig rig;
    rig.instance->presetName = "Warm";
    rig.instance->tableNames[2] = "Pad.wav";
    rig.instance->sampleNames[0] = "Factory/Piano C4.wav";
    // The strings start empty, so every slot but the first is saved as "". The array has a fixed
    // length and the tail lists all fourteen slots.
    std::array<std::string, kModSlotCount> mods;
    mods[0] = "volume";
    rig.instance->setModTargets(mods);

    const Bytes saved = rig.instance->saveState();
    const std::string tail(saved.begin() + 9592, saved.end());
    EXPECT_EQ(
        tail,
        R"({"macros":{"links":[],"names":[]},"mods":["volume","","","","","","","","","","","","",""],"preset":"Warm",)"
        R"("samples":["Factory/Piano C4.wav","","","","","","",""],"tables":["","","Pad.wav","","","","",""]})");
    EXPECT_EQ(getU32(saved, 9588), tail.size());
    // param::volume is an index into the table and also gives the value's place in the chunk. The
    // host was not changed here, so the default is what gets saved.
    EXPECT_EQ(getF64(saved, 12 + 8 * param::volume), kParamTable[param::volume].def);
}

// Hosts compare states to tell whether a project changed, and validators load a saved
// state into a new instance and expect the same bytes back when it saves. Whatever a
// chunk held, what an instance saves after loading it saves again unchanged.
TEST(StateChunk, ALoadedStateSavesAgainToTheSameBytes) {
    InstanceRig fresh;
    InstanceRig rich;
    fillHostValues(rich.host, 777);
    apply(*rich.instance, richSetUp());
    // Three values that a load has to treat with care: NaN, a number too large for a float, and
    // negative zero. The last equals 0.0 in a comparison but differs in its sign bit, so it takes
    // a byte comparison to show a change.
    std::vector<double> outside = otherValues(kParamCount);
    outside[param::volume] = std::numeric_limits<double>::quiet_NaN();
    outside[param::sourceBase(0) + param::src::Wave] = 1e300;
    outside[param::tune] = -0.0;
    const std::string longName(60, 'n');

    const struct {
        const char* label;
        Bytes bytes;
    } cases[] = {
        {"a fresh instance's own state", fresh.instance->saveState()},
        {"a state with a full set-up", rich.instance->saveState()},
        {"an older build's fresh state: macros {}",
         chunk(kParamCount, defaults(),
               R"({"macros":{},"mods":["","","","","","","","","","","","","",""],"preset":"",)"
               R"("samples":["","","","","","","",""],"tables":["","","","","","","",""]})")},
        {"a tail without macros or mods", chunk(kParamCount, defaults(), R"({"preset":"Only"})")},
        {"macros in another order, with extra members and long names",
         chunk(kParamCount, defaults(),
               R"({"macros":{"x":1,"names":[")" + longName +
                   R"(",7],"links":[{"id":"volume","macro":2,"amount":0.3,)"
                   R"("extra":true},{"macro":1.0,"id":"tune","amount":1}]}})")},
        {"a preset name that is not a string", chunk(kParamCount, defaults(), R"({"preset":12})")},
        {"values out of range, NaN and negative zero", chunk(kParamCount, outside, "{}")},
        {"fewer values than parameters", chunk(1000, otherValues(1000), "{}")},
    };
    // The input is not compared with the first save, because loading may normalise it: the chunk
    // with 1000 values is 8018 bytes long, yet it saves with all 1197 values and so takes at least
    // 9592. From then on the bytes must stay put, which is why the second load must consume the
    // whole chunk and save it unchanged.
    for (const auto& c : cases) {
        InstanceRig first;
        ASSERT_GT(first.instance->loadState(c.bytes.data(), c.bytes.size()), 0u) << c.label;
        const Bytes once = first.instance->saveState();
        InstanceRig second;
        ASSERT_EQ(second.instance->loadState(once.data(), once.size()), once.size()) << c.label;
        const Bytes twice = second.instance->saveState();
        EXPECT_TRUE(once == twice) << c.label << "\n"
                                   << std::string(once.begin() + 9592, once.end()) << "\n"
                                   << std::string(twice.begin() + 9592, twice.end());
    }
    // A fresh instance's state is already in that form.
    InstanceRig loaded;
    const Bytes saved = fresh.instance->saveState();
    loaded.instance->loadState(saved.data(), saved.size());
    EXPECT_TRUE(loaded.instance->saveState() == saved);
    EXPECT_EQ(loaded.instance->macrosText, fresh.instance->macrosText);
}

// ---- What a load consumes and uses ----

TEST(StateChunk, ConsumesExactlyTheChunkAndUsesWhatIsComplete) {
    const std::string tail = R"({"preset":"Loaded","tables":["A.wav"]})";
    const uint64_t t = tail.size();
    const std::vector<double> full = otherValues(kParamCount);
    const std::vector<double> extra = otherValues(1300);
    const Bytes complete = chunk(kParamCount, full, tail);
    // Four foreign bytes after the chunk must not be counted as used, or the wrapper that reads on
    // from there would miss its own flag.
    Bytes withBypass = complete;
    putU32(withBypass, 1);  // the VST3 wrapper's bypass flag
    // Cutting to 4015 bytes leaves 3 after value 499, too few for a length field, so 4012 are
    // used. Cutting to 4016 leaves 4, which are taken as a tail length; nothing follows them, so
    // no tail is applied, but 4016 are used.
    Bytes cut3 = complete;
    cut3.resize(12 + 8 * 500 + 3);
    Bytes cut4 = complete;
    cut4.resize(12 + 8 * 500 + 4);

    struct Case {
        const char* label;
        Bytes bytes;
        uint64_t used;
        int valuesRead;  // values taken from the chunk; the rest are defaults
        bool tailApplied;
    };
    // Ten values and then nothing, not even the tail length field.
    const std::vector<double> ten(full.begin(), full.begin() + 10);
    // The count field claims about two thousand million values while ten are there. Without the
    // length field the chunk is 92 bytes, so reading must stop at the data's end and not trust the
    // count.
    Bytes farCount = chunk(std::numeric_limits<int32_t>::max(), ten, "");
    farCount.resize(farCount.size() - 4);
    const Case cases[] = {
        {"complete chunk", complete, 9592 + t, kParamCount, true},
        {"followed by the bypass flag", withBypass, 9592 + t, kParamCount, true},
        {"count 1000", chunk(1000, otherValues(1000), tail), 12 + 8000 + 4 + t, 1000, true},
        {"count 1300: the extras are skipped", chunk(1300, extra, tail), 12 + 8 * 1300 + 4 + t, kParamCount, true},
        {"count 0", chunk(0, {}, tail), 12 + 4 + t, 0, true},
        {"negative count reads no values", chunk(-5, {}, tail), 12 + 4 + t, 0, true},
        {"count far beyond the data", farCount, 12 + 80, 10, false},
        {"empty tail", chunk(kParamCount, full, ""), 9592, kParamCount, false},
        {"negative tail length", chunk(kParamCount, full, -1, tail), 9592, kParamCount, false},
        {"tail length beyond the data", chunk(kParamCount, full, static_cast<int32_t>(t + 1), tail), 9592,
         kParamCount, false},
        {"cut 3 bytes into value 500", cut3, 12 + 8 * 500, 500, false},
        {"cut 4 bytes into value 500: read as a tail length", cut4, 12 + 8 * 500 + 4, 500, false},
    };
    for (const Case& c : cases) {
        InstanceRig rig;
        apply(*rig.instance, priorSetUp());
        const Held before = held(*rig.instance);

        EXPECT_EQ(rig.instance->loadState(c.bytes.data(), c.bytes.size()), c.used) << c.label;
        ASSERT_EQ(rig.host.allParamSets.size(), 1u) << c.label;
        // full serves for every case because otherValues gives the same leading values whatever
        // the count; the second argument says how many of them were read.
        EXPECT_EQ(rig.host.allParamSets[0], firstThenDefaults(full, c.valuesRead)) << c.label;

        // A tail that is applied replaces the whole set-up: samples, mods and macros are absent
        // from it and so become empty, not kept. A tail that is refused or missing leaves all of
        // the prior set-up in place.
        const Held expected = c.tailApplied ? Held{"Loaded", {"A.wav"}, {}, {}, kEmptyMacros} : before;
        EXPECT_TRUE(held(*rig.instance) == expected) << c.label;
    }
}

TEST(StateChunk, LoadOfATruncatedChunkCountsOnlyWhatWasThereAtEveryLength) {
    // The saved values are floats widened to doubles (as the host holds them), so the
    // first four bytes of a value read as a tail length are 0 or far too large: a cut
    // inside a value never yields a tail.
    InstanceRig source;
    fillHostValues(source.host, 777);
    apply(*source.instance, richSetUp());
    const Bytes saved = source.instance->saveState();
    const Held loaded = held(*source.instance);
    const uint64_t tailLength = saved.size() - 9592;

    InstanceRig rig;
    fillHostValues(rig.host, 4242);
    const std::vector<double> hostBefore = rig.host.plainValues;
    // The loop runs up to and including the full size, so the last round is the one complete load
    // among all the cuts.
    for (uint64_t size = 0; size <= saved.size(); ++size) {
        // The prior state is restored in each round, along with the host's values, so that one
        // load cannot hide what the next one did or failed to do.
        apply(*rig.instance, priorSetUp());
        const Held before = held(*rig.instance);
        rig.host.plainValues = hostBefore;
        rig.host.allParamSets.clear();

        uint64_t expected = 0;
        int valuesRead = 0;
        if (size >= 12) {
            // Size 33 gives (33 - 12) / 8 = 2 whole values and 28 bytes used; 5 bytes remain, so a
            // length field is read as well and 32 are used. The leftover byte is not counted.
            valuesRead = static_cast<int>(std::min<uint64_t>(kParamCount, (size - 12) / 8));
            expected = 12 + 8 * static_cast<uint64_t>(valuesRead);
            if (size - expected >= 4) expected += 4;
            if (valuesRead == kParamCount && size == saved.size()) expected += tailLength;
        } else if (size >= 4) {
            // Within the header whole fields are counted: 4 to 7 bytes use the magic, 8 to 11 the
            // version too.
            expected = size >= 8 ? 8 : 4;
        }

        ASSERT_EQ(rig.instance->loadState(saved.data(), size), expected) << "size " << size;
        if (size < 4) {
            EXPECT_TRUE(rig.host.allParamSets.empty()) << "size " << size;
            EXPECT_EQ(rig.host.plainValues, hostBefore) << "size " << size;
        } else {
            // Four bytes of magic are enough for the chunk to be accepted. From 4 to 19 bytes no
            // value is complete, so the host is given a full set of defaults.
            ASSERT_EQ(rig.host.allParamSets.size(), 1u) << "size " << size;
            ASSERT_EQ(rig.host.allParamSets[0], firstThenDefaults(source.host.plainValues, valuesRead))
                << "size " << size;
        }
        // Even with one byte of the tail missing, its length points past the data and the prior
        // set-up stays.
        ASSERT_TRUE(held(*rig.instance) == (size == saved.size() ? loaded : before)) << "size " << size;
    }
}

TEST(StateChunk, DataThatIsNotAChunkChangesNothing) {
    InstanceRig source;
    const Bytes good = source.instance->saveState();
    Bytes firstByte = good;
    firstByte[0] = 'q';
    Bytes bigEndianMagic = good;
    // The same four letters in reverse, as a writer that stores the highest byte first would leave
    // them.
    std::memcpy(bigEndianMagic.data(), "VELQ", 4);
    // Longer than the fixed part of a chunk, so it is the content and not the size that makes it
    // fail.
    Bytes foreign(20000);
    Lcg lcg{99};
    for (uint8_t& b : foreign) b = static_cast<uint8_t>(lcg.next() >> 24);

    const struct {
        const char* label;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes of the magic", {'Q', 'L', 'E'}},
        {"magic in the wrong byte order", bigEndianMagic},
        {"first byte changed", firstByte},
        {"foreign data", foreign},
    };
    for (const auto& c : cases) {
        test::PageRig rig;
        fillHostValues(rig.host, 5);
        apply(*rig.instance, priorSetUp());
        const Held before = held(*rig.instance);
        const std::vector<double> values = rig.host.plainValues;
        int32_t targets[kModSlotCount];
        // A copy of the engine's own array, since the check below must compare it with what stood
        // there before the load.
        std::memcpy(targets, rig.instance->engine.modTargets, sizeof targets);

        EXPECT_EQ(rig.instance->loadState(c.bytes.data(), c.bytes.size()), 0u) << c.label;
        EXPECT_TRUE(rig.host.allParamSets.empty()) << c.label;
        EXPECT_TRUE(rig.host.paramSets.empty() && rig.host.scripts.empty()) << c.label;
        EXPECT_EQ(rig.host.plainValues, values) << c.label;
        EXPECT_TRUE(held(*rig.instance) == before) << c.label;
        EXPECT_EQ(std::memcmp(targets, rig.instance->engine.modTargets, sizeof targets), 0) << c.label;
    }
    InstanceRig rig;
    // A null pointer is refused even though the size says there are 100 bytes to read.
    EXPECT_EQ(rig.instance->loadState(nullptr, 100), 0u);
    EXPECT_TRUE(rig.host.allParamSets.empty());
}

// ---- The tail's content ----

TEST(StateChunk, TailContentIsTypeCheckedAndAnythingButAnObjectIsIgnored) {
    // Three hundred brackets opened and closed form valid JSON, so it is the depth alone that
    // makes the tail unusable, and the preset name beside it is dropped too.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "[";
    for (int i = 0; i < 300; ++i) deep += "]";
    const std::string deepInObject = R"({"preset":"Deep","macros":)" + deep + "}";

    Held prior;
    {
        InstanceRig rig;
        apply(*rig.instance, priorSetUp());
        prior = held(*rig.instance);
    }
    const Held cleared{"", {}, {}, {}, kEmptyMacros};
    // Positions count: "B.wav" stays in slot 1 although the element before it is a number.
    // "Eighth.wav" fills slot 7 and "reverbMix" slot 13, the last ones; what follows them in the
    // lists has no slot.
    Held mixed = cleared;
    mixed.preset = "P";
    mixed.tables[1] = "B.wav";
    mixed.samples[0] = "S.wav";
    mixed.samples[7] = "Eighth.wav";
    mixed.mods[1] = "volume";
    mixed.mods[13] = "reverbMix";
    Held withMacros = cleared;
    // Held as normalised text: the amount 5 from the tail becomes 1.0, and the keys are put in
    // byte order.
    withMacros.macrosText = R"({"links":[{"amount":1.0,"id":"volume","macro":8}],"names":["A"]})";

    const struct {
        const char* label;
        std::string tail;
        Held expected;
    } cases[] = {
        {"an empty object clears everything it carries", "{}", cleared},
        {"members of the wrong type read as empty",
         R"({"tables":"Pad.wav","samples":{"0":"x"},"mods":7,"preset":5,"macros":[1,2]})", cleared},
        {"elements that are not strings read as empty; extra elements are ignored",
         R"({"tables":[1,"B.wav",null],"samples":["S.wav","","","","","","","Eighth.wav","Ninth.wav"],)"
         R"("mods":["","volume","","","","","","","","","","","","reverbMix","fifteenth"],"preset":"P"})",
         mixed},
        {"macros are taken as given", R"({"macros":{"links":[{"macro":8,"id":"volume","amount":5}],"names":["A"]}})",
         withMacros},
        {"an array", R"(["tables"])", prior},
        {"null", "null", prior},
        {"a string", R"("preset")", prior},
        {"cut JSON", R"({"preset":"Cut")", prior},
        {"text after the object", R"({"preset":"X"} {})", prior},
        {"invalid UTF-8", "{\"preset\":\"\xFF\xFE\"}", prior},
        {"nesting too deep", deepInObject, prior},
    };
    for (const auto& c : cases) {
        InstanceRig rig;
        apply(*rig.instance, priorSetUp());
        const Bytes bytes = chunk(kParamCount, defaults(), c.tail);
        // The whole chunk is consumed even when the tail is refused, so a reader of the bytes
        // after it stays in step.
        EXPECT_EQ(rig.instance->loadState(bytes.data(), bytes.size()), bytes.size()) << c.label;
        EXPECT_TRUE(held(*rig.instance) == c.expected)
            << c.label << ": preset " << rig.instance->presetName << ", macros " << rig.instance->macrosText;
    }
}

// ---- Parameter values from outside ----

TEST(StateChunk, ValuesReachTheHostInsideTheirRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int volume = param::volume;
    const int wave = param::sourceBase(0) + param::src::Wave;
    const ParamSpec& v = kParamTable[volume];
    const ParamSpec& w = kParamTable[wave];
    // 1e300 and -1e300 are finite doubles outside the range of a float, where a conversion has no
    // defined result, so they must be limited before any narrowing. NaN fails every ordered
    // comparison, so limiting alone would not catch it.
    const struct {
        const char* label;
        int index;
        double value;
        double passed;  // what the Host is given
    } cases[] = {
        {"NaN takes the default", volume, nan, v.def},
        {"negative NaN takes the default", wave, -nan, w.def},
        {"+infinity takes the maximum", volume, inf, v.max},
        {"-infinity takes the minimum", volume, -inf, v.min},
        {"too large for a float", wave, 1e300, w.max},
        {"too small for a float", wave, -1e300, w.min},
        {"in range: unchanged", volume, 0.25 * (v.min + v.max), 0.25 * (v.min + v.max)},
    };
    for (const auto& c : cases) {
        InstanceRig rig;
        std::vector<double> values = defaults();
        values[static_cast<size_t>(c.index)] = c.value;
        const Bytes bytes = chunk(kParamCount, values, "{}");
        rig.instance->loadState(bytes.data(), bytes.size());
        ASSERT_EQ(rig.host.allParamSets.size(), 1u) << c.label;
        EXPECT_EQ(rig.host.allParamSets[0][static_cast<size_t>(c.index)], c.passed) << c.label;
    }
}

// ---- Damaged chunks ----

// Damages a chunk the ways storage and foreign writers do: stray bytes, new counts and
// lengths, cuts, JSON-like edits of the tail, values replaced by raw bits.
struct Mutator {
    Lcg lcg{2024};
    const std::string jsonBytes = "{}[]\":,0123456789-.eE\\u tnf";

    // Gives 0 to n - 1, and 0 when n is 0. Two draws are combined so that the number has more than
    // 32 bits before the remainder is taken.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : (static_cast<uint64_t>(lcg.next()) << 16 ^ lcg.next()) % n; }
    uint8_t anyByte() { return static_cast<uint8_t>(lcg.next() >> 24); }
    uint8_t jsonByte() { return static_cast<uint8_t>(jsonBytes[below(jsonBytes.size())]); }
    // Needs more than 9592 bytes: with exactly that many it would return 9592, one past the end.
    // Both callers check the size first.
    size_t tailPosition(const Bytes& b) { return 9592 + below(b.size() - 9592); }

    void edit(Bytes& b) {
        switch (below(6)) {
            case 0:
                // Needs at least one byte; the test's loop stops editing as soon as the chunk is
                // empty.
                b[below(b.size())] = anyByte();
                break;
            case 1:
                if (b.size() > 9592) b[tailPosition(b)] = jsonByte();
                break;
            case 2: {  // a new count or tail length, small or anything
                // 8 is the place of the count and 9588 that of the tail length. The small numbers
                // run to 1399, so a count can fall on either side of 1197.
                const size_t at = below(2) ? 8 : 9588;
                const uint32_t v = below(2) ? lcg.next() : static_cast<uint32_t>(below(1400));
                if (b.size() >= at + 4)
                    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
                break;
            }
            case 3:
                // The new size runs from 0 to the old size, so the chunk may vanish or stay whole.
                b.resize(below(b.size() + 1));
                break;
            case 4:
                if (b.size() > 9592) {
                    // The stored length is not adjusted. After an insertion it ends one byte early
                    // and cuts the JSON; after a removal it points one byte past the data.
                    const auto at = b.begin() + static_cast<ptrdiff_t>(tailPosition(b));
                    if (below(2))
                        b.insert(at, jsonByte());
                    else
                        b.erase(at);
                }
                break;
            default:
                // 9588 is the end of the last value, 12 + 8 * 1196 + 8, so every index drawn here
                // stays within the chunk. Random bits can form NaN, infinities or huge numbers.
                if (b.size() >= 9588) {
                    const size_t at = 12 + 8 * below(kParamCount);
                    for (size_t k = 0; k < 8; ++k) b[at + k] = anyByte();
                }
                break;
        }
    }
};

TEST(StateChunk, MutatedChunksNeverCrashAndLeaveAUsableInstance) {
    InstanceRig source;
    fillHostValues(source.host, 31337);
    apply(*source.instance, richSetUp());
    const Bytes base = source.instance->saveState();

    // The same instance takes all 3000 chunks, so damage that builds up from one load to the next
    // would show as well.
    InstanceRig rig;
    Mutator mutator;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        Bytes bytes = base;
        const uint64_t edits = 1 + mutator.below(6);
        for (uint64_t e = 0; e < edits && !bytes.empty(); ++e) mutator.edit(bytes);

        rig.host.allParamSets.clear();
        const uint64_t used = rig.instance->loadState(bytes.data(), bytes.size());
        ASSERT_LE(used, bytes.size()) << "iteration " << iteration;
        const bool ours = bytes.size() >= 4 && std::memcmp(bytes.data(), "QLEV", 4) == 0;
        // Zero means refused and nothing else: once the four magic bytes are there, some bytes are
        // always used, however broken the rest is.
        ASSERT_EQ(used == 0, !ours) << "iteration " << iteration;
        ASSERT_EQ(rig.host.allParamSets.size(), ours ? 1u : 0u) << "iteration " << iteration;
        if (ours)
            for (int i = 0; i < kParamCount; ++i) {
                const double x = rig.host.allParamSets[0][static_cast<size_t>(i)];
                // Written as two comparisons that must both hold, so a NaN fails the check too.
                ASSERT_TRUE(x >= kParamTable[i].min && x <= kParamTable[i].max)
                    << "iteration " << iteration << ", value " << i << " = " << x;
            }
        ASSERT_TRUE(parseJson(rig.instance->macrosText).is_object()) << "iteration " << iteration;
    }

    // Whatever it went through, the instance saves a chunk that loads whole.
    const Bytes after = rig.instance->saveState();
    InstanceRig fresh;
    EXPECT_EQ(fresh.instance->loadState(after.data(), after.size()), after.size());
    EXPECT_EQ(fresh.instance->saveState(), after);
}

}  // namespace
}  // namespace velquorin
