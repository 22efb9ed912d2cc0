/*
 * Keeps the order in which a DeviceBackend is driven: selectAudioDriver() makes the audio object,
 * then restartAudio() opens its stream. With devices disabled, each step reports success without
 * opening anything.
 */
#include "app/standalone_host.h"

namespace velquorin {

StandaloneHost::StandaloneHost(DeviceBackend& devices, std::function<void(double)> onStreamStarting,
                               DeviceBackend::Render render)
    : devices_(devices), onStreamStarting_(std::move(onStreamStarting)), render_(std::move(render)) {}

bool StandaloneHost::openMidiPorts() {
    if (devicesDisabled()) return true;
    return devices_.openMidiPorts();
}

bool StandaloneHost::restartAudio() {
    if (devicesDisabled()) return true;
    if (!devices_.hasAudio()) return false;
    // The stream is closed first, so no block is in flight while the plug-in resets.
    devices_.closeStream();
    const double rate = devices_.streamSampleRate();
    if (rate <= 0.0) return false;
    // The rate is announced before the stream starts, so the listener can prepare before render_
    // is asked for the first block.
    if (onStreamStarting_) onStreamStarting_(rate);
    return devices_.startStream(rate, render_);
}

bool StandaloneHost::selectAudioDriver(const std::string& driver) {
    devices_.destroyAudio();
    if (devicesDisabled()) return true;
    return devices_.createAudio(driver);
}

}  // namespace velquorin
