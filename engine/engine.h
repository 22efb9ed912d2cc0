#pragma once
// The whole synthesizer of one instance: live parameter values, 16 voices, keyboard,
// modulation routing, global effects and the block renderer. A plain class without
// virtual functions; it never allocates, locks or blocks while rendering.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/keyboard/arpeggiator.h"
#include "engine/dsp/lanes.h"
#include "engine/effects/chain_buffers.h"
#include "engine/effects/chorus.h"
#include "engine/effects/ensemble.h"
#include "engine/control_memo.h"
#include "engine/filters/filter_mod_block.h"
#include "engine/filters/filter_update_share.h"
#include "engine/sources/fm/fm_operator_set.h"
#include "engine/effects/fx_gains.h"
#include "engine/modulation/lfo.h"
#include "engine/effects/lofi_chain.h"
#include "engine/modulation/mod_sources.h"
#include "engine/modulation/voice_routes.h"
#include "engine/params/param_registry.h"
#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_tables.h"
#include "engine/effects/phaser.h"
#include "engine/sources/resonator/resonator_setup.h"
#include "engine/effects/reverb.h"
#include "engine/sources/sample/sample_slot_settings.h"
#include "engine/effects/slicer.h"
#include "engine/effects/stereo_delay.h"
#include "engine/voice.h"
#include "engine/voice_chunk.h"
#include "engine/params/wave_choices.h"
#include "engine/sources/wave/wavetable_bank.h"

namespace velquorin {

class UserWavetable;
struct Sample;

inline constexpr int32_t kControlInterval = 16;
inline constexpr int32_t kNoteLogCapacity = 256;
inline constexpr int32_t kMacroCount = 8;
inline constexpr int32_t kMacroLinkCount = 16;
inline constexpr int32_t kHeldListCapacity = kModSlotCount + kMacroCount * kMacroLinkCount;  // 142
inline constexpr int32_t kShownListCapacity = 246;
inline constexpr int32_t kVoiceModDisplayCapacity = 104;

// One note started or ended during the current host block, for MIDI out.
struct NoteEvent {
    int32_t time = 0;  // sample offset within the host block
    int32_t note = 0;
    bool on = false;
    float velocity = 0.0f;  // 0..1 for a note-on, 0 for a note-off
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sizes and clears everything for a sample rate; keeps parameters, modulation
    // targets, macros, published assets and the Hold latch.
    void prepare(double sampleRate);
    // Stores one parameter value (constrained); indices outside the table are ignored.
    void setParam(int32_t index, float plain);
    // Renders frames stereo samples into outL/outR (written, not added). blockOffset is
    // the offset of outL[0] within the host block, for the note log's time stamps.
    void process(float* outL, float* outR, int32_t frames, int32_t blockOffset);
    // The same rendering in its plain per-sample form: every effect unit computed on every
    // sample, none resting. process() must agree with it; tests hold the two side by side.
    void processPlain(float* outL, float* outR, int32_t frames, int32_t blockOffset);

    // Keyboard.
    void noteOn(int32_t key, float velocity);
    void noteOff(int32_t key);
    void setSustain(bool down);
    void allNotesOff();
    void setTransport(double tempo, double ppqPosition, bool playing);
    // Sets bit n (of low for n < 64, else of high) for the note of every voice that plays
    // and does not release.
    void activeNotes(uint64_t& low, uint64_t& high) const;
    // Playheads (0..1) of the sample playing in source slot `source`, newest voices first;
    // returns how many were written to out (at most max).
    int32_t samplePlayheads(int32_t source, float* out, int32_t max) const;

    // Voices.
    // Starts or restarts a voice for note, played from key (a chord note has key + interval).
    void startVoice(int32_t key, int32_t note);
    // Ends every voice of key (all notes of its chord) and logs one note-off.
    void releaseNote(int32_t key);

    // Modulation routing, set from the UI thread.
    void setModTarget(int32_t slot, int32_t paramIndex);
    void setMacroTarget(int32_t macro, int32_t link, int32_t paramIndex, float amount);

    // Renders n (1..16) samples of all voices into left/right (set, not added), with the
    // set-up of the last control tick. process calls it between ticks.
    void renderVoices(float* left, float* right, int32_t n);
    // How many voices renderVoices runs side by side: laneWidth() (8 with AVX2, else 4);
    // tests set 4 to run the SSE2 form on any processor.
    int32_t voiceLaneWidth = laneWidth();

    // Recomputes the targets of the chain's smoothed mix gains from the parameters.
    void updateFxGains();

