/*
 * Drives a StandaloneHost against a fake audio and MIDI backend and checks which device calls it
 * makes and in what order. The fake logs each state-changing call in one list that the tests
 * compare whole, so an extra, missing or reordered call fails. Sample-rate resets arrive through a
 * callback and collect in a separate list.
 */
#include "app/standalone_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquorin {
namespace {

// Records every device call in order.
class RecordingDevices : public DeviceBackend {
public:
    std::vector<std::string> calls;
    bool audio = false;

    bool createAudio(const std::string& driver) override {
        calls.push_back("create " + driver);
        audio = true;
        return true;
    }
    // Queries leave no entry in calls, so the expected lists do not depend on how often the host
    // asks.
    bool hasAudio() const override { return audio; }
    void destroyAudio() override {
        calls.push_back("destroy");
        audio = false;
    }
    void closeStream() override { calls.push_back("close"); }
    double streamSampleRate() override { return 48000.0; }
    bool startStream(double rate, Render render) override {
        calls.push_back("start " + std::to_string(static_cast<int>(rate)));
        // An empty callback counts as a failed start, so a successful one also shows that a render
        // callback was handed over.
        return static_cast<bool>(render);
    }
    bool openMidiPorts() override {
        calls.push_back("midi");
        return true;
    }
};

struct HostRig {
    RecordingDevices devices;
    std::vector<double> resets;
    // Declared last so that devices and resets exist before the host and outlive it. The lambda
    // holds this, so a rig must not be copied or moved.
    StandaloneHost host{devices, [this](double rate) { resets.push_back(rate); }, [](double**, int, int) {}};
};

TEST(StandaloneHost, NormalModeOpensDevicesAndResetsBeforeEachStart) {
    HostRig rig;
    EXPECT_TRUE(rig.host.selectAudioDriver("JACK"));
    EXPECT_TRUE(rig.host.openMidiPorts());
    EXPECT_TRUE(rig.host.restartAudio());
    EXPECT_TRUE(rig.host.restartAudio());
    // The driver change destroys first even with no audio object yet, and the first restart closes
    // the stream just as the second does.
    EXPECT_EQ(rig.devices.calls, (std::vector<std::string>{"destroy", "create JACK", "midi", "close", "start 48000",
                                                           "close", "start 48000"}));
    EXPECT_EQ(rig.resets, (std::vector<double>{48000.0, 48000.0}));
}

TEST(StandaloneHost, DevicesStayClosedInEitherMode) {
    struct Case {
        const char* name;
        bool noIoMode;
        std::string screenshotPath;
    };
    const Case cases[] = {
        {"no-io", true, ""},
        {"screenshot", false, "/tmp/shot.png"},
        {"both", true, "/tmp/shot.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRig rig;
        rig.devices.audio = true;  // an audio object from before the mode took hold
        rig.host.noIoMode = c.noIoMode;
        rig.host.screenshotPath = c.screenshotPath;
        EXPECT_TRUE(rig.host.openMidiPorts());
        EXPECT_TRUE(rig.host.restartAudio());
        // The old audio object still goes; no new one comes.
        EXPECT_TRUE(rig.host.selectAudioDriver("ALSA"));
        EXPECT_TRUE(rig.host.restartAudio());
        // All four host calls report success, yet the one device call is the destroy from
        // selectAudioDriver.
        EXPECT_EQ(rig.devices.calls, std::vector<std::string>{"destroy"});
        EXPECT_FALSE(rig.devices.audio);
        EXPECT_TRUE(rig.resets.empty());
    }
}

TEST(StandaloneHost, RestartWithoutAnAudioObjectFailsWithoutReset) {
    HostRig rig;
    EXPECT_FALSE(rig.host.restartAudio());
    EXPECT_TRUE(rig.resets.empty());
    EXPECT_TRUE(rig.devices.calls.empty());
}

}  // namespace
}  // namespace velquorin
