/*
 * Runs the opening of devices, the applying of preferences and the device listings against a
 * recording fake, without hardware. A Rig joins a StandaloneHost to that fake, which also serves
 * as settings target and catalog, so calls made through the three roles land in one ordered list.
 * The tests compare that list, the sample rates given to the host's reset callback, and a settings
 * file in a temporary folder.
 */
#include "app/device_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;

// Records every device call, and every listing the catalog is asked for, in order.
class RecordingDevices final : public DeviceBackend, public DeviceSettingsTarget, public iplug::DeviceCatalog {
public:
    // One list for the three interfaces, so the order between them can be checked, such as "use
    // hw:1" coming before "destroy". The queries hasAudio, streamSampleRate and audioDrivers add
    // no entry.
    std::vector<std::string> calls;
    bool audio = false;
    bool failCreate = false;
    bool failMidi = false;

    bool createAudio(const std::string& driver) override {
        calls.push_back("create " + driver);
        // On failure hasAudio agrees with the returned false, so the host sees no audio after a
        // failed create.
        audio = !failCreate;
        return audio;
    }
    bool hasAudio() const override { return audio; }
    void destroyAudio() override {
        calls.push_back("destroy");
        audio = false;
    }
    void closeStream() override { calls.push_back("close"); }
    // Comes back through the reset callback, where the tests expect 44100.0 in resets.
    double streamSampleRate() override { return 44100.0; }
    bool startStream(double, Render) override {
        calls.push_back("start");
        return true;
    }
    bool openMidiPorts() override {
        calls.push_back("midi");
        return !failMidi;
    }
    void useSettings(const iplug::AppSettings& s) override { calls.push_back("use " + s.outputDevice); }
    std::vector<iplug::AudioDriverInfo> audioDrivers() override { return {{"alsa", "ALSA"}, {"jack", "Jack"}}; }
    std::vector<iplug::AudioDeviceInfo> audioOutputDevices(const std::string& driver) override {
        calls.push_back("list devices " + driver);
        // Lists hw:0 but not the hw:1 that chosen() asks for, which gives the catalog test its
        // "(not found)" label.
        return {{"hw:0", 2, {}, 0, true}};
    }
    std::vector<std::string> midiInputPorts() override {
        calls.push_back("list midi in");
        return {"Keys"};
    }
    std::vector<std::string> midiOutputPorts() override {
        calls.push_back("list midi out");
        return {"Synth"};
    }
};

// Member order matters: devices and resets are built before the host that is given them, and temp
// before the path taken from it. The callback captures this, so a copied Rig would still report to
// the original.
struct Rig {
    RecordingDevices devices;
    std::vector<double> resets;
    StandaloneHost host{devices, [this](double rate) { resets.push_back(rate); }, [](double**, int, int) {}};
    velquorin::test::TempFolder temp;
    std::string ini = temp.file("config/Velquorin/settings.ini");
};

iplug::AppSettings chosen(const std::string& driver) {
    iplug::AppSettings s;
    s.driver = driver;
    s.outputDevice = "hw:1";
    s.bufferSize = 128;
    s.midiInputChannel = 5;
    return s;
}

TEST(DeviceSettings, DevicesOpenWithTheChosenDriverOrTheDefaultWhenItIsGone) {
    struct Case {
        const char* driver;
        const char* opened;
    };
    // The driver matches without regard to case and is opened by its listed id, so "JACK" opens
    // "jack". "asio" is not listed and falls back to the empty name, just as an empty choice does.
    const Case cases[] = {{"jack", "jack"}, {"JACK", "jack"}, {"Jack", "jack"}, {"asio", ""}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        Rig rig;
        const DeviceResult result = openDevices(rig.host, rig.devices, rig.devices, chosen(c.driver));
        EXPECT_TRUE(result.audioOk);
        EXPECT_TRUE(result.midiOk);
        // Choices first; the driver stops any stream before the MIDI ports change.
        EXPECT_EQ(rig.devices.calls,
                  (std::vector<std::string>{"use hw:1", "destroy", std::string("create ") + c.opened, "midi", "close",
                                            "start"}));
        // Exactly one reset, at the rate the stream reports.
        EXPECT_EQ(rig.resets, std::vector<double>{44100.0});
    }
}

TEST(DeviceSettings, OkRestartsTheDevicesAndKeepsTheChoicesInTheFile) {
    Rig rig;
    const PreferencesResult result = applyPreferences(rig.host, rig.devices, rig.devices, chosen("alsa"), rig.ini);
    EXPECT_TRUE(result.devices.audioOk);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(iplug::readSettingsIni(rig.ini), chosen("alsa"));
    EXPECT_EQ(rig.resets.size(), 1u);

    // Devices that fail still keep the user's choices; the caller reports the failure.
    Rig failing;
    // createAudio now returns false, so no reset happens, yet the settings must still reach the
    // file.
    failing.devices.failCreate = true;
    const PreferencesResult failed =
        applyPreferences(failing.host, failing.devices, failing.devices, chosen("jack"), failing.ini);
    EXPECT_FALSE(failed.devices.audioOk);
    EXPECT_TRUE(failed.saved);
    EXPECT_EQ(iplug::readSettingsIni(failing.ini), chosen("jack"));
    EXPECT_TRUE(failing.resets.empty());
}

