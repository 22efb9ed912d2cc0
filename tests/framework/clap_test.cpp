// The CLAP base driven through a small host, with the test plug-in behind the entry.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/framework/support/fake_webview_runtime.h"
#include "tests/framework/support/test_modules.h"
#include "tests/hosts/clap_test_host.h"

namespace iplug::test {
namespace {

using namespace clap;

// The port defaults to 0, the one whose messages reach the plug-in; a test passes another port to
// see the event ignored.
Event midiEvent(uint32_t time, uint8_t s, uint8_t d1, uint8_t d2, int16_t port = 0) {
    Event e;
    e.time = time;
    e.type = Event::Type::Midi;
    e.port = port;
    e.data[0] = s;
    e.data[1] = d1;
    e.data[2] = d2;
    return e;
}

// The value is the parameter's plain value, not a normalised one: 9.0 for the gain arrives as 9.0.
// The time is left as Event sets it.
Event paramEvent(uint32_t id, double value) {
    Event e;
    e.type = Event::Type::ParamValue;
    e.paramId = id;
    e.value = value;
    return e;
}

// The steps follow the entry's life: no factory before init, one factory id accepted while
// initialised, nothing again after deinit. The first check needs an entry that is not initialised
// at that point.
TEST(ClapEntry, GivesTheFactoryOnlyWhileInitialisedAndOnlyForItsId) {
    PluginEntry& entry = testClapEntry();
    EXPECT_EQ(entry.clapVersion, (Version{1, 2, 10}));
    EXPECT_EQ(entry.getFactory(kPluginFactoryId), nullptr);
    ASSERT_TRUE(entry.init("/plugins/Test.clap"));
    EXPECT_EQ(entry.pluginPath(), "/plugins/Test.clap");
    EXPECT_NE(entry.getFactory(kPluginFactoryId), nullptr);
    EXPECT_EQ(entry.getFactory("clap.plugin-invalidation-factory"), nullptr);
    EXPECT_EQ(entry.getFactory(nullptr), nullptr);
    // The pointer is taken before deinit so that the last check can ask an old factory for its
    // descriptor after the entry has shut down.
    const auto* factory = static_cast<const PluginFactory*>(entry.getFactory(kPluginFactoryId));
    entry.deinit();
    EXPECT_EQ(entry.pluginPath(), "");
    EXPECT_EQ(entry.getFactory(kPluginFactoryId), nullptr);
    EXPECT_EQ(factory->getPluginDescriptor(0), nullptr);  // the descriptor is forgotten too
}

TEST(ClapFactory, DescribesOnePluginAndCreatesOnlyThatId) {
    PluginEntry& entry = testClapEntry();
    ASSERT_TRUE(entry.init("/plugins/Test.clap"));
    const auto& factory = *static_cast<const PluginFactory*>(entry.getFactory(kPluginFactoryId));
    EXPECT_EQ(factory.getPluginCount(), 1u);
    EXPECT_EQ(factory.getPluginDescriptor(1), nullptr);
    const PluginDescriptor* d = factory.getPluginDescriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clapVersion, kClapVersion);
    EXPECT_STREQ(d->id, kTestClapId);
    EXPECT_STREQ(d->name, "Test Plug");
    EXPECT_STREQ(d->description, "A plug-in for tests");
    std::vector<std::string> features;
    // The feature list has no count; a null pointer ends it, so a descriptor without that
    // terminator would send this loop past the array.
    for (const char* const* f = d->features; *f != nullptr; ++f) features.push_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "stereo"}));

    // This host is only an argument for createPlugin; the plug-in is made through the factory
    // directly and not by host.create().
    ClapTestHost host(entry);
    EXPECT_EQ(factory.createPlugin(&host, "org.example.other"), nullptr);
    EXPECT_EQ(factory.createPlugin(&host, nullptr), nullptr);
    Plugin* plugin = factory.createPlugin(&host, kTestClapId);
    ASSERT_NE(plugin, nullptr);
    // The plug-in must point at the factory's own descriptor, not at an equal copy, since the
    // pointers are compared.
    EXPECT_EQ(plugin->desc, d);
    // The test made this plug-in itself, so it also has to destroy it.
    plugin->destroy();
}

