// The plug-in as each format's host sees it, through the test hosts.
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "plugin/identity.h"
#include "plugin/modules.h"
#include "plugin/param_declaration.h"
#include "tests/platform/wav_bytes.h"
#include "tests/plugin/plugin_test_util.h"

namespace velquorin::test {
namespace {

using iplug::test::ClapTestHost;
using iplug::test::Vst3TestHost;
namespace vst3 = iplug::vst3;
namespace clap = iplug::clap;

// Copies the 16 bytes into a vector so that a comparison looks at contents and a failure prints
// them.
std::vector<uint8_t> bytesOf(const vst3::Tuid& t) { return std::vector<uint8_t>(t.bytes, t.bytes + 16); }

TEST(Vst3Module, FactoryAndClassRecords) {
    const vst3::PluginFactory& factory = velqVst3ModuleFactory();
    vst3::FactoryInfo info;
    ASSERT_EQ(factory.getFactoryInfo(info), vst3::kResultOk);
    EXPECT_EQ(info.vendor, "Tandrel");
    EXPECT_EQ(info.url, "https://www.tandrel.com");
    EXPECT_EQ(info.email, "support@tandrel.com");
    EXPECT_EQ(info.flags, 16);

    // The class record below is read at index 0, so the test stops here if the count is wrong.
    ASSERT_EQ(factory.countClasses(), 1);
    vst3::ClassInfo cls;
    ASSERT_EQ(factory.getClassInfo(0, cls), vst3::kResultOk);
    EXPECT_EQ(cls.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(cls.category, "Audio Module Class");
    EXPECT_EQ(cls.name, "Velquorin");
    EXPECT_EQ(cls.classFlags, 2u);
    EXPECT_EQ(cls.subCategories, "Instrument|Synth");
    EXPECT_EQ(cls.vendor, "");
    EXPECT_EQ(cls.version, "1.2.0");
    EXPECT_EQ(cls.sdkVersion, "VST 3.8.1");

    // The four words; on Windows the first eight bytes take the COM layout.
    EXPECT_EQ(kVst3ClassIdWords[2], 0x546E646Cu);
    EXPECT_EQ(kVst3ClassIdWords[3], 0x56656C71u);
    const std::vector<uint8_t> tail = {0x54, 0x6E, 0x64, 0x6C, 0x56, 0x65, 0x6C, 0x71};
    // Both arrays come from the same first two words. For 0xF2AEE70D the COM layout reverses all
    // four bytes to 0D E7 AE F2. For 0x00DE4F4E it swaps within each 16-bit half, giving DE 00 4E
    // 4F. The last eight bytes are the same in both layouts.
    std::vector<uint8_t> com = {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F};
    std::vector<uint8_t> plain = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E};
    com.insert(com.end(), tail.begin(), tail.end());
    plain.insert(plain.end(), tail.begin(), tail.end());
    const auto& w = kVst3ClassIdWords;
    EXPECT_EQ(bytesOf(vst3::inlineUid(w[0], w[1], w[2], w[3], vst3::TuidLayout::ComCompatible)), com);
    EXPECT_EQ(bytesOf(vst3::inlineUid(w[0], w[1], w[2], w[3], vst3::TuidLayout::Plain)), plain);
    // Hosts find the class by these bytes, so the record must use the layout native to the
    // platform it was built for.
    EXPECT_EQ(bytesOf(cls.cid), vst3::kNativeTuidLayout == vst3::TuidLayout::Plain ? plain : com);

    // The id goes back exactly as the record gave it, the way a host would create the plug-in.
    EXPECT_NE(factory.createInstance(cls.cid), nullptr);
}

TEST(Vst3Module, ParametersBusesAndUnitsAsTheHostSeesThem) {
    Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    iplug::IPlugVST3& p = host.plug();
    // The extra 130 are MIDI controls: 128 controllers from id 65538 on, then aftertouch at 65666
    // and pitch bend at 65667.
    ASSERT_EQ(p.getParameterCount(), kParamCount + 130);
    // The plug-in's own parameters come first, with id equal to index. Other tests here rely on
    // that when they use an index as a parameter id.
    for (int32_t i = 0; i < kParamCount; ++i) {
        vst3::ParameterInfo info;
        ASSERT_EQ(p.getParameterInfo(i, info), vst3::kResultOk);
        ASSERT_EQ(info.id, static_cast<vst3::ParamID>(i));
        ASSERT_EQ(info.title, makeParamDisplayName(kParamTable[i]));
        ASSERT_EQ(info.flags & vst3::ParameterInfo::kIsBypass, 0);
    }
    vst3::ParameterInfo info;
    ASSERT_EQ(p.getParameterInfo(kParamCount + 129, info), vst3::kResultOk);
    EXPECT_EQ(info.id, 65667u);
    EXPECT_EQ(info.title, "Pitch Bend");
    // Pitch bend rests in the middle of its range, so a default of 0 would start the plug-in bent
    // fully down.
    EXPECT_EQ(info.defaultNormalizedValue, 0.5);
    EXPECT_EQ(p.getProgramListCount(), 0);

    vst3::BusInfo bus;
    EXPECT_EQ(p.getBusCount(vst3::MediaType::Audio, vst3::BusDirection::Input), 0);
    ASSERT_EQ(p.getBusInfo(vst3::MediaType::Audio, vst3::BusDirection::Output, 0, bus), vst3::kResultOk);
    EXPECT_EQ(bus.name, "Output");
    EXPECT_EQ(bus.channelCount, 2);
    ASSERT_EQ(p.getBusInfo(vst3::MediaType::Event, vst3::BusDirection::Input, 0, bus), vst3::kResultOk);
    EXPECT_EQ(bus.name, "MIDI Input");
    ASSERT_EQ(p.getBusInfo(vst3::MediaType::Event, vst3::BusDirection::Output, 0, bus), vst3::kResultOk);
    EXPECT_EQ(bus.name, "MIDI Output");
    EXPECT_EQ(bus.channelCount, 1);

    vst3::UnitInfo unit;
    ASSERT_EQ(p.getUnitInfo(1, unit), vst3::kResultOk);
    EXPECT_EQ(unit.name, "MIDI CCs");
    ASSERT_EQ(p.getUnitInfo(2, unit), vst3::kResultOk);
    EXPECT_EQ(unit.name, "CH1");
}

TEST(Vst3Module, ControllerParametersPlayAsMidiOnChannelOne) {
    Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, 256);
    // Each change reaches the Instance as a MIDI message, which it passes on: the host sees
    // the message come back out.
    struct Case {
        // For controllers, value1 is the normalized value times 127, cut to a whole number: 0.5
        // gives 63.5 and so 63, and 0.999 gives 126. Pitch bend has 14 bits, the low seven in
        // value1 and the high seven in value2: 0.7 gives 0x59 * 128 + 0x4C = 11468, about 0.7 of
        // 16383.
        vst3::ParamID id;
        double value;
        int16_t controller;
        int8_t value1, value2;
    } cases[] = {
        {65538 + 7, 0.5, 7, 63, 0},
        {65538 + 1, 1.0, 1, 127, 0},
        {65666, 0.999, vst3::kAfterTouch, 126, 0},
        {65667, 0.0, vst3::kPitchBend, 0x00, 0x00},
        {65667, 0.25, vst3::kPitchBend, 0x00, 0x20},
        {65667, 0.5, vst3::kPitchBend, 0x00, 0x40},
        {65667, 0.7, vst3::kPitchBend, 0x4C, 0x59},
        {65667, 1.0, vst3::kPitchBend, 0x7F, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
        // The change sits at frame 5 of 64, so the event that comes back also shows that the
        // offset within the block is kept.
        const auto block = host.process(64, {}, {{c.id, 5, c.value}});
        ASSERT_EQ(block.events.size(), 1u);
        const vst3::Event& e = block.events[0];
        EXPECT_EQ(e.type, vst3::Event::Type::LegacyMidiCcOut);
        EXPECT_EQ(e.channel, 0);
        EXPECT_EQ(e.sampleOffset, 5);
        EXPECT_EQ(e.controlNumber, static_cast<uint8_t>(c.controller));
        EXPECT_EQ(e.value, c.value1);
        // The second value carries data only for pitch bend, so the zeros in the other rows are
        // not compared.
        if (c.controller == vst3::kPitchBend) {
            EXPECT_EQ(e.value2, c.value2);
        }
    }
    // The wheel moved the engine, too.
    host.process(64, {}, {{65538 + 1, 0, 1.0}});
    EXPECT_EQ(velquorinOf(host).instance.engine.modWheel, 1.0f);
}

TEST(ClapModule, EntryDescriptorAndPorts) {
    clap::PluginEntry& entry = velqClapModuleEntry();
    EXPECT_EQ(entry.clapVersion, (clap::Version{1, 2, 10}));
    ClapTestHost host(entry);
    ASSERT_TRUE(host.create("/plugins/Velquorin.clap"));
    // The path passed to create must reach the entry unchanged.
    EXPECT_EQ(entry.pluginPath(), "/plugins/Velquorin.clap");
    const clap::PluginFactory& factory = *host.factory();
    EXPECT_EQ(factory.getPluginCount(), 1u);
    // An index one past the last plug-in gives null, not the last descriptor again.
    EXPECT_EQ(factory.getPluginDescriptor(1), nullptr);
    const clap::PluginDescriptor& d = *factory.getPluginDescriptor(0);
    EXPECT_EQ(d.clapVersion, (clap::Version{1, 2, 10}));
    EXPECT_STREQ(d.id, "com.tandrel.velquorin");
    EXPECT_STREQ(d.name, "Velquorin");
    EXPECT_STREQ(d.vendor, "Tandrel");
    EXPECT_STREQ(d.url, "https://www.tandrel.com");
    EXPECT_STREQ(d.manualUrl, "https://www.tandrel.com/velquorin/manual");
    EXPECT_STREQ(d.supportUrl, "https://www.tandrel.com/support");
    EXPECT_STREQ(d.version, "1.2.0");
    EXPECT_STREQ(d.description, "A hybrid texture synthesizer");
    EXPECT_STREQ(d.features[0], "instrument");
    EXPECT_STREQ(d.features[1], "synthesizer");
    EXPECT_STREQ(d.features[2], "stereo");
    // The feature list has no count; a host reads on until it meets this null.
    EXPECT_EQ(d.features[3], nullptr);
    // An unknown id must give null, not the one plug-in that exists.
    EXPECT_EQ(factory.createPlugin(&host, "com.tandrel.other"), nullptr);

    const char* const nine[] = {
        "clap.state",  "clap.render",     "clap.latency", "clap.audio-ports", "clap.audio-ports-config",
        "clap.params", "clap.note-ports", "clap.gui",     "clap.tail"};
    for (const char* id : nine) EXPECT_NE(host.plugin().getExtension(id), nullptr) << id;
    // A host learns what is supported by asking, so an extension that is not offered has to answer
    // null.
    EXPECT_EQ(host.plugin().getExtension("clap.voice-info"), nullptr);

    auto* audio = host.extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    clap::AudioPortInfo port;
    // The flag selects the direction: true asks for inputs, false for outputs. As an instrument,
    // the plug-in has no audio input.
    EXPECT_EQ(audio->count(true), 0u);
    ASSERT_TRUE(audio->get(0, false, port));
    EXPECT_STREQ(port.name, "Output");
    EXPECT_STREQ(port.portType, "stereo");
    auto* notes = host.extension<clap::PluginNotePorts>(clap::kExtNotePorts);
    clap::NotePortInfo note;
    ASSERT_TRUE(notes->get(0, true, note));
    EXPECT_STREQ(note.name, "MIDI Input");
    // Equality, not a bit test: MIDI is the only dialect offered, which is why the tests here send
    // notes to this format as raw MIDI events.
    EXPECT_EQ(note.supportedDialects, clap::NotePortInfo::kMidi);
    ASSERT_TRUE(notes->get(0, false, note));
    EXPECT_STREQ(note.name, "MIDI Output");
    EXPECT_EQ(note.supportedDialects, clap::NotePortInfo::kMidi);

    auto* params = host.extension<clap::PluginParams>(clap::kExtParams);
    // The 130 MIDI controls of the VST3 side are absent here, because CLAP delivers controllers as
    // events.
    ASSERT_EQ(params->count(), static_cast<uint32_t>(kParamCount));
    for (uint32_t i = 0; i < params->count(); ++i) {
        clap::ParamInfo info;
        ASSERT_TRUE(params->getInfo(i, info));
        ASSERT_EQ(info.id, i);
        ASSERT_EQ(std::string(info.name), makeParamDisplayName(kParamTable[i]));
    }
}

// What is not a parameter travels in the chunk's tail.
void setUpTail(Instance& instance) {
    // The link names its target by a text id and the macro by number. A state that kept parameter
    // values alone would lose both this and the preset name.
    instance.setMacros(R"({"links":[{"macro":1,"id":"tune","amount":0.5}],"names":["Lift"]})");
    instance.presetName = "Round trip";
}

// Changes a few parameters the way each host would.
void changeSomeParameters(Vst3TestHost& host) {
    host.setUp(48000, 128);
    // VST3 values are normalized to 0..1. The full 1.0 for oscCount is the top of its range, which
    // the round trip later reads back as 7.
    host.process(64, {}, {{param::tune, 0, 0.8}, {param::oscCount, 0, 1.0}, {param::filter1Cutoff, 0, 0.3}});
    setUpTail(velquorinOf(host).instance);
}
void changeSomeParameters(ClapTestHost& host) {
    // CLAP parameter events carry plain values, so 7.5 is what the test expects to read back. The
    // lambda is called on the spot to build the single event of the list.
    host.flush({[] {
        clap::Event e;
        e.type = clap::Event::Type::ParamValue;
        e.paramId = param::tune;
        e.value = 7.5;
        return e;
    }()});
    // The cutoff takes the user interface's route instead of an event, so the saved state has to
    // pick up changes from both.
    velquorinOf(host).instance.host->setParamFromUi(param::filter1Cutoff, 1268.75);
    setUpTail(velquorinOf(host).instance);
}

// Saves one instance, checks the layout of the bytes, loads them into a second instance and
// requires its save to match byte for byte. Both hosts must arrive without a created plug-in,
// since it is created here. A failed ASSERT leaves only this function, so the caller's own checks
// still run.
template <class Host>
void expectStateRoundTrip(Host& first, Host& second, bool withBypassFlag) {
    ASSERT_TRUE(first.create());
    changeSomeParameters(first);
    // The two hosts name their save call differently. The constexpr branch that does not apply is
    // never instantiated, so one template can serve both.
    const std::vector<uint8_t> saved = [&] {
        if constexpr (std::is_same_v<Host, Vst3TestHost>)
            return first.getState();
        else
            return first.saveState();
    }();
    // The chunk: magic, version, count, 1197 values, the tail length and the tail (the
    // JSON of what is not a parameter); then the VST3 bypass flag.
    const size_t tailAt = 12 + 8 * static_cast<size_t>(kParamCount);
    // With 1197 parameters the tail length starts at byte 12 + 8 * 1197 = 9588. The size is
    // checked before those four bytes are read.
    ASSERT_GE(saved.size(), tailAt + 4);
    // The length is stored with its lowest byte first. The top byte is widened before the shift,
    // because as an int a value of 128 or more would reach the sign bit.
    const size_t tailSize = saved[tailAt] | saved[tailAt + 1] << 8 | saved[tailAt + 2] << 16 |
                            static_cast<size_t>(saved[tailAt + 3]) << 24;
    EXPECT_EQ(saved[tailAt + 4], '{');
    const size_t chunkSize = tailAt + 4 + tailSize;
    // The exact size leaves no room for stray bytes: the tail ends the CLAP state, and VST3 adds
    // four more.
    ASSERT_EQ(saved.size(), chunkSize + (withBypassFlag ? 4 : 0));
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "QLEV");
    if (withBypassFlag) {
        EXPECT_EQ(std::vector<uint8_t>(saved.end() - 4, saved.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    }

    ASSERT_TRUE(second.create());
    if constexpr (std::is_same_v<Host, Vst3TestHost>) {
        ASSERT_EQ(second.setState(saved), vst3::kResultOk);
        EXPECT_EQ(second.getState(), saved);
    } else {
        ASSERT_TRUE(second.loadState(saved));
        EXPECT_EQ(second.saveState(), saved);
    }
    // Equal bytes alone could come from an instance that merely kept the data it was given, so the
    // live parameter values are compared as well.
    for (int32_t i = 0; i < kParamCount; ++i)
        ASSERT_EQ(velquorinOf(second).instance.host->paramValue(i), velquorinOf(first).instance.host->paramValue(i))
            << i;
}

TEST(PluginState, SavedLoadedIntoANewInstanceAndSavedAgainIsIdentical) {
    {
        SCOPED_TRACE("vst3");
        Vst3TestHost first(velqVst3ModuleFactory());
        Vst3TestHost second(velqVst3ModuleFactory());
        expectStateRoundTrip(first, second, true);
        EXPECT_EQ(velquorinOf(second).getParam(param::oscCount)->value(), 7.0);
        EXPECT_EQ(velquorinOf(second).instance.presetName, "Round trip");
        // Compared with the first instance's text, not with the literal passed to setMacros.
        EXPECT_EQ(velquorinOf(second).instance.macrosText, velquorinOf(first).instance.macrosText);
    }
    {
        SCOPED_TRACE("clap");
        ClapTestHost first(velqClapModuleEntry());
        ClapTestHost second(velqClapModuleEntry());
        expectStateRoundTrip(first, second, false);
        EXPECT_EQ(velquorinOf(second).getParam(param::tune)->value(), 7.5);
    }
}

TEST(PluginState, EmptyOrForeignStateIsRefusedAndLeavesTheInstanceUntouched) {
    std::vector<uint8_t> otherMagic(64, 0);
    std::memcpy(otherMagic.data(), "TSTP", 4);
    // Three ways to be foreign: no bytes at all, the right magic cut off after three characters,
    // and a full-sized block with another magic.
    const std::vector<std::vector<uint8_t>> foreign = {{}, {'Q', 'L', 'E'}, otherMagic};

    Vst3TestHost vst3(velqVst3ModuleFactory());
    ASSERT_TRUE(vst3.create());
    // The instance is moved off its defaults first, so that a refused load that reset everything
    // would show up below.
    changeSomeParameters(vst3);
    const auto vstBefore = vst3.getState();
    ClapTestHost clapHost(velqClapModuleEntry());
    ASSERT_TRUE(clapHost.create());
    changeSomeParameters(clapHost);
    const auto clapBefore = clapHost.saveState();

    for (const auto& bytes : foreign) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(vst3.setState(bytes), vst3::kResultFalse);
        // The state is compared after each refusal, not once at the end, so a failure points at
        // the input that caused it.
        EXPECT_EQ(vst3.getState(), vstBefore);
        EXPECT_FALSE(clapHost.loadState(bytes));
        EXPECT_EQ(clapHost.saveState(), clapBefore);
    }
}

// ---- The state as a validator checks it ----

void writeUserFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // An output stream creates the file but not its folders.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A mono 16-bit sine of the given length and period in frames.
std::vector<uint8_t> sineWav(uint32_t frames, double period) {
    // The peak of 12000 stays well inside the 16-bit range. The wavetable uses 4096 frames with a
    // period of 2048, which is exactly two cycles; the sample is a tone of about 440 Hz at 48000
    // frames a second.
    std::vector<int16_t> values(frames);
    for (uint32_t i = 0; i < frames; ++i)
        values[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * i / period)));
    return wavFile(1, 1, 48000, 16, pcm16(values));
}