    // ---- Parameters ----
    float values[kParamCount] = {};   // live plain values, read by all DSP code
    float targets[kParamCount] = {};  // last value given by setParam (unmodulated)
    bool held[kParamCount] = {};      // a global modulation overrides values[i]
    // Moves on whenever values or targets may have changed (setParam, global modulation
    // and its end, prepare): set-ups that read nothing else keep their results while it holds.
    uint32_t paramGeneration = 0;
    float sampleRate = 48000.0f;

    // ---- Voices ----
    Voice voices[kMaxVoices];
    int32_t voiceCount = kMaxVoices;
    uint64_t voiceSerial = 0;
    bool sustain = false;
    float pitchBend = 0.0f;  // semitones, written by the Instance
    float modWheel = 0.0f;   // 0..1, written by the Instance
    float modWheelSmoothed = 0.0f;
    int32_t lastNote = -1;
    int32_t controlCountdown = 0;
    float hostTempo = 0.0f;
    bool hostPlaying = false;
    // Position of each slot in the active-source list of the last control tick, -1 when
    // inactive. All 0 until the first tick, so a note played before anything has rendered
    // still finds its sources.
    int32_t activeIndexOf[kSourceSlots] = {};
    // Phase-distortion settings per slot, rebuilt by the control tick; a voice start sets
    // its smoothers to their targets.
    PdParams pdParams[kSourceSlots];
    // FM operator sets per slot, rebuilt by the control tick and shared by the voices.
    FmOperatorSet fmSets[kSourceSlots];
    // Resonator designs per slot, rebuilt by the control tick and shared by the voices.
    ResonatorParams resonatorParams[kSourceSlots];

    // ---- Published assets (atomically exchanged by the Instance) ----
    std::atomic<const UserWavetable*> userWavetables[kSourceSlots] = {};
    std::atomic<const Sample*> samples[kSourceSlots] = {};

    // Process-wide read-only tables, built by the first engine.
    const WavetableBank* wavetableBank = nullptr;
    const PdTables* pdTablesShared = nullptr;

    float keyVelocity[128] = {};
    // Delay memory of every voice's string resonators: two lines of m floats per voice
    // and source slot, sized by prepare.
    std::vector<float> resonatorPool;
    float positionSmoothed[kSourceSlots] = {};  // wavetable frame position 0..7 per slot

    // ---- Active-source table, rebuilt at every control tick ----
    int32_t activeSourceCount = 0;
    int32_t activeSources[kSourceSlots] = {};  // slot of each active index, in slot order
    int32_t activeWave[kSourceSlots] = {};
    float activeRatio[kSourceSlots] = {};  // 2^(Pitch / 12) x spread ratio
    float activeLevel[kSourceSlots] = {};
    float activePosition[kSourceSlots] = {};  // smoothed frame position 0..7
    float activeSubLevel[kSourceSlots] = {};
    float activeSub[kSourceSlots] = {};
    const UserWavetable* activeWavetable[kSourceSlots] = {};
    const Sample* activeSample[kSourceSlots] = {};
    SampleSlotSettings activeSampleSettings[kSourceSlots];
    bool activeIsResonator[kSourceSlots] = {};
    float activeFoldGain[kSourceSlots] = {};
    float activeFoldMix[kSourceSlots] = {};
    float activeSymmetry[kSourceSlots] = {};
    bool activeIsFm[kSourceSlots] = {};
    bool activeIsPd[kSourceSlots] = {};
    bool activeIsAir[kSourceSlots] = {};
    int32_t activeAirType[kSourceSlots] = {};
    bool anyAir = false;
    bool activeStereoSample[kSourceSlots] = {};
    float activePanLeft[kSourceSlots] = {};
    float activePanRight[kSourceSlots] = {};
    float pitchRatio[kSourceSlots] = {};  // 2^(Pitch / 12), before the spread

    // Per slot: amp envelope rates (per sample), filter routing and activity.
    EnvelopeRates ampRates[kSourceSlots];
    int32_t sourceRouting[kSourceSlots] = {};
    bool sourceFiltersOn[kSourceSlots] = {};
    int32_t globalFilterRouting = 0;
    bool globalFiltersOn = false;
    // The 18 filter blocks: filter A and B of each slot (2k, 2k + 1), global A and B (16, 17).
    FilterModBlock filterMods[kFilterModBlockCount];
    // The last filter set-ups, shared by voices' filters with the same inputs.
    FilterSetUpShare filterSetUpShare;
    // Whole filter updates of this tick, copied by later updates that read the same values.
    FilterUpdateShare filterUpdateShare;
    float cutoffCeiling = 20000.0f;  // min(0.45 x sample rate, 20000) Hz

