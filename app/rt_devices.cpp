/*
 * Plays sound through RtAudio and carries MIDI both ways through RtMidi. useSettings() stores the
 * choices, createAudio() picks a driver and an output device by them, and startStream() opens the
 * stream, at the rate streamSampleRate() worked out when the host follows that order;
 * openMidiPorts() looks for one MIDI system that can open both ports. From then on audioCallback()
 * hands each block to render_, and midiCallback() filters incoming messages by channel on their
 * way to midiInput_. The channel choices and the output-open flag are atomics because device
 * threads read them while other threads set them. Failures end up as text in audioError_ or
 * midiError_.
 */
#include "app/rt_devices.h"

#include <RtAudio.h>
#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <exception>

namespace velquorin {

namespace {
// Used when the device could not be asked, or when it lists rates without the wanted one and names
// no preferred rate.
constexpr double kFallbackSampleRate = 48000.0;

// The compiled driver a name stands for (its name or display name, in any case).
RtAudio::Api findApi(const std::string& driver) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (const RtAudio::Api api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) continue;
        if (iplug::sameDriverName(driver, {RtAudio::getApiName(api), RtAudio::getApiDisplayName(api)})) return api;
    }
    // To the RtAudio constructor this same value means "choose a driver yourself", so callers
    // handle an empty name before they call and take this result as an unknown driver.
    return RtAudio::UNSPECIFIED;
}

// The program's own client name: its ports are never offered or connected to, so that
// MIDI out cannot loop back into MIDI in.
constexpr const char* kClientName = "Velquorin";

// A prefix test: rfind() from position 0 can match only at the start. "Velquorin Out" is ours,
// "Synth Velquorin" is not.
bool ownPort(const std::string& name) { return name.rfind(kClientName, 0) == 0; }

template <class Midi>
std::vector<std::string> portNames(Midi& midi) {
    std::vector<std::string> names;
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i) {
        std::string name = midi.getPortName(i);
        if (!ownPort(name)) names.push_back(std::move(name));
    }
    return names;
}

// Connects to the port of that name, else to the first one not ours; with none there,
// makes a port of our own for others to connect to.
template <class Midi>
void openChosenPort(Midi& midi, const std::string& wanted, const std::string& portName) {
    const unsigned int count = midi.getPortCount();
    // The value count stands for "none found yet", since no port has that index. The loop goes on
    // after the first foreign port because a later one may still bear the wanted name. With the
    // ports ours, A, B and a wanted name C, first ends at 1 and A is opened.
    unsigned int first = count;
    for (unsigned int i = 0; i < count; ++i) {
        const std::string name = midi.getPortName(i);
        if (ownPort(name)) continue;
        if (!wanted.empty() && name == wanted) {
            midi.openPort(i, portName);
            return;
        }
        if (first == count) first = i;
    }
    if (first < count)
        midi.openPort(first, portName);
    else
        midi.openVirtualPort(portName);
}

