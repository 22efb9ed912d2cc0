/*
 * Translates host calls into the plug-in's own hooks: events and parameter points become queued
 * MIDI messages or IParam changes, and each rendering call to process hands the result to
 * processBlock. A table of controller-side values is built in initialize, indexed by position, and
 * read by the parameter calls; setState refreshes its plug-in part. Rendering uses 64-bit samples,
 * directly in the host's buffers or through scratch channels that are narrowed to 32 bits. MIDI
 * output reaches the host only while processBlock runs, because the event list is held for just
 * that long.
 */
#include "framework/vst3/iplug_vst3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core/byte_chunk.h"
#include "framework/vst3/midi_controller_names.h"

namespace iplug {

using namespace vst3;

namespace {

// Bytes asked for per read in setState; a shorter answer is taken as the end of the stream.
constexpr int32_t kStreamReadStep = 4096;

// Clamping comes before the narrowing cast, so 200 becomes 127 and -3 becomes 0 instead of
// wrapping.
uint8_t clamp7(long v) { return static_cast<uint8_t>(std::clamp(v, 0L, 127L)); }

// A 0..1 event value as a 7-bit MIDI data byte, nearest.
uint8_t unitTo7Bit(float v) { return std::isfinite(v) ? clamp7(std::lround(v * 127.0f)) : 0; }

// Joins the message kind in the high four bits with the channel in the low four: 0x90 on channel 2
// gives 0x92. An out-of-range channel is pinned, so 20 becomes 15 and cannot spill into the kind.
uint8_t channelStatus(uint8_t kind, int16_t channel) {
    return static_cast<uint8_t>(kind | (std::clamp<int16_t>(channel, 0, 15) & 0x0F));
}

// A change of a MIDI-controller parameter as the message it stands for, on MIDI channel 1.
IMidiMsg controllerParamMessage(ParamID id, ParamValue v, int32_t offset) {
    // Callers filter out non-finite values first; std::clamp would let a NaN through to the
    // integer casts below.
    const double x = std::clamp(v, 0.0, 1.0);
    IMidiMsg m;
    m.offset = offset;
    if (id == IPlugVST3::kPitchBendParam) {
        // Centre 8192; the product is truncated toward zero, then the 14 bits are clamped.
        const int32_t bend = std::clamp(8192 + static_cast<int32_t>((2.0 * x - 1.0) * 8192.0), 0, 16383);
        // The 14-bit bend is sent low seven bits first. For 0.75 it is 8192 + 4096 = 12288, giving
        // data1 0 and data2 96; for 1.0 the sum 16384 is clamped to 16383, giving 127 and 127.
        m.status = 0xE0;
        m.data1 = static_cast<uint8_t>(bend & 0x7F);
        m.data2 = static_cast<uint8_t>((bend >> 7) & 0x7F);
    } else if (id == IPlugVST3::kChannelPressureParam) {
        // Channel pressure carries a single data byte, so data2 is not set here.
        m.status = 0xD0;
        m.data1 = static_cast<uint8_t>(static_cast<int32_t>(x * 127.0));
    } else {
        // The controller number is the distance from the first controller id, so 65539 is
        // controller 1. The value is truncated: 0.5 gives 63, whereas unitTo7Bit rounds the same
        // value to 64.
        m.status = 0xB0;
        m.data1 = static_cast<uint8_t>(id - IPlugVST3::kMidiCtrlParamStart);
        m.data2 = static_cast<uint8_t>(static_cast<int32_t>(x * 127.0));
    }
    return m;
}

// Half-open range: ids 65538 to 65667 pass. controllerParamMessage relies on this test, since its
// last branch treats whatever id is left as a controller number.
bool isControllerParam(ParamID id) {
    return id >= IPlugVST3::kMidiCtrlParamStart &&
           id < IPlugVST3::kMidiCtrlParamStart + static_cast<ParamID>(IPlugVST3::kMidiCtrlParamCount);
}

}  // namespace

IPlugVST3::IPlugVST3(const Config& config) : WebViewEditorDelegate(config, EAPI::VST3) {}

IPlugVST3::~IPlugVST3() = default;

tresult IPlugVST3::initialize(void* /*hostContext*/) {
    // The plug-in's parameters are declared by now (its constructor has run).
    buildControllerParams();
    initialized_ = true;
    return kResultOk;
}

// Drops the host's handler, so edits reported after this point go nowhere until
// setComponentHandler is called again. The parameter table is kept.
tresult IPlugVST3::terminate() {
    componentHandler_ = nullptr;
    initialized_ = false;
    return kResultOk;
}

// Rebuilds both tables from empty, so a repeated initialize does not duplicate entries. The order
// is a contract with findControllerParam: the plug-in's parameters first, each at the index equal
// to its id, then the 130 controllers in number order.
void IPlugVST3::buildControllerParams() {
    controllerParams_.clear();
    const bool midiIn = config().plugDoesMidiIn;
    controllerParams_.reserve(static_cast<size_t>(nParams() + (midiIn ? kMidiCtrlParamCount : 0)));
    for (int32_t i = 0; i < nParams(); ++i) {
        const IParam& p = *getParam(i);
        ControllerParam c;
        c.info.id = static_cast<ParamID>(i);
        c.info.title = p.name();
        c.info.shortTitle = p.name();
        c.info.units = p.label();
        c.info.stepCount = p.stepCount();
        c.info.defaultNormalizedValue = p.getDefaultNormalized();
        c.info.unitId = kRootUnitId;
        c.info.flags =
            (p.canAutomate() ? ParameterInfo::kCanAutomate : 0) |
            (p.type() == IParam::Type::Enum || p.type() == IParam::Type::Bool ? ParameterInfo::kIsList : 0);
        // Copies the current value, not the default, so the host sees what the constructor may
        // already have set.
        c.value = p.getNormalized();
        controllerParams_.push_back(c);
    }

    units_.clear();
    units_.push_back(UnitInfo{kRootUnitId, kNoParentUnitId, "Root", kNoProgramListId});
    // Without MIDI input the table ends with the plug-in's parameters and Root is the only unit;
    // findControllerParam then finds no entry for a controller id.
    if (!midiIn) return;
    units_.push_back(UnitInfo{kMidiCcsUnitId, kRootUnitId, "MIDI CCs", kNoProgramListId});
    char channelName[16];
    std::snprintf(channelName, sizeof channelName, "CH%i", 1);
    units_.push_back(UnitInfo{kMidiChannelUnitId, kMidiCcsUnitId, channelName, kNoProgramListId});

    // Numbers 0..127 are the controllers, 128 is pressure and 129 is pitch bend, matching the id
    // offsets in the header. Pitch bend defaults to 0.5 because controllerParamMessage turns that
    // into the centre, 8192. The entries can be automated but are flagged hidden, which keeps 130
    // extra rows out of the host's normal parameter list.
    for (int32_t n = 0; n < kMidiCtrlParamCount; ++n) {
        ControllerParam c;
        c.info.id = kMidiCtrlParamStart + static_cast<ParamID>(n);
        c.info.title = n < 128 ? midiControllerName(n) : (n == 128 ? "Channel Aftertouch" : "Pitch Bend");
        c.info.shortTitle = c.info.title;
        c.info.stepCount = 0;
        c.info.defaultNormalizedValue = n == 129 ? 0.5 : 0.0;
        c.info.unitId = kMidiChannelUnitId;
        c.info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
        c.value = c.info.defaultNormalizedValue;
        controllerParams_.push_back(c);
    }
}

// Pulls the plug-in's values into the controller table after setState has changed them. The second
// bound covers a table that is still empty because initialize has not run. Controller entries are
// left as they are.
void IPlugVST3::refreshControllerParamsFromPlugin() {
    for (int32_t i = 0; i < nParams() && i < static_cast<int32_t>(controllerParams_.size()); ++i)
        controllerParams_[static_cast<size_t>(i)].value = getParam(i)->getNormalized();
}

IPlugVST3::ControllerParam* IPlugVST3::findControllerParam(ParamID id) {
    return const_cast<ControllerParam*>(static_cast<const IPlugVST3*>(this)->findControllerParam(id));
}

// Computes the table position from the id instead of searching. With 10 plug-in parameters, id 4
// is at index 4 and pitch bend, 65667, is at 10 + 129 = 139. The final size check returns nullptr
// when the table is empty or was built without controllers.
const IPlugVST3::ControllerParam* IPlugVST3::findControllerParam(ParamID id) const {
    size_t index = 0;
    if (id < static_cast<ParamID>(nParams()))
        index = id;
    else if (isControllerParam(id))
        index = static_cast<size_t>(nParams()) + (id - kMidiCtrlParamStart);
    else
        return nullptr;
    return index < controllerParams_.size() ? &controllerParams_[index] : nullptr;
}

// There is at most one bus for each media type and direction, so 0 is the only index getBusInfo
// can accept. Audio buses depend on the channel counts, event buses on the MIDI flags in the
// config.
int32_t IPlugVST3::getBusCount(MediaType type, BusDirection direction) const {
    if (type == MediaType::Audio)
        return direction == BusDirection::Input ? (nInputChannels() > 0 ? 1 : 0) : (nOutputChannels() > 0 ? 1 : 0);
    if (direction == BusDirection::Input) return config().plugDoesMidiIn ? 1 : 0;
    return config().plugDoesMidiOut ? 1 : 0;
}

tresult IPlugVST3::getBusInfo(MediaType type, BusDirection direction, int32_t index, BusInfo& out) const {
    if (index < 0 || index >= getBusCount(type, direction)) return kInvalidArgument;
    out = BusInfo{};
    out.mediaType = type;
    out.direction = direction;
    out.busType = BusType::Main;
    out.flags = BusInfo::kDefaultActive;
    if (type == MediaType::Audio) {
        out.channelCount = direction == BusDirection::Input ? nInputChannels() : nOutputChannels();
        out.name = direction == BusDirection::Input ? "Input" : "Output";
    } else {
        out.channelCount = 1;
        out.name = direction == BusDirection::Input ? "MIDI Input" : "MIDI Output";
    }
    return kResultOk;
}

tresult IPlugVST3::setActive(bool /*state*/) { return kResultOk; }

// Writes the plug-in's state followed by the bypass flag as a 32-bit little-endian integer.
// setState finds the flag at the position where unserializeState stops, so it must stay directly
// after the state. A short write counts as failure.
tresult IPlugVST3::getState(IBStream* stream) {
    if (stream == nullptr) return kInvalidArgument;
    IByteChunk chunk;
    if (!serializeState(chunk)) return kResultFalse;
    chunk.putInt32LE(bypass_);
    int32_t written = 0;
    if (stream->write(chunk.data(), chunk.size(), &written) != kResultOk || written != chunk.size())
        return kResultFalse;
    return kResultOk;
}

tresult IPlugVST3::setState(IBStream* stream) {
    if (stream == nullptr) return kInvalidArgument;
    std::vector<uint8_t> buffer(kStreamReadStep);
    IByteChunk chunk;
    // Collects the whole stream before parsing. A 10000-byte state arrives as 4096, 4096 and 1808,
    // and the short read ends the loop; an exact multiple of 4096 needs one more read, which
    // returns nothing.
    for (;;) {
        int32_t got = 0;
        if (stream->read(buffer.data(), kStreamReadStep, &got) != kResultOk || got <= 0) break;
        chunk.putBytes(buffer.data(), static_cast<size_t>(got));
        if (got < kStreamReadStep) break;
    }
    const int32_t pos = unserializeState(chunk, 0);
    if (pos <= 0) return kResultFalse;  // not our state: nothing was read
    int32_t bypass = 0;
    // When the flag cannot be read after the state, the load still succeeds and the current bypass
    // value stays. A non-zero value is stored as 1.
    if (chunk.getInt32LE(bypass, pos) >= 0) bypass_ = bypass != 0 ? 1 : 0;
    refreshControllerParamsFromPlugin();
    return kResultOk;
}

tresult IPlugVST3::canProcessSampleSize(SymbolicSampleSize /*size*/) const { return kResultTrue; }

// A negative latency is raised to 0 before the cast; -1 would otherwise turn into 4294967295
// samples.
uint32_t IPlugVST3::getLatencySamples() const { return static_cast<uint32_t>(std::max(0, config().latency)); }

// Gives each output channel at least the requested number of frames. Channels only grow, so a
// smaller block after a larger one does not reallocate. Growing can move the samples, so process
// refills outputPointers_ after calling this.
void IPlugVST3::sizeScratch(int32_t frames) {
    scratch_.resize(static_cast<size_t>(nOutputChannels()));
    outputPointers_.resize(static_cast<size_t>(nOutputChannels()));
    for (auto& channel : scratch_)
        if (channel.size() < static_cast<size_t>(frames)) channel.assign(static_cast<size_t>(frames), 0.0);
}

tresult IPlugVST3::setupProcessing(const ProcessSetup& setup) {
    // Written as a negated comparison so that a NaN sample rate is rejected too.
    if (!(setup.sampleRate > 0.0) || setup.maxSamplesPerBlock <= 0) return kInvalidArgument;
    sampleSize_ = setup.symbolicSampleSize;
    // Allocating here for the largest announced block lets process run without allocating while
    // blocks stay within that size.
    sizeScratch(setup.maxSamplesPerBlock);
    resetFromHost(setup.sampleRate, setup.maxSamplesPerBlock);
    return kResultOk;
}

// Stopping resets the plug-in with its present rate and block size; starting needs no work.
tresult IPlugVST3::setProcessing(bool state) {
    if (!state) resetFromHost(getSampleRate(), getBlockSize());
    return kResultOk;
}

// Plug-in parameters are set once, while controller queues are turned into messages for queueMidi.
// Values go to the IParams directly and the controller table is not touched. Empty queues, and ids
// that belong to neither group, are ignored.
void IPlugVST3::applyParameterChanges(IParameterChanges& changes) {
    const int32_t count = changes.getParameterCount();
    for (int32_t q = 0; q < count; ++q) {
        IParamValueQueue* queue = changes.getParameterData(q);
        if (queue == nullptr) continue;
        const ParamID id = queue->getParameterId();
        const int32_t points = queue->getPointCount();
        if (points <= 0) continue;
        if (id < static_cast<ParamID>(nParams())) {
            // Parameters reach the plug-in once per block: the last point wins.
            int32_t offset = 0;
            ParamValue value = 0.0;
            // If the last point cannot be read or is not finite, the queue is skipped and the
            // parameter keeps its value; earlier points are not tried.
            if (queue->getPoint(points - 1, offset, value) != kResultOk || !std::isfinite(value)) continue;
            getParam(static_cast<int32_t>(id))->setNormalized(value);
            onParamChange(static_cast<int32_t>(id), EParamSource::Host);
        } else if (isControllerParam(id) && config().plugDoesMidiIn) {
            // Every readable point becomes its own message at its own offset, so a sweep of three
            // points keeps its timing inside the block. A negative offset is moved to the block
            // start.
            for (int32_t i = 0; i < points; ++i) {
                int32_t offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(i, offset, value) != kResultOk || !std::isfinite(value)) continue;
                queueMidi(controllerParamMessage(id, value, std::max(0, offset)));
            }
        }
    }
}

