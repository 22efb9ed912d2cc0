#pragma once
// The audio and MIDI devices on RtAudio and RtMidi. Both libraries report errors by
// throwing; every call into them is caught here and turned into a result, so a device
// error can never escape into the windowing toolkit's callbacks.

#include <memory>
#include <string>

#include "app/standalone_host.h"
#include "framework/core/midi_msg.h"

class RtAudio;
class RtMidiIn;
class RtMidiOut;

namespace velquorin {

class RtDevices final : public DeviceBackend {
public:
    // MIDI input thread: one incoming three-byte (or shorter) message.
    using MidiInput = std::function<void(const iplug::IMidiMsg&)>;

    explicit RtDevices(MidiInput midiInput);
    ~RtDevices() override;

    bool createAudio(const std::string& driver) override;
    bool hasAudio() const override { return audio_ != nullptr; }
    void destroyAudio() override;
    void closeStream() override;
    double streamSampleRate() override;
    bool startStream(double sampleRate, Render render) override;
    bool openMidiPorts() override;

    // Audio thread: sends one message to the open output port, if any.
    void sendMidi(const iplug::IMidiMsg& message);

    // The last error text ("" when none).
    const std::string& lastError() const { return lastError_; }

private:
    static int audioCallback(void* output, void* input, unsigned int nFrames, double streamTime,
                             unsigned int status, void* user);
    static void midiCallback(double timeStamp, std::vector<unsigned char>* message, void* user);

    static constexpr int kChannels = 2;

    MidiInput midiInput_;
    Render render_;
    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<RtMidiIn> midiIn_;
    std::unique_ptr<RtMidiOut> midiOut_;
    unsigned int outputDevice_ = 0;
    std::string lastError_;
};

}  // namespace velquorin
