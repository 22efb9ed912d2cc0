/*
 * Checks the choices offered for each setting: a model built from saved settings and a device
 * catalogue turns each field into a list of labels with one selected, and a pick by index is
 * written back to the settings. A pick can affect the fields below it, since the driver decides
 * the devices and the device decides the rates. A saved name that the catalogue lacks stays in the
 * settings and is shown as not found until something else is picked.
 */
#include "framework/app/preferences_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace iplug {
namespace {

using Field = PreferencesModel::Field;

// Serves fixed lists from memory, so the tests don't depend on the machine's own devices. The
// lists are public so that a test can edit them before it builds a model.
class FakeCatalog final : public DeviceCatalog {
public:
    std::vector<AudioDriverInfo> drivers{{"alsa", "ALSA"}, {"jack", "Jack"}};
    // The entries differ on purpose. hw:USB has no 48000 among its rates, so picking it forces a
    // rate change, and hw:Mic has 0 as its second value, which keeps it out of the list of output
    // devices.
    std::map<std::string, std::vector<AudioDeviceInfo>> devices{
        {"alsa",
         {{"default", 2, {44100, 48000}, 48000, true},
          {"hw:USB", 4, {44100, 96000}, 96000, false},
          {"hw:Mic", 0, {48000}, 48000, false}}},
        {"jack", {{"system", 2, {48000}, 48000, true}}},
    };
    std::vector<std::string> midiIn{"Through", "Keys"};
    std::vector<std::string> midiOut{"Through", "Synth"};