    // Values a tick computes for its own later steps.
    struct TickState {
        float vibratoExtraCents = 0.0f;  // mod wheel to vibrato
        float cutoffOctaves = 0.0f;      // mod wheel to cutoff
        float positionOffset = 0.0f;     // mod wheel to position
        float vowelOffset = 0.0f;        // mod wheel to vowel
        float vibratoOctaves = 0.0f;
        float driftStep = 0.0f;
        float driftDepth = 0.0f;  // cents, 0 when drift is off
        bool driftSmooth = true;
        float glideCoefficient = 0.0f;
        float sweepCoefficient = 0.0f;
        bool effectsKept = false;  // the effects' settings are those of the last tick
        bool setupsKept = false;   // no parameter and not the sample rate changed since the last tick
    } tick;
    ModSources tickModSources;  // the slot inputs of the current tick

    // Which lo-fi units run at the three places of the chain (bit sets).
    uint32_t lofiPre = 0;
    uint32_t lofiPost = 0;
    uint32_t lofiOut = 0;

    // ---- Modulation ----
    // Written by the UI thread and read by the control tick: each value is written and read
    // whole (relaxed atomics), and a tick that sees a mixture of old and new is harmless.
    std::atomic<int32_t> modTargets[kModSlotCount] = {};
    Lfo lfos[4] = {Lfo(kGlobalLfoSeeds[0]), Lfo(kGlobalLfoSeeds[1]), Lfo(kGlobalLfoSeeds[2]),
                   Lfo(kGlobalLfoSeeds[3])};
    float lfoOut[4] = {};
    // An LFO that no slot reads is only advanced; its value is worked out when a slot
    // reads it again (lfoRead: the slots of the current tick read it).
    LfoReading lfoReadings[4];
    bool lfoRead[4] = {};
    float aftertouch = 0.0f;
    float modVelocity = 0.0f;
    int32_t modNote = 60;
    std::atomic<int32_t> macroTargets[kMacroCount][kMacroLinkCount] = {};
    std::atomic<float> macroAmounts[kMacroCount][kMacroLinkCount] = {};
    // Moves on (release) after every store to the slot targets or macro links above, so a
    // tick that reads (acquire) the same count finds the links it read last time.
    std::atomic<uint32_t> routingGeneration{0};
    EnvelopeRates env1Rates;  // modulation envelopes, per control tick
    EnvelopeRates env2Rates;
    int32_t heldList[kHeldListCapacity] = {};
    std::atomic<bool> showModulation{false};
    // Written by the control tick, read by the UI thread's event pump.
    std::atomic<float> modDisplay[kParamCount] = {};
    int32_t shownList[kShownListCapacity] = {};
    int32_t shownCount = 0;
    // Per-voice modulation display of the newest sounding voice.
    const Voice* displayVoice = nullptr;
    int32_t voiceModIndex[kVoiceModDisplayCapacity] = {};
    float voiceModValue[kVoiceModDisplayCapacity] = {};
    int32_t voiceModCount = 0;
    int32_t heldCount = 0;
    float tuneSmoothed = 0.0f;
    float spreadSmoothed = 0.0f;
    float vibratoPhase = 0.0f;
    VoiceRouteTable voiceRoutes;  // the per-voice slots of the current tick
    ControlMemo controlMemo;      // set-up results kept with their inputs

    // ---- Global chain ----
    FxGains fxGains;
    Ensemble ensemble;
    Chorus chorus;
    Phaser phaser;

    // ---- Keyboard state ----
    bool keyDown[128] = {};
    bool latched[128] = {};
    bool arpKeys[128] = {};
    bool chordNotes[128] = {};
    bool inPlay[128] = {};
    int32_t chordSignature = 0;  // chord settings of the last list rebuild; -1 chord mode off
    bool prevHold = false;       // Hold at the previous control tick
    Arpeggiator arpeggiator;
    bool arpActive = false;
    int32_t arpSounding[kArpNoteCapacity] = {};  // notes started by the current step
    int32_t arpSoundingCount = 0;
    double hostPosition = 0.0;
    NoteEvent noteLog[kNoteLogCapacity] = {};
    int32_t noteLogCount = 0;
    int32_t noteTime = 0;

    LofiChain lofi;
    Slicer slicer;
    StereoDelay delay;
    Reverb reverb;
    ChainBuffers chainBuffers;

private:
    // One control tick: modulation, envelopes, set-ups; runs every 16 samples.
    void controlTick();
    // Fast: units that hold only silence rest while they are fed silence. Plain: every
    // unit computes every sample.
    enum class Form { Fast, Plain };
    template <Form form>
    void render(float* outL, float* outR, int32_t frames, int32_t blockOffset);
    // The global chain over n samples of the voice buffers: unit by unit over the chunk
    // (Fast), or every unit per sample (Plain).
    template <Form form>
    void renderChain(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n);
    void renderChainBlock(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n);
    // Whether the whole chain holds only silence and is fed silence for n samples; then
    // restChain(n) moves its state on as n silent samples would, and gives silence.
    bool chainRests(const float* voiceL, const float* voiceR, int32_t n) const;
    void restChain(int32_t n);
    void endGlobalOverrides();
    // Re-reads the published wavetable and sample pointers of the active sources.
    void refreshPublishedAssets();