// Turns notes and poly pressure on bus 0 into MIDI messages for queueMidi. Velocity and pressure
// go from 0..1 to seven bits, so 0.5 becomes 64.
void IPlugVST3::applyInputEvents(IEventList& events) {
    const int32_t count = events.getEventCount();
    for (int32_t i = 0; i < count; ++i) {
        Event e;
        if (events.getEvent(i, e) != kResultOk || e.busIndex != 0) continue;
        IMidiMsg m;
        m.offset = std::max(0, e.sampleOffset);
        switch (e.type) {
            case Event::Type::NoteOn:
                m.status = channelStatus(0x90, e.channel);
                m.data1 = clamp7(e.pitch);
                m.data2 = unitTo7Bit(e.velocity);
                break;
            case Event::Type::NoteOff:
                m.status = channelStatus(0x80, e.channel);
                m.data1 = clamp7(e.pitch);
                m.data2 = unitTo7Bit(e.velocity);
                break;
            case Event::Type::PolyPressure:
                m.status = channelStatus(0xA0, e.channel);
                m.data1 = clamp7(e.pitch);
                m.data2 = unitTo7Bit(e.velocity);
                break;
            default:
                // Continues the event loop, not the switch, so an unsupported event never reaches
                // queueMidi with an unset status.
                continue;
        }
        queueMidi(m);
    }
}

