#pragma once
// What the preferences dialog offers and what its OK gives, without any window: the
// dialog is a view that shows these lists, reports the user's picks, and on OK hands
// settings() to the program. Cancel simply drops the model.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app/settings_ini.h"

namespace iplug {

struct AudioDriverInfo {
    std::string name;   // as the settings file keeps it
    std::string label;  // as the dialog shows it
};

struct AudioDeviceInfo {
    std::string name;
    uint32_t outputChannels = 0;
    std::vector<uint32_t> sampleRates;  // empty when the device does not say
    uint32_t preferredSampleRate = 0;
    bool isDefaultOutput = false;
};

// The devices the machine offers at the moment the dialog opens.
class DeviceCatalog {
public:
    virtual ~DeviceCatalog() = default;
    virtual std::vector<AudioDriverInfo> audioDrivers() = 0;
    // Output devices of a driver ("" = the system's default driver).
    virtual std::vector<AudioDeviceInfo> audioOutputDevices(const std::string& driver) = 0;
    virtual std::vector<std::string> midiInputPorts() = 0;
    virtual std::vector<std::string> midiOutputPorts() = 0;
};

// True when `wanted` names the driver (its stored name or its label, in any case).
bool sameDriverName(const std::string& wanted, const AudioDriverInfo& driver);

class PreferencesModel {
public:
    enum class Field {
        Driver,
        OutputDevice,
        SampleRate,
        BufferSize,
        MidiInput,
        MidiInputChannel,
        MidiOutput,
        MidiOutputChannel,
    };
    static constexpr int kFieldCount = 8;

    PreferencesModel(const AppSettings& current, DeviceCatalog& catalog);

    // The choices of a field as shown, and which one is picked.
    const std::vector<std::string>& labels(Field field) const { return fields_[index(field)].labels; }
    int selected(Field field) const { return fields_[index(field)].selected; }
    // The user picks a choice; an index outside the list changes nothing. Picking a
    // driver or a device may change the other lists: the view shows them all again.
    void select(Field field, int choice);

    // The settings OK applies: the ones the model started from, with the user's picks.
    const AppSettings& settings() const { return edited_; }

private:
    struct Options {
        std::vector<std::string> labels;
        std::vector<std::string> values;
        int selected = 0;
    };

    static size_t index(Field field) { return static_cast<size_t>(field); }
    void rebuild();
    const AudioDeviceInfo* currentDevice() const;

    DeviceCatalog& catalog_;
    AppSettings edited_;
    std::vector<AudioDriverInfo> drivers_;
    std::vector<AudioDeviceInfo> devices_;
    std::vector<std::string> midiInputs_;
    std::vector<std::string> midiOutputs_;
    Options fields_[kFieldCount];
};

}  // namespace iplug