    // Control-tick steps.
    ModSources gatherModSources() const;
    // Value of modulation slot 0..13 for a voice, or for none.
    float modSourceValue(int32_t slot, const Voice* voice) const;
    void applyGlobalModulation(const Voice* reference);
    // The shared LFOs' step of the tick, and the value of one that was only advanced.
    void tickLfos();
    void resolveLfo(int32_t i);
    void applyVoiceModulation(Voice& voice);
    void collectModDisplay();
    void setupModWheel();
    void setupVibrato();
    // The vibrato's pitch offset at its phase; only voices read it.
    void setupVibratoDepth();
    void setupDrift();
    void setupGlideAndSweep();
    void setupModEnvelopeRates();
    void setupSources(float q);
    // FM operator sets, phase-distortion settings and resonator designs of the active slots.
    void setupSlotDesigns();
    void setupSpread();
    void updateVoice(Voice& voice);
    // Before the voices' ticks: whether they may keep their results, and whether what they
    // read has moved since the last tick.
    void beginVoiceTicks();
    // The voice's tick computed in full.
    void computeVoice(Voice& voice);
    // updateVoice for a voice whose envelopes may move: steps them and compares.
    void stepVoice(Voice& voice);
    // The effects' per-tick set-ups, in chain order of their settings.
    void setupEffects();
    void setupFilterMod(FilterModBlock& block, int32_t firstIndex);
    // Whether filter block b's LFOs move every tick (the block is on, a depth above 0).
    bool filterBlockMoves(int32_t b) const;
    // Sets up again, of the blocks in among, those whose LFOs move (on the kept parameters).
    void stepMovingFilterBlocks(uint32_t among);
    // One of a voice's filters (of filter block `block`) at the tick; in carries what the
    // voice and the engine add, the same for all of the voice's filters, and takes the
    // filter's per-voice overrides; keyPitch is filterKeyPitch(in).
    void updateFilter(VoiceFilter& filter, int32_t block, const float override[4], uint8_t overrideFlags,
                      float keyPitch, FilterVoiceInputs& in);
    // The update computed, and kept for the updates after it; keyOctaves is its key tracking.
    void updateFilterInFull(VoiceFilter& filter, int32_t block, const float override[4], uint8_t overrideFlags,
                            float keyOctaves, FilterVoiceInputs& in);
    // Whether the results of computeVoice that the voice's chunk set-up reads differ from
    // those of its last call; keeps the new ones.
    bool chunkResultsMoved(const Voice& voice, ControlMemo::VoiceMemo& memo) const;
    // Before the voices' ticks: no filter update of an earlier tick is shared any more.
    void beginFilterUpdates();
    // The filter blocks whose updates may be shared, found before the tick's first update.
    void groupFilterBlocks();

    // Rendering.
    // Renders one voice's sources that do not run in lanes over n samples into buffers,
    // before their filters and amp envelopes. A driven string that can run beside other
    // voices' gets only its drive here, in its row; the group renderer finishes it.
    void renderVoice(Voice& voice, VoiceBuffers& buffers, int32_t n, const ChunkSetup& setup);
    VoiceBuffers voiceBuffers[kMaxVoices];
    friend struct VoiceGroupRenderer;  // renders the voices in SIMD lanes (engine_render.cpp)

    // Keyboard internals.
    // Logs the note-on of key and starts its voice, or one voice per chord note.
    void startNote(int32_t key, bool expandChord);
    // Ends the keys that Hold kept sounding.
    void releaseLatched();
    // Brings the arpeggiator's list in line with the keys that feed it and the chord settings.
    void rebuildHeldNotes();
    // Code of the current chord settings: -1 with chord mode off.
    int32_t currentChordSignature() const;
    // The arpeggiator clock at the start of a chunk: ends and starts steps.
    void runArpClock();
    // Arpeggiator settings and the hand-overs when Hold, the arpeggiator or the chord
    // settings change; once per control tick.
    void updateArpeggiator();
    void logNote(int32_t note, bool on, float velocity);
    // Restarts the shared LFOs whose Reset or Single shot toggle is on, at a voice start.
    void restartSharedLfos();

    // Per-tick set-ups of the global effects (engine_effects.cpp).
    float effectTempo() const;
    void setupLofi();
    void setupSlicer();
    void setupDelay();
    void setupEnsemble();
    void setupChorus();
    void setupPhaser();
};

}  // namespace velquorin
