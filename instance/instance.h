#pragma once
// The per-instance object of the synthesizer: it holds the engine by value and
// everything that serves the editor page (feeds from the audio thread, last-sent
// copies, user asset owners, the retire list). The plug-in object holds exactly one
// and reaches the Instance's services; the Instance reaches the plug-in only through
// its Host interface.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_registry.h"
#include "instance/feed_ring.h"
#include "instance/meter_accumulators.h"
#include "instance/midi_event.h"
#include "instance/frequency_analyzer.h"

namespace velquorin {

// The system's monotonic clock in seconds; what the retire list ages its entries by.
double nowSeconds();

// A replaced wavetable or sample, kept alive until no block can still read it.
struct RetireEntry {
    double time = 0.0;            // the Instance's clock when the object was retired
    uint64_t blocksAtRetire = 0;  // blocks the audio thread had completed by then
    std::shared_ptr<const void> object;
};

struct ScopePoint {
    float left = 0.0f;
    float right = 0.0f;
};

inline constexpr int32_t kScopeRingSize = 8192;
inline constexpr int32_t kSpectrumRingSize = 16384;
inline constexpr int32_t kPlayheadsPerSource = 8;
inline constexpr int32_t kScopeWindowSize = 512;

// A retired object is freed once it is older than this and the audio thread has
// completed this many blocks since, so a block that read the old pointer is over.
inline constexpr double kRetireSeconds = 1.0;
inline constexpr uint64_t kRetireBlocks = 2;

class Instance {
public:
    // What the Instance needs from the plug-in object that holds it. Every operation
    // runs on the UI thread; none reports failure.
    struct Host {
        virtual ~Host() = default;
        virtual void evaluateScript(const std::string& script) = 0;
        virtual double paramValue(int index) = 0;
        virtual double paramNormalized(int index) = 0;
        virtual void setParamFromUi(int index, double plainValue) = 0;
        virtual void beginParamGesture(int index) = 0;
        virtual void endParamGesture(int index) = 0;
        virtual void setAllParams(const std::vector<double>& plainValues) = 0;
        virtual void sendMidiFromUi(const MidiEvent& event) = 0;
        virtual void resizeEditor(int width, int height) = 0;
        virtual bool isStandalone() = 0;
        virtual double sampleRate() = 0;
        virtual std::string resourcesFolder() = 0;
        virtual std::string userDataFolder() = 0;
    };

    explicit Instance(Host* host);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    Instance(Instance&&) = delete;
    Instance& operator=(Instance&&) = delete;

    // Reset hook: prepares the engine for the rate and sets the scope decimation.
    // Never called while a block renders. The block size is not needed here.
    void setSampleRate(double sampleRate, int blockSize);

    // Audio thread: renders frames samples into outL/outR (written, not added) with
    // sample-accurate MIDI, sorts midiIn in place, writes at most midiOutCapacity
    // messages to midiOut in time order and returns how many; fills the feeds.
    int processBlock(float* outL, float* outR, int frames, MidiEvent* midiIn, int midiInCount, double tempo,
                     double ppqPosition, bool playing, MidiEvent* midiOut, int midiOutCapacity);

    // UI thread: keeps a replaced wavetable or sample alive (a null object is ignored).
    void retire(std::shared_ptr<const void> object);
    // UI thread, at the start of every idle tick: frees the retired objects that no
    // block can still be reading.
    void pruneRetired();

    // ---- Editor page protocol (UI thread) ----
    // Takes one message the page posted; false when it is not one of ours (then the
    // plug-in hands it on). An accepted message is answered exactly once.
    bool onUiMessage(const std::string& text);
    // Runs one request with its arguments as JSON text and replies to it.
    void handleRequest(int32_t id, const std::string& name, const std::string& argsText);
    // Sends "__velqReply(id,json)" while the page is connected.
    void reply(int32_t id, const std::string& json);
    // Replies {"error": message}.
    void replyError(int32_t id, const std::string& message);
    // Sends "__velqEvent('name',json)" while the page is connected.
    void sendEvent(const std::string& name, const std::string& json);
    // The requestState reply: the UI descriptor with the current values, names, targets
    // and macros added, all of which then count as sent to the page.
    std::string stateJson();
    // The About-box hook: tells the page to show it; false when no page is connected.
    bool onAboutRequest();
    // The dialog requests of the preset library: each shows its modal dialog and replies
    // from the dialog's completion, only while this Instance is alive.
    void exportFile(int32_t id, const std::string& suggestedName, const std::string& text);
    void importPreset(int32_t id);

    // Idle tick (every 20 ms, UI thread): frees retired assets, then tells the page
    // what changed since it was last told. Never waits for the audio thread.
    void pumpEvents();

    // What the 14 modulation slots and the 8 macros drive, as the page chose it; the
    // texts are kept for the state and the page, the engine gets parameter indices.
    void setModTargets(const std::array<std::string, kModSlotCount>& ids);
    void setMacros(const std::string& jsonText);

