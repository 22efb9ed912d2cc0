// The plug-in class: configuration, blocks, MIDI, reset, the Host operations, the editor and
// the state hooks.
#include "plugin/velquorin.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "engine/params/param_index.h"
#include "platform/resources_folder.h"
#include "plugin/modules.h"
#include "plugin/param_declaration.h"
#include "tests/framework/support/fake_webview_runtime.h"
#include "tests/plugin/plugin_test_util.h"
#include "tests/support/alloc_counter.h"

namespace velquorin::test {
namespace {

using iplug::test::ClapTestHost;
using iplug::test::FakeWebViewRuntime;
using iplug::test::Vst3TestHost;

// Sets just the fields the tests care about; whatever else the event holds keeps the default its
// own type gives it.
iplug::vst3::Event noteOn(int32_t offset, int16_t pitch, float velocity = 0.8f) {
    iplug::vst3::Event e;
    e.type = iplug::vst3::Event::Type::NoteOn;
    e.sampleOffset = offset;
    e.pitch = pitch;
    e.velocity = velocity;
    return e;
}

// Packs a raw three-byte MIDI message. The low four bits of the status byte carry the channel, so
// 0xB3 is a controller message on the fourth channel. The time is a frame offset inside the block.
iplug::clap::Event clapMidi(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    iplug::clap::Event e;
    e.type = iplug::clap::Event::Type::Midi;
    e.time = time;
    e.data[0] = status;
    e.data[1] = d1;
    e.data[2] = d2;
    return e;
}

TEST(Velquorin, GivesTheFrameworkItsConfiguration) {
    auto plug = std::make_unique<VelquorinApp>();
    const iplug::Config& c = plug->config();
    EXPECT_EQ(c.nParams, 1197);
    EXPECT_EQ(c.nPresets, 0);
    EXPECT_EQ(c.channelIOStr, "0-2");
    EXPECT_EQ(c.pluginName, "Velquorin");
    EXPECT_EQ(c.productName, "Velquorin");
    EXPECT_EQ(c.mfrName, "Tandrel");
    EXPECT_EQ(c.vendorVersion, 0x00010200);
    EXPECT_EQ(c.uniqueId, 0x56656C71u);  // 'Velq'
    EXPECT_EQ(c.mfrId, 0x546E646Cu);     // 'Tndl'
    EXPECT_EQ(c.latency, 0);
    EXPECT_TRUE(c.plugDoesMidiIn);
    EXPECT_TRUE(c.plugDoesMidiOut);
    EXPECT_FALSE(c.plugDoesMpe);
    EXPECT_TRUE(c.plugDoesStateChunks);
    EXPECT_EQ(c.plugType, iplug::PlugType::Instrument);
    EXPECT_TRUE(c.plugHasUI);
    EXPECT_EQ(c.plugWidth, 1540);
    EXPECT_EQ(c.plugHeight, 968);
    // The size limits are a third and three times the default size, with fractions cut off: 1540 /
    // 3 gives 513 and 1540 * 3 gives 4620, while 968 / 3 gives 322 and 968 * 3 gives 2904. A
    // change of the default size has to carry these four along.
    EXPECT_EQ(c.plugMinWidth, 513);
    EXPECT_EQ(c.plugMaxWidth, 4620);
    EXPECT_EQ(c.plugMinHeight, 322);
    EXPECT_EQ(c.plugMaxHeight, 2904);
    EXPECT_TRUE(c.plugHostResize);
    EXPECT_EQ(c.bundleId, "");
    EXPECT_EQ(c.appGroupId, "");
    EXPECT_EQ(plug->nOutputChannels(), 2);
    EXPECT_EQ(plug->nInputChannels(), 0);
    // Construction alone sizes nothing: the work buffers stay empty until the first reset.
    EXPECT_TRUE(plug->workLeft.empty());
    EXPECT_EQ(plug->midiInCount, 0);
}

// One plug-in goes through all the cases in turn, so each reset starts from the sizes the one
// before it left. Blocks of 32 and 1 are raised to 64 frames, while 64 and 512 are taken as they
// are.
TEST(Velquorin, ResetSizesTheWorkBuffersToAtLeast64Frames) {
    struct Case {
        int32_t block;
        size_t frames;
    } cases[] = {{32, 64}, {1, 64}, {64, 64}, {512, 512}};
    auto plug = std::make_unique<VelquorinApp>();
    for (const Case& c : cases) {
        // A message is queued before every reset, so the zero count checked below comes from the
        // reset and not from a queue that was empty anyway.
        plug->queueMidi(iplug::IMidiMsg{0, 0x90, 60, 100});
        plug->reset(48000, c.block);
        EXPECT_EQ(plug->workLeft.size(), c.frames);
        EXPECT_EQ(plug->workRight.size(), c.frames);
        EXPECT_EQ(plug->midiInCount, 0);  // the queue is emptied too
    }
}

// Sets up for 512 frames and then asks for 4096 in one call, eight times the announced size. The
// block must come out whole, not cut off or split at the old buffer length.
TEST(Velquorin, ABlockLargerThanTheResetSizeGrowsTheBuffersAndRendersInFull) {
    Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    ASSERT_EQ(host.setUp(48000, 512), iplug::vst3::kResultOk);
    VelquorinVst3& plug = velquorinOf(host);
    EXPECT_EQ(plug.workLeft.size(), 512u);

    const auto block = host.process(4096, {noteOn(0, 60, 1.0f)});
    EXPECT_EQ(plug.workLeft.size(), 4096u);
    EXPECT_EQ(plug.workRight.size(), 4096u);
    EXPECT_TRUE(cleanAudio(block.left));
    EXPECT_TRUE(cleanAudio(block.right));
    // Every frame was written (the host filled its buffers with 99), and the note sounds
    // to the end of the block.
    double tail = 0.0;
    for (size_t i = 0; i < 4096; ++i) {
        // The bound of 10 lies between any plausible output level and the fill value 99, so a
        // frame the plug-in skipped fails here. A NaN fails as well, because it compares false.
        ASSERT_LT(std::fabs(block.left[i]), 10.0);
        // Sums the squares of the last 512 frames (3584 to 4095). Squaring keeps positive and
        // negative samples from cancelling, so one nonzero sample there is enough to make the sum
        // positive.
        if (i >= 3584) tail += block.left[i] * block.left[i];
    }
    EXPECT_GT(tail, 0.0);
}

// Checks the limit first on the queue itself and then from end to end through a CLAP host. Past
// the limit the newest messages are dropped; the ones already queued are not overwritten.
TEST(Velquorin, TheMidiQueueKeepsTheFirst512MessagesOfABlock) {
    auto plug = std::make_unique<VelquorinApp>();
    plug->reset(48000, 64);
    // The channel and the value together encode the message number: i is channel * 128 + value.
    // Message 511 becomes status 0xB3 with value 127, and message 512, the first one dropped,
    // would be 0xB4 with value 0.
    for (int i = 0; i < 600; ++i) plug->queueMidi(iplug::IMidiMsg{i, uint8_t(0xB0 | (i / 128)), 7, uint8_t(i % 128)});
    EXPECT_EQ(plug->midiInCount, 512);
    EXPECT_EQ(plug->midiInQueue[511].offset, 511);
    EXPECT_EQ(plug->midiInQueue[511].status, 0xB3);

    // Through a host: all 600 controller messages in one block; the first 512 reach the
    // Instance, which passes them on, and the next block starts empty.
    ClapTestHost host(velqClapModuleEntry());
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.activate(48000, 512));
    std::vector<iplug::clap::Event> events;
    for (int i = 0; i < 600; ++i) events.push_back(clapMidi(0, uint8_t(0xB0 | (i / 128)), 7, uint8_t(i % 128)));
    auto block = host.process(256, events);
    ASSERT_EQ(block.events.size(), 512u);
    // Decoding each output event back to its number shows that the messages kept are the first 512
    // and that they come out in the order they went in.
    for (size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(block.events[i].data[0], static_cast<uint8_t>(0xB0 | (i / 128)));
        ASSERT_EQ(block.events[i].data[2], static_cast<uint8_t>(i % 128));
    }
    // Processing a block empties the queue. The 88 messages over the limit are lost rather than
    // held back, which the empty second block confirms.
    EXPECT_EQ(velquorinOf(host).midiInCount, 0);
    EXPECT_TRUE(host.process(256).events.empty());
}

TEST(Velquorin, TheEngineGetsTheTransportOfItsFormat) {
    // The standalone has no transport: tempo 0 and not playing, whatever the framework says.
    {
        iplug::IPlugAPPHost app(&velqCreateStandalonePlugin);
        app.startAudio(48000);
        auto& plug = static_cast<VelquorinApp&>(app.plug());
        std::vector<double> left(128), right(128);
        double* outputs[2] = {left.data(), right.data()};
        app.processAudio(outputs, 2, 128);
        // The framework still reports its own tempo of 120 here, so the zero the engine holds is
        // the plug-in's doing for this format. The position is passed through unchanged.
        EXPECT_EQ(plug.getTimeInfo().tempo, 120.0);
        EXPECT_EQ(plug.instance.engine.hostTempo, 0.0f);
        EXPECT_FALSE(plug.instance.engine.hostPlaying);
        EXPECT_DOUBLE_EQ(plug.instance.engine.hostPosition, plug.getTimeInfo().ppqPos);
    }
    struct Case {
        const char* what;
        uint32_t state;
        bool playing;
    } cases[] = {
        {"running", iplug::vst3::ProcessContext::kPlaying, true},
        {"stopped", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vst3TestHost host(velqVst3ModuleFactory());
        ASSERT_TRUE(host.create());
        host.setUp(48000, 256);
        iplug::vst3::ProcessContext ctx;
        // In VST3 the tempo and the musical position count only when their valid flags are set, so
        // both cases set them and differ in the playing flag alone. A stopped transport still
        // delivers its tempo and position.
        ctx.state = c.state | iplug::vst3::ProcessContext::kTempoValid |
                    iplug::vst3::ProcessContext::kProjectTimeMusicValid;
        ctx.tempo = 97.0;
        ctx.projectTimeMusic = 8.0;
        host.process(128, {}, {}, &ctx);
        const Engine& engine = velquorinOf(host).instance.engine;
        EXPECT_EQ(engine.hostTempo, 97.0f);
        EXPECT_EQ(engine.hostPosition, 8.0);
        EXPECT_EQ(engine.hostPlaying, c.playing);
    }
}

// Setting a parameter does not touch the engine by itself. The engine's target follows when reset
// or processBlock runs next, and the test goes through both ways in turn.
TEST(Velquorin, ParametersReachTheEngineAtTheNextBlockAndAtReset) {
    auto plug = std::make_unique<VelquorinApp>();
    plug->getParam(param::tune)->set(3.5);
    // This needs a default tuning other than 3.5; otherwise the check after the reset would prove
    // nothing.
    EXPECT_NE(plug->instance.engine.targets[param::tune], 3.5f);
    plug->reset(44100, 64);
    EXPECT_EQ(plug->instance.engine.targets[param::tune], 3.5f);
    plug->getParam(param::tune)->set(-2.0);
    std::vector<double> left(64), right(64);
    double* outputs[2] = {left.data(), right.data()};
    // The plug-in has no input channels, so a null input array is fine. 3.5 and -2.0 are exact as
    // 32-bit floats, which allows the plain equality checks on the targets.
    plug->processBlock(nullptr, outputs, 64);
    EXPECT_EQ(plug->instance.engine.targets[param::tune], -2.0f);
}

TEST(Velquorin, SetAllParamsChangesValuesButTellsTheHostNothing) {
    std::vector<double> values(kParamCount);
    // setAllParams takes one plain value for each parameter in table order, so the list starts
    // from the defaults and three entries are then replaced with values that need correcting.
    for (int32_t i = 0; i < kParamCount; ++i) values[static_cast<size_t>(i)] = kParamTable[i].def;
    values[param::oscCount] = 2.6;  // a choice: rounds to 3
    values[param::tune] = 99.0;     // clamped to 12
    const int32_t pitch = findParamIndex("osc1Pitch");
    ASSERT_GE(pitch, 0);
    values[static_cast<size_t>(pitch)] = 0.5;  // stepped: halves go away from zero
    struct Expect {
        int32_t index;
        double value;
    } expected[] = {{param::oscCount, 3.0}, {param::tune, 12.0}, {pitch, 1.0}};

    Vst3TestHost vst3(velqVst3ModuleFactory());
    ASSERT_TRUE(vst3.create());
    Instance::Host& vstHost = *velquorinOf(vst3).instance.host;
    vstHost.setAllParams(values);
    for (const Expect& e : expected) EXPECT_EQ(vstHost.paramValue(e.index), e.value);
    // The values have changed, yet no edit was recorded. A host told of a bulk change like this
    // would take it for edits made by the user.
    EXPECT_TRUE(vst3.edits().empty());

    ClapTestHost clap(velqClapModuleEntry());
    ASSERT_TRUE(clap.create());
    Instance::Host& clapHost = *velquorinOf(clap).instance.host;
    clapHost.setAllParams(values);
    for (const Expect& e : expected) EXPECT_EQ(clapHost.paramValue(e.index), e.value);
    // CLAP has two ways to learn of a change, a flush request from the plug-in and the events a
    // flush returns, so both must stay empty.
    EXPECT_EQ(clap.flushRequests, 0);
    EXPECT_TRUE(clap.flush().empty());
}

TEST(Velquorin, AnEditFromThePageIsReportedOnceToPluginHostsOnly) {
    const int32_t cutoff = param::filter1Cutoff;
    const ParamSpec& r = kParamTable[cutoff];
    // This value is exact as a 32-bit float, so the casts below lose nothing.
    const double plain = 1268.75;

    Vst3TestHost vst3(velqVst3ModuleFactory());
    ASSERT_TRUE(vst3.create());
    Instance::Host& vstHost = *velquorinOf(vst3).instance.host;
    vstHost.beginParamGesture(cutoff);
    vstHost.setParamFromUi(cutoff, plain);
    vstHost.endParamGesture(cutoff);
    // Begin, perform and end make three records, which puts the value itself at index 1.
    ASSERT_EQ(vst3.edits().size(), 3u);
    EXPECT_EQ(vst3.edits()[1].kind, Vst3TestHost::Edit::Kind::Perform);
    EXPECT_EQ(vst3.edits()[1].id, static_cast<uint32_t>(cutoff));
    // VST3 is given the normalized value, whereas the CLAP record further down carries the plain
    // one. Mixing up the two scales would send the host a wrong number.
    EXPECT_NEAR(vst3.edits()[1].value, r.toNormalized(static_cast<float>(plain)), 1e-6);
    EXPECT_NEAR(vstHost.paramValue(cutoff), plain, 1e-6);
    EXPECT_NEAR(vstHost.paramNormalized(cutoff), r.toNormalized(static_cast<float>(plain)), 1e-6);

    ClapTestHost clap(velqClapModuleEntry());
    ASSERT_TRUE(clap.create());
    // Without the gesture calls around it, the edit leaves exactly one record to flush.
    velquorinOf(clap).instance.host->setParamFromUi(cutoff, plain);
    const auto records = clap.flush();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, iplug::clap::Event::Type::ParamValue);
    EXPECT_NEAR(records[0].value, plain, 1e-6);

    auto app = std::make_unique<VelquorinApp>();
    // The standalone has no host to report to, so what remains to check is that the parameter
    // itself took the value.
    app->instance.host->setParamFromUi(cutoff, plain);
    EXPECT_NEAR(app->instance.host->paramValue(cutoff), plain, 1e-6);
}

TEST(Velquorin, MidiFromThePageReachesTheNextBlockAndAFullRingDrops) {
    Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, 256);
    Instance::Host& h = *velquorinOf(host).instance.host;
    // The ring holds 32 messages, so the values 0 to 31 get through and the 33rd message, with
    // value 32, is dropped. The 100 in the first field does not survive: the events come out at
    // offset 0 of the next block.
    for (int i = 0; i < 33; ++i) h.sendMidiFromUi(MidiEvent{100, 0xB0, 1, uint8_t(i), 0});  // mod wheel
    const auto block = host.process(128);
    // The Instance passes controllers on: 32 of them, all at offset 0.
    ASSERT_EQ(block.events.size(), 32u);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(block.events[i].sampleOffset, 0);
        EXPECT_EQ(block.events[i].controlNumber, 1);
        EXPECT_EQ(block.events[i].value, static_cast<int8_t>(i));
    }
}

