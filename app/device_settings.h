#pragma once
// The device settings of the running program: opened at start-up from settings.ini and
// again when the preferences dialog closes with OK, always through the host's guards,
// so that with the devices off nothing opens, nothing is listed and the file stays as
// it was.

#include <string>

#include "app/standalone_host.h"
#include "framework/app/preferences_model.h"
#include "framework/app/settings_ini.h"

namespace velquorin {

// The device layer takes the choices the next open uses (devices, rate, buffer,
// channels, MIDI ports and channels).
class DeviceSettingsTarget {
public:
    virtual ~DeviceSettingsTarget() = default;
    virtual void useSettings(const iplug::AppSettings& settings) = 0;
};

// Audio and MIDI open apart: either may fail while the other runs.
struct DeviceResult {
    bool audioOk = true;
    bool midiOk = true;
};

// Hands the settings over, then selects the driver (the default one when the named
// driver is not there), opens the MIDI ports and (re)starts the stream.
DeviceResult openDevices(StandaloneHost& host, DeviceSettingsTarget& devices, iplug::DeviceCatalog& catalog,
                         const iplug::AppSettings& settings);

// What the user is told about a device failure: one message, with what failed in detail.
// An empty text when everything opened.
struct DeviceMessage {
    std::string text;
    std::string detail;
};
DeviceMessage deviceMessage(const DeviceResult& result, const std::string& audioError, const std::string& midiError);

struct PreferencesResult {
    DeviceResult devices;
    bool saved = false;
};

// Preferences closed with OK: the devices restart with the new choices and the file
// keeps them. With the devices off only the choices are taken.
PreferencesResult applyPreferences(StandaloneHost& host, DeviceSettingsTarget& devices, iplug::DeviceCatalog& catalog,
                                   const iplug::AppSettings& settings, const std::string& iniPath);

// The catalog the dialog lists from: drivers always (they need no device), devices and
// ports only while the host may open devices, since listing them opens clients.
class GuardedCatalog final : public iplug::DeviceCatalog {
public:
    GuardedCatalog(const StandaloneHost& host, iplug::DeviceCatalog& devices) : host_(host), devices_(devices) {}

    std::vector<iplug::AudioDriverInfo> audioDrivers() override { return devices_.audioDrivers(); }
    std::vector<iplug::AudioDeviceInfo> audioOutputDevices(const std::string& driver) override;
    std::vector<std::string> midiInputPorts() override;
    std::vector<std::string> midiOutputPorts() override;

private:
    const StandaloneHost& host_;
    iplug::DeviceCatalog& devices_;
};

}  // namespace velquorin