// MIDI that fails leaves audio running, and the user is told which of the two failed.
TEST(DeviceSettings, AudioAndMidiFailApartAndTheMessageSaysWhich) {
    struct Case {
        const char* name;
        bool failAudio;
        bool failMidi;
        const char* text;
        const char* detail;
    };
    // When both fail, the audio failure takes the headline and the MIDI failure moves into the
    // detail. The reasons inside the details are the two strings handed to deviceMessage below.
    const Case cases[] = {
        {"both open", false, false, "", ""},
        {"MIDI fails", false, true, "MIDI is unavailable", "no sequencer\n\nAudio is running."},
        {"audio fails", true, false, "Please check the audio settings", "Audio: no device"},
        {"both fail", true, true, "Please check the audio settings",
         "Audio: no device\n\nMIDI is unavailable:\nno sequencer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.devices.failCreate = c.failAudio;
        rig.devices.failMidi = c.failMidi;
        const DeviceResult result = openDevices(rig.host, rig.devices, rig.devices, chosen("jack"));
        EXPECT_EQ(result.audioOk, !c.failAudio);
        // Holds in the rows where audio fails too, so the MIDI ports are tried whether or not
        // audio opened.
        EXPECT_EQ(result.midiOk, !c.failMidi);
        // A failed MIDI port does not keep the stream from starting.
        EXPECT_EQ(rig.resets.size(), c.failAudio ? 0u : 1u);
        const DeviceMessage message = deviceMessage(result, "no device", "no sequencer");
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.detail, c.detail);
    }
}

TEST(DeviceSettings, WithDevicesOffNothingOpensNothingIsListedAndTheFileStays) {
    struct Case {
        const char* name;
        bool noIoMode;
        std::string screenshotPath;
    };
    // Either field alone must keep the devices off, so the screenshot row leaves noIoMode false.
    const Case cases[] = {{"no-io", true, ""}, {"screenshot", false, "/tmp/shot.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.host.noIoMode = c.noIoMode;
        rig.host.screenshotPath = c.screenshotPath;
        // The file starts with "alsa" and the preferences applied later say "jack", so a write
        // would show up in the final read.
        ASSERT_TRUE(iplug::writeSettingsIni(rig.ini, chosen("alsa")));

        GuardedCatalog catalog(rig.host, rig.devices);
        const iplug::PreferencesModel model(chosen("alsa"), catalog);
        // Driver names still come through the guard, since listing them opens nothing; device and
        // port listings would have left entries in calls.
        EXPECT_EQ(model.labels(iplug::PreferencesModel::Field::Driver),
                  (std::vector<std::string>{"Default", "ALSA", "Jack"}));
        EXPECT_TRUE(rig.devices.calls.empty());

        const PreferencesResult result = applyPreferences(rig.host, rig.devices, catalog, chosen("jack"), rig.ini);
        // Devices left closed on purpose count as success, so the caller has no failure to report.
        EXPECT_TRUE(result.devices.audioOk);
        EXPECT_TRUE(result.devices.midiOk);
        EXPECT_FALSE(result.saved);
        // The settings are still handed over and existing audio is torn down; the sequence ends
        // before create, midi and start.
        EXPECT_EQ(rig.devices.calls, (std::vector<std::string>{"use hw:1", "destroy"}));
        EXPECT_TRUE(rig.resets.empty());
        EXPECT_EQ(iplug::readSettingsIni(rig.ini), chosen("alsa"));
        // One entry, the settings file itself: no temporary or backup file was left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(rig.ini).parent_path()), fs::directory_iterator()),
                  1);
    }
}

TEST(DeviceSettings, WithDevicesOnTheCatalogListsTheMachinesDevices) {
    Rig rig;
    GuardedCatalog catalog(rig.host, rig.devices);
    const iplug::PreferencesModel model(chosen("alsa"), catalog);
    // The saved device hw:1 is absent from the listing but stays as a marked entry, so opening the
    // dialog does not lose the choice.
    EXPECT_EQ(model.labels(iplug::PreferencesModel::Field::OutputDevice),
              (std::vector<std::string>{"Default device", "hw:0", "hw:1 (not found)"}));
    EXPECT_EQ(model.labels(iplug::PreferencesModel::Field::MidiInput),
              (std::vector<std::string>{"Default (first port)", "Keys"}));
    // Each listing is requested once, though two fields are read, and MIDI outputs are listed even
    // though their labels are not read here.
    EXPECT_EQ(rig.devices.calls, (std::vector<std::string>{"list devices alsa", "list midi in", "list midi out"}));
}

}  // namespace
}  // namespace velquorin