// What is not a parameter, all of it: macros, modulation targets, a user wavetable and a
// user sample on two sources (written into the instance's user folders) and a name.
void setUpEverythingElse(Instance& in) {
    const std::string user = in.host->userDataFolder();
    // The files have to be in place before the two calls below, which refer to them by bare name.
    writeUserFile(user + "/Wavetables/State Pad.wav", sineWav(4096, 2048.0));
    writeUserFile(user + "/Samples/State Tone.wav", sineWav(4800, 109.0));
    std::string error;
    ASSERT_TRUE(in.setOscTable(2, "State Pad.wav", error)) << error;
    ASSERT_TRUE(in.setOscSample(0, "State Tone.wav", error)) << error;
    // Includes a negative amount and a link to a parameter that does not exist. The unknown id
    // must be kept in the state, not dropped, as the search of the saved tail later confirms.
    in.setMacros(R"({"names":["Lift","Space"],"links":[{"macro":1,"id":"tune","amount":0.3},)"
                 R"({"macro":2,"id":"reverbMix","amount":-1},{"macro":2,"id":"noSuchParameter","amount":0.5}]})");
    // Slots 0, 5 and 13 are filled and those between stay empty, so the state has to preserve
    // positions and not just the list of names. The array needs at least 14 slots.
    std::array<std::string, kModSlotCount> mods;
    mods[0] = "filter1Cutoff";
    mods[5] = "osc1Wave";
    mods[13] = "volume";
    in.setModTargets(mods);
    // The two escaped bytes are one non-ASCII character, which the saved text must carry through
    // unchanged.
    in.presetName = "Everything \xC3\xBC";
}

