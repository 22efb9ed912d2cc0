/*
 * Connects the plug-in object to the program's devices and main window. Outgoing requests go
 * through appHost_ to callbacks, and are skipped when the host or the callback is absent. Incoming
 * audio is cut into short blocks, and waiting MIDI and a time position are handed to the plug-in
 * before each block renders. Call startAudio() before processAudio(), since it resets the plug-in
 * for the stream's rate and restarts the position.
 */
#include "framework/app/iplug_app.h"

#include <algorithm>
#include <mutex>

#include "framework/core/creation_lock.h"

namespace iplug {

IPlugAPP::IPlugAPP(const Config& config) : WebViewEditorDelegate(config, EAPI::APP) {}

IPlugAPP::~IPlugAPP() = default;

bool IPlugAPP::sendMidiMsgToHost(const IMidiMsg& message) {
    if (appHost_ == nullptr || !appHost_->midiOutput_) return false;
    appHost_->midiOutput_(message);
    return true;
}

bool IPlugAPP::platformResizeEditor(int32_t width, int32_t height) {
    if (appHost_ == nullptr || !appHost_->windowResize_) return false;
    return appHost_->windowResize_(width, height);
}

void IPlugAPP::webContentDidLoad() {
    WebViewEditorDelegate::webContentDidLoad();
    if (appHost_ != nullptr && appHost_->editorLoaded_) appHost_->editorLoaded_();
}

IPlugAPPHost::IPlugAPPHost(Creator creator) {
    {
        std::lock_guard<std::mutex> lock(creationLock());
        plug_ = creator();
    }
    // Set only after creator() returns, so the plug-in's constructor runs with a null appHost_.
    plug_->appHost_ = this;
}

IPlugAPPHost::~IPlugAPPHost() {
    if (plug_) plug_->appHost_ = nullptr;
}

void IPlugAPPHost::startAudio(double sampleRate) {
    samplesRendered_ = 0.0;
    plug_->resetFromHost(sampleRate, kBlockSize);
}

bool IPlugAPPHost::midiInput(const IMidiMsg& message) {
    IMidiMsg m = message;
    // The offset counts from the start of the block that picks the message up, so it plays on that
    // block's first frame.
    m.offset = 0;
    return midiInputQueue_.push(m);
}

void IPlugAPPHost::processAudio(double** outputs, int32_t nChannels, int32_t nFrames) {
    IPlugAPP& p = *plug_;
    const int32_t pluginChannels = std::min(p.nOutputChannels(), kMaxOutputChannels);
    double silence[kBlockSize];
    double* blockOutputs[kMaxOutputChannels] = {};
    for (int32_t start = 0; start < nFrames; start += kBlockSize) {
        // 150 frames render as blocks of 64, 64 and 22.
        const int32_t n = std::min(kBlockSize, nFrames - start);
        p.drainEditorMidi();
        IMidiMsg m;
        while (midiInputQueue_.pop(m)) p.queueMidi(m);

        // The standalone has no transport of its own: a running position at the default tempo.
        ITimeInfo time;
        time.samplePos = samplesRendered_;
        // Samples to seconds to quarter notes: at 48000 Hz and a tempo of 120, 96000 samples give
        // 2 * 2 = 4.
        time.ppqPos = samplesRendered_ / p.getSampleRate() * (time.tempo / 60.0);
        time.transportIsRunning = false;
        p.setTimeInfo(time);

        // Plug-in channels the device lacks still need somewhere to write, so they share one
        // scratch buffer that is never played.
        for (int32_t c = 0; c < pluginChannels; ++c)
            blockOutputs[c] = c < nChannels && outputs[c] != nullptr ? outputs[c] + start : silence;
        double* noInputs[1] = {nullptr};
        p.processBlock(noInputs, blockOutputs, n);
        for (int32_t c = pluginChannels; c < nChannels; ++c)
            if (outputs[c] != nullptr) std::fill(outputs[c] + start, outputs[c] + start + n, 0.0);
        samplesRendered_ += n;
    }
}

}  // namespace iplug
