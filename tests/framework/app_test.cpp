// The standalone base and its host object, without devices.
#include <gtest/gtest.h>

#include "tests/framework/support/test_modules.h"

namespace iplug::test {
namespace {

// The cast is unchecked, so it holds only for a host built with createTestApp, as each test here
// does.
TestApp& testPlug(IPlugAPPHost& host) { return static_cast<TestApp&>(host.plug()); }

TEST(IPlugAPPHost, ResetsFor64FrameBlocksAndRendersInThem) {
    IPlugAPPHost host(&createTestApp);
    TestApp& plug = testPlug(host);
    EXPECT_EQ(plug.getAPI(), EAPI::APP);
    host.startAudio(44100);
    EXPECT_EQ(plug.resets, (std::vector<std::pair<double, int32_t>>{{44100, 64}}));

    // The 99.0 fill makes a sample that processAudio leaves unwritten show up in the checks below.
    std::vector<double> left(200, 99.0);
    std::vector<double> right(200, 99.0);
    std::vector<double> extra(200, 99.0);
    double* outputs[3] = {left.data(), right.data(), extra.data()};
    // 200 frames are cut into blocks of 64, 64, 64 and 8, so the last block is shorter than the
    // size given to the reset.
    host.processAudio(outputs, 3, 200);
    ASSERT_EQ(plug.blocks.size(), 4u);
    EXPECT_EQ(plug.blocks[0].frames, 64);
    EXPECT_EQ(plug.blocks[3].frames, 8);
    // The test plug-in's output changes with each block: sample 63 ends the first, sample 64
    // starts the second, and sample 199 lies in the fourth, hence -4.0 on the right.
    EXPECT_EQ(left[63], 1.0);
    EXPECT_EQ(left[64], 2.0);
    EXPECT_EQ(right[199], -4.0);
    EXPECT_EQ(extra, std::vector<double>(200, 0.0));  // channels beyond the plug-in's are silent

    // No transport of its own: the default tempo, never playing, the position running on.
    EXPECT_EQ(plug.blocks[1].time.tempo, 120.0);
    EXPECT_FALSE(plug.blocks[1].time.transportIsRunning);
    // The second block starts at frame 64, which is 64 / 44100 seconds; 120 beats a minute is 2
    // beats a second.
    EXPECT_DOUBLE_EQ(plug.blocks[1].time.ppqPos, 64.0 / 44100.0 * 2.0);
}

TEST(IPlugAPPHost, MidiInputArrivesAtTheStartOfTheNextBlock) {
    IPlugAPPHost host(&createTestApp);
    TestApp& plug = testPlug(host);
    host.startAudio(48000);
    EXPECT_TRUE(host.midiInput(IMidiMsg{33, 0x90, 60, 100}));
    plug.sendMidiMsgFromUI(IMidiMsg{12, 0x90, 62, 80});
    std::vector<double> left(128), right(128);
    double* outputs[2] = {left.data(), right.data()};
    host.processAudio(outputs, 2, 128);
    ASSERT_EQ(plug.blocks[0].midi.size(), 2u);
    EXPECT_EQ(plug.blocks[0].midi[0].data1, 62);  // the editor's ring first
    EXPECT_EQ(plug.blocks[0].midi[1].data1, 60);
    // The message was sent with offset 33, which is replaced by 0.
    EXPECT_EQ(plug.blocks[0].midi[1].offset, 0);
    EXPECT_TRUE(plug.blocks[1].midi.empty());

    // The blocks above drained the queue, so its whole capacity is free again and only the message
    // after the last slot is refused.
    for (uint32_t i = 0; i < IPlugAPPHost::kMidiInputQueueSize; ++i)
        EXPECT_TRUE(host.midiInput(IMidiMsg{0, 0xB0, 1, 1}));
    EXPECT_FALSE(host.midiInput(IMidiMsg{0, 0xB0, 1, 2}));
}

TEST(IPlugAPPHost, MidiOutAndResizesGoToTheHostsCallbacks) {
    IPlugAPPHost host(&createTestApp);
    TestApp& plug = testPlug(host);
    host.startAudio(48000);
    std::vector<IMidiMsg> sent;
    host.setMidiOutput([&](const IMidiMsg& m) { sent.push_back(m); });
    std::vector<std::pair<int32_t, int32_t>> resizes;
    host.setWindowResize([&](int32_t w, int32_t h) {
        resizes.emplace_back(w, h);
        return true;
    });

    plug.midiToSend = {{3, 0x90, 60, 100}};
    std::vector<double> left(64), right(64);
    double* outputs[2] = {left.data(), right.data()};
    host.processAudio(outputs, 2, 64);
    ASSERT_EQ(sent.size(), 1u);
    // Outgoing messages keep their offset within the block, unlike incoming ones.
    EXPECT_EQ(sent[0].offset, 3);

    EXPECT_TRUE(plug.editorResizeFromUI(600, 450, true));
    EXPECT_EQ(resizes, (std::vector<std::pair<int32_t, int32_t>>{{600, 450}}));
    EXPECT_EQ(plug.editorWidth(), 600);
    // Informing the host of an edit is nothing in the standalone.
    plug.setParameterValueFromUI(kTestParamGain, 1.0);
    // The editor sends a normalised value, so 1.0 becomes the top of the plain range, 10.0.
    EXPECT_EQ(plug.getParam(kTestParamGain)->value(), 10.0);
}

}  // namespace
}  // namespace iplug::test
