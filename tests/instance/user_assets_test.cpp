#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/params/param_registry.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/wave/user_wavetable.h"
#include "instance/file_helpers.h"
#include "instance/instance.h"
#include "instance/user_assets.h"
#include "platform/scripted_file_dialogs.h"
#include "tests/instance/file_size_limit.h"
#include "tests/instance/page_rig.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/wav_bytes.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::PageRig;
using test::TempFolder;

constexpr double kPi = 3.14159265358979323846;

// A 16-bit mono file of frames samples of a sine with the given period in frames.
std::vector<uint8_t> sineWav(uint32_t frames, double period, double amplitude = 0.5, uint32_t rate = 48000) {
    std::vector<int16_t> values(frames);
    for (uint32_t f = 0; f < frames; ++f)
        values[f] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * kPi * f / period)));
    return test::wavFile(1, 1, rate, 16, test::pcm16(values));
}

// Two cycles of 2048 frames: a wavetable of two frames.
std::vector<uint8_t> tableWav() { return sineWav(4096, 2048.0); }
// A tenth of a second of 440 Hz at 48 kHz.
std::vector<uint8_t> sampleWav(double amplitude = 0.5) { return sineWav(4800, 48000.0 / 440.0, amplitude); }
std::vector<uint8_t> silentWav() { return test::wavFile(1, 1, 48000, 16, std::vector<uint8_t>(9600, 0)); }

// An Instance whose Host has a user data folder and a resources folder of its own, with
// a clock the test sets and a scripted file dialog.
struct AssetRig : PageRig {
    TempFolder root;
    ScriptedFileDialogs dialogs;
    double now = 100.0;

    AssetRig() {
        host.userData = root.file("user");
        host.resources = root.file("res");
        instance->clock = [this] { return now; };
    }

    template <typename Bytes>
    std::string wavetable(const std::string& name, const Bytes& bytes) const {
        return root.write("user/Wavetables/" + name, bytes);
    }
    template <typename Bytes>
    std::string sample(const std::string& name, const Bytes& bytes) const {
        return root.write("user/Samples/" + name, bytes);
    }
    template <typename Bytes>
    std::string factory(const std::string& name, const Bytes& bytes) const {
        return root.write("res/" + name, bytes);
    }

    std::string assign(const char* name, int source, const std::string& asset) {
        return request(name, dumpJson(Json::array({source, asset})));
    }

    void blocks(int n) {
        for (int i = 0; i < n; ++i) run(64);
    }
};

// The two kinds of asset a source holds, seen the same way by the tests.
struct AssetKind {
    const char* what;
    const char* request;
    const char* event;
    std::function<std::string(AssetRig&, const std::string& name)> writeFile;
    std::function<const void*(const Instance&, int source)> published;
    std::function<std::shared_ptr<const void>(const Instance&, int source)> owner;
    std::function<std::string(const Instance&, int source)> shownName;
};

const std::vector<AssetKind>& assetKinds() {
    static const std::vector<AssetKind> kinds = {
        {"wavetable", "setOscTable", "tables",
         [](AssetRig& r, const std::string& n) { return r.wavetable(n, tableWav()); },
         [](const Instance& in, int s) -> const void* { return in.engine.userWavetables[s].load(); },
         [](const Instance& in, int s) -> std::shared_ptr<const void> { return in.wavetableSlots[s]; },
         [](const Instance& in, int s) { return in.tableNames[s]; }},
        {"sample", "setOscSample", "samples",
         [](AssetRig& r, const std::string& n) { return r.sample(n, sampleWav()); },
         [](const Instance& in, int s) -> const void* { return in.engine.samples[s].load(); },
         [](const Instance& in, int s) -> std::shared_ptr<const void> { return in.sampleSlots[s]; },
         [](const Instance& in, int s) { return in.sampleNames[s]; }},
    };
    return kinds;
}

// ---- Assigning and publishing ----

