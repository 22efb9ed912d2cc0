// The VST3 base driven through a small host, with the test plug-in behind the factory.
#include <gtest/gtest.h>

#include "framework/vst3/midi_controller_names.h"
#include "tests/framework/support/test_modules.h"
#include "tests/hosts/vst3_test_host.h"

namespace iplug::test {
namespace {

using namespace vst3;

// The cast is unchecked. It holds because testVst3Factory creates TestVst3 objects, and the host
// must have created its plug-in first.
TestVst3& testPlug(Vst3TestHost& host) { return static_cast<TestVst3&>(host.plug()); }

// Copies the 16 bytes into a vector, which the test library can compare and print on failure.
std::vector<uint8_t> bytesOf(const Tuid& t) { return std::vector<uint8_t>(t.bytes, t.bytes + 16); }

TEST(Vst3Factory, DescribesOneClassAndCreatesOnlyThatClass) {
    const PluginFactory& factory = testVst3Factory();
    FactoryInfo info;
    ASSERT_EQ(factory.getFactoryInfo(info), kResultOk);
    EXPECT_EQ(info.vendor, "Test Maker");
    EXPECT_EQ(info.flags, FactoryInfo::kUnicode);
    EXPECT_EQ(factory.countClasses(), 1);
    ClassInfo cls;
    // With one class, index 1 is the first past the end.
    EXPECT_EQ(factory.getClassInfo(1, cls), kInvalidArgument);
    ASSERT_EQ(factory.getClassInfo(0, cls), kResultOk);
    EXPECT_EQ(cls.cid, inlineUid(0x01234567, 0x89ABCDEF, fourCharCode("TsMk"), fourCharCode("TsPl")));

    EXPECT_NE(factory.createInstance(cls.cid), nullptr);
    Tuid other = cls.cid;
    // Flipping the lowest bit of the last byte gives the nearest different id, so a comparison
    // that stops early would fail here.
    other.bytes[15] ^= 1;
    EXPECT_EQ(factory.createInstance(other), nullptr);
}

TEST(Vst3Tuid, WordsBecomeBytesInEitherLayout) {
    // The COM layout stores the first word with its lowest byte first and the second as two 16-bit
    // halves, each with its low byte first: 0x89ABCDEF becomes AB 89 EF CD. The last two words
    // keep their written order in both layouts.
    const Tuid com = inlineUid(0x01234567, 0x89ABCDEF, 0x11223344, 0x55667788, TuidLayout::ComCompatible);
    const Tuid plain = inlineUid(0x01234567, 0x89ABCDEF, 0x11223344, 0x55667788, TuidLayout::Plain);
    EXPECT_EQ(bytesOf(com), (std::vector<uint8_t>{0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x11, 0x22, 0x33,
                                                  0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(bytesOf(plain), (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33,
                                                    0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST(IPlugVST3, BusesFollowTheConfiguration) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    IPlugVST3& p = host.plug();
    // The "0-2" channel setting gives no audio input bus and one stereo output, and the two MIDI
    // flags give one event bus each way.
    EXPECT_EQ(p.getBusCount(MediaType::Audio, BusDirection::Input), 0);
    EXPECT_EQ(p.getBusCount(MediaType::Audio, BusDirection::Output), 1);
    EXPECT_EQ(p.getBusCount(MediaType::Event, BusDirection::Input), 1);
    EXPECT_EQ(p.getBusCount(MediaType::Event, BusDirection::Output), 1);
    struct Case {
        MediaType type;
        BusDirection direction;
        const char* name;
        int32_t channels;
    } cases[] = {
        {MediaType::Audio, BusDirection::Output, "Output", 2},
        {MediaType::Event, BusDirection::Input, "MIDI Input", 1},
        {MediaType::Event, BusDirection::Output, "MIDI Output", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusInfo bus;
        ASSERT_EQ(p.getBusInfo(c.type, c.direction, 0, bus), kResultOk);
        EXPECT_EQ(bus.name, c.name);
        EXPECT_EQ(bus.channelCount, c.channels);
        EXPECT_EQ(bus.busType, BusType::Main);
        EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
    }
    BusInfo bus;
    // Without an audio input even index 0 is refused. On the output side index 1 is the first
    // invalid one.
    EXPECT_EQ(p.getBusInfo(MediaType::Audio, BusDirection::Input, 0, bus), kInvalidArgument);
    EXPECT_EQ(p.getBusInfo(MediaType::Audio, BusDirection::Output, 1, bus), kInvalidArgument);
}

TEST(IPlugVST3, ParametersAreThePluginsThenTheMidiControllers) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    IPlugVST3& p = host.plug();
    // The 130 extra parameters are the controllers 0 to 127, then channel aftertouch at 128 and
    // pitch bend at 129.
    ASSERT_EQ(p.getParameterCount(), 3 + 130);

    ParameterInfo info;
    ASSERT_EQ(p.getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(info.title, "Gain");
    EXPECT_EQ(info.units, "dB");
    EXPECT_EQ(info.stepCount, 0);
    // Gain's default of 2.5 lies a quarter of the way from 0 to 10. The curve has exponent 2, so
    // the normalized value is the square root of 0.25, which is 0.5.
    EXPECT_EQ(info.defaultNormalizedValue, 0.5);
    EXPECT_EQ(info.unitId, kRootUnitId);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    ASSERT_EQ(p.getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.title, "Mode");
    EXPECT_EQ(info.stepCount, 2);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList);

    // Ids and indices are different things: the controllers follow the plug-in's own parameters by
    // index, but their ids start at 65538. Controller 64 is at index 3 + 64 = 67 and has id 65602.
    // Pitch bend starts at 0.5 because its rest position is the centre.
    struct Case {
        int32_t index;
        ParamID id;
        std::string title;
        double def;
    } cases[] = {
        {3, 65538, "Bank Select", 0.0},
        {4, 65539, "Modulation Wheel", 0.0},
        {3 + 64, 65538 + 64, "Sustain Pedal", 0.0},
        {3 + 127, 65538 + 127, "Poly Mode On", 0.0},
        {3 + 128, 65666, "Channel Aftertouch", 0.0},
        {3 + 129, 65667, "Pitch Bend", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(p.getParameterInfo(c.index, info), kResultOk);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(info.title, c.title);
        EXPECT_EQ(info.defaultNormalizedValue, c.def);
        EXPECT_EQ(info.unitId, IPlugVST3::kMidiChannelUnitId);
        EXPECT_EQ(p.getParamNormalized(c.id), c.def);
    }
    // 3 + 130 = 133 is the first index past the end.
    EXPECT_EQ(p.getParameterInfo(133, info), kInvalidArgument);
    // Each controller needs a name that a host can show, including those without a special
    // meaning, such as number 3.
    for (int n = 0; n < 128; ++n) EXPECT_FALSE(midiControllerName(n).empty());
    // Controllers 32 to 63 carry the fine part of controllers 0 to 31, so 39 belongs to channel
    // volume, which is 7.
    EXPECT_EQ(midiControllerName(39), "Channel Volume LSB");
    EXPECT_EQ(midiControllerName(3), "Controller 3");

    // The units form a chain of three: the root, the group of MIDI controllers below it, and the
    // channel that holds the controller parameters.
    ASSERT_EQ(p.getUnitCount(), 3);
    UnitInfo unit;
    ASSERT_EQ(p.getUnitInfo(1, unit), kResultOk);
    EXPECT_EQ(unit.name, "MIDI CCs");
    EXPECT_EQ(unit.parentUnitId, kRootUnitId);
    ASSERT_EQ(p.getUnitInfo(2, unit), kResultOk);
    EXPECT_EQ(unit.name, "CH1");
    EXPECT_EQ(unit.id, IPlugVST3::kMidiChannelUnitId);
    EXPECT_EQ(unit.parentUnitId, IPlugVST3::kMidiCcsUnitId);
    EXPECT_EQ(p.getProgramListCount(), 0);
}

TEST(IPlugVST3, MidiMappingAnswersForBusZeroChannelZeroOnly) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    // The id is 65538 plus the controller number, so 129 gives 65667. The refused cases step just
    // outside on each side: controllers 130 and -1, bus 1 and channel 1.
    struct Case {
        int32_t bus;
        int16_t channel, controller;
        tresult result;
        ParamID id;
    } cases[] = {
        {0, 0, 0, kResultTrue, 65538},   {0, 0, 1, kResultTrue, 65539},   {0, 0, 127, kResultTrue, 65665},
        {0, 0, 128, kResultTrue, 65666}, {0, 0, 129, kResultTrue, 65667}, {0, 0, 130, kResultFalse, 0},
        {0, 0, -1, kResultFalse, 0},     {1, 0, 1, kResultFalse, 0},      {0, 1, 1, kResultFalse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bus << "/" << c.channel << "/" << c.controller);
        // Reset for each case, so an id left from the case before can't pass for an answer.
        ParamID id = 0;
        EXPECT_EQ(host.plug().getMidiControllerAssignment(c.bus, c.channel, c.controller, id), c.result);
        if (c.result == kResultTrue) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(IPlugVST3, ControllerParameterChangesArriveAsMidiOnChannelOne) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, 256);
    // Controllers and aftertouch multiply by 127 and cut off the fraction: 0.5 gives 63.5 and so
    // 63, and 0.999 gives 126. Pitch bend is a 14-bit number sent with its low seven bits first:
    // 11468 is 89 * 128 + 76, so the bytes are 0x4C and 0x59.
    struct Case {
        ParamID id;
        double value;
        uint8_t status, data1, data2;
    } cases[] = {
        {65538 + 7, 0.5, 0xB0, 7, 63},    {65538 + 64, 1.0, 0xB0, 64, 127}, {65538 + 1, 0.0, 0xB0, 1, 0},
        {65666, 0.999, 0xD0, 126, 0},     {65666, 1.0, 0xD0, 127, 0},       {65667, 0.0, 0xE0, 0x00, 0x00},  // 0
        {65667, 0.25, 0xE0, 0x00, 0x20},                                                                     // 4096
        {65667, 0.5, 0xE0, 0x00, 0x40},                                                                      // 8192
        {65667, 0.7, 0xE0, 0x4C, 0x59},    // 8192 + trunc(3276.8) = 11468
        {65667, 0.999, 0xE0, 0x6F, 0x7F},  // 8192 + trunc(8175.6) = 16367
        {65667, 1.0, 0xE0, 0x7F, 0x7F},    // 16384, clamped to 16383
    };
    std::vector<Vst3TestHost::ParamChange> changes;
    int32_t offset = 0;
    // Each case has its own offset, so the several points for one parameter stay in rising order
    // within the block.
    for (const Case& c : cases) changes.push_back({c.id, offset++, c.value});
    host.process(64, {}, changes);

    const auto& midi = testPlug(host).blocks.back().midi;
    // The expected messages all differ, so an equal count together with finding each one below
    // proves that none was lost, doubled or added.
    ASSERT_EQ(midi.size(), std::size(cases));
    // One queue per id, points in order: compare per id.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
        bool found = false;
        for (const IMidiMsg& m : midi)
            found = found || (m.status == c.status && m.data1 == c.data1 && m.data2 == c.data2);
        EXPECT_TRUE(found);
    }
}

TEST(IPlugVST3, EditorMidiComesFirstThenHostNotes) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, 256);
    TestVst3& plug = testPlug(host);
    // Sent with offset 17 and expected at offset 0, ahead of the host's events.
    plug.sendMidiMsgFromUI(IMidiMsg{17, 0x91, 50, 90});

    Event on;
    on.type = Event::Type::NoteOn;
    on.sampleOffset = 10;
    on.channel = 2;
    on.pitch = 64;
    // As a float the product with 127 may fall just short of 1. Cutting it off would give velocity
    // 0, which MIDI reads as a note-off.
    on.velocity = 1.0f / 127.0f;  // nearest step, not truncated to a note-off
    Event off = on;
    off.type = Event::Type::NoteOff;
    off.sampleOffset = 20;
    // Velocities are rounded, unlike controller values: 0.5 * 127 = 63.5 becomes 64 here, where a
    // controller would get 63.
    off.velocity = 0.5f;
    Event otherBus = on;
    // The plug-in has a single event input, so an event for bus 1 must be dropped.
    otherBus.busIndex = 1;
    Event pressure = on;
    pressure.type = Event::Type::PolyPressure;
    pressure.velocity = 1.0f;
    host.process(64, {on, off, otherBus, pressure});

    const auto& midi = plug.blocks.back().midi;
    // One message from the editor and three of the four host events remain.
    ASSERT_EQ(midi.size(), 4u);
    EXPECT_EQ(midi[0].offset, 0);
    EXPECT_EQ(midi[0].status, 0x91);
    EXPECT_EQ(midi[1].offset, 10);
    EXPECT_EQ(midi[1].status, 0x92);
    EXPECT_EQ(midi[1].data1, 64);
    EXPECT_EQ(midi[1].data2, 1);
    EXPECT_EQ(midi[2].status, 0x82);
    EXPECT_EQ(midi[2].data2, 64);
    // The pressure event has offset 10 but arrives behind the note-off at 20: events keep the
    // order in which the host listed them.
    EXPECT_EQ(midi[3].status, 0xA2);
    EXPECT_EQ(midi[3].data2, 127);
    host.process(64);
    // The next block must not repeat what was already delivered, from the editor or the host.
    EXPECT_TRUE(plug.blocks.back().midi.empty());
}

TEST(IPlugVST3, MidiOutBecomesOutputEvents) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, 256);
    // The test plug-in sends these from within its next processBlock and then clears the list, so
    // they belong to the block processed below.
    testPlug(host).midiToSend = {
        {5, 0x90, 60, 127},    {6, 0x80, 60, 0},  {7, 0x93, 61, 0}, {8, 0xB1, 7, 64},
        {9, 0xE0, 0x01, 0x40}, {10, 0xD0, 90, 0}, {11, 0xC0, 3, 0}, {12, 0xF8, 0, 0},
    };
    const auto block = host.process(64);
    ASSERT_EQ(block.events.size(), 7u);  // the clock message has no event form
    const auto& e = block.events;
    EXPECT_EQ(e[0].type, Event::Type::NoteOn);
    EXPECT_EQ(e[0].sampleOffset, 5);
    EXPECT_EQ(e[0].pitch, 60);
    EXPECT_EQ(e[0].velocity, 1.0f);
    EXPECT_EQ(e[1].type, Event::Type::NoteOff);
    EXPECT_EQ(e[2].type, Event::Type::NoteOff);  // a note-on at velocity 0
    EXPECT_EQ(e[2].channel, 3);
    // The messages from here on are not notes. The field controlNumber tells them apart, with
    // special values beyond the real controllers for pitch bend, aftertouch and program change.
    EXPECT_EQ(e[3].type, Event::Type::LegacyMidiCcOut);
    EXPECT_EQ(e[3].channel, 1);
    EXPECT_EQ(e[3].controlNumber, 7);
    EXPECT_EQ(e[3].value, 64);
    EXPECT_EQ(e[4].controlNumber, kPitchBend);
    // The two data bytes travel separately, the low seven bits first. Together they mean 0x40 *
    // 128 + 1 = 8193, one step above the centre.
    EXPECT_EQ(e[4].value, 0x01);
    EXPECT_EQ(e[4].value2, 0x40);
    EXPECT_EQ(e[5].controlNumber, kAfterTouch);
    EXPECT_EQ(e[5].value, 90);
    EXPECT_EQ(e[6].controlNumber, kCtrlProgramChange);
    EXPECT_EQ(e[6].value, 3);
}

TEST(IPlugVST3, ProcessingSetUpAndSwitchOffReset) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    TestVst3& plug = testPlug(host);
    ASSERT_EQ(host.setUp(44100, 512), kResultOk);
    EXPECT_EQ(plug.resets, (std::vector<std::pair<double, int32_t>>{{44100, 512}}));
    EXPECT_EQ(plug.getSampleRate(), 44100);
    plug.setProcessing(false);
    plug.setProcessing(true);
    // One switch off and on adds exactly one reset, with the same rate and block size as before. A
    // second one would mean that both directions reset.
    EXPECT_EQ(plug.resets, (std::vector<std::pair<double, int32_t>>{{44100, 512}, {44100, 512}}));
    // Left at its defaults, the setup is not usable. It must be refused before the plug-in hears
    // of it, so the count stays at 2.
    ProcessSetup bad;
    EXPECT_EQ(plug.setupProcessing(bad), kInvalidArgument);
    EXPECT_EQ(plug.resets.size(), 2u);
}

TEST(IPlugVST3, BlocksCarryParametersTransportAndAudio) {
    // The plug-in works in doubles whichever sample size the host uses. The expected 1.0 and -1.0
    // are exact in 32 bits too, so both passes can compare without a tolerance.
    for (SymbolicSampleSize size : {SymbolicSampleSize::Sample32, SymbolicSampleSize::Sample64}) {
        SCOPED_TRACE(size == SymbolicSampleSize::Sample32 ? "32-bit" : "64-bit");
        Vst3TestHost host(testVst3Factory());
        ASSERT_TRUE(host.create());
        host.setUp(48000, 128, size);
        TestVst3& plug = testPlug(host);

        ProcessContext ctx;
        // The tempo and the musical position come with flags that mark them as valid, and playing
        // is a flag of its own.
        ctx.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
        ctx.tempo = 97.0;
        ctx.projectTimeMusic = 12.5;
        // Two points for one parameter in one block: 0.0 at the start and 1.0 at sample 50. The
        // normalized 1.0 is entry 2 of the three-entry list.
        const auto block = host.process(100, {}, {{kTestParamMode, 0, 0.0}, {kTestParamMode, 50, 1.0}}, &ctx);
        EXPECT_EQ(plug.getParam(kTestParamMode)->value(), 2.0);  // the last point of the block
        EXPECT_EQ(plug.changes.back(), std::make_pair(kTestParamMode, EParamSource::Host));
        const ITimeInfo& t = plug.blocks.back().time;
        EXPECT_EQ(t.tempo, 97.0);
        EXPECT_EQ(t.ppqPos, 12.5);
        EXPECT_TRUE(t.transportIsRunning);
        EXPECT_EQ(plug.blocks.back().frames, 100);
        // This is the plug-in's first block, so it writes 1 to the left and -1 to the right.
        // Swapped channels would show as a changed sign.
        EXPECT_EQ(block.left, std::vector<double>(100, 1.0));
        EXPECT_EQ(block.right, std::vector<double>(100, -1.0));

        // Only the playing flag matters for the transport here; the tempo is still valid.
        ctx.state = ProcessContext::kTempoValid;
        host.process(100, {}, {}, &ctx);
        EXPECT_FALSE(plug.blocks.back().time.transportIsRunning);
    }
}

TEST(IPlugVST3, StateIsTheChunkThenTheBypassFlag) {
    Vst3TestHost first(testVst3Factory());
    ASSERT_TRUE(first.create());
    first.plug().getParam(kTestParamGain)->set(7.25);
    first.plug().getParam(kTestParamOn)->set(0.0);
    const std::vector<uint8_t> saved = first.getState();
    // Four magic bytes, three doubles of 8 bytes and a bypass flag of 4 bytes make 32.
    ASSERT_EQ(saved.size(), 4u + 3u * 8u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 4), (std::vector<uint8_t>{'T', 'S', 'T', 'P'}));
    EXPECT_EQ(std::vector<uint8_t>(saved.end() - 4, saved.end()), (std::vector<uint8_t>{0, 0, 0, 0}));

