/*
 * Holds plain records with defaults and abstract interfaces; the only logic is the comparison of
 * versions. The host implements Host, the event lists and the streams, while the plug-in side
 * implements the extension classes. Data passes by borrowed pointer or by reference, and a null
 * pointer in a record stands for a part that is not there. Text that must outlast a call is copied
 * into fixed arrays, or pointed to where it is a constant or belongs to the module's entry.
 */
#pragma once
// The CLAP format's records and interfaces, in the shapes its calls use: version, plug-in
// descriptor, the host's side, events and event lists, audio buffers, transport, the process
// call, streams, and the extensions this framework offers. Our own definitions, for our own
// wrapper and test hosts; no host can load them as a real module.

#include <cstdint>

namespace iplug::clap {

// Equality needs all three numbers to match, so 1.2.10 and 1.2.9 differ; no ordering is defined.
struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t revision = 0;
    bool operator==(const Version& o) const { return major == o.major && minor == o.minor && revision == o.revision; }
};
inline constexpr Version kClapVersion{1, 2, 10};

// The wrapper matches these identifiers by their characters, not by address, so a host may pass
// its own copy of the text.
inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";
inline constexpr const char* kExtState = "clap.state";
inline constexpr const char* kExtRender = "clap.render";
inline constexpr const char* kExtLatency = "clap.latency";
inline constexpr const char* kExtAudioPorts = "clap.audio-ports";
inline constexpr const char* kExtAudioPortsConfig = "clap.audio-ports-config";
inline constexpr const char* kExtParams = "clap.params";
inline constexpr const char* kExtNotePorts = "clap.note-ports";
inline constexpr const char* kExtGui = "clap.gui";
inline constexpr const char* kExtTail = "clap.tail";

inline constexpr const char* kPortStereo = "stereo";

// The window system the editor embeds into.
#if defined(_WIN32)
inline constexpr const char* kWindowApi = "win32";
#else
inline constexpr const char* kWindowApi = "x11";
#endif

// Owns none of its text. PluginEntry points the fields at its own strings, and a default
// descriptor has them all null.
struct PluginDescriptor {
    Version clapVersion;
    const char* id = nullptr;
    const char* name = nullptr;
    const char* vendor = nullptr;
    const char* url = nullptr;
    const char* manualUrl = nullptr;
    const char* supportUrl = nullptr;
    const char* version = nullptr;
    const char* description = nullptr;
    const char* const* features = nullptr;  // ends with nullptr
};

// What the plug-in may ask of its host.
class Host {
public:
    virtual ~Host() = default;
    virtual void requestRestart() = 0;
    virtual void requestProcess() = 0;
    virtual void requestCallback() = 0;
    // clap.params on the host: a flush is wanted for values queued while not processing.
    virtual void paramsRequestFlush() = 0;
    // clap.gui on the host: the editor asks for a new size (logical pixels).
    virtual bool guiRequestResize(uint32_t width, uint32_t height) = 0;
};

// One flat record serves all types, and the type decides which fields count: the wrapper reads
// port, time and data for Midi, and paramId and value for ParamValue. The gesture types need only
// paramId.
struct Event {
    enum class Type : uint16_t { NoteOn, NoteOff, Midi, ParamValue, ParamGestureBegin, ParamGestureEnd };
    uint32_t time = 0;  // sample offset in the block
    Type type = Type::Midi;
    int16_t port = 0;
    int16_t channel = 0;
    int16_t key = 0;
    double velocity = 0.0;
    uint8_t data[3] = {0, 0, 0};  // MIDI
    uint32_t paramId = 0;
    double value = 0.0;  // parameter value, plain
};

class InputEvents {
public:
    virtual ~InputEvents() = default;
    virtual uint32_t size() const = 0;
    // The wrapper skips a null result and goes on with the next index.
    virtual const Event* get(uint32_t index) const = 0;
};

class OutputEvents {
public:
    virtual ~OutputEvents() = default;
    // The result tells whether the list took the event.
    virtual bool tryPush(const Event& event) = 0;
};

// Channel pointers come in one sample width or the other. The wrapper renders straight into data64
// when it is set and otherwise converts its double samples into data32.
struct AudioBuffer {
    float** data32 = nullptr;
    double** data64 = nullptr;
    uint32_t channelCount = 0;
    uint32_t latency = 0;
    // One bit for each channel, set when all its samples in the block are equal. The wrapper
    // writes 0 after rendering, which makes no such promise.
    uint64_t constantMask = 0;
};

struct EventTransport {
    // A value below counts only when its flag is set. Flags of 5 (1 + 4) mean a valid tempo and a
    // running transport, but no beat position to read.
    enum Flags : uint32_t { kHasTempo = 1 << 0, kHasBeatsTimeline = 1 << 1, kIsPlaying = 1 << 2 };
    uint32_t flags = 0;
    double tempo = 0.0;
    double songPosBeats = 0.0;  // quarter notes
};

// One block's worth of borrowed pointers. The wrapper tests transport, audioOutputs and both event
// lists for null before using them, so a block may carry events without audio.
struct Process {
    int64_t steadyTime = -1;
    uint32_t framesCount = 0;
    const EventTransport* transport = nullptr;
    const AudioBuffer* audioInputs = nullptr;
    AudioBuffer* audioOutputs = nullptr;
    uint32_t audioInputsCount = 0;
    uint32_t audioOutputsCount = 0;
    const InputEvents* inEvents = nullptr;
    OutputEvents* outEvents = nullptr;
};

// The wrapper's process answers Continue for each block.
enum class ProcessStatus : int32_t { Error = 0, Continue = 1, ContinueIfNotQuiet = 2, Tail = 3, Sleep = 4 };