TEST(IPlugCLAP, OffersExactlyTheNineExtensions) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    for (const char* id : {kExtState, kExtRender, kExtLatency, kExtAudioPorts, kExtAudioPortsConfig, kExtParams,
                           kExtNotePorts, kExtGui, kExtTail}) {
        SCOPED_TRACE(id);
        EXPECT_NE(host.plugin().getExtension(id), nullptr);
    }
    // Some of these are close to valid ids: "clap.state.x" begins like the state extension's id,
    // so comparing only the leading characters would wrongly accept it. A null id must give null
    // as well.
    const char* const others[] = {
        "clap.voice-info", "clap.state-context", "clap.timer-support", "clap.state.x", "", nullptr};
    for (const char* id : others) EXPECT_EQ(host.plugin().getExtension(id), nullptr);
    EXPECT_EQ(host.extension<PluginLatency>(kExtLatency)->get(), 0u);
    EXPECT_EQ(host.extension<PluginTail>(kExtTail)->get(), 0u);
}

TEST(IPlugCLAP, PortsAreOneStereoOutputAndMidiNotePorts) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    auto* audio = host.extension<PluginAudioPorts>(kExtAudioPorts);
    EXPECT_EQ(audio->count(true), 0u);
    ASSERT_EQ(audio->count(false), 1u);
    AudioPortInfo port;
    ASSERT_TRUE(audio->get(0, false, port));
    EXPECT_STREQ(port.name, "Output");
    EXPECT_STREQ(port.portType, kPortStereo);
    EXPECT_EQ(port.channelCount, 2u);
    EXPECT_EQ(port.flags, AudioPortInfo::kIsMain);
    // Both ways of missing are tried: index 0 on the input side, which has no ports, and index 1
    // on the output side, which has one.
    EXPECT_FALSE(audio->get(0, true, port));
    EXPECT_FALSE(audio->get(1, false, port));

    auto* configs = host.extension<PluginAudioPortsConfig>(kExtAudioPortsConfig);
    ASSERT_EQ(configs->count(), 1u);
    AudioPortsConfig config;
    ASSERT_TRUE(configs->get(0, config));
    EXPECT_EQ(config.outputPortCount, 1u);
    EXPECT_EQ(config.inputPortCount, 0u);
    EXPECT_STREQ(config.mainOutputPortType, kPortStereo);
    // The single configuration can be selected although it changes nothing; an index past it is
    // refused.
    EXPECT_TRUE(configs->select(0));
    EXPECT_FALSE(configs->select(1));

    auto* notes = host.extension<PluginNotePorts>(kExtNotePorts);
    // Input and output each have one note port, and they differ only in name.
    for (bool input : {true, false}) {
        ASSERT_EQ(notes->count(input), 1u);
        NotePortInfo info;
        ASSERT_TRUE(notes->get(0, input, info));
        EXPECT_STREQ(info.name, input ? "MIDI Input" : "MIDI Output");
        EXPECT_EQ(info.supportedDialects, NotePortInfo::kMidi);
        EXPECT_EQ(info.preferredDialect, NotePortInfo::kMidi);
    }
}

TEST(IPlugCLAP, ActivationAndTheHostsResetCallReset) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    TestClap& plug = *lastCreatedTestClap();
    // A sample rate of zero is refused, and the list checked below shows that the refusal did not
    // reset the plug-in either.
    EXPECT_FALSE(host.plugin().activate(0.0, 1, 256));
    ASSERT_TRUE(host.activate(96000, 256));
    host.plugin().reset();
    // One entry comes from the activation and one from the host's reset, which repeats the rate
    // and the largest block size of that activation.
    EXPECT_EQ(plug.resets, (std::vector<std::pair<double, int32_t>>{{96000, 256}, {96000, 256}}));
}