// Every parameter moved by the host to a value drawn from a fixed sequence.
void setUpEverything(Vst3TestHost& host) {
    host.setUp(48000, 128);
    // A fixed seed makes a failing set of values come up again on the next run.
    Lcg rng{4242};
    std::vector<Vst3TestHost::ParamChange> changes;
    // The drawn numbers can be used as they are, because this format takes normalized values. All
    // changes land at the start of a single block.
    for (int32_t i = 0; i < kParamCount; ++i) changes.push_back({static_cast<vst3::ParamID>(i), 0, rng.nextUnit()});
    host.process(64, {}, changes);
    setUpEverythingElse(velquorinOf(host).instance);
}
void setUpEverything(ClapTestHost& host) {
    // The seed differs from the VST3 one, so the two full states are not built from the same
    // draws.
    Lcg rng{4243};
    auto* params = host.extension<clap::PluginParams>(clap::kExtParams);
    std::vector<clap::Event> events;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kParamCount); ++i) {
        clap::ParamInfo info;
        params->getInfo(i, info);
        clap::Event e;
        e.type = clap::Event::Type::ParamValue;
        e.paramId = i;
        // CLAP wants plain values, so the draw is stretched over the parameter's own range: a draw
        // of 0.25 between 20 and 120 would give 45.
        e.value = info.minValue + (info.maxValue - info.minValue) * rng.nextUnit();
        events.push_back(e);
    }
    host.flush(events);
    setUpEverythingElse(velquorinOf(host).instance);
}