TEST(UserAssets, AssignPublishesToTheEngineAndRetiresTheOldObject) {
    for (const AssetKind& kind : assetKinds()) {
        SCOPED_TRACE(kind.what);
        AssetRig rig;
        const Instance& in = *rig.instance;
        kind.writeFile(rig, "Pad.wav");

        EXPECT_EQ(rig.assign(kind.request, 2, "Pad.wav"), "true");
        const void* first = kind.published(in, 2);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, kind.owner(in, 2).get());
        EXPECT_EQ(kind.shownName(in, 2), "Pad.wav");
        EXPECT_TRUE(in.retireList.empty()) << "an empty source has nothing to retire";
        for (int s = 0; s < kSourceSlots; ++s) EXPECT_EQ(kind.published(in, s) != nullptr, s == 2) << s;

        // A name with folders reads the file of that name in the folder and is shown as given.
        std::weak_ptr<const void> old = kind.owner(in, 2);
        EXPECT_EQ(rig.assign(kind.request, 2, "sub/Pad.wav"), "true");
        EXPECT_NE(kind.published(in, 2), nullptr);
        EXPECT_NE(kind.published(in, 2), first);
        EXPECT_EQ(kind.published(in, 2), kind.owner(in, 2).get());
        EXPECT_EQ(kind.shownName(in, 2), "sub/Pad.wav");
        ASSERT_EQ(in.retireList.size(), 1u);

        // The event carries the names as shown.
        const auto events = rig.tick();
        const test::PageScript* names = PageRig::find(events, kind.event);
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(names->json, R"(["","","sub/Pad.wav","","","","",""])");

        // The replaced object lives on until it is more than a second old and two blocks
        // have completed since the swap.
        rig.now += 5.0;
        rig.tick();
        EXPECT_FALSE(old.expired()) << "freed while no block had completed since the swap";
        rig.now -= 4.5;
        rig.blocks(2);
        rig.tick();
        EXPECT_FALSE(old.expired()) << "freed before a second had passed";
        rig.now += 0.6;
        rig.tick();
        EXPECT_TRUE(old.expired());

        // An empty name empties the source and retires what it held.
        std::weak_ptr<const void> second = kind.owner(in, 2);
        EXPECT_EQ(rig.assign(kind.request, 2, ""), "true");
        EXPECT_EQ(kind.published(in, 2), nullptr);
        EXPECT_EQ(kind.owner(in, 2), nullptr);
        EXPECT_EQ(kind.shownName(in, 2), "");
        EXPECT_FALSE(second.expired());
        rig.now += 2.0;
        rig.blocks(2);
        rig.tick();
        EXPECT_TRUE(second.expired());
    }
}

TEST(UserAssets, FailedAssignmentsReplyTheirTextAndChangeNothing) {
    struct Case {
        const char* request;
        const char* args;
        const char* reply;  // the exact reply; a text ending in "*" is a prefix
    };
    const Case cases[] = {
        {"setOscTable", R"([8,"Pad.wav"])", R"("failed")"},
        {"setOscTable", R"([-1,"Pad.wav"])", R"("failed")"},
        {"setOscSample", R"([-1,"kick.wav"])", R"("failed")"},
        {"setOscSample", R"([1e300,"kick.wav"])", R"("failed")"},
        {"setOscTable", R"([0,"Missing.wav"])", R"("The wavetable Missing.wav is not in the Wavetables folder.")"},
        {"setOscTable", R"([0,"Empty.wav"])", R"("The wavetable Empty.wav is not in the Wavetables folder.")"},
        {"setOscTable", R"([0,"Text.wav"])", R"("Not a WAV file.")"},
        {"setOscSample", R"([0,"Missing.wav"])", R"("The sample Missing.wav is not in the Samples folder.")"},
        {"setOscSample", R"([0,"Factory/x.wav"])", R"("The sample Factory/x.wav is not in the Samples folder.")"},
        {"setOscSample", R"([0,"Silent.wav"])", R"("Silent.wav is silent.")"},
        {"setOscSample", R"([0,"Text.wav"])", R"("Text.wav: *)"},
    };
    AssetRig rig;
    const Instance& in = *rig.instance;
    rig.wavetable("Pad.wav", tableWav());
    rig.wavetable("Empty.wav", std::vector<uint8_t>{});
    rig.wavetable("Text.wav", std::string("not a wave file at all, just some words"));
    rig.sample("kick.wav", sampleWav());
    rig.sample("Silent.wav", silentWav());
    rig.sample("Text.wav", std::string("not a wave file at all, just some words"));
    ASSERT_EQ(rig.assign("setOscTable", 0, "Pad.wav"), "true");
    ASSERT_EQ(rig.assign("setOscSample", 0, "kick.wav"), "true");
    const void* table = in.engine.userWavetables[0].load();
    const void* sample = in.engine.samples[0].load();

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + c.args);
        const std::string got = rig.request(c.request, c.args);
        const std::string want = c.reply;
        if (want.back() == '*')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
        else
            EXPECT_EQ(got, want);
        EXPECT_EQ(in.engine.userWavetables[0].load(), table);
        EXPECT_EQ(in.wavetableSlots[0].get(), table);
        EXPECT_EQ(in.tableNames[0], "Pad.wav");
        EXPECT_EQ(in.engine.samples[0].load(), sample);
        EXPECT_EQ(in.sampleSlots[0].get(), sample);
        EXPECT_EQ(in.sampleNames[0], "kick.wav");
        EXPECT_TRUE(in.retireList.empty());
    }
}

