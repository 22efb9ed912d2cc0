/*
 * Turns the current settings and the machine's device lists into the choices of each field, and
 * turns picks back into settings. edited_ is the single source of truth: select() changes it, then
 * rebuild() derives all option lists from it again. In each list labels and values run in
 * parallel, so one index serves for both what is shown and what is stored. The catalog is asked
 * once at construction, and again for output devices only when the driver changes.
 */
#include "framework/app/preferences_model.h"

#include <algorithm>
#include <cctype>

namespace iplug {
namespace {

// Offered when the device is unknown or lists no rate within the permitted range.
constexpr uint32_t kStandardSampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048};

// The cast to unsigned char is required: std::tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Picks the option holding `value`; a value the list lacks is added, marked, so that OK
// without touching the field keeps it.
void pick(std::vector<std::string>& labels, std::vector<std::string>& values, int& selected, const std::string& value,
          const std::string& missingLabel) {
    // With values 44100 and 48000, looking for 48000 selects 1; looking for 96000 appends it and
    // selects 2. If a value occurs twice, the first one wins.
    const auto it = std::find(values.begin(), values.end(), value);
    if (it != values.end()) {
        selected = static_cast<int>(it - values.begin());
        return;
    }
    labels.push_back(missingLabel);
    values.push_back(value);
    selected = static_cast<int>(values.size()) - 1;
}

// The value of each entry equals its position: 0 for all channels, then 1 to 16. rebuild() relies
// on this to select by channel number.
void addMidiChannels(std::vector<std::string>& labels, std::vector<std::string>& values) {
    labels.push_back("All");
    values.push_back("0");
    for (int c = 1; c <= AppSettings::kMaxMidiChannel; ++c) {
        labels.push_back(std::to_string(c));
        values.push_back(std::to_string(c));
    }
}

// Throws on text that is not a number, so it is meant only for values that rebuild() or
// addMidiChannels() made from integers.
uint32_t toNumber(const std::string& s) { return static_cast<uint32_t>(std::stoul(s)); }

}  // namespace

bool sameDriverName(const std::string& wanted, const AudioDriverInfo& driver) {
    // An empty name stands for the default driver and must not match a real one.
    return !wanted.empty() && (equalIgnoringCase(wanted, driver.name) || equalIgnoringCase(wanted, driver.label));
}

// Keeps a reference to the catalog, which must outlive the model; the settings are copied, so the
// caller's own stay as they were.
PreferencesModel::PreferencesModel(const AppSettings& current, DeviceCatalog& catalog)
    : catalog_(catalog), edited_(current) {
    drivers_ = catalog_.audioDrivers();
    devices_ = catalog_.audioOutputDevices(edited_.driver);
    midiInputs_ = catalog_.midiInputPorts();
    midiOutputs_ = catalog_.midiOutputPorts();
    rebuild();
}

// The device whose sample rates apply: the one named in the settings, or the one flagged as
// default when no name is set. Null when devices_ has no such entry. The pointer is good only
// until devices_ is replaced.
const AudioDeviceInfo* PreferencesModel::currentDevice() const {
    for (const AudioDeviceInfo& d : devices_)
        if (edited_.outputDevice.empty() ? d.isDefaultOutput : d.name == edited_.outputDevice) return &d;
    return nullptr;
}