// These overloads give both hosts the same names for saving and loading, so the template below
// needs no branches. The VST3 result code is reduced to a bool on the way.
std::vector<uint8_t> saveOf(Vst3TestHost& host) { return host.getState(); }
std::vector<uint8_t> saveOf(ClapTestHost& host) { return host.saveState(); }
bool loadInto(Vst3TestHost& host, const std::vector<uint8_t>& bytes) {
    return host.setState(bytes) == vst3::kResultOk;
}
bool loadInto(ClapTestHost& host, const std::vector<uint8_t>& bytes) { return host.loadState(bytes); }

// The chunk of a state without what the format adds after it (the VST3 bypass flag).
std::vector<uint8_t> chunkOf(const std::vector<uint8_t>& state) {
    const size_t tailAt = 12 + 8 * static_cast<size_t>(kParamCount);
    // A state too short to hold a tail length comes back whole, so that a comparison fails instead
    // of reading past the end.
    if (state.size() < tailAt + 4) return state;
    const size_t tailSize = state[tailAt] | state[tailAt + 1] << 8 | state[tailAt + 2] << 16 |
                            static_cast<size_t>(state[tailAt + 3]) << 24;
    // For VST3 this cuts off the four bytes of the flag; for CLAP, where nothing follows the tail,
    // it copies everything.
    return std::vector<uint8_t>(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(tailAt + 4 + tailSize));
}

