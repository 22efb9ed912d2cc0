/*
 * One object serves the host and the plug-in: IPlugCLAP contains the handle and the extension
 * objects, and those that need its data refer back to it. They therefore share one lifetime, which
 * starts in the creator and ends with destroy. The inform methods put edits into the queue from
 * the plug-in's side, and the host's calls take them out. Plugin and the nested classes are thin;
 * the state lives in the private members at the end.
 */
#pragma once
// The framework's CLAP base. A host holds the plug-in through its clap::Plugin object (init,
// activate, process, extensions, destroy); the nine extensions answer for this plug-in:
// state, render, latency, audio ports and their configuration, parameters, note ports
// (MIDI only), editor and tail. Edits made in the editor go to the host as parameter records
// through a queue that the next process call (or a flush) empties.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/clap/clap_types.h"
#include "framework/webview/webview_editor_delegate.h"

namespace iplug {

// Declared early because Plugin, defined before it, keeps a reference to it.
class IPlugCLAP;

namespace clap {

// The plug-in object a host holds.
class Plugin {
public:
    // Null after construction; PluginFactory::createPlugin sets it. It points into the entry and
    // is not owned.
    const PluginDescriptor* desc = nullptr;

    bool init();
    // Ends the plug-in; the object is gone afterwards.
    void destroy();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    // Does nothing: the buffers stay for the next activate, which enlarges them if it must.
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    ProcessStatus process(const Process& process);
    // One of the nine extension objects, or nullptr.
    void* getExtension(const char* id);
    void onMainThread();
    // The framework object behind the handle (the plug-in's own data).
    IPlugCLAP& pluginData() const { return plug_; }

private:
    friend class iplug::IPlugCLAP;
    // Private, so that only IPlugCLAP can make a handle, and destroy can count on the handle being
    // part of the object it deletes.
    explicit Plugin(IPlugCLAP& plug) : plug_(plug) {}
    IPlugCLAP& plug_;
};

}  // namespace clap

class IPlugCLAP : public WebViewEditorDelegate {
public:
    // Room for parameter records between two blocks or flushes. An edit that begins, sets one
    // value and ends uses three.
    static constexpr uint32_t kHostQueueSize = 1024;

    IPlugCLAP(const Config& config, clap::Host* host);
    ~IPlugCLAP() override;

    // The reference points inside this object and is valid until destroy.
    clap::Plugin& clapPlugin() { return plugin_; }
    clap::Host* clapHost() const { return host_; }

protected:
    void informHostOfParamChange(int32_t paramIndex, double normalized) override;
    void beginInformHostOfParamChange(int32_t paramIndex) override;
    void endInformHostOfParamChange(int32_t paramIndex) override;
    bool sendMidiMsgToHost(const IMidiMsg& message) override;
    bool platformResizeEditor(int32_t width, int32_t height) override;

private:
    friend class clap::Plugin;

    // Small and free of pointers, so it can be copied through the queue. The value matters for
    // ParamValue only.
    struct HostRecord {
        clap::Event::Type type = clap::Event::Type::ParamValue;
        uint32_t paramId = 0;
        double value = 0.0;
    };

    class StateExt : public clap::PluginState {
    public:
        explicit StateExt(IPlugCLAP& p) : p_(p) {}
        bool save(clap::OutStream& stream) override;
        bool load(clap::InStream& stream) override;

    private:
        IPlugCLAP& p_;
    };
    // Its answers are fixed, so it needs no reference to the plug-in. Either mode is accepted and
    // changes nothing.
    class RenderExt : public clap::PluginRender {
    public:
        bool hasHardRealtimeRequirement() override { return false; }
        bool set(clap::RenderMode) override { return true; }
    };
    class LatencyExt : public clap::PluginLatency {
    public:
        explicit LatencyExt(IPlugCLAP& p) : p_(p) {}
        uint32_t get() override;

    private:
        IPlugCLAP& p_;
    };
    class TailExt : public clap::PluginTail {
    public:
        // Tells the host that no sound follows once the input ends.
        uint32_t get() override { return 0; }
    };
    class AudioPortsExt : public clap::PluginAudioPorts {
    public:
        explicit AudioPortsExt(IPlugCLAP& p) : p_(p) {}
        uint32_t count(bool isInput) override;
        bool get(uint32_t index, bool isInput, clap::AudioPortInfo& info) override;

