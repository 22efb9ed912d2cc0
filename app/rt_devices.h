#pragma once
// The audio and MIDI devices on RtAudio and RtMidi. Both libraries report errors by
// throwing; every call into them is caught here and turned into a result, so a device
// error can never escape into the windowing toolkit's callbacks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/device_settings.h"
#include "app/standalone_host.h"
#include "framework/app/preferences_model.h"
#include "framework/app/settings_ini.h"
#include "framework/core/midi_msg.h"

class RtAudio;
class RtMidiIn;
class RtMidiOut;

namespace velquorin {

// MIDI channel settings (0 = all, 1 to 16). Input: whether a message passes; system
// messages always do. Output: the status byte to send, channel messages moved onto the
// chosen channel.
bool midiInputPasses(int32_t channel, uint8_t status);
uint8_t midiOutputStatus(int32_t channel, uint8_t status);
// How many bytes a message with this status byte has on the wire (1 to 3): a device must
// not receive stray data bytes after a one- or two-byte message.
int32_t midiMessageLength(uint8_t status);

class RtDevices final : public DeviceBackend, public DeviceSettingsTarget, public iplug::DeviceCatalog {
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

    // UI thread, before the devices open: the choices they open with. A device or port
    // whose name is gone gives way to the default one, a rate the device cannot run at to
    // the one it prefers.
    void useSettings(const iplug::AppSettings& settings) override;

    std::vector<iplug::AudioDriverInfo> audioDrivers() override;
    std::vector<iplug::AudioDeviceInfo> audioOutputDevices(const std::string& driver) override;
    std::vector<std::string> midiInputPorts() override;
    std::vector<std::string> midiOutputPorts() override;

    // Audio thread: sends one message to the open output port, if any.
    void sendMidi(const iplug::IMidiMsg& message);

    // What went wrong last with audio, and with MIDI ("" when nothing did).
    const std::string& audioError() const { return audioError_; }
    const std::string& midiError() const { return midiError_; }

private:
    static int audioCallback(void* output, void* input, unsigned int nFrames, double streamTime, unsigned int status,
                             void* user);
    static void midiCallback(double timeStamp, std::vector<unsigned char>* message, void* user);
    // Opens both MIDI ports on one system; throws what RtMidi throws.
    void openMidiOn(int api);
    void closeMidi();
    // The systems to try, the one in use first.
    std::vector<int> midiApis() const;
    template <class Midi>
    std::vector<std::string> listMidiPorts();

    static constexpr int kChannels = 2;

    MidiInput midiInput_;
    Render render_;
    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<RtMidiIn> midiIn_;
    std::unique_ptr<RtMidiOut> midiOut_;
    // RtMidi does not count a port of its own making as open; this does.
    std::atomic<bool> midiOutOpen_{false};
    int midiApi_ = 0;  // RtMidi::UNSPECIFIED while no port is open
    unsigned int outputDevice_ = 0;
    iplug::AppSettings settings_;
    // Read on the MIDI input and audio threads.
    std::atomic<int32_t> midiInputChannel_{0};
    std::atomic<int32_t> midiOutputChannel_{0};
    std::string audioError_;
    std::string midiError_;
};

}  // namespace velquorin
