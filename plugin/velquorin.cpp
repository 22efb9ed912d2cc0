/*
 * Carries calls between the framework and the embedded Instance, in both directions. For audio,
 * queueMidi collects messages; processBlock then copies the parameters to the engine, runs the
 * Instance on float buffers with those messages, widens the result to the double outputs and sends
 * out the MIDI it produced. The other way round, the Instance reaches parameters, page scripts and
 * MIDI output through the Host methods. The template bodies live here and are instantiated for the
 * three formats at the end.
 */
#include "plugin/velquorin.h"

#include <algorithm>

#include "platform/known_folders.h"
#include "platform/resources_folder.h"
#include "plugin/param_declaration.h"

namespace velquorin {

template <class B>
void Velquorin<B>::declareParameters() {
    // The Instance exists by now; it has not touched the parameters, which exist only from here.
    for (int32_t i = 0; i < kParamCount; ++i) declareParameter(*this->getParam(i), kParamTable[i]);
    this->setEditorInitFunc([this] { loadEditor(); });
}

template <class B>
Velquorin<B>::~Velquorin() {
    // No idle tick may reach the Instance while it goes; the bases would stop the timer later.
    this->idleTimer.reset();
    workLeft = {};
    workRight = {};
}

template <class B>
void Velquorin<B>::copyParamsToEngine() {
    // Copies each value on every call, changed or not, so a parameter set between two blocks
    // reaches the engine at the start of the next one.
    for (int32_t i = 0; i < kParamCount; ++i)
        instance.engine.setParam(i, static_cast<float>(this->getParam(i)->value()));
}

template <class B>
void Velquorin<B>::processBlock(double** /*inputs*/, double** outputs, int32_t nFrames) {
    const int32_t n = std::max(nFrames, 0);
    copyParamsToEngine();
    // Only a block larger than the last reset's block size allocates here.
    if (workLeft.size() < static_cast<size_t>(n)) {
        workLeft.resize(static_cast<size_t>(n));
        workRight.resize(static_cast<size_t>(n));
    }

    const iplug::ITimeInfo& time = this->getTimeInfo();
    double tempo = time.tempo;
    bool playing = time.transportIsRunning;
    if (this->getAPI() == iplug::EAPI::APP) {
        // The standalone has no transport to follow.
        tempo = 0.0;
        playing = false;
    }

    // The sending loop below uses sent as its index limit, so it must not exceed the
    // kMidiQueueSize passed here.
    const int32_t sent = instance.processBlock(workLeft.data(), workRight.data(), n, midiInQueue, midiInCount, tempo,
                                               time.ppqPos, playing, midiOutBuffer, kMidiQueueSize);
    // Emptied only after the Instance has had the queue; otherwise the same messages would be
    // handed over again with the next block.
    midiInCount = 0;

    for (int32_t i = 0; i < n; ++i) {
        outputs[0][i] = static_cast<double>(workLeft[static_cast<size_t>(i)]);
        outputs[1][i] = static_cast<double>(workRight[static_cast<size_t>(i)]);
    }
    for (int32_t j = 0; j < sent; ++j) {
        const MidiEvent& e = midiOutBuffer[j];
        this->sendMidiMsg(iplug::IMidiMsg{e.offset, e.status, e.data1, e.data2});
    }
}

// Messages wait here for the next processBlock, which hands them over together with their offsets;
// reset drops those still waiting.
template <class B>
void Velquorin<B>::queueMidi(const iplug::IMidiMsg& message) {
    if (midiInCount >= kMidiQueueSize) return;  // a full queue drops the message
    MidiEvent& e = midiInQueue[midiInCount++];
    e.offset = message.offset;
    e.status = message.status;
    e.data1 = message.data1;
    e.data2 = message.data2;
    e.pad = 0;
}

template <class B>
void Velquorin<B>::reset(double sampleRate, int32_t maxBlockSize) {
    copyParamsToEngine();
    instance.setSampleRate(sampleRate, maxBlockSize);
    // A maximum of 32 still gives 64 frames, 512 gives 512; processBlock grows the buffers only
    // beyond that.
    const size_t frames = static_cast<size_t>(std::max(kMinWorkFrames, maxBlockSize));
    workLeft.assign(frames, 0.0f);
    workRight.assign(frames, 0.0f);
    midiInCount = 0;
}

template <class B>
void Velquorin<B>::idle() {
    instance.pumpEvents();
}

template <class B>
void Velquorin<B>::onWebMessage(const std::string& json) {
    // The Instance takes its own requests; anything else is the framework's.
    if (!instance.onUiMessage(json)) this->handleFrameworkMessage(json);
}

template <class B>
void Velquorin<B>::uiOpened() {
    instance.uiConnected = true;
}

template <class B>
void Velquorin<B>::uiClosed() {
    instance.uiConnected = false;
}

template <class B>
bool Velquorin<B>::serializeState(iplug::IByteChunk& chunk) {
    const std::vector<uint8_t> bytes = instance.saveState();
    chunk.putBytes(bytes.data(), bytes.size());
    return true;
}

template <class B>
int32_t Velquorin<B>::unserializeState(const iplug::IByteChunk& chunk, int32_t startPos) {
    // Nothing to read: the position goes back unchanged and the parameters are left alone.
    if (startPos < 0 || startPos >= chunk.size()) return startPos;
    // Only the bytes from startPos on are offered. With 120 bytes and startPos 20 that is 100; if
    // 90 are used, the result is 110.
    const uint64_t used = instance.loadState(chunk.data() + startPos, static_cast<uint64_t>(chunk.size() - startPos));
    return startPos + static_cast<int32_t>(used);
}

template <class B>
bool Velquorin<B>::aboutRequested() {
    return instance.onAboutRequest();
}

template <class B>
void Velquorin<B>::loadEditor() {
    this->loadFile(resourcesFolder() + "/web/index.html");
}

// ---- Instance::Host ----

template <class B>
void Velquorin<B>::evaluateScript(const std::string& script) {
    this->evaluateJavaScript(script);
}

template <class B>
double Velquorin<B>::paramValue(int index) {
    const iplug::IParam* p = this->getParam(index);
    return p != nullptr ? p->value() : 0.0;
}

template <class B>
double Velquorin<B>::paramNormalized(int index) {
    const iplug::IParam* p = this->getParam(index);
    return p != nullptr ? p->getNormalized() : 0.0;
}

template <class B>
void Velquorin<B>::setParamFromUi(int index, double plainValue) {
    const iplug::IParam* p = this->getParam(index);
    // The value arrives in plain units, while the framework call is given a normalised one.
    if (p != nullptr) this->setParameterValueFromUI(index, p->toNormalized(plainValue));
}

template <class B>
void Velquorin<B>::beginParamGesture(int index) {
    this->beginInformHostOfParamChangeFromUI(index);
}

template <class B>
void Velquorin<B>::endParamGesture(int index) {
    this->endInformHostOfParamChangeFromUI(index);
}

template <class B>
void Velquorin<B>::setAllParams(const std::vector<double>& plainValues) {
    // A short list leaves the remaining parameters as they are; surplus values are ignored. The
    // engine gets the new values at the next copyParamsToEngine.
    const int32_t n = std::min(kParamCount, static_cast<int32_t>(plainValues.size()));
    for (int32_t i = 0; i < n; ++i) this->getParam(i)->set(plainValues[static_cast<size_t>(i)]);
    // The notification is not overridden: neither the host nor the page hears of this.
    this->onParamReset(iplug::EParamSource::PresetRecall);
}

template <class B>
void Velquorin<B>::sendMidiFromUi(const MidiEvent& event) {
    // The event's own offset is not used: a message from the page goes out at offset 0.
    this->sendMidiMsgFromUI(iplug::IMidiMsg{0, event.status, event.data1, event.data2});
}

template <class B>
void Velquorin<B>::resizeEditor(int width, int height) {
    this->setWebViewBounds(0, 0, width, height, 1.0);
    this->editorResizeFromUI(width, height, true);
}

template <class B>
bool Velquorin<B>::isStandalone() {
    return this->getAPI() == iplug::EAPI::APP;
}

template <class B>
double Velquorin<B>::sampleRate() {
    return this->getSampleRate();
}

template <class B>
std::string Velquorin<B>::resourcesFolder() {
    // The standalone program's resources sit beside the program; a plug-in's beside the
    // module that holds this code.
    static const int anchor = 0;
    // Only the address of anchor counts: a static object lies inside the loaded module, so it can
    // identify the file this code came from.
    return findResourcesFolder(isStandalone() ? nullptr : &anchor);
}

template <class B>
std::string Velquorin<B>::userDataFolder() {
    const std::string base = localAppDataFolder();
    // Stays empty without a base folder, rather than becoming a path from the root.
    return base.empty() ? std::string() : base + "/Tandrel/Velquorin";
}

// The header's extern declarations rely on these, so a further format needs a line in both places.
template class Velquorin<iplug::IPlugAPP>;
template class Velquorin<Vst3EditorPlugin>;
template class Velquorin<iplug::IPlugCLAP>;

}  // namespace velquorin
