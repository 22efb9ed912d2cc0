#include "app/device_settings.h"

#include <algorithm>

namespace velquorin {

bool openDevices(StandaloneHost& host, DeviceSettingsTarget& devices, iplug::DeviceCatalog& catalog,
                 const iplug::AppSettings& settings) {
    devices.useSettings(settings);
    std::string driver;
    if (!settings.driver.empty()) {
        const auto drivers = catalog.audioDrivers();
        const auto found = std::find_if(drivers.begin(), drivers.end(), [&](const iplug::AudioDriverInfo& d) {
            return iplug::sameDriverName(settings.driver, d);
        });
        if (found != drivers.end()) driver = found->name;
    }
    // Driver first: it stops the stream, so the MIDI ports never change under a running
    // audio callback that sends to them.
    bool ok = host.selectAudioDriver(driver);
    ok = host.openMidiPorts() && ok;
    ok = host.restartAudio() && ok;
    return ok;
}

PreferencesResult applyPreferences(StandaloneHost& host, DeviceSettingsTarget& devices,
                                   iplug::DeviceCatalog& catalog, const iplug::AppSettings& settings,
                                   const std::string& iniPath) {
    PreferencesResult result;
    result.devicesOk = openDevices(host, devices, catalog, settings);
    if (!host.devicesDisabled()) result.saved = iplug::writeSettingsIni(iniPath, settings);
    return result;
}

std::vector<iplug::AudioDeviceInfo> GuardedCatalog::audioOutputDevices(const std::string& driver) {
    if (host_.devicesDisabled()) return {};
    return devices_.audioOutputDevices(driver);
}

std::vector<std::string> GuardedCatalog::midiInputPorts() {
    if (host_.devicesDisabled()) return {};
    return devices_.midiInputPorts();
}

std::vector<std::string> GuardedCatalog::midiOutputPorts() {
    if (host_.devicesDisabled()) return {};
    return devices_.midiOutputPorts();
}

}  // namespace velquorin