// Input is handled before the check for an empty block, so a call with no samples or no outputs
// still delivers its parameter changes and messages.
tresult IPlugVST3::process(ProcessData& data) {
    if (data.numSamples < 0) return kInvalidArgument;

    // Messages for the block: the editor's first, then the host's events and controllers.
    drainEditorMidi();
    if (data.inputEvents != nullptr && config().plugDoesMidiIn) applyInputEvents(*data.inputEvents);
    if (data.inputParameterChanges != nullptr) applyParameterChanges(*data.inputParameterChanges);

    if (data.numSamples == 0 || data.outputs == nullptr || data.numOutputs < 1) return kResultOk;  // a flush

    // Starts from the last known time, so a tempo or position the host does not mark as valid
    // keeps its earlier value. The running flag is replaced whenever a context is given.
    ITimeInfo time = getTimeInfo();
    if (const ProcessContext* c = data.processContext) {
        if (c->state & ProcessContext::kTempoValid) time.tempo = c->tempo;
        if (c->state & ProcessContext::kProjectTimeMusicValid) time.ppqPos = c->projectTimeMusic;
        time.transportIsRunning = (c->state & ProcessContext::kPlaying) != 0;
    }
    setTimeInfo(time);

    AudioBusBuffers& bus = data.outputs[0];
    const int32_t channels = std::min(bus.numChannels, nOutputChannels());
    const int32_t n = data.numSamples;
    const bool wide = data.symbolicSampleSize == SymbolicSampleSize::Sample64;
    // Only the buffer array matching the sample size of this call is required.
    if (wide ? bus.channelBuffers64 == nullptr : bus.channelBuffers32 == nullptr) return kInvalidArgument;

    // Hosts keep blocks within the set-up size; a larger one costs an allocation here.
    sizeScratch(n);
    // Every plug-in output needs somewhere to write, even if the host offers fewer channels. With
    // two outputs and a one-channel bus, the second renders into scratch and is dropped. A 64-bit
    // host buffer is used directly, unless its pointer is null.
    for (int32_t c = 0; c < nOutputChannels(); ++c) {
        double* target = wide && c < channels ? bus.channelBuffers64[c] : nullptr;
        outputPointers_[static_cast<size_t>(c)] = target != nullptr ? target
                                                                    : scratch_[static_cast<size_t>(c)].data();
    }

    // Opens the window in which sendMidiMsgToHost works. The list belongs to this call, so the
    // pointer is cleared right after rendering.
    outputEvents_ = config().plugDoesMidiOut ? data.outputEvents : nullptr;
    double* noInputs[1] = {nullptr};
    processBlock(noInputs, outputPointers_.data(), n);
    outputEvents_ = nullptr;

    // In 32-bit mode all channels were rendered to scratch; here they are narrowed into the host's
    // buffers, skipping null ones.
    if (!wide)
        for (int32_t c = 0; c < channels; ++c)
            if (float* out = bus.channelBuffers32[c])
                for (int32_t i = 0; i < n; ++i)
                    out[i] = static_cast<float>(outputPointers_[static_cast<size_t>(c)][i]);
    // No channel is reported as silent, so the host must read the samples.
    bus.silenceFlags = 0;
    return kResultOk;
}