// Loads a state into a new instance of the host's format and saves it; then does that
// again with what it saved. A validator wants the two saves identical.
template <class Host, class Module>
void expectSavedAgainIdentical(Module& module, const std::vector<uint8_t>& state, const char* label) {
    SCOPED_TRACE(label);
    Host first(module);
    ASSERT_TRUE(first.create());
    ASSERT_TRUE(loadInto(first, state));
    // This save may differ from the input at the end: a state from CLAP has no bypass flag, and
    // VST3 adds one. That is why whole states are compared between the two saves, and the input
    // only by its chunk.
    const std::vector<uint8_t> once = saveOf(first);
    // Another new instance is used, because reloading into the first could hide something the
    // state does not carry.
    Host second(module);
    ASSERT_TRUE(second.create());
    ASSERT_TRUE(loadInto(second, once));
    const std::vector<uint8_t> twice = saveOf(second);
    EXPECT_EQ(once.size(), twice.size());
    // The size check prints both numbers. The contents are compared inside EXPECT_TRUE so that a
    // mismatch does not print thousands of bytes.
    EXPECT_TRUE(once == twice);
    // Nothing the state carries is lost or changed on the way.
    EXPECT_TRUE(chunkOf(once) == chunkOf(state));
}

TEST(PluginState, EveryStateLoadsIntoANewInstanceAndSavesAgainToTheSameBytes) {
    const vst3::PluginFactory& vstModule = velqVst3ModuleFactory();
    clap::PluginEntry& clapModule = velqClapModuleEntry();

    Vst3TestHost vstFresh(vstModule), vstFull(vstModule);
    ClapTestHost clapFresh(clapModule), clapFull(clapModule);
    ASSERT_TRUE(vstFresh.create() && vstFull.create() && clapFresh.create() && clapFull.create());
    // The full instances must be set up before the states are taken below; the fresh ones are
    // saved exactly as created.
    setUpEverything(vstFull);
    setUpEverything(clapFull);
    const std::vector<uint8_t> vstFreshState = saveOf(vstFresh), vstFullState = saveOf(vstFull);
    const std::vector<uint8_t> clapFreshState = saveOf(clapFresh), clapFullState = saveOf(clapFull);
    // The set-up did reach the state.
    const std::vector<uint8_t> fullChunk = chunkOf(vstFullState);
    // The text starts behind the four length bytes, at 12 + 8 * 1197 + 4 = 9592. The search is
    // needed because a failed ASSERT in the set-up ends only that helper, and an incomplete state
    // would still round-trip.
    const std::string tail(fullChunk.begin() + 12 + 8 * kParamCount + 4, fullChunk.end());
    for (const char* part :
         {"State Pad.wav", "State Tone.wav", "\"Lift\"", "noSuchParameter", "osc1Wave", "Everything"})
        EXPECT_NE(tail.find(part), std::string::npos) << part;

    expectSavedAgainIdentical<Vst3TestHost>(vstModule, vstFreshState, "vst3: a fresh instance");
    expectSavedAgainIdentical<Vst3TestHost>(vstModule, vstFullState, "vst3: everything set");
    // This state has no bypass flag at its end, and VST3 must load it all the same.
    expectSavedAgainIdentical<Vst3TestHost>(vstModule, clapFullState, "vst3: a state saved through clap");
    expectSavedAgainIdentical<ClapTestHost>(clapModule, clapFreshState, "clap: a fresh instance");
    expectSavedAgainIdentical<ClapTestHost>(clapModule, clapFullState, "clap: everything set");
    // The other way round, four bytes follow the tail, and CLAP must accept the state and leave
    // them out of its own save.
    expectSavedAgainIdentical<ClapTestHost>(clapModule, vstFullState, "clap: a state saved through vst3");
    // A fresh instance saves the same chunk in either format.
    EXPECT_TRUE(chunkOf(vstFreshState) == clapFreshState);
}