TEST(Velquorin, TheHostOperationsAnswerForTheirFormat) {
    // XDG_DATA_HOME already names the temporary folder set up in test_data_folder.cpp. The
    // subfolder is only named here, not created, so finding folders inside it later shows that the
    // plug-ins made them.
    const std::string home = std::string(std::getenv("XDG_DATA_HOME")) + "/someone";
    // This must come before the plug-ins are constructed, because their folders are created at
    // that point. The old value returns when the test ends.
    ScopedEnv data("XDG_DATA_HOME", home.c_str());
    auto app = std::make_unique<VelquorinApp>();
    Vst3TestHost vst3(velqVst3ModuleFactory());
    ASSERT_TRUE(vst3.create());
    vst3.setUp(44100, 256);
    ClapTestHost clap(velqClapModuleEntry());
    ASSERT_TRUE(clap.create());
    ASSERT_TRUE(clap.activate(96000, 256));
    struct Case {
        const char* format;
        // Holds references into the three plug-ins above, which therefore have to outlive the
        // table.
        Instance::Host& host;
        bool standalone;
        double rate;
    } cases[] = {
        {"standalone", *app->instance.host, true, 44100},  // the framework's rate before any stream
        {"vst3", *velquorinOf(vst3).instance.host, false, 44100},
        {"clap", *velquorinOf(clap).instance.host, false, 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.host.isStandalone(), c.standalone);
        EXPECT_EQ(c.host.sampleRate(), c.rate);
        EXPECT_EQ(c.host.userDataFolder(), home + "/Tandrel/Velquorin");
        // The Instance made its asset folders there when it was constructed.
        EXPECT_TRUE(std::filesystem::is_directory(home + "/Tandrel/Velquorin/Samples"));
        EXPECT_TRUE(std::filesystem::is_directory(home + "/Tandrel/Velquorin/Wavetables"));
        // Linked into this test program, plug-in and standalone alike find the program's.
        EXPECT_EQ(c.host.resourcesFolder(), findResourcesFolder(nullptr));
    }
}