// Translates one message into a host event, and returns false outside rendering, for system
// messages, or when the host's list refuses the event.
bool IPlugVST3::sendMidiMsgToHost(const IMidiMsg& message) {
    if (outputEvents_ == nullptr) return false;
    Event e;
    e.busIndex = 0;
    e.sampleOffset = message.offset;
    e.channel = static_cast<int16_t>(message.channel());
    switch (message.kind()) {
        case 0x90:
            // By MIDI convention a note-on with velocity 0 is a release, so it is sent as a
            // note-off event.
            e.type = message.data2 > 0 ? Event::Type::NoteOn : Event::Type::NoteOff;
            e.pitch = message.data1;
            e.velocity = static_cast<float>(message.data2) / 127.0f;
            break;
        case 0x80:
            e.type = Event::Type::NoteOff;
            e.pitch = message.data1;
            e.velocity = static_cast<float>(message.data2) / 127.0f;
            break;
        case 0xA0:
            e.type = Event::Type::PolyPressure;
            e.pitch = message.data1;
            e.velocity = static_cast<float>(message.data2) / 127.0f;
            break;
        case 0xB0:
            e.type = Event::Type::LegacyMidiCcOut;
            e.controlNumber = message.data1;
            e.value = static_cast<int8_t>(message.data2);
            break;
        case 0xC0:
            e.type = Event::Type::LegacyMidiCcOut;
            // Program change, pressure and pitch bend share the controller event type; a control
            // number above 127 tells them apart from real controllers.
            e.controlNumber = static_cast<uint8_t>(kCtrlProgramChange);
            e.value = static_cast<int8_t>(message.data1);
            break;
        case 0xD0:
            e.type = Event::Type::LegacyMidiCcOut;
            e.controlNumber = static_cast<uint8_t>(kAfterTouch);
            e.value = static_cast<int8_t>(message.data1);
            break;
        case 0xE0:
            e.type = Event::Type::LegacyMidiCcOut;
            e.controlNumber = static_cast<uint8_t>(kPitchBend);
            // Pitch bend is the one case with two value fields: the low seven bits go in value and
            // the high seven in value2.
            e.value = static_cast<int8_t>(message.data1);
            e.value2 = static_cast<int8_t>(message.data2);
            break;
        default:
            return false;  // system messages have no event form here
    }
    return outputEvents_->addEvent(e) == kResultOk;
}

