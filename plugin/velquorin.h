#pragma once
// The plug-in class of every deliverable, on the framework's per-format base: the
// standalone's (iplug::IPlugAPP), the VST3 module's (Vst3EditorPlugin, on iplug::IPlugVST3)
// or the CLAP module's (iplug::IPlugCLAP). It declares the 1197 parameters from the
// registry, embeds one Instance and forwards the framework's hooks to it, is the Instance's
// Host, and loads the editor page once the web view is ready.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/iplug_app.h"
#include "framework/clap/iplug_clap.h"
#include "framework/vst3/iplug_vst3.h"
#include "instance/instance.h"
#include "plugin/identity.h"
#include "vst3/vst3_plugin.h"

namespace velquorin {

inline constexpr int32_t kMidiQueueSize = 512;
inline constexpr int32_t kMinWorkFrames = 64;

template <class PluginApiBase>
class Velquorin final : public PluginApiBase, private Instance::Host {
public:
    // formatArgs are what the format's base takes besides the configuration (the CLAP host).
    template <class... FormatArgs>
    explicit Velquorin(FormatArgs&&... formatArgs)
        : PluginApiBase(pluginConfig(), std::forward<FormatArgs>(formatArgs)...), instance(this) {
        declareParameters();
    }
    ~Velquorin() override;

    // ---- Framework hooks ----
    void processBlock(double** inputs, double** outputs, int32_t nFrames) override;
    void queueMidi(const iplug::IMidiMsg& message) override;
    void reset(double sampleRate, int32_t maxBlockSize) override;
    void idle() override;
    void onWebMessage(const std::string& json) override;
    void uiOpened() override;
    void uiClosed() override;
    bool serializeState(iplug::IByteChunk& chunk) override;
    int32_t unserializeState(const iplug::IByteChunk& chunk, int32_t startPos) override;
    bool aboutRequested() override;

    // The editor-initialisation function: loads web/index.html from the resources folder.
    void loadEditor();

    // ---- Members ----
    Instance instance;
    std::vector<float> workLeft;
    std::vector<float> workRight;
    MidiEvent midiInQueue[kMidiQueueSize] = {};
    MidiEvent midiOutBuffer[kMidiQueueSize] = {};
    int32_t midiInCount = 0;

private:
    void declareParameters();
    void copyParamsToEngine();

    // ---- Instance::Host ----
    void evaluateScript(const std::string& script) override;
    double paramValue(int index) override;
    double paramNormalized(int index) override;
    void setParamFromUi(int index, double plainValue) override;
    void beginParamGesture(int index) override;
    void endParamGesture(int index) override;
    void setAllParams(const std::vector<double>& plainValues) override;
    void sendMidiFromUi(const MidiEvent& event) override;
    void resizeEditor(int width, int height) override;
    bool isStandalone() override;
    double sampleRate() override;
    std::string resourcesFolder() override;
    std::string userDataFolder() override;
};

// One instantiation per deliverable, compiled once in the plug-in library.
extern template class Velquorin<iplug::IPlugAPP>;
extern template class Velquorin<Vst3EditorPlugin>;
extern template class Velquorin<iplug::IPlugCLAP>;

using VelquorinApp = Velquorin<iplug::IPlugAPP>;
using VelquorinVst3 = Velquorin<Vst3EditorPlugin>;
using VelquorinClap = Velquorin<iplug::IPlugCLAP>;

}  // namespace velquorin