    std::vector<AudioDriverInfo> audioDrivers() override { return drivers; }
    // The name is lowered before the lookup, so a saved "JACK" finds the key "jack". An unknown
    // driver gives an empty list, not an error.
    std::vector<AudioDeviceInfo> audioOutputDevices(const std::string& driver) override {
        // The system's default driver here is ALSA.
        std::string key = driver.empty() ? "alsa" : driver;
        // Taking the character as unsigned matters: tolower is undefined for negative values,
        // which a plain char above 127 can be.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto it = devices.find(key);
        return it == devices.end() ? std::vector<AudioDeviceInfo>{} : it->second;
    }
    std::vector<std::string> midiInputPorts() override { return midiIn; }
    std::vector<std::string> midiOutputPorts() override { return midiOut; }
};

// Text of the current choice. The bounds check in at() turns a wrong index into a test failure
// instead of a read outside the list.
std::string shown(const PreferencesModel& m, Field f) { return m.labels(f).at(static_cast<size_t>(m.selected(f))); }

// Picks the choice shown with this label; fails the test when there is none.
void pick(PreferencesModel& m, Field f, const std::string& label) {
    const auto& labels = m.labels(f);
    const auto it = std::find(labels.begin(), labels.end(), label);
    // The assertion returns from this helper only, so after a failed pick the calling test carries
    // on with the model unchanged.
    ASSERT_NE(it, labels.end()) << label;
    m.select(f, static_cast<int>(it - labels.begin()));
}

TEST(PreferencesModel, OkWithoutPicksKeepsEverythingIncludingWhatIsGone) {
    FakeCatalog catalog;
    AppSettings saved;
    saved.driver = "JACK";  // spelt otherwise than the driver's own name
    saved.outputDevice = "unplugged interface";
    saved.sampleRate = 44100;
    saved.bufferSize = 300;
    saved.midiInputPort = "old keyboard";
    saved.midiOutputPort = "Synth";
    saved.midiInputChannel = 16;
    saved.inputDevice = "capture";
    saved.outputChannel = 3;

    PreferencesModel model(saved, catalog);
    // Opening the model must not tidy anything up. The driver is matched without regard to case
    // and shown as "Jack", yet the settings keep the spelling "JACK".
    EXPECT_EQ(model.settings(), saved);
    EXPECT_EQ(shown(model, Field::Driver), "Jack");
    EXPECT_EQ(shown(model, Field::OutputDevice), "unplugged interface (not found)");
    EXPECT_EQ(shown(model, Field::SampleRate), "44100 Hz");
    EXPECT_EQ(shown(model, Field::BufferSize), "300");
    EXPECT_EQ(shown(model, Field::MidiInput), "old keyboard (not found)");
    EXPECT_EQ(shown(model, Field::MidiOutput), "Synth");
    EXPECT_EQ(shown(model, Field::MidiInputChannel), "16");
    EXPECT_EQ(shown(model, Field::MidiOutputChannel), "All");

    // Choices outside the lists change nothing.
    for (int f = 0; f < PreferencesModel::kFieldCount; ++f) {
        const auto field = static_cast<Field>(f);
        // -1 and the list's size are the nearest indices outside the valid range of 0 to size - 1.
        model.select(field, -1);
        model.select(field, static_cast<int>(model.labels(field).size()));
    }
    EXPECT_EQ(model.settings(), saved);
}

TEST(PreferencesModel, EachPickLandsInItsSetting) {
    struct Case {
        Field field;
        const char* label;
        // Applies the one expected change to default settings. Whole objects are compared
        // afterwards, so a pick that also disturbs another setting fails the test.
        void (*expect)(AppSettings&);
    };
    const Case cases[] = {
        {Field::Driver, "Jack", [](AppSettings& s) { s.driver = "jack"; }},
        {Field::OutputDevice, "hw:USB",
         [](AppSettings& s) {
             s.outputDevice = "hw:USB";
             s.sampleRate = 96000;  // the device cannot run at 48000
         }},
        {Field::SampleRate, "44100 Hz", [](AppSettings& s) { s.sampleRate = 44100; }},
        {Field::BufferSize, "64", [](AppSettings& s) { s.bufferSize = 64; }},
        {Field::MidiInput, "Keys", [](AppSettings& s) { s.midiInputPort = "Keys"; }},
        {Field::MidiInputChannel, "10", [](AppSettings& s) { s.midiInputChannel = 10; }},
        {Field::MidiOutput, "Synth", [](AppSettings& s) { s.midiOutputPort = "Synth"; }},
        {Field::MidiOutputChannel, "1", [](AppSettings& s) { s.midiOutputChannel = 1; }},
        {Field::MidiInput, "Default (first port)", [](AppSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeCatalog catalog;
        AppSettings expected;
        PreferencesModel model(expected, catalog);
        pick(model, c.field, c.label);
        c.expect(expected);
        EXPECT_EQ(model.settings(), expected);
        EXPECT_EQ(shown(model, c.field), c.label);
    }
}

TEST(PreferencesModel, DriverDecidesTheDevicesAndDeviceTheRates) {
    FakeCatalog catalog;
    AppSettings saved;
    saved.driver = "alsa";
    saved.outputDevice = "hw:USB";
    saved.sampleRate = 96000;
    PreferencesModel model(saved, catalog);
    // Output devices only; the device's own rates.
    EXPECT_EQ(model.labels(Field::OutputDevice), (std::vector<std::string>{"Default device", "default", "hw:USB"}));
    // The list is the device's own, so 48000 is absent although the driver's default device
    // supports it.
    EXPECT_EQ(model.labels(Field::SampleRate), (std::vector<std::string>{"44100 Hz", "96000 Hz"}));

    // Another driver: the device of the old one goes, the rate follows the new default.
    pick(model, Field::Driver, "Jack");
    EXPECT_EQ(model.labels(Field::OutputDevice), (std::vector<std::string>{"Default device", "system"}));
    EXPECT_EQ(model.settings().outputDevice, "");
    // Jack's only device runs at 48000 alone, so the saved 96000 can't stay.
    EXPECT_EQ(model.settings().sampleRate, 48000u);
    EXPECT_EQ(model.labels(Field::SampleRate), std::vector<std::string>{"48000 Hz"});

    // A device of the same name on the new driver is kept.
    catalog.devices["jack"].push_back({"hw:USB", 2, {}, 0, false});
    PreferencesModel again(saved, catalog);
    pick(again, Field::Driver, "Jack");
    EXPECT_EQ(again.settings().outputDevice, "hw:USB");
    // It does not say its rates: the standard ones are offered and the rate stays.
    EXPECT_EQ(again.settings().sampleRate, 96000u);
    EXPECT_EQ(again.labels(Field::SampleRate).size(), 6u);
}

TEST(PreferencesModel, WithoutDevicesOffersDefaultsAndTheSavedNames) {
    FakeCatalog catalog;
    catalog.devices.clear();
    catalog.midiIn.clear();
    catalog.midiOut.clear();
    AppSettings saved;
    saved.outputDevice = "hw:USB";
    PreferencesModel model(saved, catalog);
    // The saved device is added behind the default entry, so the user can still see and keep it.
    EXPECT_EQ(model.labels(Field::OutputDevice), (std::vector<std::string>{"Default device", "hw:USB (not found)"}));
    EXPECT_EQ(model.labels(Field::MidiInput), std::vector<std::string>{"Default (first port)"});
    EXPECT_EQ(model.labels(Field::SampleRate),
              (std::vector<std::string>{"44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz", "176400 Hz", "192000 Hz"}));
    // "All" and the channels 1 to 16 make 17 choices.
    EXPECT_EQ(model.labels(Field::MidiOutputChannel).size(), 17u);
    pick(model, Field::OutputDevice, "Default device");
    EXPECT_EQ(model.settings().outputDevice, "");
    // Once another choice is made, the entry for the missing device disappears and can't be picked
    // again.
    EXPECT_EQ(model.labels(Field::OutputDevice), std::vector<std::string>{"Default device"});
}

}  // namespace
}  // namespace iplug