TEST(IPlugCLAP, BlocksCarryMidiParametersTransportAndAudio) {
    // The same block runs with 32-bit and then 64-bit buffers. Each round has a new host and
    // plug-in, so the second cannot pass on values left by the first.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        ClapTestHost host(testClapEntry());
        ASSERT_TRUE(host.create());
        TestClap& plug = *lastCreatedTestClap();
        ASSERT_TRUE(host.activate(48000, 128));
        // Queued before the block, this message has to come out ahead of the host's events, even
        // though it arrives by another path.
        plug.sendMidiMsgFromUI(IMidiMsg{0, 0xB0, 1, 5});

        EventTransport transport;
        // The flags say which transport fields are valid; the tempo and the beat position set
        // below are meaningful because their flags are set here.
        transport.flags = EventTransport::kHasTempo | EventTransport::kHasBeatsTimeline | EventTransport::kIsPlaying;
        transport.tempo = 133.0;
        transport.songPosBeats = 4.0;
        // Four events go in, but the note 61 is on port 1 and is dropped, and the gain event
        // becomes a parameter change. That leaves two host messages, plus the editor's one.
        const auto block = host.process(96,
                                        {midiEvent(3, 0x90, 60, 100), paramEvent(kTestParamGain, 9.0),
                                         midiEvent(5, 0x90, 61, 100, 1), midiEvent(40, 0x80, 60, 0)},
                                        &transport, wide);

        const auto& b = plug.blocks.back();
        ASSERT_EQ(b.midi.size(), 3u);  // the editor's message, then the host's on port 0
        EXPECT_EQ(b.midi[0].status, 0xB0);
        EXPECT_EQ(b.midi[1].offset, 3);
        EXPECT_EQ(b.midi[1].data1, 60);
        EXPECT_EQ(b.midi[2].offset, 40);
        EXPECT_EQ(b.midi[2].status, 0x80);
        EXPECT_EQ(plug.getParam(kTestParamGain)->value(), 9.0);
        // The source tells the plug-in that the change came from the host and not from its editor.
        EXPECT_EQ(plug.changes.back(), std::make_pair(kTestParamGain, EParamSource::Host));
        EXPECT_EQ(b.time.tempo, 133.0);
        EXPECT_EQ(b.time.ppqPos, 4.0);
        EXPECT_TRUE(b.time.transportIsRunning);
        // All 96 frames fit in one block, as the activation allowed 128, so every sample carries
        // the value of a first block.
        EXPECT_EQ(block.left, std::vector<double>(96, 1.0));
        EXPECT_EQ(block.right, std::vector<double>(96, -1.0));
    }
}

TEST(IPlugCLAP, MidiOutGoesToTheOutputEvents) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    TestClap& plug = *lastCreatedTestClap();
    ASSERT_TRUE(host.activate(48000, 128));
    plug.midiToSend = {{2, 0x90, 64, 90}, {9, 0xE0, 0, 64}};
    const auto block = host.process(64);
    // The message offsets 2 and 9 become event times and the order is kept; the three MIDI bytes
    // go out unchanged.
    ASSERT_EQ(block.events.size(), 2u);
    EXPECT_EQ(block.events[0].type, Event::Type::Midi);
    EXPECT_EQ(block.events[0].time, 2u);
    EXPECT_EQ(block.events[0].data[0], 0x90);
    EXPECT_EQ(block.events[1].time, 9u);
    EXPECT_EQ(block.events[1].data[2], 64);
}

