/*
 * Turns a host's calls into work on one IPlugCLAP object, reached either through its Plugin handle
 * or through the extension objects it hands out. activate prepares the buffers; each block then
 * takes in messages and transport, renders, and sends out waiting parameter records. Outside
 * processing, flush does the parameter part of that alone. The queue, the processing flag and the
 * current output list link the editor's and the renderer's calls to the host.
 */
#include "framework/clap/iplug_clap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/core/byte_chunk.h"

namespace iplug {

using namespace clap;

namespace {

constexpr uint64_t kStreamReadStep = 4096;

// Cuts the text to fit and closes it with a zero: capacity 4 turns "Input" into "Inp". With
// capacity 0 nothing is written, since even the zero has no room.
void copyText(char* out, size_t capacity, const std::string& text) {
    if (capacity == 0) return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Only one and two channels have a type name here; other counts, 0 and 6 among them, give nullptr.
const char* portTypeFor(int32_t channels) { return channels == 2 ? kPortStereo : (channels == 1 ? "mono" : nullptr); }

}  // namespace

// ---- clap::Plugin ----

namespace clap {

bool Plugin::init() { return true; }
// This handle is a member of the object being deleted, so nothing may touch either of them after
// this statement.
void Plugin::destroy() { delete &plug_; }
// The smallest block size is ignored, because only the largest one decides how much buffer is
// needed.
bool Plugin::activate(double sampleRate, uint32_t /*minFrames*/, uint32_t maxFrames) {
    return plug_.activate(sampleRate, maxFrames);
}
void Plugin::deactivate() {}
bool Plugin::startProcessing() {
    // While this is set, parameter edits just wait in the queue for the next block; without it,
    // each edit also asks the host for a flush.
    plug_.processing_.store(true);
    return true;
}
void Plugin::stopProcessing() { plug_.processing_.store(false); }
// Repeats the reset that activation does, with the rate and block size already in force.
void Plugin::reset() { plug_.resetFromHost(plug_.getSampleRate(), plug_.getBlockSize()); }
ProcessStatus Plugin::process(const Process& process) { return plug_.process(process); }
void* Plugin::getExtension(const char* id) { return plug_.extension(id); }
void Plugin::onMainThread() {}

}  // namespace clap

// ---- IPlugCLAP ----

IPlugCLAP::IPlugCLAP(const Config& config, Host* host)
    : WebViewEditorDelegate(config, EAPI::CLAP),
      plugin_(*this),
      host_(host),
      stateExt_(*this),
      latencyExt_(*this),
      audioPortsExt_(*this),
      audioPortsConfigExt_(*this),
      paramsExt_(*this),
      notePortsExt_(*this),
      guiExt_(*this) {}

IPlugCLAP::~IPlugCLAP() = default;

// Each pointer is converted to its interface class before it becomes void*, because the host casts
// it back to that interface. Returning the address of the concrete object without the cast would
// rely on both addresses being equal.
void* IPlugCLAP::extension(const char* id) {
    if (id == nullptr) return nullptr;
    // Building a string from a null pointer is undefined, hence the test above.
    const std::string e(id);
    if (e == kExtState) return static_cast<PluginState*>(&stateExt_);
    if (e == kExtRender) return static_cast<PluginRender*>(&renderExt_);
    if (e == kExtLatency) return static_cast<PluginLatency*>(&latencyExt_);
    if (e == kExtAudioPorts) return static_cast<PluginAudioPorts*>(&audioPortsExt_);
    if (e == kExtAudioPortsConfig) return static_cast<PluginAudioPortsConfig*>(&audioPortsConfigExt_);
    if (e == kExtParams) return static_cast<PluginParams*>(&paramsExt_);
    if (e == kExtNotePorts) return static_cast<PluginNotePorts*>(&notePortsExt_);
    // Without an editor the extension is withheld altogether, so the host has no object to call
    // create on.
    if (e == kExtGui) return config().plugHasUI ? static_cast<PluginGui*>(&guiExt_) : nullptr;
    if (e == kExtTail) return static_cast<PluginTail*>(&tailExt_);
    return nullptr;
}

// Buffers only grow: after activation with 512 frames, a block of 256 leaves them alone and one of
// 1024 reallocates them. Growth can move the samples, so pointers into scratch_ have to be taken
// after this call.
void IPlugCLAP::sizeScratch(uint32_t frames) {
    scratch_.resize(static_cast<size_t>(nOutputChannels()));
    outputPointers_.resize(static_cast<size_t>(nOutputChannels()));
    for (auto& channel : scratch_)
        if (channel.size() < frames) channel.assign(frames, 0.0);
}

bool IPlugCLAP::activate(double sampleRate, uint32_t maxFrames) {
    // The negated comparison also turns away NaN, which a plain sampleRate <= 0 would let through.
    // The upper limit keeps the cast to int32_t below from going negative.
    if (!(sampleRate > 0.0) || maxFrames == 0 || maxFrames > 0x7FFFFFFF) return false;
    // Doing this now spares process an allocation for blocks up to maxFrames.
    sizeScratch(maxFrames);
    resetFromHost(sampleRate, static_cast<int32_t>(maxFrames));
    return true;
}

// Shared by process and flush. Events are applied at once, in list order, so of two values for the
// same parameter in one block the later stands before rendering starts.
void IPlugCLAP::applyInputEvents(const InputEvents& events, bool withMidi) {
    const uint32_t count = events.size();
    for (uint32_t i = 0; i < count; ++i) {
        const Event* e = events.get(i);
        if (e == nullptr) continue;
        if (e->type == Event::Type::ParamValue) {
            // The id is capped rather than wrapped: 0xFFFFFFFF becomes 2147483647, not -1. Unknown
            // ids and values that are infinite or NaN are skipped.
            IParam* p = getParam(static_cast<int32_t>(std::min<uint32_t>(e->paramId, 0x7FFFFFFF)));
            if (p == nullptr || !std::isfinite(e->value)) continue;
            // The value is stored before the notification, so the handler already finds the new
            // one in the parameter.
            p->set(e->value);
            onParamChange(static_cast<int32_t>(e->paramId), EParamSource::Host);
        } else if (e->type == Event::Type::Midi && withMidi && e->port == 0 && config().plugDoesMidiIn) {
            // The event's time becomes the message offset, which keeps its place within the block.
            queueMidi(IMidiMsg{static_cast<int32_t>(std::min<uint32_t>(e->time, 0x7FFFFFFF)), e->data[0], e->data[1],
                               e->data[2]});
        }
        // Note events of the CLAP dialect do not come: the note ports offer MIDI only.
    }
}

// Empties the queue for whichever caller holds an output list. Records carry no sample position,
// so each goes out at offset 0.
void IPlugCLAP::emitHostRecords(OutputEvents& out) {
    HostRecord r;
    while (toHost_.pop(r)) {
        Event e;
        e.time = 0;
        e.type = r.type;
        e.paramId = r.paramId;
        e.value = r.value;
        out.tryPush(e);
    }
}

ProcessStatus IPlugCLAP::process(const Process& process) {
    // Messages for the block: the editor's first, then the host's events in their order.
    drainEditorMidi();
    if (process.inEvents != nullptr) applyInputEvents(*process.inEvents, true);

    // Starts from the last known time, so a transport without a tempo or beat flag keeps the
    // earlier value. The running state has no such fallback: with a transport present, a missing
    // flag means stopped.
    ITimeInfo time = getTimeInfo();
    if (const EventTransport* t = process.transport) {
        if (t->flags & EventTransport::kHasTempo) time.tempo = t->tempo;
        if (t->flags & EventTransport::kHasBeatsTimeline) time.ppqPos = t->songPosBeats;
        time.transportIsRunning = (t->flags & EventTransport::kIsPlaying) != 0;
    }
    // Stored before processBlock, so rendering can read this block's time.
    setTimeInfo(time);

    const uint32_t n = process.framesCount;
    // An empty block or one without an output port skips rendering only; its events were applied
    // above and the queued records still go out below.
    if (n > 0 && n <= 0x7FFFFFFF && process.audioOutputs != nullptr && process.audioOutputsCount >= 1) {
        AudioBuffer& port = process.audioOutputs[0];
        // Only channels that both sides have are exchanged. If the host's port has one channel and
        // the plug-in has two, the second renders into scratch and is dropped.
        const int32_t channels = std::min(static_cast<int32_t>(port.channelCount), nOutputChannels());
        const bool wide = port.data64 != nullptr;
        // Hosts keep blocks within the activation size; a larger one costs an allocation here.
        sizeScratch(n);
        // Gives each of the plug-in's channels somewhere to write. Host memory is used directly
        // when it takes doubles and the channel's pointer is set; otherwise scratch stands in, so
        // the renderer needs no null checks.
        for (int32_t c = 0; c < nOutputChannels(); ++c) {
            double* target = wide && c < channels ? port.data64[c] : nullptr;
            outputPointers_[static_cast<size_t>(c)] = target != nullptr ? target
                                                                        : scratch_[static_cast<size_t>(c)].data();
        }
        // sendMidiMsgToHost writes to this list, so it is set just for the time of processBlock. A
        // plug-in without MIDI output gets nullptr, which makes such sends fail.
        outEvents_ = config().plugDoesMidiOut ? process.outEvents : nullptr;
        double* noInputs[1] = {nullptr};
        processBlock(noInputs, outputPointers_.data(), static_cast<int32_t>(n));
        outEvents_ = nullptr;
        // For 32-bit hosts the doubles in scratch are narrowed after rendering. Channels whose
        // pointer is null are passed over.
        if (!wide && port.data32 != nullptr)
            for (int32_t c = 0; c < channels; ++c)
                if (float* out = port.data32[c])
                    for (uint32_t i = 0; i < n; ++i)
                        out[i] = static_cast<float>(outputPointers_[static_cast<size_t>(c)][i]);
        port.constantMask = 0;
    }

    // Sent last, so that records queued during the rendering of this block leave with it.
    if (process.outEvents != nullptr) emitHostRecords(*process.outEvents);
    return ProcessStatus::Continue;
}

// Takes the plain value from the parameter, which must already hold the edit. The index has to
// name an existing parameter, because the result of getParam is used directly.
void IPlugCLAP::informHostOfParamChange(int32_t paramIndex, double /*normalized*/) {
    // CLAP speaks plain values.
    toHost_.push(
        HostRecord{Event::Type::ParamValue, static_cast<uint32_t>(paramIndex), getParam(paramIndex)->value()});
    // With processing stopped no block may come to empty the queue, so the host is asked to call
    // flush.
    if (host_ != nullptr && !processing_.load()) host_->paramsRequestFlush();
}

void IPlugCLAP::beginInformHostOfParamChange(int32_t paramIndex) {
    toHost_.push(HostRecord{Event::Type::ParamGestureBegin, static_cast<uint32_t>(paramIndex), 0.0});
    if (host_ != nullptr && !processing_.load()) host_->paramsRequestFlush();
}

void IPlugCLAP::endInformHostOfParamChange(int32_t paramIndex) {
    toHost_.push(HostRecord{Event::Type::ParamGestureEnd, static_cast<uint32_t>(paramIndex), 0.0});
    if (host_ != nullptr && !processing_.load()) host_->paramsRequestFlush();
}

// Works only from within processBlock, the one time a list is set; at other times it returns false
// and the message goes nowhere.
bool IPlugCLAP::sendMidiMsgToHost(const IMidiMsg& message) {
    if (outEvents_ == nullptr) return false;
    Event e;
    // A negative offset counts as the block's start; cast directly, -1 would become 4294967295.
    e.time = static_cast<uint32_t>(std::max(0, message.offset));
    e.type = Event::Type::Midi;
    e.port = 0;
    e.data[0] = message.status;
    e.data[1] = message.data1;
    e.data[2] = message.data2;
    return outEvents_->tryPush(e);
}

bool IPlugCLAP::platformResizeEditor(int32_t width, int32_t height) {
    // Sizes have to be positive before the unsigned casts, which would turn -1 into a huge width.
    if (host_ == nullptr || width <= 0 || height <= 0) return false;
    return host_->guiRequestResize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// ---- Extensions ----

bool IPlugCLAP::StateExt::save(OutStream& stream) {
    IByteChunk chunk;
    if (!p_.serializeState(chunk)) return false;
    const uint8_t* data = chunk.data();
    uint64_t left = static_cast<uint64_t>(chunk.size());
    // The stream may take the data in pieces: with 10000 bytes and a stream that accepts 4096 at a
    // time, the calls write 4096, 4096 and 1808.
    while (left > 0) {
        const int64_t wrote = stream.write(data, left);
        // Zero counts as failure too, since a stream that takes nothing would keep this loop
        // running for ever.
        if (wrote <= 0) return false;
        data += wrote;
        left -= static_cast<uint64_t>(wrote);
    }
    return true;
}

bool IPlugCLAP::StateExt::load(InStream& stream) {
    IByteChunk chunk;
    uint8_t buffer[kStreamReadStep];
    for (;;) {
        // The whole stream is gathered before any of it is applied, so an error part of the way
        // leaves the plug-in's state untouched.
        const int64_t got = stream.read(buffer, kStreamReadStep);
        if (got < 0) return false;
        if (got == 0) break;
        chunk.putBytes(buffer, static_cast<size_t>(got));
    }
    // Nothing read means not our state; the plug-in is left as it was.
    return p_.unserializeState(chunk, 0) > 0;
}

uint32_t IPlugCLAP::LatencyExt::get() { return static_cast<uint32_t>(std::max(0, p_.config().latency)); }

uint32_t IPlugCLAP::AudioPortsExt::count(bool isInput) {
    return (isInput ? p_.nInputChannels() : p_.nOutputChannels()) > 0 ? 1 : 0;
}

bool IPlugCLAP::AudioPortsExt::get(uint32_t index, bool isInput, AudioPortInfo& info) {
    // count gives 0 or 1, so this admits index 0 alone, and only when that direction has channels.
    if (index >= count(isInput)) return false;
    const int32_t channels = isInput ? p_.nInputChannels() : p_.nOutputChannels();
    info = AudioPortInfo{};
    info.id = 0;
    copyText(info.name, sizeof info.name, isInput ? "Input" : "Output");
    info.flags = AudioPortInfo::kIsMain;
    info.channelCount = static_cast<uint32_t>(channels);
    info.portType = portTypeFor(channels);
    info.inPlacePair = AudioPortInfo::kInvalidId;
    return true;
}

bool IPlugCLAP::AudioPortsConfigExt::get(uint32_t index, AudioPortsConfig& config) {
    if (index != 0) return false;
    config = AudioPortsConfig{};
    // The same id that select accepts; the two have to stay in step.
    config.id = 0;
    copyText(config.name, sizeof config.name, p_.config().channelIOStr);
    config.inputPortCount = p_.nInputChannels() > 0 ? 1 : 0;
    config.outputPortCount = p_.nOutputChannels() > 0 ? 1 : 0;
    config.hasMainInput = config.inputPortCount > 0;
    config.mainInputChannelCount = static_cast<uint32_t>(p_.nInputChannels());
    config.mainInputPortType = portTypeFor(p_.nInputChannels());
    config.hasMainOutput = config.outputPortCount > 0;
    config.mainOutputChannelCount = static_cast<uint32_t>(p_.nOutputChannels());
    config.mainOutputPortType = portTypeFor(p_.nOutputChannels());
    return true;
}

uint32_t IPlugCLAP::ParamsExt::count() { return static_cast<uint32_t>(p_.nParams()); }

// A parameter's id is simply its index. Hosts keep ids in saved automation, so changing the order
// of the parameters changes what those ids refer to.
bool IPlugCLAP::ParamsExt::getInfo(uint32_t index, ParamInfo& info) {
    const IParam* p = index < count() ? p_.getParam(static_cast<int32_t>(index)) : nullptr;
    if (p == nullptr) return false;
    info = ParamInfo{};
    info.id = index;
    // Bool parameters are marked as enums as well, because their values are choices rather than
    // amounts.
    info.flags = (p->canAutomate() ? ParamInfo::kIsAutomatable : 0u) | (p->stepped() ? ParamInfo::kIsStepped : 0u) |
                 (p->type() == IParam::Type::Enum || p->type() == IParam::Type::Bool ? ParamInfo::kIsEnum : 0u);
    copyText(info.name, sizeof info.name, p->name());
    copyText(info.module, sizeof info.module, p->group());
    info.minValue = p->getMin();
    info.maxValue = p->getMax();
    info.defaultValue = p->getDefault();
    return true;
}

bool IPlugCLAP::ParamsExt::getValue(uint32_t paramId, double& value) {
    const IParam* p = paramId < count() ? p_.getParam(static_cast<int32_t>(paramId)) : nullptr;
    if (p == nullptr) return false;
    value = p->value();
    return true;
}

// The value is constrained first, so the text describes one the parameter can hold. A display text
// for it wins over the number.
bool IPlugCLAP::ParamsExt::valueToText(uint32_t paramId, double value, char* display, uint32_t size) {
    const IParam* p = paramId < count() ? p_.getParam(static_cast<int32_t>(paramId)) : nullptr;
    if (p == nullptr || display == nullptr || size == 0) return false;
    const double v = p->constrain(value);
    std::string text;
    if (const char* shown = p->displayText(v)) {
        text = shown;
    } else {
        char number[32];
        // Gives six significant digits, so 0.123456789 reads 0.123457, and 440 with the label Hz
        // reads "440 Hz". to_chars writes no closing zero, which is why the length comes from
        // r.ptr.
        const auto r = std::to_chars(number, number + sizeof number, v, std::chars_format::general, 6);
        text.assign(number, r.ptr);
        if (!p->label().empty()) text += " " + p->label();
    }
    copyText(display, size, text);
    return true;
}

bool IPlugCLAP::ParamsExt::textToValue(uint32_t paramId, const char* display, double& value) {
    const IParam* p = paramId < count() ? p_.getParam(static_cast<int32_t>(paramId)) : nullptr;
    if (p == nullptr || display == nullptr) return false;
    // Display texts are tried before numbers, since a text may itself look like one. The end is
    // inclusive: minimum 0, step 1 and step count 2 try 0, 1 and 2. Without display texts the loop
    // does not run.
    for (int32_t i = 0; i <= p->stepCount() && p->nDisplayTexts() > 0; ++i) {
        const double candidate = p->getMin() + i * p->getStep();
        const char* shown = p->displayText(candidate);
        if (shown != nullptr && std::strcmp(shown, display) == 0) {
            value = candidate;
            return true;
        }
    }
    const char* end = display + std::strlen(display);
    double parsed = 0.0;
    // Reads the leading number and ignores what follows, so "440 Hz" from valueToText comes back
    // as 440. Leading spaces and a plus sign are not accepted.
    const auto r = std::from_chars(display, end, parsed);
    if (r.ec != std::errc() || !std::isfinite(parsed)) return false;
    value = p->constrain(parsed);
    return true;
}

void IPlugCLAP::ParamsExt::flush(const InputEvents& in, OutputEvents& out) {
    // MIDI is left out, as there is no block to place the messages in. The host's values are
    // applied before the plug-in's own records go out.
    p_.applyInputEvents(in, false);
    p_.emitHostRecords(out);
}

uint32_t IPlugCLAP::NotePortsExt::count(bool isInput) {
    return (isInput ? p_.config().plugDoesMidiIn : p_.config().plugDoesMidiOut) ? 1 : 0;
}

bool IPlugCLAP::NotePortsExt::get(uint32_t index, bool isInput, NotePortInfo& info) {
    if (index >= count(isInput)) return false;
    info = NotePortInfo{};
    info.id = 0;
    info.supportedDialects = NotePortInfo::kMidi;
    info.preferredDialect = NotePortInfo::kMidi;
    copyText(info.name, sizeof info.name, isInput ? "MIDI Input" : "MIDI Output");
    return true;
}

bool IPlugCLAP::GuiExt::isApiSupported(const char* api, bool isFloating) {
    return api != nullptr && !isFloating && std::strcmp(api, kWindowApi) == 0;
}

bool IPlugCLAP::GuiExt::getPreferredApi(const char*& api, bool& isFloating) {
    api = kWindowApi;
    isFloating = false;
    return true;
}

bool IPlugCLAP::GuiExt::create(const char* api, bool isFloating) {
    // Only marks the editor as created; the window opens in setParent, once there is a parent. A
    // second create fails until destroy has run.
    if (!isApiSupported(api, isFloating) || created_) return false;
    created_ = true;
    return true;
}

void IPlugCLAP::GuiExt::destroy() {
    if (!created_) return;
    p_.closeWindow();
    created_ = false;
}

bool IPlugCLAP::GuiExt::getSize(uint32_t& width, uint32_t& height) {
    if (!created_) return false;
    width = static_cast<uint32_t>(std::max(0, p_.editorWidth()));
    height = static_cast<uint32_t>(std::max(0, p_.editorHeight()));
    return true;
}

bool IPlugCLAP::GuiExt::canResize() { return p_.config().plugHostResize; }

bool IPlugCLAP::GuiExt::adjustSize(uint32_t& width, uint32_t& height) {
    if (!canResize()) return false;
    const Config& c = p_.config();
    // Clamped in 64 bits, because a width of 4000000000 would turn negative in int32_t and end at
    // the minimum instead of the maximum. std::clamp needs each minimum to be no greater than its
    // maximum.
    width = static_cast<uint32_t>(
        std::clamp(static_cast<int64_t>(width), int64_t(c.plugMinWidth), int64_t(c.plugMaxWidth)));
    height = static_cast<uint32_t>(
        std::clamp(static_cast<int64_t>(height), int64_t(c.plugMinHeight), int64_t(c.plugMaxHeight)));
    return true;
}

bool IPlugCLAP::GuiExt::setSize(uint32_t width, uint32_t height) {
    if (!created_ || !canResize() || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    // The delegate's size is updated before the resize notification, which passes on the same
    // numbers.
    p_.setEditorSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    p_.onParentWindowResize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return true;
}

bool IPlugCLAP::GuiExt::setParent(void* window) {
    if (!created_ || window == nullptr) return false;
    p_.openWindow(window);
    return true;
}

}  // namespace iplug
