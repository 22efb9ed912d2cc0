#include "app/rt_devices.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velquorin {
namespace {

// Whatever devices this machine has (often none), no call throws and each reports
// through its result.
TEST(RtDevices, DeviceErrorsComeBackAsResults) {
    std::vector<iplug::IMidiMsg> received;
    RtDevices devices([&](const iplug::IMidiMsg& m) { received.push_back(m); });

    EXPECT_FALSE(devices.createAudio("no-such-driver"));
    EXPECT_FALSE(devices.hasAudio());
    EXPECT_FALSE(devices.audioError().empty());
    EXPECT_EQ(devices.streamSampleRate(), 0.0);
    EXPECT_FALSE(devices.startStream(48000.0, [](double**, int, int) {}));
    devices.closeStream();
    devices.destroyAudio();
    devices.sendMidi(iplug::IMidiMsg{});  // no port open: dropped

    // MIDI opens, or says why not.
    bool midiOpened = true;
    EXPECT_NO_THROW(midiOpened = devices.openMidiPorts());
    EXPECT_EQ(midiOpened, devices.midiError().empty());
    EXPECT_NO_THROW(devices.sendMidi(iplug::IMidiMsg{0, 0x90, 60, 100}));
}

TEST(RtDevices, StandaloneHostThroughRealDevicesStaysClosedInNoIoMode) {
    RtDevices devices(nullptr);
    int resets = 0;
    StandaloneHost host(
        devices, [&](double) { ++resets; }, [](double**, int, int) {});
    host.noIoMode = true;
    EXPECT_TRUE(host.selectAudioDriver(""));
    EXPECT_TRUE(host.openMidiPorts());
    EXPECT_TRUE(host.restartAudio());
    EXPECT_FALSE(devices.hasAudio());
    EXPECT_EQ(resets, 0);
}

TEST(RtDevices, MidiChannelSettingsFilterInputAndMoveOutput) {
    struct Case {
        int32_t channel;
        uint8_t status;
        bool passes;
        uint8_t sent;
    };
    const Case cases[] = {
        {0, 0x93, true, 0x93},   // all channels: as it is
        {4, 0x93, true, 0x93},   // the chosen channel
        {5, 0x93, false, 0x94},  // another channel: dropped in, moved out
        {16, 0xE0, false, 0xEF}, {1, 0xBF, false, 0xB0}, {3, 0xF8, true, 0xF8},  // system messages have no channel
        {3, 0xF0, true, 0xF0},   {3, 0x40, true, 0x40},                          // a data byte is left alone
        {17, 0x90, false, 0x90},                                                 // no such channel: nothing is moved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << int(c.status));
        EXPECT_EQ(midiInputPasses(c.channel, c.status), c.passes);
        EXPECT_EQ(midiOutputStatus(c.channel, c.status), c.sent);
    }
}

// Each message goes out with its own length, so a device never reads stray data bytes.
TEST(RtDevices, MessagesGoOutWithTheirOwnLength) {
    const std::pair<uint8_t, int32_t> cases[] = {
        {0x90, 3}, {0x8F, 3}, {0xA0, 3}, {0xB5, 3}, {0xE0, 3},  // notes, pressure, controls, bend
        {0xC3, 2}, {0xD0, 2}, {0xF1, 2}, {0xF3, 2},             // program, pressure, time code, song select
        {0xF2, 3},                                              // song position
        {0xF6, 1}, {0xF8, 1}, {0xFA, 1}, {0xFC, 1}, {0xFE, 1}, {0xFF, 1},
    };
    for (const auto& [status, length] : cases) {
        SCOPED_TRACE(testing::Message() << int(status));
        EXPECT_EQ(midiMessageLength(status), length);
    }
}

// Whatever this machine offers, listing never throws and names no input-only device.
TEST(RtDevices, ListingComesBackAsResults) {
    RtDevices devices(nullptr);
    const auto drivers = devices.audioDrivers();
    for (const auto& d : drivers) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_NE(d.name, "dummy");
    }
    EXPECT_TRUE(devices.audioOutputDevices("no-such-driver").empty());
    for (const auto& d : devices.audioOutputDevices("")) EXPECT_GT(d.outputChannels, 0u);
    EXPECT_NO_THROW(devices.midiInputPorts());
    EXPECT_NO_THROW(devices.midiOutputPorts());
}

}  // namespace
}  // namespace velquorin