int32_t IPlugVST3::getParameterCount() const { return static_cast<int32_t>(controllerParams_.size()); }

tresult IPlugVST3::getParameterInfo(int32_t index, ParameterInfo& out) const {
    if (index < 0 || index >= getParameterCount()) return kInvalidArgument;
    out = controllerParams_[static_cast<size_t>(index)].info;
    return kResultOk;
}

ParamValue IPlugVST3::getParamNormalized(ParamID id) const {
    const ControllerParam* c = findControllerParam(id);
    return c != nullptr ? c->value : 0.0;
}

// Updates the table for any known id. For a plug-in parameter it also sets the IParam and calls
// onParamChange; for a controller id only the stored value changes and no MIDI is queued.
tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
    ControllerParam* c = findControllerParam(id);
    if (c == nullptr || !std::isfinite(value)) return kResultFalse;
    c->value = std::clamp(value, 0.0, 1.0);
    if (id < static_cast<ParamID>(nParams())) {
        getParam(static_cast<int32_t>(id))->setNormalized(c->value);
        onParamChange(static_cast<int32_t>(id), EParamSource::Host);
    }
    return kResultOk;
}

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler) {
    componentHandler_ = handler;
    return kResultOk;
}

int32_t IPlugVST3::getUnitCount() const { return static_cast<int32_t>(units_.size()); }