// RtMidi's JACK side, made while no JACK server runs, loses memory on every call; it is
// made only when a server answers.
bool jackServerRunning() {
    jack_status_t status{};
    // JackNoStartServer keeps the question from starting a server as a side effect; without a
    // running one the open simply fails.
    jack_client_t* client = jack_client_open("Velquorin probe", JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

// Only JACK needs asking beforehand; other systems report trouble by throwing when their RtMidi
// object is made. The reason is written only when the result is false.
bool apiAvailable(RtMidi::Api api, std::string& why) {
    if (api == RtMidi::UNIX_JACK && !jackServerRunning()) {
        why = "no JACK server is running";
        return false;
    }
    return true;
}

std::string midiApiLabel(RtMidi::Api api) {
    return api == RtMidi::LINUX_ALSA ? "ALSA sequencer" : RtMidi::getApiDisplayName(api);
}
}  // namespace

// With channel 3, a note-on 0x92 passes because its low four bits are 2, and 0x95 does not. Values
// below 0x80 are no status bytes and values from 0xF0 up carry no channel, so neither is filtered.
bool midiInputPasses(int32_t channel, uint8_t status) {
    if (channel <= 0 || status < 0x80 || status >= 0xF0) return true;
    return (status & 0x0F) == channel - 1;
}

uint8_t midiOutputStatus(int32_t channel, uint8_t status) {
    // The upper limit matters as much as zero: channel 17 would put 0x10 into the result and turn
    // a note-off 0x80 into a note-on 0x90.
    if (channel <= 0 || channel > iplug::AppSettings::kMaxMidiChannel || status < 0x80 || status >= 0xF0)
        return status;
    // The high four bits keep the kind of message and the low four take the channel, counted from
    // zero: 0x95 sent on channel 3 becomes 0x90 | 2 = 0x92.
    return static_cast<uint8_t>((status & 0xF0) | (channel - 1));
}

int32_t midiMessageLength(uint8_t status) {
    // Channel messages are sized by their high four bits, so 0xC0 to 0xCF all give 2. System
    // messages share the high bits 0xF0 and differ in the low ones, so they need the second switch
    // on the whole byte.
    switch (status & 0xF0) {
        case 0xC0:  // program change
        case 0xD0:  // channel pressure
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 2;
        case 0xF2:  // song position
            return 3;
        default:  // tune request and the real-time messages
            return 1;
    }
}

RtDevices::RtDevices(MidiInput midiInput) : midiInput_(std::move(midiInput)) {}

RtDevices::~RtDevices() {
    // Audio goes first: the audio thread may call sendMidi(), which uses midiOut_, so the stream
    // has to end before the ports are freed.
    destroyAudio();
    closeMidi();
}

bool RtDevices::createAudio(const std::string& driver) {
    // The old object goes before the new driver is looked up, so a failure on any path below
    // leaves audio_ null and hasAudio() false.
    destroyAudio();
    try {
        RtAudio::Api api = RtAudio::UNSPECIFIED;
        if (!driver.empty()) {
            api = findApi(driver);
            if (api == RtAudio::UNSPECIFIED) {
                audioError_ = "unknown audio driver " + driver;
                return false;
            }
        }
        audio_ = std::make_unique<RtAudio>(api);
        audio_->showWarnings(false);
        if (audio_->getDeviceCount() == 0) {
            audioError_ = "no audio device";
            // An object without devices is dropped, so that hasAudio() tells the host there is
            // nothing to start.
            audio_.reset();
            return false;
        }
        // The default device stands unless the loop finds the named one. Among devices of the same
        // name the first with outputs is taken.
        outputDevice_ = audio_->getDefaultOutputDevice();
        if (!settings_.outputDevice.empty()) {
            const unsigned int count = audio_->getDeviceCount();
            for (unsigned int i = 0; i < count; ++i) {
                const RtAudio::DeviceInfo info = audio_->getDeviceInfo(i);
                if (info.probed && info.outputChannels > 0 && info.name == settings_.outputDevice) {
                    outputDevice_ = i;
                    break;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        audioError_ = e.what();
        audio_.reset();
        return false;
    }
}

void RtDevices::closeStream() {
    if (!audio_) return;
    try {
        // Stopping and closing are asked for separately, because a stream can be open without
        // running, as when startStream() opens it and the start then throws. A second call finds
        // neither state and does nothing.
        if (audio_->isStreamRunning()) audio_->stopStream();
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception& e) {
        audioError_ = e.what();
    }
}

void RtDevices::destroyAudio() {
    closeStream();
    try {
        audio_.reset();
    } catch (const std::exception& e) {
        audioError_ = e.what();
    }
}

// Settles the rate without opening anything. If 44100 is wanted and the device lists 48000 and
// 96000 with 48000 preferred, the result is 48000. A device that lists no rates gets the wanted
// one unchecked. Without an audio object the result is 0.0, which StandaloneHost::restartAudio()
// takes as a failure.
double RtDevices::streamSampleRate() {
    if (!audio_) return 0.0;
    try {
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(outputDevice_);
        const auto& rates = info.sampleRates;
        if (rates.empty() || std::find(rates.begin(), rates.end(), settings_.sampleRate) != rates.end())
            return settings_.sampleRate;
        if (info.preferredSampleRate > 0) return info.preferredSampleRate;
    } catch (const std::exception& e) {
        audioError_ = e.what();
    }
    return kFallbackSampleRate;
}

bool RtDevices::startStream(double sampleRate, Render render) {
    if (!audio_) return false;
    // Stored before the stream starts, since audioCallback() may run on the audio thread before
    // startStream() returns.
    render_ = std::move(render);
    try {
        RtAudio::StreamParameters output;
        output.deviceId = outputDevice_;
        output.nChannels = kChannels;
        // The chosen pair when the device has it, else its first two channels.
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(outputDevice_);
        // The setting counts from 1 and firstChannel from 0. On a device with four outputs,
        // setting 3 gives 3 - 1 + 2 = 4, which fits, so the pair starts at channel 2; setting 4
        // gives 5 and firstChannel keeps its default of 0.
        if (settings_.outputChannel >= 1 && settings_.outputChannel - 1 + kChannels <= info.outputChannels)
            output.firstChannel = settings_.outputChannel - 1;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "Velquorin";
        // RtAudio may change this to the block size it really uses. The result is not kept,
        // because each callback brings its own nFrames.
        unsigned int frames = settings_.bufferSize;
        // The sample format and the non-interleaved flag must agree with audioCallback(), which
        // reads the buffer as doubles laid out channel after channel. The null parameter means no
        // input is opened.
        audio_->openStream(&output, nullptr, RTAUDIO_FLOAT64, static_cast<unsigned int>(sampleRate), &frames,
                           &RtDevices::audioCallback, this, &options);
        audio_->startStream();
        return true;
    } catch (const std::exception& e) {
        audioError_ = e.what();
        closeStream();
        return false;
    }
}

int RtDevices::audioCallback(void* output, void*, unsigned int nFrames, double, unsigned int, void* user) {
    auto* self = static_cast<RtDevices*>(user);
    // Non-interleaved: one block of nFrames per channel, one after the other.
    auto* samples = static_cast<double*>(output);
    // With nFrames 256, channel 0 starts at samples and channel 1 at samples + 256.
    double* channels[kChannels];
    for (int c = 0; c < kChannels; ++c) channels[c] = samples + static_cast<size_t>(c) * nFrames;
    if (self->render_) self->render_(channels, kChannels, static_cast<int>(nFrames));
    // Zero tells RtAudio to keep the stream running.
    return 0;
}

std::vector<int> RtDevices::midiApis() const {
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    std::vector<int> apis;
    // The system in use is put in front and skipped in the loop below, so it is tried once only.
    if (midiApi_ != RtMidi::UNSPECIFIED) apis.push_back(midiApi_);
    for (const RtMidi::Api api : compiled)
        if (api != RtMidi::RTMIDI_DUMMY && api != midiApi_) apis.push_back(api);
    return apis;
}

void RtDevices::closeMidi() {
    // The flag falls before the objects are freed, so a sendMidi() that begins after this point
    // returns without touching midiOut_.
    midiOutOpen_.store(false);
    midiApi_ = RtMidi::UNSPECIFIED;
    try {
        midiIn_.reset();
        midiOut_.reset();
    } catch (const std::exception&) {
    }
}

void RtDevices::openMidiOn(int api) {
    const auto rtApi = static_cast<RtMidi::Api>(api);
    midiIn_ = std::make_unique<RtMidiIn>(rtApi, kClientName);
    // Leaves out system exclusive, timing and active sensing messages, so what arrives fits the
    // three bytes of an IMidiMsg.
    midiIn_->ignoreTypes(true, true, true);
    // Set before the port opens, so that even the first message goes to midiCallback() and not
    // into RtMidi's own queue.
    midiIn_->setCallback(&RtDevices::midiCallback, this);
    openChosenPort(*midiIn_, settings_.midiInputPort, "Velquorin In");
    midiOut_ = std::make_unique<RtMidiOut>(rtApi, kClientName);
    openChosenPort(*midiOut_, settings_.midiOutputPort, "Velquorin Out");
    // Recorded only after both ports are open, since any call above may throw. The flag comes
    // last: its store pairs with the acquire load in sendMidi(), which then sees the finished
    // midiOut_.
    midiApi_ = api;
    midiOutOpen_.store(true);
}

// The first system that opens both ports wins: the ALSA sequencer where the machine has
// one, else JACK MIDI where a JACK server runs.
bool RtDevices::openMidiPorts() {
    // Taken before closeMidi(), which resets midiApi_; asked afterwards, midiApis() would no
    // longer put the system in use first.
    const std::vector<int> apis = midiApis();
    closeMidi();
    midiError_.clear();
    for (const int api : apis) {
        std::string why;
        if (!apiAvailable(static_cast<RtMidi::Api>(api), why)) {
            if (!midiError_.empty()) midiError_ += "\n";
            midiError_ += midiApiLabel(static_cast<RtMidi::Api>(api)) + ": " + why;
            continue;
        }
        try {
            openMidiOn(api);
            midiError_.clear();
            return true;
        } catch (const std::exception& e) {
            // The input may already be open when the output throws, so the half-made pair is taken
            // down before the next system is tried.
            closeMidi();
            if (!midiError_.empty()) midiError_ += "\n";
            midiError_ += midiApiLabel(static_cast<RtMidi::Api>(api)) + ": " + e.what();
        }
    }
    if (apis.empty()) midiError_ = "no MIDI system";
    return false;
}

// Runs on RtMidi's input thread. The channel filter comes before the copy, and a message of one or
// two bytes leaves the remaining data fields as IMidiMsg initialises them.
void RtDevices::midiCallback(double, std::vector<unsigned char>* message, void* user) {
    auto* self = static_cast<RtDevices*>(user);
    if (message == nullptr || message->empty() || !self->midiInput_) return;
    if (!midiInputPasses(self->midiInputChannel_.load(std::memory_order_relaxed), (*message)[0])) return;
    iplug::IMidiMsg m;
    m.status = (*message)[0];
    if (message->size() > 1) m.data1 = (*message)[1];
    if (message->size() > 2) m.data2 = (*message)[2];
    self->midiInput_(m);
}

void RtDevices::sendMidi(const iplug::IMidiMsg& message) {
    if (!midiOutOpen_.load(std::memory_order_acquire)) return;
    const unsigned char bytes[3] = {
        midiOutputStatus(midiOutputChannel_.load(std::memory_order_relaxed), message.status), message.data1,
        message.data2};
    try {
        // The length follows the status byte as sent: a program change 0xC5 moved to channel 1
        // becomes 0xC0 and goes out as two bytes, without data2.
        midiOut_->sendMessage(bytes, static_cast<size_t>(midiMessageLength(bytes[0])));
    } catch (const std::exception&) {
        // A failed send drops the message; the audio thread goes on.
    }
}

void RtDevices::useSettings(const iplug::AppSettings& settings) {
    settings_ = settings;
    // The channels take effect with the next message, while the names, rate and buffer size in
    // settings_ wait until the devices are next opened. Relaxed order is enough as each channel
    // stands alone.
    midiInputChannel_.store(settings.midiInputChannel, std::memory_order_relaxed);
    midiOutputChannel_.store(settings.midiOutputChannel, std::memory_order_relaxed);
}

std::vector<iplug::AudioDriverInfo> RtDevices::audioDrivers() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::vector<iplug::AudioDriverInfo> drivers;
    for (const RtAudio::Api api : apis)
        if (api != RtAudio::RTAUDIO_DUMMY)
            drivers.push_back({RtAudio::getApiName(api), RtAudio::getApiDisplayName(api)});
    return drivers;
}

std::vector<iplug::AudioDeviceInfo> RtDevices::audioOutputDevices(const std::string& driver) {
    std::vector<iplug::AudioDeviceInfo> devices;
    try {
        const RtAudio::Api api = driver.empty() ? RtAudio::UNSPECIFIED : findApi(driver);
        if (!driver.empty() && api == RtAudio::UNSPECIFIED) return devices;
        // The open audio object lists its own driver's devices; another driver gets a
        // short-lived one.
        std::unique_ptr<RtAudio> probe;
        RtAudio* audio = audio_.get();
        // An empty driver name accepts whichever driver is open; with none open, the probe is made
        // with UNSPECIFIED and RtAudio chooses.
        if (audio == nullptr || (api != RtAudio::UNSPECIFIED && audio->getCurrentApi() != api)) {
            probe = std::make_unique<RtAudio>(api);
            probe->showWarnings(false);
            audio = probe.get();
        }
        const unsigned int count = audio->getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
            if (!info.probed || info.outputChannels == 0) continue;
            iplug::AudioDeviceInfo d;
            d.name = info.name;
            d.outputChannels = info.outputChannels;
            d.sampleRates = info.sampleRates;
            d.preferredSampleRate = info.preferredSampleRate;
            d.isDefaultOutput = info.isDefaultOutput;
            devices.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        // Devices gathered before the throw are still returned.
        audioError_ = e.what();
    }
    return devices;
}

// Listed by the system in use, else by the first that answers.
template <class Midi>
std::vector<std::string> RtDevices::listMidiPorts() {
    for (const int api : midiApis()) {
        std::string why;
        if (!apiAvailable(static_cast<RtMidi::Api>(api), why)) continue;
        try {
            // The first system whose probe can be made and read settles the answer, even when its
            // list is empty; only a throw moves on to the next.
            Midi probe(static_cast<RtMidi::Api>(api), kClientName);
            return portNames(probe);
        } catch (const std::exception& e) {
            midiError_ = e.what();
        }
    }
    return {};
}

std::vector<std::string> RtDevices::midiInputPorts() { return listMidiPorts<RtMidiIn>(); }

std::vector<std::string> RtDevices::midiOutputPorts() { return listMidiPorts<RtMidiOut>(); }

}  // namespace velquorin
