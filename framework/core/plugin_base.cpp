/*
 * Sits between the plug-in, which overrides the hooks, the editor, and a format class, which
 * overrides the host-facing calls. An edit flows from the editor through the parameter to the host
 * and then to the plug-in, while editor MIDI waits in a queue until it is drained ahead of a
 * block. The format class has to call resetFromHost() and drainEditorMidi() itself, as no method
 * here does.
 */
#include "framework/core/plugin_base.h"

#include <algorithm>

namespace iplug {

IPlugAPIBase::IPlugAPIBase(const Config& config, EAPI api)
    : config_(config), api_(api), channelIO_(parseChannelIO(config.channelIOStr)) {
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    params_.reserve(static_cast<size_t>(std::max(0, config.nParams)));
    for (int32_t i = 0; i < config.nParams; ++i) params_.push_back(std::make_unique<IParam>());
    editorWidth_ = config.plugWidth;
    editorHeight_ = config.plugHeight;
    // The timer keeps the driver registered at this moment; with none set, it never ticks.
    idleTimer = std::make_unique<Timer>([this] { idle(); }, kIdleTimerIntervalMs);
}

// Ends the timer before any member goes; params_ and the others declared after idleTimer would
// otherwise be destroyed first.
IPlugAPIBase::~IPlugAPIBase() { idleTimer.reset(); }

IParam* IPlugAPIBase::getParam(int32_t index) {
    return index >= 0 && index < nParams() ? params_[static_cast<size_t>(index)].get() : nullptr;
}

const IParam* IPlugAPIBase::getParam(int32_t index) const {
    return index >= 0 && index < nParams() ? params_[static_cast<size_t>(index)].get() : nullptr;
}

void IPlugAPIBase::processBlock(double** /*inputs*/, double** outputs, int32_t nFrames) {
    for (int32_t c = 0; c < nOutputChannels(); ++c)
        if (outputs != nullptr && outputs[c] != nullptr) std::fill(outputs[c], outputs[c] + nFrames, 0.0);
}

void IPlugAPIBase::queueMidi(const IMidiMsg& /*message*/) {}
void IPlugAPIBase::reset(double /*sampleRate*/, int32_t /*maxBlockSize*/) {}
void IPlugAPIBase::idle() {}
bool IPlugAPIBase::serializeState(IByteChunk& /*chunk*/) { return true; }
int32_t IPlugAPIBase::unserializeState(const IByteChunk& /*chunk*/, int32_t startPos) { return startPos; }
void IPlugAPIBase::uiOpened() {}
void IPlugAPIBase::uiClosed() {}
bool IPlugAPIBase::aboutRequested() { return false; }
void IPlugAPIBase::onParamChange(int32_t /*paramIndex*/, EParamSource /*source*/) {}

void IPlugAPIBase::setParameterValueFromUI(int32_t paramIndex, double normalized) {
    IParam* p = getParam(paramIndex);
    if (p == nullptr) return;
    p->setNormalized(normalized);
    // Sends the stored value rather than the argument: 0.3 on an on/off parameter snaps to 0, and
    // the host is told 0.
    informHostOfParamChange(paramIndex, p->getNormalized());
    onParamChange(paramIndex, EParamSource::UI);
}

void IPlugAPIBase::beginInformHostOfParamChangeFromUI(int32_t paramIndex) {
    if (getParam(paramIndex) != nullptr) beginInformHostOfParamChange(paramIndex);
}

void IPlugAPIBase::endInformHostOfParamChangeFromUI(int32_t paramIndex) {
    if (getParam(paramIndex) != nullptr) endInformHostOfParamChange(paramIndex);
}

void IPlugAPIBase::onParamReset(EParamSource source) {
    for (int32_t i = 0; i < nParams(); ++i) onParamChange(i, source);
}

bool IPlugAPIBase::sendMidiMsgFromUI(const IMidiMsg& message) {
    IMidiMsg m = message;
    m.offset = 0;
    return editorMidiQueue.push(m);
}

bool IPlugAPIBase::sendMidiMsg(const IMidiMsg& message) { return sendMidiMsgToHost(message); }

bool IPlugAPIBase::editorResizeFromUI(int32_t width, int32_t height, bool needsPlatformResize) {
    bool ok = true;
    if (needsPlatformResize) ok = platformResizeEditor(width, height);
    // Runs even when the platform call returned false; only the return value tells the caller of
    // the refusal.
    setEditorSize(width, height);
    return ok;
}

void* IPlugAPIBase::openWindow(void* /*parent*/) { return nullptr; }
void IPlugAPIBase::closeWindow() {}
void IPlugAPIBase::onParentWindowResize(int32_t /*width*/, int32_t /*height*/) {}

void IPlugAPIBase::informHostOfParamChange(int32_t /*paramIndex*/, double /*normalized*/) {}
void IPlugAPIBase::beginInformHostOfParamChange(int32_t /*paramIndex*/) {}
void IPlugAPIBase::endInformHostOfParamChange(int32_t /*paramIndex*/) {}
bool IPlugAPIBase::sendMidiMsgToHost(const IMidiMsg& /*message*/) { return false; }
bool IPlugAPIBase::platformResizeEditor(int32_t /*width*/, int32_t /*height*/) { return true; }

void IPlugAPIBase::resetFromHost(double sampleRate, int32_t maxBlockSize) {
    // Both values are stored before the hook runs, so an override of reset() can already read them
    // through the getters.
    sampleRate_ = sampleRate;
    blockSize_ = maxBlockSize;
    reset(sampleRate, maxBlockSize);
}

void IPlugAPIBase::setEditorSize(int32_t width, int32_t height) {
    editorWidth_ = width;
    editorHeight_ = height;
}

// Popping makes the calling thread the queue's single reader; messages reach queueMidi() in the
// order they were pushed.
void IPlugAPIBase::drainEditorMidi() {
    IMidiMsg m;
    while (editorMidiQueue.pop(m)) queueMidi(m);
}

}  // namespace iplug