TEST(IPlugCLAP, EditorEditsReachTheHostAsRecords) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    TestClap& plug = *lastCreatedTestClap();

    // Not processing yet: the host is asked for a flush, which hands the records over.
    plug.beginInformHostOfParamChangeFromUI(kTestParamMode);
    plug.setParameterValueFromUI(kTestParamMode, 1.0);
    plug.endInformHostOfParamChangeFromUI(kTestParamMode);
    // Each of the three calls asks for a flush of its own; requests are not merged.
    EXPECT_EQ(host.flushRequests, 3);
    auto records = host.flush();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, Event::Type::ParamGestureBegin);
    EXPECT_EQ(records[1].type, Event::Type::ParamValue);
    EXPECT_EQ(records[1].paramId, static_cast<uint32_t>(kTestParamMode));
    // The editor's normalised 1.0 is converted before it reaches the host: the top choice of this
    // parameter is 2.0, the one shown as C.
    EXPECT_EQ(records[1].value, 2.0);  // a plain value
    EXPECT_EQ(records[2].type, Event::Type::ParamGestureEnd);
    // A record is handed over once, so a second flush has nothing left to give.
    EXPECT_TRUE(host.flush().empty());

    // While processing, the next block carries them.
    ASSERT_TRUE(host.activate(48000, 128));
    plug.setParameterValueFromUI(kTestParamGain, 0.5);
    // The count is still 3: once active, the edit waits for the next block and no further flush is
    // requested.
    EXPECT_EQ(host.flushRequests, 3);
    const auto block = host.process(32);
    ASSERT_EQ(block.events.size(), 1u);
    EXPECT_EQ(block.events[0].type, Event::Type::ParamValue);
    // A linear range from 0 to 10 would give 5.0 here. 2.5 fits a squared curve, 10 x 0.5 x 0.5,
    // so the gain is not linear in its normalised value.
    EXPECT_DOUBLE_EQ(block.events[0].value, 2.5);

    // A flush also takes the host's values.
    host.flush({paramEvent(kTestParamOn, 0.0)});
    EXPECT_EQ(plug.getParam(kTestParamOn)->value(), 0.0);
}

TEST(IPlugCLAP, StateIsTheChunkAlone) {
    std::vector<uint8_t> saved;
    {
        // The first host is gone before the second is made, so the value can travel only through
        // the saved bytes. 3.75 also differs from the default of 2.5, which a new plug-in would
        // show if the load did nothing.
        ClapTestHost host(testClapEntry());
        ASSERT_TRUE(host.create());
        lastCreatedTestClap()->getParam(kTestParamGain)->set(3.75);
        saved = host.saveState();
    }
    // Four leading bytes and three parameters of 8 bytes each make 28 bytes, with nothing wrapped
    // around them.
    ASSERT_EQ(saved.size(), 4u + 3u * 8u);
    EXPECT_EQ(saved[0], 'T');

    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.loadState(saved));
    EXPECT_EQ(lastCreatedTestClap()->getParam(kTestParamGain)->value(), 3.75);
    EXPECT_EQ(host.saveState(), saved);

    // Three chunks that must be refused: an empty one, one with the wrong leading bytes, and a
    // good one cut to 27 of its 28 bytes. Saving again after each shows that a failed load changes
    // no parameter, even when the leading bytes and the first values were readable.
    for (const std::vector<uint8_t>& foreign :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'N', 'O', 'P', 'E', 0, 0},
          std::vector<uint8_t>(saved.begin(), saved.end() - 1)}) {
        EXPECT_FALSE(host.loadState(foreign));
        EXPECT_EQ(host.saveState(), saved);
    }
}