// Random notes and parameter changes at random block sizes, from a fixed seed.
template <class Render>
void playRandomly(uint32_t seed, Render render) {
    Lcg rng{seed};
    for (int block = 0; block < 160; ++block) {
        // Gives 1 to 512 frames, so a block is never empty and never larger than the 512 that both
        // callers announce to the plug-in.
        const int32_t frames = 1 + static_cast<int32_t>(rng.next() % 512);
        std::vector<iplug::IMidiMsg> midi;
        const int32_t messages = static_cast<int32_t>(rng.next() % 4);
        for (int32_t m = 0; m < messages; ++m) {
            // About two in three messages are note-ons, so notes pile up instead of being released
            // at once.
            const bool on = rng.next() % 3 != 0;
            // The offset is taken modulo the block length and so stays inside the block. Keys run
            // from 36 to 83. A note-on has a velocity of at least 1, because MIDI reads a note-on
            // with velocity 0 as a note-off.
            midi.push_back(iplug::IMidiMsg{static_cast<int32_t>(rng.next() % static_cast<uint32_t>(frames)),
                                           static_cast<uint8_t>(on ? 0x90 : 0x80),
                                           static_cast<uint8_t>(36 + rng.next() % 48),
                                           static_cast<uint8_t>(on ? 1 + rng.next() % 127 : 0)});
        }
        std::vector<std::pair<int32_t, double>> changes;  // parameter, normalized value
        // About half of the blocks carry one parameter change, with a normalized value that the
        // callback converts if its format needs that.
        if (rng.next() % 2 == 0)
            changes.emplace_back(static_cast<int32_t>(rng.next() % static_cast<uint32_t>(kParamCount)),
                                 rng.nextUnit());
        render(frames, midi, changes);
    }
}

