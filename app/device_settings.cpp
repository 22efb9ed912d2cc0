/*
 * Opens audio and MIDI from one set of settings, turns the two results into a single message, and
 * filters what the preferences dialog can list. applyPreferences runs openDevices and then writes
 * the file; deviceMessage words the result of either. The host's devicesDisabled decides whether
 * the file is written and whether devices and ports are listed.
 */
#include "app/device_settings.h"

#include <algorithm>

namespace velquorin {

DeviceResult openDevices(StandaloneHost& host, DeviceSettingsTarget& devices, iplug::DeviceCatalog& catalog,
                         const iplug::AppSettings& settings) {
    // The choices go in before the calls below, since those open devices with whatever the device
    // layer holds by then.
    devices.useSettings(settings);
    std::string driver;
    if (!settings.driver.empty()) {
        const auto drivers = catalog.audioDrivers();
        const auto found = std::find_if(drivers.begin(), drivers.end(), [&](const iplug::AudioDriverInfo& d) {
            return iplug::sameDriverName(settings.driver, d);
        });
        // The catalog's own name goes to the host, not the spelling in the settings; with no match
        // driver stays empty.
        if (found != drivers.end()) driver = found->name;
    }
    // Driver first: it stops the stream, so the MIDI ports never change under a running
    // audio callback that sends to them.
    DeviceResult result;
    result.audioOk = host.selectAudioDriver(driver);
    result.midiOk = host.openMidiPorts();
    // restartAudio stands on the left of &&, so it runs even after a failed driver selection,
    // while that earlier failure still shows in audioOk.
    result.audioOk = host.restartAudio() && result.audioOk;
    return result;
}

DeviceMessage deviceMessage(const DeviceResult& result, const std::string& audioError, const std::string& midiError) {
    DeviceMessage message;
    const std::string midiDetail = "MIDI is unavailable" + (midiError.empty() ? "." : ":\n" + midiError);
    if (!result.audioOk) {
        message.text = "Please check the audio settings";
        message.detail = audioError.empty() ? "The audio device could not be opened." : "Audio: " + audioError;
        // With both failed, the audio text comes first and the MIDI text follows after a blank
        // line, under the audio heading.
        if (!result.midiOk) message.detail += "\n\n" + midiDetail;
    } else if (!result.midiOk) {
        message.text = "MIDI is unavailable";
        message.detail = (midiError.empty() ? "" : midiError + "\n\n") + "Audio is running.";
    }
    return message;
}

PreferencesResult applyPreferences(StandaloneHost& host, DeviceSettingsTarget& devices, iplug::DeviceCatalog& catalog,
                                   const iplug::AppSettings& settings, const std::string& iniPath) {
    PreferencesResult result;
    result.devices = openDevices(host, devices, catalog, settings);
    // Saving does not depend on the devices having opened: the choices are kept even when one of
    // them failed. With the devices off, saved stays false.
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