TEST(Velquorin, ResizeFromThePageSetsTheWebViewAndTheFormatsWindow) {
    FakeWebViewRuntime::Install install;
    // Its address serves as a non-null parent handle; the fake web view needs no real window.
    int parent = 0;

    Vst3TestHost vst3(velqVst3ModuleFactory());
    ASSERT_TRUE(vst3.create());
    VelquorinVst3& v = velquorinOf(vst3);
    v.openWindow(&parent);
    // The fake becomes ready when the test says so, not by itself, so this comes before the resize
    // whose bounds are checked.
    install.last().deliverReady();
    v.instance.host->resizeEditor(800, 500);
    const auto& bounds = install.last().calls().back();
    EXPECT_EQ(bounds.name, "setBounds");
    EXPECT_EQ(bounds.width, 800);
    EXPECT_EQ(bounds.height, 500);
    EXPECT_EQ(bounds.zoom, 1.0);
    EXPECT_EQ(v.editorWidth(), 800);
    EXPECT_EQ(v.editorHeight(), 500);

    ClapTestHost clap(velqClapModuleEntry());
    ASSERT_TRUE(clap.create());
    // No editor window was opened here, and the request still reaches the host, exactly once.
    velquorinOf(clap).instance.host->resizeEditor(700, 400);
    EXPECT_EQ(clap.resizeRequests, (std::vector<std::pair<uint32_t, uint32_t>>{{700, 400}}));

    iplug::IPlugAPPHost app(&velqCreateStandalonePlugin);
    std::vector<std::pair<int32_t, int32_t>> windows;
    // The standalone resizes its window through this callback; returning true reports the resize
    // as done.
    app.setWindowResize([&](int32_t w, int32_t h) {
        windows.emplace_back(w, h);
        return true;
    });
    static_cast<VelquorinApp&>(app.plug()).instance.host->resizeEditor(900, 600);
    EXPECT_EQ(windows, (std::vector<std::pair<int32_t, int32_t>>{{900, 600}}));
}