TEST(UserAssets, FactorySampleComesFromTheResourcesFolderWithTheRootFromItsName) {
    AssetRig rig;
    rig.factory("Piano C4.wav", sampleWav());  // plays 440 Hz, but the name says C4
    EXPECT_EQ(rig.assign("setOscSample", 3, "Factory/Piano C4.wav"), "true");
    ASSERT_NE(rig.instance->sampleSlots[3], nullptr);
    EXPECT_NEAR(rig.instance->sampleSlots[3]->rootFrequency, 261.63f, 0.01f);
    EXPECT_EQ(rig.instance->sampleNames[3], "Factory/Piano C4.wav");
}

// ---- Numbers from files reach the engine finite and normalized ----

// A 32-bit float file of one 2048-sample cycle: runs of `run` samples of +v, then -v, in
// turn (run 1024 is a square wave, run 1 a tone at the Nyquist frequency).
std::vector<uint8_t> squareFloatWav(float v, uint32_t run) {
    std::vector<uint8_t> bytes;
    for (uint32_t f = 0; f < 2048; ++f) {
        const float x = (f / run) % 2 == 0 ? v : -v;
        uint32_t u = 0;
        std::memcpy(&u, &x, sizeof u);
        test::putLe32(bytes, u);
    }
    return test::wavFile(3, 1, 48000, 32, bytes);
}

// The page's parameter values as the plug-in copies them into the engine before a block.
void copyHostParams(AssetRig& rig) {
    for (int i = 0; i < kParamCount; ++i)
        rig.instance->engine.setParam(i, static_cast<float>(rig.host.plainValues[static_cast<size_t>(i)]));
}

// Renders blocks of 64 frames; true when every sample was finite, and adds up the energy.
bool renderFinite(AssetRig& rig, int blocks, double& energy, std::vector<MidiEvent> first = {}) {
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
        copyHostParams(rig);
        const test::BlockResult r = rig.run(64, b == 0 ? first : std::vector<MidiEvent>{});
        for (size_t i = 0; i < r.left.size(); ++i) {
            finite = finite && std::isfinite(r.left[i]) && std::isfinite(r.right[i]);
            energy += static_cast<double>(r.left[i]) * r.left[i];
        }
    }
    return finite;
}

