#include "app/rt_devices.h"

#include <RtAudio.h>
#include <RtMidi.h>

#include <exception>

namespace velquorin {

namespace {
constexpr unsigned int kBufferFrames = 512;
constexpr double kFallbackSampleRate = 48000.0;
}  // namespace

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
            api = RtAudio::getCompiledApiByName(driver);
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
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "Velquorin";
        unsigned int frames = kBufferFrames;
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
            midiIn_->openPort(0, "Velquorin In");
        }
    } catch (const std::exception& e) {
        lastError_ = e.what();
        midiIn_.reset();
        ok = false;
    }
    try {
        midiOut_ = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, "Velquorin");
        if (midiOut_->getPortCount() > 0) midiOut_->openPort(0, "Velquorin Out");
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
    iplug::IMidiMsg m;
    m.status = (*message)[0];
    if (message->size() > 1) m.data1 = (*message)[1];
    if (message->size() > 2) m.data2 = (*message)[2];
    self->midiInput_(m);
}

void RtDevices::sendMidi(const iplug::IMidiMsg& message) {
    if (!midiOut_ || !midiOut_->isPortOpen()) return;
    const unsigned char bytes[3] = {message.status, message.data1, message.data2};
    try {
        midiOut_->sendMessage(bytes, 3);
    } catch (const std::exception&) {
        // A failed send drops the message; the audio thread goes on.
    }
}

}  // namespace velquorin