// Follows one editor through its life: open, web view ready, page file loading, page loaded,
// requests and events, close. The Instance counts as connected from the page's load until the
// close, not from the moment the window opens.
TEST(Velquorin, TheEditorLoadsThePageAndConnectsTheInstanceWhileOpen) {
    FakeWebViewRuntime::Install install;
    auto plug = std::make_unique<VelquorinApp>();
    // The runtime is fetched before the window opens, so it exists from construction on and the
    // same one serves the whole test.
    FakeWebViewRuntime& runtime = install.last();
    Instance::Host& host = *plug->instance.host;

    host.evaluateScript("before()");  // no web view yet: dropped
    int parent = 0;
    plug->openWindow(&parent);
    runtime.deliverReady();
    ASSERT_EQ(runtime.calls().back().name, "loadFile");
    EXPECT_EQ(runtime.calls().back().text, host.resourcesFolder() + "/web/index.html");
    EXPECT_FALSE(plug->instance.uiConnected);

    runtime.deliverPageLoaded();
    EXPECT_TRUE(plug->instance.uiConnected);
    host.evaluateScript("__velqReply(1,true)");
    EXPECT_EQ(runtime.scripts().back(), "__velqReply(1,true)");
    // The count also proves that before() was discarded and not saved up: a queued script would
    // make it three.
    EXPECT_EQ(runtime.scripts().size(), 2u);  // the framework's parameter list, then ours

    // The page posts a framework message: it goes to the framework's handler.
    runtime.postMessage(R"({"msg":"SPVFUI","paramIdx":937,"value":1.0})");
    // The message addresses the parameter by its number, so 937 has to match param::tune;
    // renumbering the parameters means changing the message too. Its value is normalized, so 1.0
    // lands on the upper limit of 12.
    EXPECT_EQ(plug->getParam(param::tune)->value(), 12.0);

    // The page's own requests go to the Instance, which answers through the web view
    // (setParam takes the normalized value).
    runtime.postMessage(R"({"msg":"VELQ","id":7,"name":"setParam","args":["spread",0.4]})");
    // Here the parameter is addressed by name, and the normalized 0.4 becomes 20 in the
    // parameter's own units.
    EXPECT_EQ(plug->getParam(param::spread)->value(), 20.0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The 7 is the id of the request, which the reply repeats so that the page can pair the
    // two.
    EXPECT_EQ(runtime.scripts().back().rfind("__velqReply(7,", 0), 0u) << runtime.scripts().back();

    // The idle hook pumps the Instance's events to the page.
    const size_t before = runtime.scripts().size();
    plug->idle();
    EXPECT_GT(runtime.scripts().size(), before);
    EXPECT_EQ(runtime.scripts().back().rfind("__velqEvent(", 0), 0u) << runtime.scripts().back();

    // Closing the editor disconnects the Instance, so nothing is sent to a page that is gone.
    plug->closeWindow();
    EXPECT_FALSE(plug->instance.uiConnected);
    // A copy of the text, taken after the close, so that a script sent later would show up as a
    // difference.
    const std::string lastSent = runtime.scripts().back();
    host.evaluateScript("after()");
    EXPECT_EQ(runtime.scripts().back(), lastSent);
}

TEST(Velquorin, StateHooksAppendAndReadAtTheirPosition) {
    auto first = std::make_unique<VelquorinApp>();
    first->getParam(param::tune)->set(-7.25);
    iplug::IByteChunk chunk;
    const uint8_t before[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Ten filler bytes stand in for data a caller has already written. The hook must leave them
    // alone and start its own data, with the four tag bytes, at byte 10.
    chunk.putBytes(before, sizeof before);
    ASSERT_TRUE(first->serializeState(chunk));
    ASSERT_GT(chunk.size(), 10);
    EXPECT_EQ(chunk.bytes()[0], 9);
    EXPECT_EQ(std::vector<uint8_t>(chunk.bytes().begin() + 10, chunk.bytes().begin() + 14),
              (std::vector<uint8_t>{'Q', 'L', 'E', 'V'}));

    auto second = std::make_unique<VelquorinApp>();
    const double untouched = second->getParam(param::tune)->value();
    struct Case {
        int32_t start;
        int32_t result;
    } refused[] = {{0, 0}, {chunk.size(), chunk.size()}, {chunk.size() + 5, chunk.size() + 5}, {-1, -1}, {3, 3}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(second->unserializeState(chunk, c.start), c.result);
        EXPECT_EQ(second->getParam(param::tune)->value(), untouched);
    }
    // A successful read returns the position just after its data, here the end of the chunk, so a
    // caller can go on reading from there.
    EXPECT_EQ(second->unserializeState(chunk, 10), chunk.size());
    EXPECT_EQ(second->getParam(param::tune)->value(), -7.25);
}

// Memory allocation can stall an audio thread, so blocks no larger than the reset size must manage
// with the memory they already have.
TEST(Velquorin, BlocksWithinTheResetSizeDoNotAllocate) {
    auto plug = std::make_unique<VelquorinApp>();
    plug->reset(48000, 256);
    std::vector<double> left(256), right(256);
    double* outputs[2] = {left.data(), right.data()};
    plug->processBlock(nullptr, outputs, 256);  // first-use work outside the measurement
    // Counting starts here, after the buffers, the reset and one warm-up block. The queueMidi
    // calls inside the loop are therefore measured as well.
    AllocationScope scope;
    for (int b = 0; b < 8; ++b) {
        plug->queueMidi(iplug::IMidiMsg{b * 10, 0x90, uint8_t(60 + b), 100});
        // Blocks alternate between 100 and 256 frames, beginning with 100, so in every other block
        // offset 200 lies past the end. The notes, at offsets 0 to 70, fit into both sizes.
        plug->queueMidi(iplug::IMidiMsg{200, 0xB0, 1, uint8_t(b * 10)});
        plug->processBlock(nullptr, outputs, b % 2 ? 256 : 100);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace velquorin::test
