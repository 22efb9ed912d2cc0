#pragma once
// The VST3 format's records and host-side interfaces, in the shapes its calls use: factory and
// class records, class identifiers, buses, parameters, units, processing set-up and data,
// events, parameter-change queues, byte streams and the component handler. Our own
// definitions, for our own wrapper and test hosts; no host can load them as a real module.

#include <cstdint>
#include <string>

namespace iplug::vst3 {

using tresult = int32_t;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotInitialized = 3;

using ParamID = uint32_t;
using ParamValue = double;
using UnitID = int32_t;
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr int32_t kNoProgramListId = -1;

// A 16-byte class identifier. Built from four 32-bit words; on Windows the first eight bytes
// follow the COM GUID layout (first word, then two 16-bit halves, little-endian), elsewhere
// all four words are written big-endian.
struct Tuid {
    uint8_t bytes[16] = {};
    bool operator==(const Tuid& other) const;
    bool operator!=(const Tuid& other) const { return !(*this == other); }
};

enum class TuidLayout { ComCompatible, Plain };
#if defined(_WIN32)
inline constexpr TuidLayout kNativeTuidLayout = TuidLayout::ComCompatible;
#else
inline constexpr TuidLayout kNativeTuidLayout = TuidLayout::Plain;
#endif
Tuid inlineUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4, TuidLayout layout = kNativeTuidLayout);

struct FactoryInfo {
    static constexpr int32_t kUnicode = 16;  // strings are wide-character on the host side
    std::string vendor;
    std::string url;
    std::string email;
    int32_t flags = 0;
};

struct ClassInfo {
    static constexpr int32_t kManyInstances = 0x7FFFFFFF;
    static constexpr uint32_t kSimpleModeSupported = 2;
    Tuid cid;
    int32_t cardinality = kManyInstances;
    std::string category;
    std::string name;
    uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

enum class MediaType : int32_t { Audio = 0, Event = 1 };
enum class BusDirection : int32_t { Input = 0, Output = 1 };
enum class BusType : int32_t { Main = 0, Aux = 1 };

struct BusInfo {
    static constexpr uint32_t kDefaultActive = 1;
    MediaType mediaType = MediaType::Audio;
    BusDirection direction = BusDirection::Input;
    int32_t channelCount = 0;
    std::string name;
    BusType busType = BusType::Main;
    uint32_t flags = 0;
};

struct ParameterInfo {
    enum Flags : int32_t {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsBypass = 1 << 16,
    };
    ParamID id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    int32_t stepCount = 0;
    ParamValue defaultNormalizedValue = 0.0;
    UnitID unitId = kRootUnitId;
    int32_t flags = kNoFlags;
};

struct UnitInfo {
    UnitID id = kRootUnitId;
    UnitID parentUnitId = kNoParentUnitId;
    std::string name;
    int32_t programListId = kNoProgramListId;
};

enum class SymbolicSampleSize : int32_t { Sample32 = 0, Sample64 = 1 };

struct ProcessSetup {
    int32_t processMode = 0;  // realtime
    SymbolicSampleSize symbolicSampleSize = SymbolicSampleSize::Sample32;
    int32_t maxSamplesPerBlock = 0;
    double sampleRate = 0.0;
};

// MIDI controller numbers beyond the 128 controllers, as the MIDI mapping uses them.
inline constexpr int16_t kAfterTouch = 128;
inline constexpr int16_t kPitchBend = 129;
inline constexpr int16_t kCtrlProgramChange = 130;

struct Event {
    enum class Type : uint16_t { NoteOn = 0, NoteOff = 1, PolyPressure = 3, LegacyMidiCcOut = 65535 };
    int32_t busIndex = 0;
    int32_t sampleOffset = 0;
    Type type = Type::NoteOn;
    int16_t channel = 0;
    int16_t pitch = 0;      // notes and poly pressure
    float velocity = 0.0f;  // notes: 0..1; poly pressure: the pressure 0..1
    int32_t noteId = -1;
    uint8_t controlNumber = 0;  // legacy controller out: 0..127, kAfterTouch, kPitchBend, kCtrlProgramChange
    int8_t value = 0;
    int8_t value2 = 0;
};

class IEventList {
public:
    virtual ~IEventList() = default;
    virtual int32_t getEventCount() = 0;
    virtual tresult getEvent(int32_t index, Event& out) = 0;
    virtual tresult addEvent(const Event& event) = 0;
};

class IParamValueQueue {
public:
    virtual ~IParamValueQueue() = default;
    virtual ParamID getParameterId() = 0;
    virtual int32_t getPointCount() = 0;
    virtual tresult getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
};

class IParameterChanges {
public:
    virtual ~IParameterChanges() = default;
    virtual int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32_t index) = 0;
};

struct AudioBusBuffers {
    int32_t numChannels = 0;
    uint64_t silenceFlags = 0;
    float** channelBuffers32 = nullptr;
    double** channelBuffers64 = nullptr;
};

struct ProcessContext {
    enum StatesAndFlags : uint32_t {
        kPlaying = 1 << 1,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
    };
    uint32_t state = 0;
    double sampleRate = 0.0;
    double projectTimeMusic = 0.0;  // quarter notes
    double tempo = 0.0;
};

struct ProcessData {
    int32_t processMode = 0;
    SymbolicSampleSize symbolicSampleSize = SymbolicSampleSize::Sample32;
    int32_t numSamples = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    AudioBusBuffers* inputs = nullptr;
    AudioBusBuffers* outputs = nullptr;
    IParameterChanges* inputParameterChanges = nullptr;
    IParameterChanges* outputParameterChanges = nullptr;
    IEventList* inputEvents = nullptr;
    IEventList* outputEvents = nullptr;
    ProcessContext* processContext = nullptr;
};

class IBStream {
public:
    virtual ~IBStream() = default;
    virtual tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
    virtual tresult write(const void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
};

class IComponentHandler {
public:
    virtual ~IComponentHandler() = default;
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue normalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32_t flags) = 0;
};

}  // namespace iplug::vst3
