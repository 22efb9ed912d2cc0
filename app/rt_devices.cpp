#include "app/rt_devices.h"

#include <RtAudio.h>
#include <RtMidi.h>

#include <algorithm>
#include <exception>

namespace velquorin {

namespace {
constexpr double kFallbackSampleRate = 48000.0;

// The compiled driver a name stands for (its name or display name, in any case).
RtAudio::Api findApi(const std::string& driver) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (const RtAudio::Api api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) continue;
        if (iplug::sameDriverName(driver, {RtAudio::getApiName(api), RtAudio::getApiDisplayName(api)})) return api;
    }
    return RtAudio::UNSPECIFIED;
}

template <class Midi>
std::vector<std::string> portNames(Midi& midi) {
    std::vector<std::string> names;
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
    return names;
}

// The port of that name, else the first one.
template <class Midi>
unsigned int portIndex(Midi& midi, const std::string& name) {
    if (name.empty()) return 0;
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i)
        if (midi.getPortName(i) == name) return i;
    return 0;
}
}  // namespace

bool midiInputPasses(int32_t channel, uint8_t status) {
    if (channel <= 0 || status < 0x80 || status >= 0xF0) return true;
    return (status & 0x0F) == channel - 1;
}

uint8_t midiOutputStatus(int32_t channel, uint8_t status) {
    if (channel <= 0 || channel > iplug::AppSettings::kMaxMidiChannel || status < 0x80 || status >= 0xF0)
        return status;
    return static_cast<uint8_t>((status & 0xF0) | (channel - 1));
}

RtDevices::RtDevices(MidiInput midiInput) : midiInput_(std::move(midiInput)) {}

RtDevices::~RtDevices() {
    destroyAudio();
    try {
        midiIn_.reset();
        midiOut_.reset();
    } catch (const std::exception&) {
    }
}

bool RtDevices::createAudio(const std::string& driver) {
    destroyAudio();
    try {
        RtAudio::Api api = RtAudio::UNSPECIFIED;
        if (!driver.empty()) {
            api = findApi(driver);
            if (api == RtAudio::UNSPECIFIED) {
                lastError_ = "unknown audio driver " + driver;
                return false;
            }
        }
        audio_ = std::make_unique<RtAudio>(api);
        audio_->showWarnings(false);
        if (audio_->getDeviceCount() == 0) {
            lastError_ = "no audio device";
            audio_.reset();
            return false;
        }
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
        lastError_ = e.what();
        audio_.reset();
        return false;
    }
}

void RtDevices::closeStream() {
    if (!audio_) return;
    try {
        if (audio_->isStreamRunning()) audio_->stopStream();
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception& e) {
        lastError_ = e.what();
    }
}

void RtDevices::destroyAudio() {
    closeStream();
    try {
        audio_.reset();
    } catch (const std::exception& e) {
        lastError_ = e.what();
    }
}

double RtDevices::streamSampleRate() {
    if (!audio_) return 0.0;
    try {
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(outputDevice_);
        const auto& rates = info.sampleRates;
        if (rates.empty() || std::find(rates.begin(), rates.end(), settings_.sampleRate) != rates.end())
            return settings_.sampleRate;
        if (info.preferredSampleRate > 0) return info.preferredSampleRate;
    } catch (const std::exception& e) {
        lastError_ = e.what();
    }
    return kFallbackSampleRate;
}

bool RtDevices::startStream(double sampleRate, Render render) {
    if (!audio_) return false;
    render_ = std::move(render);
    try {
        RtAudio::StreamParameters output;
        output.deviceId = outputDevice_;
        output.nChannels = kChannels;
        // The chosen pair when the device has it, else its first two channels.
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(outputDevice_);
        if (settings_.outputChannel >= 1 && settings_.outputChannel - 1 + kChannels <= info.outputChannels)
            output.firstChannel = settings_.outputChannel - 1;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "Velquorin";
        unsigned int frames = settings_.bufferSize;
        audio_->openStream(&output, nullptr, RTAUDIO_FLOAT64, static_cast<unsigned int>(sampleRate), &frames,
                           &RtDevices::audioCallback, this, &options);
        audio_->startStream();
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        closeStream();
        return false;
    }
}

int RtDevices::audioCallback(void* output, void*, unsigned int nFrames, double, unsigned int, void* user) {
    auto* self = static_cast<RtDevices*>(user);
    // Non-interleaved: one block of nFrames per channel, one after the other.
    auto* samples = static_cast<double*>(output);
    double* channels[kChannels];
    for (int c = 0; c < kChannels; ++c) channels[c] = samples + static_cast<size_t>(c) * nFrames;
    if (self->render_) self->render_(channels, kChannels, static_cast<int>(nFrames));
    return 0;
}

bool RtDevices::openMidiPorts() {
    bool ok = true;
    try {
        midiIn_ = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, "Velquorin");
        if (midiIn_->getPortCount() > 0) {
            midiIn_->ignoreTypes(true, true, true);
            midiIn_->setCallback(&RtDevices::midiCallback, this);
            midiIn_->openPort(portIndex(*midiIn_, settings_.midiInputPort), "Velquorin In");
        }
    } catch (const std::exception& e) {
        lastError_ = e.what();
        midiIn_.reset();
        ok = false;
    }
    try {
        midiOut_ = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, "Velquorin");
        if (midiOut_->getPortCount() > 0)
            midiOut_->openPort(portIndex(*midiOut_, settings_.midiOutputPort), "Velquorin Out");
    } catch (const std::exception& e) {
        lastError_ = e.what();
        midiOut_.reset();
        ok = false;
    }
    return ok;
}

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
    if (!midiOut_ || !midiOut_->isPortOpen()) return;
    const unsigned char bytes[3] = {
        midiOutputStatus(midiOutputChannel_.load(std::memory_order_relaxed), message.status), message.data1,
        message.data2};
    try {
        midiOut_->sendMessage(bytes, 3);
    } catch (const std::exception&) {
        // A failed send drops the message; the audio thread goes on.
    }
}

void RtDevices::useSettings(const iplug::AppSettings& settings) {
    settings_ = settings;
    midiInputChannel_.store(settings.midiInputChannel, std::memory_order_relaxed);
    midiOutputChannel_.store(settings.midiOutputChannel, std::memory_order_relaxed);
}

std::vector<iplug::AudioDriverInfo> RtDevices::audioDrivers() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::vector<iplug::AudioDriverInfo> drivers;
    for (const RtAudio::Api api : apis)
        if (api != RtAudio::RTAUDIO_DUMMY) drivers.push_back({RtAudio::getApiName(api), RtAudio::getApiDisplayName(api)});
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
        lastError_ = e.what();
    }
    return devices;
}

std::vector<std::string> RtDevices::midiInputPorts() {
    try {
        RtMidiIn probe(RtMidi::UNSPECIFIED, "Velquorin");
        return portNames(probe);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

std::vector<std::string> RtDevices::midiOutputPorts() {
    try {
        RtMidiOut probe(RtMidi::UNSPECIFIED, "Velquorin");
        return portNames(probe);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

}  // namespace velquorin