TEST(IPlugCLAP, ParametersDescribeAndFormatThemselves) {
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    auto* params = host.extension<PluginParams>(kExtParams);
    ASSERT_EQ(params->count(), 3u);
    ParamInfo info;
    ASSERT_TRUE(params->getInfo(0, info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "Gain");
    EXPECT_EQ(info.minValue, 0.0);
    EXPECT_EQ(info.maxValue, 10.0);
    EXPECT_EQ(info.defaultValue, 2.5);
    EXPECT_EQ(info.flags, ParamInfo::kIsAutomatable);
    ASSERT_TRUE(params->getInfo(1, info));
    // The flags are compared as a whole, so an extra flag fails the test just as a missing one
    // does.
    EXPECT_EQ(info.flags, ParamInfo::kIsAutomatable | ParamInfo::kIsStepped | ParamInfo::kIsEnum);
    EXPECT_FALSE(params->getInfo(3, info));

    double value = 0.0;
    ASSERT_TRUE(params->getValue(1, value));
    EXPECT_EQ(value, 1.0);
    // There are three parameters, so 3 is the first index or id out of range, for the info and for
    // the value alike.
    EXPECT_FALSE(params->getValue(3, value));

    char text[64];
    // Each row is checked from value to text and then back. The value 2.2 lies between two choices
    // and shows as C, so it comes back as 2.0, which is why the return value is compared with the
    // rounded one.
    struct Case {
        uint32_t id;
        double value;
        const char* text;
    } cases[] = {{1, 1.0, "B"}, {1, 2.2, "C"}, {2, 0.0, "off"}, {2, 1.0, "on"}, {0, 2.5, "2.5 dB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(params->valueToText(c.id, c.value, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        double back = -1.0;
        // The gain is left out of the way back because it is continuous: rounding 2.5 would give
        // 3. Its text is parsed separately below.
        if (c.id != 0) {
            ASSERT_TRUE(params->textToValue(c.id, c.text, back));
            EXPECT_EQ(back, std::round(c.value));
        }
    }
    // A bare number is accepted without the unit that the formatted text carries; text that is no
    // number is refused.
    ASSERT_TRUE(params->textToValue(0, "3.5", value));
    EXPECT_EQ(value, 3.5);
    EXPECT_FALSE(params->textToValue(0, "loud", value));
}

TEST(IPlugCLAP, EditorEmbedsSizesAndAsksTheHostToResize) {
    // Declared first, so it is destroyed last and outlives the host and the editor that use the
    // fake runtime.
    FakeWebViewRuntime::Install install;
    ClapTestHost host(testClapEntry());
    ASSERT_TRUE(host.create());
    TestClap& plug = *lastCreatedTestClap();
    auto* gui = host.extension<PluginGui>(kExtGui);
    EXPECT_TRUE(gui->isApiSupported(kWindowApi, false));
    // The second argument asks for a floating window; only the embedded form of this platform's
    // window type is supported.
    EXPECT_FALSE(gui->isApiSupported(kWindowApi, true));
    EXPECT_FALSE(gui->isApiSupported("cocoa", false));
    uint32_t w = 0;
    uint32_t h = 0;
    EXPECT_FALSE(gui->getSize(w, h));  // no editor yet
    ASSERT_TRUE(gui->create(kWindowApi, false));
    ASSERT_TRUE(gui->getSize(w, h));
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(h, 300u);
    EXPECT_TRUE(gui->canResize());
    // Each side is limited separately: a width of 100 is raised to 200 and a height of 1000 is cut
    // to 600. The proportions are not kept.
    w = 100;
    h = 1000;
    ASSERT_TRUE(gui->adjustSize(w, h));
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 600u);

    // Only the address of this variable matters; it stands for a window handle and is compared,
    // never drawn into.
    int parent = 0;
    ASSERT_TRUE(gui->setParent(&parent));
    FakeWebViewRuntime& runtime = install.last();
    EXPECT_EQ(runtime.calls().back().name, "open");
    EXPECT_EQ(runtime.calls().back().parent, &parent);
    // A size set by the host goes down to the web view and the plug-in's editor size together.
    ASSERT_TRUE(gui->setSize(500, 420));
    EXPECT_EQ(runtime.calls().back().name, "setBounds");
    EXPECT_EQ(runtime.calls().back().width, 500);
    EXPECT_EQ(plug.editorWidth(), 500);

    // The opposite direction: a resize begun in the editor has to become a request to the host.
    // Only this one is in the list, so the host's own setSize above was not echoed back to it.
    EXPECT_TRUE(plug.editorResizeFromUI(640, 480, true));
    EXPECT_EQ(host.resizeRequests, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}));

    gui->destroy();
    EXPECT_EQ(runtime.calls().back().name, "close");
    // The plug-in is told once that its editor closed.
    EXPECT_EQ(plug.uiEvents, (std::vector<std::string>{"closed"}));
}

}  // namespace
}  // namespace iplug::test
