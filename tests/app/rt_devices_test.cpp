#include "app/rt_devices.h"

#include <gtest/gtest.h>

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
    EXPECT_FALSE(devices.lastError().empty());
    EXPECT_EQ(devices.streamSampleRate(), 0.0);
    EXPECT_FALSE(devices.startStream(48000.0, [](double**, int, int) {}));
    devices.closeStream();
    devices.destroyAudio();
    devices.sendMidi(iplug::IMidiMsg{});  // no port open: dropped

    EXPECT_NO_THROW(devices.openMidiPorts());
    EXPECT_NO_THROW(devices.sendMidi(iplug::IMidiMsg{0, 0x90, 60, 100}));
}

TEST(RtDevices, StandaloneHostThroughRealDevicesStaysClosedInNoIoMode) {
    RtDevices devices(nullptr);
    int resets = 0;
    StandaloneHost host(devices, [&](double) { ++resets; }, [](double**, int, int) {});
    host.noIoMode = true;
    EXPECT_TRUE(host.selectAudioDriver(""));
    EXPECT_TRUE(host.openMidiPorts());
    EXPECT_TRUE(host.restartAudio());
    EXPECT_FALSE(devices.hasAudio());
    EXPECT_EQ(resets, 0);
}

}  // namespace
}  // namespace velquorin