    Vst3TestHost second(testVst3Factory());
    ASSERT_TRUE(second.create());
    ASSERT_EQ(second.setState(saved), kResultOk);
    // Saving again after loading must give the same bytes, which covers all parameters and the
    // flag at once.
    EXPECT_EQ(second.getState(), saved);
    EXPECT_EQ(second.plug().getParam(kTestParamGain)->value(), 7.25);
    // The controller's own values follow the loaded state.
    EXPECT_EQ(second.plug().getParamNormalized(kTestParamOn), 0.0);

    std::vector<uint8_t> bypassed = saved;
    bypassed.back() = 0;
    // The flag is a 32-bit number with its lowest byte first, so 1 goes into the first of the last
    // four bytes, at index 28.
    bypassed[bypassed.size() - 4] = 1;
    ASSERT_EQ(second.setState(bypassed), kResultOk);
    EXPECT_TRUE(second.plug().bypassed());
    EXPECT_EQ(second.getState(), bypassed);
}

TEST(IPlugVST3, ForeignStateIsRefusedAndChangesNothing) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    host.plug().getParam(kTestParamGain)->set(4.0);
    const std::vector<uint8_t> before = host.getState();
    std::vector<uint8_t> truncated = before;
    // Ten bytes hold the correct magic and six bytes of the first value, so the refusal comes only
    // after the magic has matched. The plug-in reads all values before it sets one, which is why
    // nothing is half applied.
    truncated.resize(10);
    const std::vector<std::vector<uint8_t>> foreign = {{}, {'X', 'Y', 'Z', 'W', 1, 2, 3}, truncated};
    for (const auto& bytes : foreign) {
        EXPECT_EQ(host.setState(bytes), kResultFalse);
        // The full state is compared after each refusal, so the gain of 4 and the bypass flag must
        // both be as before.
        EXPECT_EQ(host.getState(), before);
    }
}