// Starts from empty lists each time, so an entry that pick() added for a missing value disappears
// once another value is chosen.
void PreferencesModel::rebuild() {
    for (Options& o : fields_) o = Options{};

    Options& driver = fields_[index(Field::Driver)];
    driver.labels.push_back("Default");
    driver.values.push_back("");
    for (const AudioDriverInfo& d : drivers_) {
        driver.labels.push_back(d.label);
        // A file that names the driver another way keeps its spelling until another is picked.
        driver.values.push_back(sameDriverName(edited_.driver, d) ? edited_.driver : d.name);
    }
    // An empty driver matches the "Default" entry at index 0, so the "not available" label appears
    // only for a real name.
    pick(driver.labels, driver.values, driver.selected, edited_.driver, edited_.driver + " (not available)");

    Options& device = fields_[index(Field::OutputDevice)];
    device.labels.push_back("Default device");
    device.values.push_back("");
    for (const AudioDeviceInfo& d : devices_) {
        // Devices without outputs cannot play, so they are not offered.
        if (d.outputChannels == 0) continue;
        device.labels.push_back(d.name);
        device.values.push_back(d.name);
    }
    pick(device.labels, device.values, device.selected, edited_.outputDevice, edited_.outputDevice + " (not found)");

    Options& rate = fields_[index(Field::SampleRate)];
    const AudioDeviceInfo* info = currentDevice();
    std::vector<uint32_t> rates;
    if (info != nullptr)
        for (const uint32_t r : info->sampleRates)
            if (r >= AppSettings::kMinSampleRate && r <= AppSettings::kMaxSampleRate) rates.push_back(r);
    // Covers three cases: no device found, a device that reports no rates, and one whose rates all
    // lie outside the limits.
    if (rates.empty()) rates.assign(std::begin(kStandardSampleRates), std::end(kStandardSampleRates));
    for (const uint32_t r : rates) {
        rate.labels.push_back(std::to_string(r) + " Hz");
        rate.values.push_back(std::to_string(r));
    }
    // The rate in use stays selectable even when the device does not list it.
    pick(rate.labels, rate.values, rate.selected, std::to_string(edited_.sampleRate),
         std::to_string(edited_.sampleRate) + " Hz");

    Options& buffer = fields_[index(Field::BufferSize)];
    for (const uint32_t b : kBufferSizes) {
        buffer.labels.push_back(std::to_string(b));
        buffer.values.push_back(std::to_string(b));
    }
    pick(buffer.labels, buffer.values, buffer.selected, std::to_string(edited_.bufferSize),
         std::to_string(edited_.bufferSize));

    const auto ports = [](Options& o, const std::vector<std::string>& names, const std::string& current) {
        o.labels.push_back("Default (first port)");
        o.values.push_back("");
        for (const std::string& n : names) {
            o.labels.push_back(n);
            o.values.push_back(n);
        }
        pick(o.labels, o.values, o.selected, current, current + " (not found)");
    };
    ports(fields_[index(Field::MidiInput)], midiInputs_, edited_.midiInputPort);
    ports(fields_[index(Field::MidiOutput)], midiOutputs_, edited_.midiOutputPort);

    for (const auto& [field, channel] : {std::pair{Field::MidiInputChannel, edited_.midiInputChannel},
                                         std::pair{Field::MidiOutputChannel, edited_.midiOutputChannel}}) {
        Options& o = fields_[index(field)];
        addMidiChannels(o.labels, o.values);
        // Position and channel number are the same here, so no search is needed; this assumes a
        // channel from 0 to 16.
        o.selected = channel;
    }
}

void PreferencesModel::select(Field field, int choice) {
    const Options& o = fields_[index(field)];
    // Also catches the -1 that a combo box reports when nothing is active.
    if (choice < 0 || static_cast<size_t>(choice) >= o.values.size()) return;
    const std::string value = o.values[static_cast<size_t>(choice)];
    switch (field) {
        case Field::Driver:
            // Picking the same driver again does not query the catalog and leaves the device and
            // rate alone.
            if (value == edited_.driver) return;
            edited_.driver = value;
            // Must come before the device check below and before currentDevice(), since both look
            // at devices_.
            devices_ = catalog_.audioOutputDevices(value);
            // A device of another driver means nothing here.
            if (std::none_of(devices_.begin(), devices_.end(),
                             [&](const AudioDeviceInfo& d) { return d.name == edited_.outputDevice; }))
                edited_.outputDevice.clear();
            break;
        case Field::OutputDevice:
            edited_.outputDevice = value;
            break;
        case Field::SampleRate:
            edited_.sampleRate = toNumber(value);
            break;
        case Field::BufferSize:
            edited_.bufferSize = toNumber(value);
            break;
        case Field::MidiInput:
            edited_.midiInputPort = value;
            break;
        case Field::MidiOutput:
            edited_.midiOutputPort = value;
            break;
        case Field::MidiInputChannel:
            edited_.midiInputChannel = static_cast<int32_t>(toNumber(value));
            break;
        case Field::MidiOutputChannel:
            edited_.midiOutputChannel = static_cast<int32_t>(toNumber(value));
            break;
    }
    if (field == Field::Driver || field == Field::OutputDevice) {
        // A rate the new device cannot run at gives way to the one it prefers.
        const AudioDeviceInfo* info = currentDevice();
        // A device that reports no rates gives no ground to reject the current one, so the rate
        // stays. For example, 96000 on a device listing 44100 and 48000 with 48000 preferred
        // becomes 48000.
        if (info != nullptr && !info->sampleRates.empty() &&
            std::find(info->sampleRates.begin(), info->sampleRates.end(), edited_.sampleRate) ==
                info->sampleRates.end()) {
            const uint32_t preferred = info->preferredSampleRate;
            // A preferred rate outside the file's limits, such as the 0 of a device that names
            // none, is ignored.
            if (preferred >= AppSettings::kMinSampleRate && preferred <= AppSettings::kMaxSampleRate)
                edited_.sampleRate = preferred;
        }
    }
    rebuild();
}

}  // namespace iplug