    private:
        IPlugCLAP& p_;
    };
    class AudioPortsConfigExt : public clap::PluginAudioPortsConfig {
    public:
        explicit AudioPortsConfigExt(IPlugCLAP& p) : p_(p) {}
        uint32_t count() override { return 1; }
        bool get(uint32_t index, clap::AudioPortsConfig& config) override;
        // Accepts the one configuration that get describes; there is nothing to switch.
        bool select(uint32_t configId) override { return configId == 0; }

    private:
        IPlugCLAP& p_;
    };
    class ParamsExt : public clap::PluginParams {
    public:
        explicit ParamsExt(IPlugCLAP& p) : p_(p) {}
        uint32_t count() override;
        bool getInfo(uint32_t index, clap::ParamInfo& info) override;
        bool getValue(uint32_t paramId, double& value) override;
        bool valueToText(uint32_t paramId, double value, char* display, uint32_t size) override;
        bool textToValue(uint32_t paramId, const char* display, double& value) override;
        void flush(const clap::InputEvents& in, clap::OutputEvents& out) override;

    private:
        IPlugCLAP& p_;
    };
    class NotePortsExt : public clap::PluginNotePorts {
    public:
        explicit NotePortsExt(IPlugCLAP& p) : p_(p) {}
        uint32_t count(bool isInput) override;
        bool get(uint32_t index, bool isInput, clap::NotePortInfo& info) override;

    private:
        IPlugCLAP& p_;
    };
    // Follows the editor from create to destroy. created_ is separate from the window itself,
    // which setParent opens later.
    class GuiExt : public clap::PluginGui {
    public:
        explicit GuiExt(IPlugCLAP& p) : p_(p) {}
        bool isApiSupported(const char* api, bool isFloating) override;
        bool getPreferredApi(const char*& api, bool& isFloating) override;
        bool create(const char* api, bool isFloating) override;
        void destroy() override;
        // Refuses the host's scale, so none is stored or applied.
        bool setScale(double) override { return false; }
        bool getSize(uint32_t& width, uint32_t& height) override;
        bool canResize() override;
        bool adjustSize(uint32_t& width, uint32_t& height) override;
        bool setSize(uint32_t width, uint32_t height) override;
        bool setParent(void* window) override;
        // Neither show nor hide acts on the window; the result just tells whether the editor has
        // been created.
        bool show() override { return created_; }
        bool hide() override { return created_; }

    private:
        IPlugCLAP& p_;
        bool created_ = false;
    };

    bool activate(double sampleRate, uint32_t maxFrames);
    clap::ProcessStatus process(const clap::Process& process);
    void* extension(const char* id);
    void applyInputEvents(const clap::InputEvents& events, bool withMidi);
    void emitHostRecords(clap::OutputEvents& out);
    void sizeScratch(uint32_t frames);

    clap::Plugin plugin_;
    // Borrowed, and may be nullptr: requests to the host are then left out, while the queue still
    // fills.
    clap::Host* host_;
    StateExt stateExt_;
    RenderExt renderExt_;
    LatencyExt latencyExt_;
    TailExt tailExt_;
    AudioPortsExt audioPortsExt_;
    AudioPortsConfigExt audioPortsConfigExt_;
    ParamsExt paramsExt_;
    NotePortsExt notePortsExt_;
    GuiExt guiExt_;

    // Filled by the three inform methods and emptied by emitHostRecords.
    IPlugQueue<HostRecord, kHostQueueSize> toHost_;
    // Atomic because hosts start and stop processing on the audio thread, while edits that read it
    // can come from the editor's.
    std::atomic<bool> processing_{false};
    clap::OutputEvents* outEvents_ = nullptr;  // set while a block renders
    // One buffer of doubles for each output channel, used wherever the host offers no double
    // buffer.
    std::vector<std::vector<double>> scratch_;
    // Refilled for each block. Entries may point into host memory, so they mean nothing once
    // process has returned.
    std::vector<double*> outputPointers_;
};

}  // namespace iplug