TEST(IPlugVST3, EditorEditsAreReportedToTheComponentHandler) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    IPlugVST3& p = host.plug();
    // An edit is bracketed by begin and end, and the host must see the calls in this order to
    // treat them as one gesture.
    p.beginInformHostOfParamChangeFromUI(kTestParamGain);
    p.setParameterValueFromUI(kTestParamGain, 0.8);
    p.endInformHostOfParamChangeFromUI(kTestParamGain);
    const auto& edits = host.edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, Vst3TestHost::Edit::Kind::Begin);
    EXPECT_EQ(edits[1].kind, Vst3TestHost::Edit::Kind::Perform);
    EXPECT_EQ(edits[1].id, static_cast<ParamID>(kTestParamGain));
    EXPECT_NEAR(edits[1].value, 0.8, 1e-12);
    EXPECT_EQ(edits[2].kind, Vst3TestHost::Edit::Kind::End);
    // The editor sends normalized values, so the curve applies: 10 * 0.8 * 0.8 = 6.4.
    EXPECT_NEAR(p.getParam(kTestParamGain)->value(), 6.4, 1e-9);

    // The size lies within the configured limits of 200 to 800 by 150 to 600, so it is accepted
    // unchanged.
    EXPECT_TRUE(p.editorResizeFromUI(500, 350, true));
    EXPECT_EQ(p.editorWidth(), 500);
    EXPECT_EQ(p.editorHeight(), 350);
}

TEST(IPlugVST3, HostValuesReachBothTheControllerAndThePlugin) {
    Vst3TestHost host(testVst3Factory());
    ASSERT_TRUE(host.create());
    IPlugVST3& p = host.plug();
    EXPECT_EQ(p.setParamNormalized(kTestParamMode, 1.0), kResultOk);
    EXPECT_EQ(p.getParamNormalized(kTestParamMode), 1.0);
    // The same call also moves the plug-in's own parameter: 1.0 is the last of three entries,
    // index 2.
    EXPECT_EQ(p.getParam(kTestParamMode)->value(), 2.0);
    // Pitch bend has no parameter in the plug-in itself, so the controller alone has to remember
    // its value.
    EXPECT_EQ(p.setParamNormalized(65667, 0.25), kResultOk);
    EXPECT_EQ(p.getParamNormalized(65667), 0.25);
    // 4000 lies between the plug-in's ids 0 to 2 and the controller ids from 65538, so it belongs
    // to neither group.
    EXPECT_EQ(p.setParamNormalized(4000, 0.5), kResultFalse);
}

}  // namespace
}  // namespace iplug::test
