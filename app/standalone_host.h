#pragma once
// What the standalone program adds to the framework's host object: the two command-line
// fields and the guards that keep audio and MIDI devices closed while either asks for it.
// The devices themselves sit behind DeviceBackend, so the guards are testable without any.

#include <functional>
#include <string>

namespace velquorin {

// The audio and MIDI devices as the host drives them. Every call reports through its
// result; none throws.
class DeviceBackend {
public:
    // Audio callback: nFrames into nChannels 64-bit output buffers.
    using Render = std::function<void(double** outputs, int nChannels, int nFrames)>;

    virtual ~DeviceBackend() = default;
    // Creates the audio object for a driver ("" for the system's default).
    virtual bool createAudio(const std::string& driver) = 0;
    virtual bool hasAudio() const = 0;
    // Stops and closes a running stream, then deletes the audio object.
    virtual void destroyAudio() = 0;
    // Stops and closes a running stream; the audio object stays.
    virtual void closeStream() = 0;
    // The sample rate the next stream will run at (0 when unknown).
    virtual double streamSampleRate() = 0;
    // Opens and starts a stream on the audio object.
    virtual bool startStream(double sampleRate, Render render) = 0;
    // Opens the MIDI input and output ports.
    virtual bool openMidiPorts() = 0;
};

class StandaloneHost {
public:
    // onStreamStarting runs on the UI thread with the stream closed, before each start:
    // the framework resets the plug-in for that rate there.
    StandaloneHost(DeviceBackend& devices, std::function<void(double)> onStreamStarting,
                   DeviceBackend::Render render);

    bool noIoMode = false;
    std::string screenshotPath;

    // Success at once, doing nothing, while the devices stay closed.
    bool openMidiPorts();
    // Closes the stream, resets the plug-in and starts the stream again; success at once,
    // doing nothing, while the devices stay closed.
    bool restartAudio();
    // Stops and deletes the current audio object as always; then, unless the devices stay
    // closed, creates one for the driver.
    bool selectAudioDriver(const std::string& driver);

    bool devicesDisabled() const { return noIoMode || !screenshotPath.empty(); }

private:
    DeviceBackend& devices_;
    std::function<void(double)> onStreamStarting_;
    DeviceBackend::Render render_;
};

}  // namespace velquorin
