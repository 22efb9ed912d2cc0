#pragma once
// The framework's standalone base and its host object. The host object owns the one plug-in
// object of the program, resets it for 64-frame blocks whenever the audio stream (re)starts,
// renders the audio callback's buffers in blocks of at most 64 frames, takes MIDI from the
// MIDI input thread through a ring and sends the plug-in's MIDI out to the output port.
// Devices (audio and MIDI) attach to these calls; they are not part of this object.

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/core/spsc_queue.h"
#include "framework/webview/webview_editor_delegate.h"

namespace iplug {

class IPlugAPPHost;

class IPlugAPP : public WebViewEditorDelegate {
public:
    explicit IPlugAPP(const Config& config);
    ~IPlugAPP() override;

protected:
    bool sendMidiMsgToHost(const IMidiMsg& message) override;
    bool platformResizeEditor(int32_t width, int32_t height) override;
    // The page has loaded: the framework's own work, then the host hears of it.
    void webContentDidLoad() override;

private:
    friend class IPlugAPPHost;
    IPlugAPPHost* appHost_ = nullptr;
};

class IPlugAPPHost {
public:
    using Creator = std::unique_ptr<IPlugAPP> (*)();
    // Audio thread: one message for the MIDI output port.
    using MidiOutput = std::function<void(const IMidiMsg&)>;
    // UI thread: the main window's client area should take this editor size.
    using WindowResize = std::function<bool(int32_t, int32_t)>;
    // UI thread: the editor's page has loaded (each time it loads).
    using EditorLoaded = std::function<void()>;

    static constexpr int32_t kBlockSize = 64;
    static constexpr uint32_t kMidiInputQueueSize = 1024;
    static constexpr int32_t kMaxOutputChannels = 8;

    // Creates the plug-in object under creationLock.
    explicit IPlugAPPHost(Creator creator);
    ~IPlugAPPHost();
    IPlugAPPHost(const IPlugAPPHost&) = delete;
    IPlugAPPHost& operator=(const IPlugAPPHost&) = delete;

    IPlugAPP& plug() { return *plug_; }

    // UI thread, with the audio stream stopped: the stream is about to run at this rate.
    void startAudio(double sampleRate);
    // Audio callback: nFrames into nChannels 64-bit output buffers (channels beyond the
    // plug-in's outputs are silent).
    void processAudio(double** outputs, int32_t nChannels, int32_t nFrames);
    // MIDI input thread. False (dropped) when the ring is full.
    bool midiInput(const IMidiMsg& message);

    void setMidiOutput(MidiOutput output) { midiOutput_ = std::move(output); }
    void setWindowResize(WindowResize resize) { windowResize_ = std::move(resize); }
    void setEditorLoaded(EditorLoaded loaded) { editorLoaded_ = std::move(loaded); }

private:
    friend class IPlugAPP;

    std::unique_ptr<IPlugAPP> plug_;
    IPlugQueue<IMidiMsg, kMidiInputQueueSize> midiInputQueue_;
    MidiOutput midiOutput_;
    WindowResize windowResize_;
    EditorLoaded editorLoaded_;
    double samplesRendered_ = 0.0;
};

}  // namespace iplug