class OutStream {
public:
    virtual ~OutStream() = default;
    // Bytes written (at most size), or -1 on error.
    virtual int64_t write(const void* buffer, uint64_t size) = 0;
};

class InStream {
public:
    virtual ~InStream() = default;
    // Bytes read (0 at the end), or -1 on error.
    virtual int64_t read(void* buffer, uint64_t size) = 0;
};

// ---- Extensions ----

class PluginState {
public:
    virtual ~PluginState() = default;
    // A stream may take fewer bytes than offered, so an implementation has to repeat the write
    // until the data is gone.
    virtual bool save(OutStream& stream) = 0;
    virtual bool load(InStream& stream) = 0;
};

enum class RenderMode : int32_t { Realtime = 0, Offline = 1 };

class PluginRender {
public:
    virtual ~PluginRender() = default;
    virtual bool hasHardRealtimeRequirement() = 0;
    virtual bool set(RenderMode mode) = 0;
};

class PluginLatency {
public:
    virtual ~PluginLatency() = default;
    virtual uint32_t get() = 0;
};

class PluginTail {
public:
    virtual ~PluginTail() = default;
    virtual uint32_t get() = 0;
};

struct AudioPortInfo {
    static constexpr uint32_t kIsMain = 1;
    // All bits set, so that 0 stays usable as a port id; as inPlacePair it means the port has no
    // partner to share a buffer with.
    static constexpr uint32_t kInvalidId = 0xFFFFFFFF;
    uint32_t id = 0;
    // The closing zero takes one byte, which leaves 255 for the text; longer names are cut when
    // the wrapper fills the record.
    char name[256] = {};
    uint32_t flags = 0;
    uint32_t channelCount = 0;
    const char* portType = nullptr;
    uint32_t inPlacePair = kInvalidId;
};

class PluginAudioPorts {
public:
    virtual ~PluginAudioPorts() = default;
    virtual uint32_t count(bool isInput) = 0;
    virtual bool get(uint32_t index, bool isInput, AudioPortInfo& info) = 0;
};

// Sums up a whole port layout, so that a host can choose one by id without asking for each port.
struct AudioPortsConfig {
    uint32_t id = 0;
    char name[256] = {};
    uint32_t inputPortCount = 0;
    uint32_t outputPortCount = 0;
    bool hasMainInput = false;
    uint32_t mainInputChannelCount = 0;
    // Stays nullptr when the channel count has no named type, as with no channels at all.
    const char* mainInputPortType = nullptr;
    bool hasMainOutput = false;
    uint32_t mainOutputChannelCount = 0;
    const char* mainOutputPortType = nullptr;
};

class PluginAudioPortsConfig {
public:
    virtual ~PluginAudioPortsConfig() = default;
    virtual uint32_t count() = 0;
    virtual bool get(uint32_t index, AudioPortsConfig& config) = 0;
    virtual bool select(uint32_t configId) = 0;
};

struct ParamInfo {
    // Bits that combine: a stepped, automatable enum parameter has 1 + 32 + 65536 = 65569.
    enum Flags : uint32_t { kIsStepped = 1 << 0, kIsHidden = 1 << 4, kIsAutomatable = 1 << 5, kIsEnum = 1 << 16 };
    uint32_t id = 0;
    uint32_t flags = 0;
    char name[256] = {};
    char module[1024] = {};
    double minValue = 0.0;
    double maxValue = 0.0;
    double defaultValue = 0.0;
};

class PluginParams {
public:
    virtual ~PluginParams() = default;
    virtual uint32_t count() = 0;
    virtual bool getInfo(uint32_t index, ParamInfo& info) = 0;
    virtual bool getValue(uint32_t paramId, double& value) = 0;
    // The size counts the closing zero, so the text itself can have at most size - 1 bytes.
    virtual bool valueToText(uint32_t paramId, double value, char* display, uint32_t size) = 0;
    virtual bool textToValue(uint32_t paramId, const char* display, double& value) = 0;
    // Outside processing: take the host's parameter events and hand over the plug-in's.
    virtual void flush(const InputEvents& in, OutputEvents& out) = 0;
};

struct NotePortInfo {
    // supportedDialects may combine several bits, while preferredDialect names one. The wrapper's
    // MIDI ports put kMidi, which is 2, in both.
    enum Dialect : uint32_t { kClap = 1 << 0, kMidi = 1 << 1, kMidiMpe = 1 << 2, kMidi2 = 1 << 3 };
    uint32_t id = 0;
    uint32_t supportedDialects = 0;
    uint32_t preferredDialect = 0;
    char name[256] = {};
};

class PluginNotePorts {
public:
    virtual ~PluginNotePorts() = default;
    virtual uint32_t count(bool isInput) = 0;
    virtual bool get(uint32_t index, bool isInput, NotePortInfo& info) = 0;
};

// In the wrapper, create has to succeed before getSize, setSize, setParent, show and hide can.
// destroy ends that state, after which create may be called again.
class PluginGui {
public:
    virtual ~PluginGui() = default;
    virtual bool isApiSupported(const char* api, bool isFloating) = 0;
    virtual bool getPreferredApi(const char*& api, bool& isFloating) = 0;
    virtual bool create(const char* api, bool isFloating) = 0;
    virtual void destroy() = 0;
    virtual bool setScale(double scale) = 0;
    virtual bool getSize(uint32_t& width, uint32_t& height) = 0;
    virtual bool canResize() = 0;
    // Both arguments are read and written: the host passes the size it wants and gets back the
    // nearest one allowed.
    virtual bool adjustSize(uint32_t& width, uint32_t& height) = 0;
    virtual bool setSize(uint32_t width, uint32_t height) = 0;
    virtual bool setParent(void* window) = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
};

}  // namespace iplug::clap