    // ---- Plug-in state (UI thread, the host's state calls) ----
    // One complete state chunk: every parameter's plain value as the Host holds it,
    // then the per-source asset names, modulation targets, macros and preset name.
    std::vector<uint8_t> saveState() const;
    // Reads a chunk that starts at data and may be followed by other bytes; returns
    // how many bytes it consumed, 0 (and nothing changed) when data is not a chunk.
    uint64_t loadState(const uint8_t* data, uint64_t size);
    // Loads the user wavetable and sample named in tableNames[source] and
    // sampleNames[source] into that source; an empty name empties the slot, and a
    // name that cannot be loaded leaves the slot empty but stays shown and saved.
    void loadSourceAssets(int32_t source);

    // ---- User wavetables and samples (UI thread) ----
    // The user folders: the user data folder followed by "/Wavetables" or "/Samples";
    // empty when the Host has no user data folder, so nothing lands at the root.
    std::string wavetablesFolder() const;
    std::string samplesFolder() const;
    // The file a sample name stands for: "Factory/" names inside the resources folder,
    // every other name by its file-name part inside the Samples folder. Empty when the
    // name cannot stand for a file inside its folder.
    std::string resolveSamplePath(const std::string& name) const;
    // Assign a wavetable or sample by name to source 0..7 and hand it to the audio
    // thread; an empty name empties the source. On failure nothing changes and error
    // holds the reason for the user (or is left as it was when there is none).
    bool setOscTable(int32_t source, const std::string& name, std::string& error);
    bool setOscSample(int32_t source, const std::string& name, std::string& error);
    // Shows the open dialog for an import; the reply to request id follows when it closes.
    void importAsset(int32_t id, bool isSample);

    // ---- Members, in construction order ----
    Host* host = nullptr;
    Engine engine;

    int32_t scopeStep = 4;  // scope decimation: one point every scopeStep frames
    int32_t scopePhase = 0;
    FeedRing<ScopePoint, kScopeRingSize> scopeRing;
    FeedRing<float, kSpectrumRingSize> spectrumRing;
    std::atomic<int32_t> scopeMode{1};  // 0 off, 1 scope, 2 spectrum
    std::atomic<bool> scopeWithSpectrum{true};
    std::atomic<bool> meterOn{true};
    std::atomic<int32_t> midiChannel{0};  // 1..16, 0 = every channel
    std::atomic<bool> channelChanged{false};
    MeterAccumulators meterAccumulators;

    // Display values, written by the audio thread after every block.
    std::atomic<uint64_t> activeNotesLow{0};
    std::atomic<uint64_t> activeNotesHigh{0};
    std::atomic<float> playheads[kSourceSlots][kPlayheadsPerSource] = {};
    std::atomic<int32_t> playheadCounts[kSourceSlots] = {};

    // Blocks the audio thread has completed; the retire list waits on it.
    std::atomic<uint64_t> blocksCompleted{0};

    // Editor state and last-sent copies (UI thread).
    bool uiConnected = false;
    bool showMoves = false;
    std::string lastMovesText;
    std::shared_ptr<bool> aliveToken;
    int32_t tickCount = 0;
    double lastParamValues[kParamCount] = {};
    uint64_t lastNotesLow = ~uint64_t{0};
    uint64_t lastNotesHigh = ~uint64_t{0};
    float scopeWindowLeft[kScopeWindowSize] = {};
    float scopeWindowRight[kScopeWindowSize] = {};
    bool lastScopeSilent = false;
    bool lastSpectrumSilent = false;
    bool lastMeterSilent = false;
    bool lastPlayheadsActive = false;
    std::unique_ptr<SpectrumAnalyzer> spectrumAnalyzer;  // made by the first spectrum event
    std::string presetName;
    std::string lastPresetName;
    std::string tableNames[kSourceSlots];
    std::string sampleNames[kSourceSlots];
    std::string lastTableNames[kSourceSlots];
    std::string lastSampleNames[kSourceSlots];
    std::string modTargetIds[kModSlotCount];
    std::string lastModTargetIds[kModSlotCount];
    std::string macrosText;
    std::string lastMacrosText;

    // Owners of the assets whose raw pointers the engine reads.
    std::shared_ptr<const UserWavetable> wavetableSlots[kSourceSlots];
    std::shared_ptr<const Sample> sampleSlots[kSourceSlots];

    // The clock the retire list uses; tests replace it.
    std::function<double()> clock;
    // Opens a link or a path with the desktop's default handler (never a shell command
    // line); tests record the calls instead.
    std::function<void(const std::string&)> shellOpen;
    std::vector<RetireEntry> retireList;

private:
    // The three visual feeds, sent by pumpEvents.
    void sendScope();
    void sendSpectrum();
    void sendMeter();

    // Creates the user Wavetables and Samples folders; failures are ignored.
    void createUserFolders();

    // Audio-thread helpers of processBlock.
    struct OutWriter;
    void sendLoggedNotes(OutWriter& out, int32_t frames);
    void releaseSentNotes(OutWriter& out, int32_t offset);

    // Audio thread: notes whose note-on went out and whose note-off has not, so that
    // they can be ended downstream when the engine silences everything.
    uint64_t sentNotes_[2] = {};
    int32_t noteLogSent_ = 0;  // note-log entries of this block already sent
    // Set by a reset: the next block ends every note sent before it.
    std::atomic<bool> releaseAfterReset_{false};
};

}  // namespace velquorin