// Float files may hold any finite value, up to the largest a float can hold; the
// differences and peaks taken while building the table must not overflow on the way.
TEST(UserAssets, AWavetableOfHugeFiniteValuesPlaysThroughThePage) {
    const struct {
        const char* what;
        float value;
        uint32_t run;
        bool audible;  // a tone at the Nyquist frequency has nothing below it to keep
    } cases[] = {
        {"square of +-3e38", 3e38f, 1024, true},      {"square of +-FLT_MAX", FLT_MAX, 1024, true},
        {"square of +-1e38", 1e38f, 1024, true},      {"+-3e38 alternating", 3e38f, 1, false},
        {"+-FLT_MAX alternating", FLT_MAX, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AssetRig rig;
        rig.instance->setSampleRate(48000.0, 64);
        rig.wavetable("Huge.wav", squareFloatWav(c.value, c.run));
        EXPECT_EQ(rig.assign("setOscTable", 0, "Huge.wav"), "true");
        const UserWavetable* table = rig.instance->wavetableSlots[0].get();
        ASSERT_NE(table, nullptr);
        bool finite = true;
        float level0Peak = 0.0f;
        for (int32_t k = 0; k < kWaveLevels; ++k) {
            const float* level = table->frame(0, k);
            for (int32_t i = 0; i < kWaveStride; ++i) {
                finite = finite && std::isfinite(level[i]);
                if (k == 0) level0Peak = std::max(level0Peak, std::fabs(level[i]));
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_TRUE(c.audible ? level0Peak == 1.0f : level0Peak < 1e-3f) << level0Peak;

        // The first source plays its user table.
        const int32_t wave = findParamIndex("osc1Wave");
        ASSERT_GE(wave, 0);
        EXPECT_EQ(rig.request("setParam", R"(["osc1Wave",0.975])"), "true");
        ASSERT_EQ(rig.host.plainValues[static_cast<size_t>(wave)], 39.0);
        double energy = 0.0;
        EXPECT_TRUE(renderFinite(rig, 40, energy, {test::midi(0, 0x90, 60, 100)}));
        if (c.audible) {
            EXPECT_GT(energy, 1.0) << "the note plays";
        }

        // Emptying the source again leaves the engine playing clean sound.
        EXPECT_EQ(rig.assign("setOscTable", 0, ""), "true");
        energy = 0.0;
        EXPECT_TRUE(renderFinite(rig, 40, energy, {test::midi(0, 0x90, 64, 100)}));
        EXPECT_GT(energy, 1.0);
    }
}

// ---- Names from outside never leave their folder ----

TEST(UserAssets, SampleNamesResolveOnlyInsideTheirFolder) {
    AssetRig rig;
    const std::string user = rig.root.file("user/Samples/");
    const std::string res = rig.root.file("res/");
    struct Case {
        std::string name;
        std::string path;  // "" = refused
    };
    const std::vector<Case> cases = {
        {"kick.wav", user + "kick.wav"},
        {"a/b\\kick.wav", user + "kick.wav"},
        {"../kick.wav", user + "kick.wav"},
        {"/etc/passwd", user + "passwd"},
        {"Factory/Piano C4.wav", res + "Piano C4.wav"},
        {"Factory/drums/kick.wav", res + "drums/kick.wav"},
        {"factory/x.wav", user + "x.wav"},  // the prefix is case-sensitive
        {"Factory", user + "Factory"},
        {"", ""},
        {"..", ""},
        {".", ""},
        {"sub/", ""},
        {"sub/..", ""},
        {std::string("x/kick\0.wav", 11), ""},  // a zero byte would cut the name
        {"Factory/", ""},
        {"Factory/../outside.wav", ""},
        {"Factory/drums/../../outside.wav", ""},
        {"Factory/..\\outside.wav", ""},
        {"Factory//tmp/outside.wav", ""},
        {"Factory/./x.wav", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.instance->resolveSamplePath(c.name), c.path) << c.name;

    // Without the folders there is nothing to resolve, rather than a path at the root.
    rig.host.userData.clear();
    rig.host.resources.clear();
    for (const char* name : {"kick.wav", "Factory/kick.wav"}) EXPECT_EQ(rig.instance->resolveSamplePath(name), "");
    EXPECT_EQ(rig.instance->wavetablesFolder(), "");
    EXPECT_EQ(rig.instance->samplesFolder(), "");
}

TEST(UserAssets, NamesThatPointOutsideTheFoldersLoadNothing) {
    AssetRig rig;
    // Valid files just outside the folders, where a careless path join would find them.
    rig.root.write("outside.wav", sampleWav());
    rig.root.write("user/outside.wav", tableWav());
    rig.root.write("res/sub/outside.wav", sampleWav());  // inside, to prove the sub-folder path works
    const std::string absolute = rig.root.file("outside.wav");
    struct Case {
        const char* request;
        std::string name;
        std::string reply;
    };
    const auto noSample = [](const std::string& n) {
        return dumpJson(Json("The sample " + n + " is not in the Samples folder."));
    };
    const auto noTable = [](const std::string& n) {
        return dumpJson(Json("The wavetable " + n + " is not in the Wavetables folder."));
    };
    const std::vector<Case> cases = {
        {"setOscSample", "../../outside.wav", noSample("../../outside.wav")},
        {"setOscSample", absolute, noSample(absolute)},
        {"setOscSample", "Factory/../outside.wav", noSample("Factory/../outside.wav")},
        {"setOscSample", "Factory/" + absolute, noSample("Factory/" + absolute)},
        {"setOscSample", "Factory/sub/../../outside.wav", noSample("Factory/sub/../../outside.wav")},
        {"setOscSample", "Factory/sub/outside.wav", "true"},
        {"setOscTable", "../outside.wav", noTable("../outside.wav")},
        {"setOscTable", "..", noTable("..")},
        {"setOscTable", rig.root.file("user/outside.wav"), noTable(rig.root.file("user/outside.wav"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.assign(c.request, 1, c.name), c.reply);
    }
}

TEST(UserAssets, APipeInTheSamplesFolderIsRefusedWithoutBlocking) {
    AssetRig rig;
    rig.sample("kick.wav", sampleWav());  // makes the folders
    rig.wavetable("Pad.wav", tableWav());
    for (const char* folder : {"user/Samples/pipe.wav", "user/Wavetables/pipe.wav"})
        ASSERT_EQ(::mkfifo(rig.root.file(folder).c_str(), 0600), 0) << folder;
    // Opening a pipe for reading would wait for a writer forever.
    EXPECT_EQ(rig.assign("setOscSample", 0, "pipe.wav"), R"("The sample pipe.wav is not in the Samples folder.")");
    EXPECT_EQ(rig.assign("setOscTable", 0, "pipe.wav"),
              R"("The wavetable pipe.wav is not in the Wavetables folder.")");
    // Listing passes it by as well.
    EXPECT_EQ(parseJson(rig.request("listSamples")).size(), 1u);
    EXPECT_EQ(parseJson(rig.request("listWavetables")).size(), 1u);
}

// ---- Lists and cards ----

TEST(UserAssets, ListWavetablesShowsReadableWavFilesInCodeUnitOrder) {
    AssetRig rig;
    rig.wavetable("b.wav", tableWav());
    rig.wavetable("A.Wav", sineWav(2048, 2048.0));  // one cycle: one preview
    rig.wavetable("A.WAV", tableWav());
    rig.wavetable("c.txt", tableWav());
    rig.wavetable("broken.wav", std::string("RIFF but not really"));
    fs::create_directories(rig.root.file("user/Wavetables/folder.wav"));

    const Json list = parseJson(rig.request("listWavetables"));
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> names;
    for (const Json& e : list) names.push_back(e["name"].get<std::string>());
    // 'W' sorts before 'a', and every letter case of ".wav" is listed, as imports take them.
    EXPECT_EQ(names, (std::vector<std::string>{"A.WAV", "A.Wav", "b.wav"}));
    const size_t previews[] = {2, 1, 2};
    for (size_t i = 0; i < list.size() && i < 3; ++i) {
        ASSERT_EQ(list[i]["frames"].size(), previews[i]) << names[i];
        for (const Json& shape : list[i]["frames"]) EXPECT_EQ(shape.size(), 64u);
    }

    rig.host.userData.clear();
    EXPECT_EQ(rig.request("listWavetables"), "[]");
}

TEST(UserAssets, ListSamplesPutsFactorySamplesFirstAndSkipsWhatDoesNotDecode) {
    AssetRig rig;
    rig.factory("Piano C4.wav", sampleWav());
    rig.factory("Bass.wav", sampleWav());
    rig.factory("readme.txt", sampleWav());
    rig.root.write("res/web/index.wav", sampleWav());  // not listed: sub-folders are not searched
    rig.sample("kick.WAV", sampleWav());
    rig.sample("broken.wav", std::string("no audio here"));
    rig.sample("Zap.wav", sampleWav());
    rig.sample("\xFFod.wav", sampleWav());  // not UTF-8: listed with a replacement character

    const Json list = parseJson(rig.request("listSamples"));
    std::vector<std::string> names;
    for (const Json& card : list) {
        names.push_back(card["name"].get<std::string>());
        EXPECT_EQ(card["overview"].size(), 1024u);
        EXPECT_DOUBLE_EQ(card["seconds"].get<double>(), 0.1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Factory/Bass.wav", "Factory/Piano C4.wav", "Zap.wav", "kick.WAV",
                                               "\xEF\xBF\xBDod.wav"}));
}

TEST(UserAssets, ImportableAudioGoesByExtensionInAnyCase) {
    struct Case {
        const char* path;
        bool importable;
    };
    const Case cases[] = {
        {"a.wav", true}, {"B.FLAC", true},       {"c.Mp3", true},   {"d.m4a", true},
        {"e.WMA", true}, {"dir.x/f.ogg", false}, {"g", false},      {"h.", false},
        {".wav", false}, {"i.wav.txt", false},   {"j.wave", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isImportableAudio(c.path), c.importable) << c.path;
}

TEST(UserAssets, CardOfAHundredFramesGivesEachColumnOneFrame) {
    TempFolder folder;
    // Frame f holds (f - 50) * 300: the peak is frame 0 at -15000, so a column's min or
    // max in hundredths of it is (f - 50) * 2 exactly.
    std::vector<int16_t> values(100);
    for (int f = 0; f < 100; ++f) values[static_cast<size_t>(f)] = static_cast<int16_t>((f - 50) * 300);
    const std::string path = folder.write("ramp.wav", test::wavFile(1, 1, 48000, 16, test::pcm16(values)));

    const Json card = describeSample("Ramp", path);
    ASSERT_TRUE(card.is_object());
    EXPECT_EQ(dumpJson(card).substr(0, 22), R"({"name":"Ramp","overvi)") << "keys in sorted order";
    EXPECT_DOUBLE_EQ(card["seconds"].get<double>(), 100.0 / 48000.0);
    const Json& overview = card["overview"];
    ASSERT_EQ(overview.size(), 1024u);
    for (int k = 0; k < 512; ++k) {
        const int f = 100 * k / 512;
        const int v = (f - 50) * 2;
        EXPECT_EQ(overview[static_cast<size_t>(2 * k)].get<int>(), std::min(v, 0)) << "column " << k;
        EXPECT_EQ(overview[static_cast<size_t>(2 * k + 1)].get<int>(), std::max(v, 0)) << "column " << k;
    }

    EXPECT_TRUE(describeSample("x", folder.write("junk.wav", std::string("junk"))).is_null());
}

TEST(UserAssets, CardsAreCachedUntilTheFileChanges) {
    TempFolder folder;
    const std::string path = folder.write("tone.wav", sampleWav(0.5));
    const Json first = describeSample("First", path);
    ASSERT_TRUE(first.is_object());

    // A cached card keeps its content and takes the new name.
    const Json again = describeSample("Second", path);
    EXPECT_EQ(again["name"], "Second");
    EXPECT_EQ(again["overview"], first["overview"]);

    // A shorter file with a new write time is described again.
    folder.write("tone.wav", sineWav(2400, 48000.0 / 440.0));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    const Json changed = describeSample("First", path);
    ASSERT_TRUE(changed.is_object());
    EXPECT_DOUBLE_EQ(changed["seconds"].get<double>(), 0.05);
}

// ---- Importing ----

struct ImportRig : AssetRig {
    TempFolder outside;

    std::vector<std::string> folderNames(const char* folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root.file(std::string("user/") + folder), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(UserAssets, ImportSampleCopiesUnderAFreeNameOnlyWhenTheBytesDiffer) {
    ImportRig rig;
    const std::string kick = rig.outside.write("kick.wav", sampleWav(0.5));

    // A new file is copied in; the dialog offered every audio extension.
    rig.dialogs.choose(kick);
    const Json card = parseJson(rig.request("importSample"));
    EXPECT_EQ(card["name"], "kick.wav");
    EXPECT_EQ(card["overview"].size(), 1024u);
    ASSERT_EQ(rig.dialogs.requests().size(), 1u);
    EXPECT_EQ(rig.dialogs.requests()[0].title, "Import a sample");
    EXPECT_EQ(rig.dialogs.requests()[0].extensions, (std::vector<std::string>{"wav", "flac", "mp3", "m4a", "wma"}));
    EXPECT_EQ(rig.folderNames("Samples"), (std::vector<std::string>{"kick.wav"}));

    struct Step {
        const char* what;
        std::string chosen;
        const char* name;  // the reply's name
        std::vector<std::string> folder;
    };
    const std::string inFolder = rig.root.file("user/Samples/kick.wav");
    const std::string other = rig.outside.write("other/kick.wav", sampleWav(0.25));
    const std::vector<Step> steps = {
        {"identical bytes: nothing copied", kick, "kick.wav", {"kick.wav"}},
        {"the folder's own file: nothing copied", inFolder, "kick.wav", {"kick.wav"}},
        {"different bytes: the next free number", other, "kick (2).wav", {"kick (2).wav", "kick.wav"}},
        {"again: only the plain name is compared",
         other,
         "kick (3).wav",
         {"kick (2).wav", "kick (3).wav", "kick.wav"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        rig.dialogs.choose(s.chosen);
        EXPECT_EQ(parseJson(rig.request("importSample"))["name"], s.name);
        EXPECT_EQ(rig.folderNames("Samples"), s.folder);
    }
    EXPECT_EQ(readFileBytes(rig.root.file("user/Samples/kick (3).wav")), readFileBytes(other));
    EXPECT_EQ(readFileBytes(rig.root.file("user/Samples/kick.wav")), readFileBytes(kick));
}

TEST(UserAssets, ImportRepliesNullErrorsOrTheWavetableEntry) {
    ImportRig rig;
    const std::string pad = rig.outside.write("Pad.wav", tableWav());
    const std::string junk = rig.outside.write("junk.wav", std::string("junk junk junk"));
    struct Case {
        const char* request;
        std::function<void(ScriptedFileDialogs&)> script;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"importSample", [](ScriptedFileDialogs& d) { d.cancel(); }, "null"},
        {"importWavetable", [](ScriptedFileDialogs& d) { d.cancel(); }, "null"},
        {"importSample", [&](ScriptedFileDialogs& d) { d.choose(junk); },
         R"({"error":"junk.wav is not an audio file Velquorin can read."})"},
        {"importWavetable", [&](ScriptedFileDialogs& d) { d.choose(junk); }, R"({"error":"Not a WAV file."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        c.script(rig.dialogs);
        EXPECT_EQ(rig.request(c.request), c.reply);
    }
    EXPECT_TRUE(rig.folderNames("Samples").empty());
    EXPECT_TRUE(rig.folderNames("Wavetables").empty());

    rig.dialogs.choose(pad);
    const Json entry = parseJson(rig.request("importWavetable"));
    EXPECT_EQ(rig.dialogs.requests().back().title, "Import a wavetable (WAV)");
    EXPECT_EQ(rig.dialogs.requests().back().extensions, (std::vector<std::string>{"wav"}));
    EXPECT_EQ(entry["name"], "Pad.wav");
    EXPECT_EQ(entry["frames"].size(), 2u);
    EXPECT_EQ(rig.folderNames("Wavetables"), (std::vector<std::string>{"Pad.wav"}));
    // The imported table is then assignable by the name the reply gave.
    EXPECT_EQ(rig.assign("setOscTable", 0, "Pad.wav"), "true");

    // Without a user data folder there is nowhere to copy to.
    rig.host.userData.clear();
    rig.dialogs.choose(pad);
    EXPECT_EQ(rig.request("importWavetable"), R"({"error":"The file could not be copied into the folder."})");
}

// The disk fills while a file is copied in: nothing is left in the folder that a list
// would show, and the same import goes through under its own name once there is room.
TEST(UserAssets, AnImportThatFailsHalfwayLeavesNothingInTheFolder) {
    ImportRig rig;
    const std::string big = rig.outside.write("big.wav", sineWav(50000, 100.0));  // 100 KB
    const std::string table = rig.outside.write("table.wav", sineWav(50000 / 2048 * 2048, 2048.0));
    struct Case {
        const char* request;
        std::string chosen;
        const char* folder;
    };
    const Case cases[] = {{"importSample", big, "Samples"}, {"importWavetable", table, "Wavetables"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        {
            test::FileSizeLimit limit(41 * 1024);
            rig.dialogs.choose(c.chosen);
            EXPECT_EQ(rig.request(c.request), R"({"error":"The file could not be copied into the folder."})");
        }
        EXPECT_TRUE(rig.folderNames(c.folder).empty());
        const std::string name = fs::path(c.chosen).filename().string();
        rig.dialogs.choose(c.chosen);
        EXPECT_EQ(parseJson(rig.request(c.request))["name"], name);
        EXPECT_EQ(rig.folderNames(c.folder), std::vector<std::string>{name});
        EXPECT_EQ(readFileBytes(rig.root.file(std::string("user/") + c.folder + "/" + name)),
                  readFileBytes(c.chosen));
    }
}

TEST(UserAssets, ImportCompletionAfterTheInstanceIsGoneDoesNothing) {
    ImportRig rig;
    const std::string kick = rig.outside.write("kick.wav", sampleWav());
    // The user closes the plug-in while the dialog is open, then picks a file.
    rig.dialogs.inside([&](const FileDialogRequest&) {
        rig.instance.reset();
        return kick;
    });
    Instance* instance = rig.instance.get();
    EXPECT_TRUE(instance->onUiMessage(R"({"msg":"VELQ","id":5,"name":"importSample","args":[]})"));
    EXPECT_EQ(rig.instance, nullptr);
    EXPECT_TRUE(rig.host.scripts.empty()) << "no reply";
    EXPECT_TRUE(rig.folderNames("Samples").empty()) << "nothing copied";
}

// ---- Restoring a saved state ----

// A state names the assets of each source: one that is there is loaded and published; one
// that has gone leaves its source empty but keeps the name, so the project still says what
// it used.
TEST(UserAssets, LoadedStateRestoresTheAssetsItNames) {
    for (const AssetKind& kind : assetKinds()) {
        SCOPED_TRACE(kind.what);
        AssetRig saving;
        kind.writeFile(saving, "Here.wav");
        kind.writeFile(saving, "Gone.wav");
        ASSERT_EQ(saving.assign(kind.request, 1, "Here.wav"), "true");
        ASSERT_EQ(saving.assign(kind.request, 4, "Gone.wav"), "true");
        const std::vector<uint8_t> chunk = saving.instance->saveState();

        AssetRig loading;
        kind.writeFile(loading, "Here.wav");
        // A source that played something before the load is emptied by it.
        kind.writeFile(loading, "Before.wav");
        ASSERT_EQ(loading.assign(kind.request, 4, "Before.wav"), "true");
        ASSERT_EQ(loading.instance->loadState(chunk.data(), chunk.size()), chunk.size());

        const Instance& in = *loading.instance;
        EXPECT_NE(kind.published(in, 1), nullptr);
        EXPECT_EQ(kind.shownName(in, 1), "Here.wav");
        EXPECT_EQ(kind.published(in, 4), nullptr);
        EXPECT_EQ(kind.owner(in, 4), nullptr);
        EXPECT_EQ(kind.shownName(in, 4), "Gone.wav");
    }
}

}  // namespace
}  // namespace velquorin