TEST(PluginAudio, RandomPlayingNeverGivesNanInfOrDenormals) {
    {
        SCOPED_TRACE("vst3");
        Vst3TestHost host(velqVst3ModuleFactory());
        ASSERT_TRUE(host.create());
        // This pass runs with 32-bit samples at 44100; the CLAP pass below uses 48000.
        host.setUp(44100, 512, vst3::SymbolicSampleSize::Sample32);
        bool clean = true;
        double energy = 0.0;
        playRandomly(12345u, [&](int32_t frames, const std::vector<iplug::IMidiMsg>& midi,
                                 const std::vector<std::pair<int32_t, double>>& changes) {
            std::vector<vst3::Event> events;
            for (const auto& m : midi) {
                vst3::Event e;
                e.type = m.status == 0x90 ? vst3::Event::Type::NoteOn : vst3::Event::Type::NoteOff;
                e.sampleOffset = m.offset;
                e.pitch = m.data1;
                // MIDI velocity 1 to 127 becomes a fraction of full scale, so 127 gives 1.0.
                e.velocity = m.data2 / 127.0f;
                events.push_back(e);
            }
            std::vector<Vst3TestHost::ParamChange> params;
            for (const auto& c : changes) params.push_back({static_cast<vst3::ParamID>(c.first), 0, c.second});
            const auto block = host.process(frames, events, params);
            // The result is gathered over all blocks and checked once, so one bad value does not
            // produce a failure for every block after it.
            clean = clean && cleanAudio(block.left) && cleanAudio(block.right);
            // Silence would also pass the check for bad values. The sum of squares shows that
            // something sounded; one channel is enough for that.
            for (double x : block.left) energy += x * x;
        });
        EXPECT_TRUE(clean);
        EXPECT_GT(energy, 0.0);  // it did play
    }
    {
        SCOPED_TRACE("clap");
        ClapTestHost host(velqClapModuleEntry());
        ASSERT_TRUE(host.create());
        // The second argument is the largest block, and playRandomly goes up to exactly that size.
        ASSERT_TRUE(host.activate(48000, 512));
        auto* params = host.extension<clap::PluginParams>(clap::kExtParams);
        bool clean = true;
        double energy = 0.0;
        playRandomly(777u, [&](int32_t frames, const std::vector<iplug::IMidiMsg>& midi,
                               const std::vector<std::pair<int32_t, double>>& changes) {
            std::vector<clap::Event> events;
            for (const auto& c : changes) {
                clap::ParamInfo info;
                params->getInfo(static_cast<uint32_t>(c.first), info);
                clap::Event e;
                e.type = clap::Event::Type::ParamValue;
                e.paramId = static_cast<uint32_t>(c.first);
                // The random change is normalized, while this format takes plain values, so it is
                // mapped onto the parameter's range.
                e.value = info.minValue + (info.maxValue - info.minValue) * c.second;
                events.push_back(e);
            }
            for (const auto& m : midi) {
                clap::Event e;
                // Notes go in as raw MIDI bytes, the only dialect the note input accepts.
                e.type = clap::Event::Type::Midi;
                e.time = static_cast<uint32_t>(m.offset);
                e.data[0] = m.status;
                e.data[1] = m.data1;
                e.data[2] = m.data2;
                events.push_back(e);
            }
            const auto block = host.process(static_cast<uint32_t>(frames), events);
            clean = clean && cleanAudio(block.left) && cleanAudio(block.right);
            for (double x : block.left) energy += x * x;
        });
        EXPECT_TRUE(clean);
        EXPECT_GT(energy, 0.0);
    }
}

}  // namespace
}  // namespace velquorin::test