tresult IPlugVST3::getUnitInfo(int32_t index, UnitInfo& out) const {
    if (index < 0 || index >= getUnitCount()) return kInvalidArgument;
    out = units_[static_cast<size_t>(index)];
    return kResultOk;
}

// Numbers map straight onto ids, so controller 64 gives 65602, and 128 and 129 give pressure and
// pitch bend. On refusal id is left unwritten.
tresult IPlugVST3::getMidiControllerAssignment(int32_t busIndex, int16_t channel, int16_t controller,
                                               ParamID& id) const {
    if (!config().plugDoesMidiIn || busIndex != 0 || channel != 0 || controller < 0 ||
        controller >= kMidiCtrlParamCount)
        return kResultFalse;
    id = kMidiCtrlParamStart + static_cast<ParamID>(controller);
    return kResultTrue;
}

IPlugView* IPlugVST3::createView(const char* /*name*/) { return nullptr; }

bool IPlugVST3::setControllerParamValue(ParamID id, ParamValue value) {
    ControllerParam* c = findControllerParam(id);
    if (c == nullptr || !std::isfinite(value)) return false;
    c->value = std::clamp(value, 0.0, 1.0);
    return true;
}

tresult IPlugVST3::tellHostParamValue(ParamID id, ParamValue normalized) {
    return componentHandler_ != nullptr ? componentHandler_->performEdit(id, normalized) : kResultFalse;
}

bool IPlugVST3::resizeEditorWindow(int32_t width, int32_t height) {
    setEditorSize(width, height);
    return true;
}

// Goes through the virtual tellHostParamValue, so an override there also sees edits coming from
// the editor. The begin and end calls go to the handler directly.
void IPlugVST3::informHostOfParamChange(int32_t paramIndex, double normalized) {
    tellHostParamValue(static_cast<ParamID>(paramIndex), normalized);
}

void IPlugVST3::beginInformHostOfParamChange(int32_t paramIndex) {
    if (componentHandler_ != nullptr) componentHandler_->beginEdit(static_cast<ParamID>(paramIndex));
}

void IPlugVST3::endInformHostOfParamChange(int32_t paramIndex) {
    if (componentHandler_ != nullptr) componentHandler_->endEdit(static_cast<ParamID>(paramIndex));
}

bool IPlugVST3::platformResizeEditor(int32_t width, int32_t height) { return resizeEditorWindow(width, height); }

}  // namespace iplug
