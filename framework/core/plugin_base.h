#pragma once
// The framework's plug-in base: configuration, parameter objects, the hooks a plug-in
// overrides, the calls a plug-in makes on the framework, the editor's MIDI hand-over and
// the idle timer. The per-format bases (standalone, VST3, CLAP) derive from it through the
// web-view editor delegate and connect the calls to their host.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/byte_chunk.h"
#include "framework/core/config.h"
#include "framework/core/iparam.h"
#include "framework/core/midi_msg.h"
#include "framework/core/spsc_queue.h"
#include "framework/core/time_info.h"
#include "framework/core/timer.h"

namespace iplug {

enum class EAPI : int32_t { APP, VST3, CLAP };

// Where a parameter change came from, for the change notification.
enum class EParamSource : int32_t { Unknown, Host, UI, PresetRecall };

inline constexpr int32_t kIdleTimerIntervalMs = 20;
inline constexpr uint32_t kEditorMidiQueueSize = 32;

class IPlugAPIBase {
public:
    IPlugAPIBase(const Config& config, EAPI api);
    virtual ~IPlugAPIBase();
    IPlugAPIBase(const IPlugAPIBase&) = delete;
    IPlugAPIBase& operator=(const IPlugAPIBase&) = delete;

    const Config& config() const { return config_; }
    EAPI getAPI() const { return api_; }
    int32_t nParams() const { return static_cast<int32_t>(params_.size()); }
    // nullptr for an index outside 0..nParams()-1.
    IParam* getParam(int32_t index);
    const IParam* getParam(int32_t index) const;

    // ---- Hooks (a plug-in overrides these) ----

    // Audio thread. inputs and outputs hold one 64-bit buffer per channel of nFrames.
    virtual void processBlock(double** inputs, double** outputs, int32_t nFrames);
    // Audio thread: one MIDI message for the coming block, called before processBlock.
    virtual void queueMidi(const IMidiMsg& message);
    // Processing set up, sample rate or largest block size changed; never during a block.
    virtual void reset(double sampleRate, int32_t maxBlockSize);
    // UI thread, every tick of idleTimer.
    virtual void idle();
    // UI thread: append the plug-in's state to chunk.
    virtual bool serializeState(IByteChunk& chunk);
    // UI thread: read state from chunk at startPos; returns the position after what was read
    // (startPos when nothing was).
    virtual int32_t unserializeState(const IByteChunk& chunk, int32_t startPos);
    // The editor's page has loaded / the editor closed.
    virtual void uiOpened();
    virtual void uiClosed();
    virtual bool aboutRequested();
    // The framework's change notification, once per changed parameter.
    virtual void onParamChange(int32_t paramIndex, EParamSource source);

    // ---- Calls a plug-in makes on the framework ----

    // An edit in the editor: stores the value, tells the host, then the change notification.
    void setParameterValueFromUI(int32_t paramIndex, double normalized);
    void beginInformHostOfParamChangeFromUI(int32_t paramIndex);
    void endInformHostOfParamChangeFromUI(int32_t paramIndex);
    // The change notification for every parameter (after a preset or state recall).
    void onParamReset(EParamSource source);
    // UI thread: MIDI played in the editor, handed to queueMidi before the next block at
    // offset 0. False (dropped) when editorMidiQueue is full.
    bool sendMidiMsgFromUI(const IMidiMsg& message);
    // Audio thread, inside processBlock: MIDI out to the host or the MIDI output port.
    bool sendMidiMsg(const IMidiMsg& message);
    // The editor asks for a new size in logical pixels; with needsPlatformResize the
    // format's window (host view, main window) follows.
    bool editorResizeFromUI(int32_t width, int32_t height, bool needsPlatformResize);

    double getSampleRate() const { return sampleRate_; }
    int32_t getBlockSize() const { return blockSize_; }
    const ITimeInfo& getTimeInfo() const { return timeInfo_; }
    int32_t editorWidth() const { return editorWidth_; }
    int32_t editorHeight() const { return editorHeight_; }
    int32_t nInputChannels() const { return channelIO_.inputs; }
    int32_t nOutputChannels() const { return channelIO_.outputs; }

    // ---- Editor window (the web-view editor delegate provides these) ----

    // Opens the editor inside parent; returns the window it lives in.
    virtual void* openWindow(void* parent);
    virtual void closeWindow();
    // The host or window resized the editor's parent to this logical size.
    virtual void onParentWindowResize(int32_t width, int32_t height);

protected:
    // ---- Format side ----

    // Tell the host of an edit made in the editor (normalized value), and the gesture around it.
    virtual void informHostOfParamChange(int32_t paramIndex, double normalized);
    virtual void beginInformHostOfParamChange(int32_t paramIndex);
    virtual void endInformHostOfParamChange(int32_t paramIndex);
    virtual bool sendMidiMsgToHost(const IMidiMsg& message);
    // The platform part of an editor resize; the stored editor size is updated afterwards.
    virtual bool platformResizeEditor(int32_t width, int32_t height);

    // Stores the processing set-up, then runs the reset hook.
    void resetFromHost(double sampleRate, int32_t maxBlockSize);
    void setTimeInfo(const ITimeInfo& info) { timeInfo_ = info; }
    void setEditorSize(int32_t width, int32_t height);
    // Audio thread, before a block: every message of editorMidiQueue to queueMidi at offset 0.
    void drainEditorMidi();

    // UI thread to audio thread.
    IPlugQueue<IMidiMsg, kEditorMidiQueueSize> editorMidiQueue;
    // Runs the idle hook every 20 ms from construction to destruction.
    std::unique_ptr<Timer> idleTimer;

private:
    Config config_;
    EAPI api_;
    ChannelIO channelIO_;
    std::vector<std::unique_ptr<IParam>> params_;
    double sampleRate_ = 44100.0;
    int32_t blockSize_ = 512;
    ITimeInfo timeInfo_;
    int32_t editorWidth_ = 0;
    int32_t editorHeight_ = 0;
};

}  // namespace iplug
