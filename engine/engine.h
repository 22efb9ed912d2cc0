#pragma once
// The whole synthesizer of one instance: live parameter values, 16 voices, keyboard,
// modulation routing, global effects and the block renderer. A plain class without
// virtual functions; it never allocates, locks or blocks while rendering.

#include <atomic>
#include <cstdint>

#include "engine/chorus.h"
#include "engine/ensemble.h"
#include "engine/fx_gains.h"
#include "engine/lofi_chain.h"
#include "engine/param_registry.h"
#include "engine/phaser.h"
#include "engine/reverb.h"
#include "engine/slicer.h"
#include "engine/stereo_delay.h"
#include "engine/voice.h"

namespace velquorin {

class UserWavetable;
class Sample;

inline constexpr int32_t kControlInterval = 16;
inline constexpr int32_t kNoteLogCapacity = 256;
inline constexpr int32_t kModSlotCount = 14;
inline constexpr int32_t kMacroCount = 8;
inline constexpr int32_t kMacroLinkCount = 16;
inline constexpr int32_t kHeldListCapacity = kModSlotCount + kMacroCount * kMacroLinkCount;  // 142
inline constexpr int32_t kShownListCapacity = 246;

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

    // Keyboard.
    void noteOn(int32_t key, float velocity);
    void noteOff(int32_t key);
    void setSustain(bool down);
    void allNotesOff();
    void setTransport(double tempo, double ppqPosition, bool playing);
    void activeNotes(uint64_t& low, uint64_t& high) const;

    // Modulation routing, set from the UI thread.
    void setModTarget(int32_t slot, int32_t paramIndex);
    void setMacroTarget(int32_t macro, int32_t link, int32_t paramIndex, float amount);

    // Recomputes the targets of the chain's smoothed mix gains from the parameters.
    void updateFxGains();

    // ---- Parameters ----
    float values[kParamCount] = {};   // live plain values, read by all DSP code
    float targets[kParamCount] = {};  // last value given by setParam (unmodulated)
    bool held[kParamCount] = {};      // a global modulation overrides values[i]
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

    // ---- Published assets (atomically exchanged by the Instance) ----
    std::atomic<const UserWavetable*> userWavetables[kSourceSlots] = {};
    std::atomic<const Sample*> samples[kSourceSlots] = {};

    float keyVelocity[128] = {};
    float positionSmoothed[kSourceSlots] = {};  // wavetable frame position 0..7 per slot

    // Which lo-fi units run at the three places of the chain (bit sets).
    uint32_t lofiPre = 0;
    uint32_t lofiPost = 0;
    uint32_t lofiOut = 0;

    // ---- Modulation ----
    int32_t modTargets[kModSlotCount] = {};
    float lfoOut[4] = {};
    float aftertouch = 0.0f;
    float modVelocity = 0.0f;
    int32_t modNote = 60;
    int32_t macroTargets[kMacroCount][kMacroLinkCount] = {};
    float macroAmounts[kMacroCount][kMacroLinkCount] = {};
    int32_t heldList[kHeldListCapacity] = {};
    bool showModulation = false;
    float modDisplay[kParamCount] = {};
    int32_t shownList[kShownListCapacity] = {};
    int32_t shownCount = 0;
    int32_t heldCount = 0;
    bool perVoiceTargets = false;
    float tuneSmoothed = 0.0f;
    float spreadSmoothed = 0.0f;
    float vibratoPhase = 0.0f;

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
    bool arpActive = false;
    double hostPosition = 0.0;
    NoteEvent noteLog[kNoteLogCapacity] = {};
    int32_t noteLogCount = 0;
    int32_t noteTime = 0;

    LofiChain lofi;
    Slicer slicer;
    StereoDelay delay;
    Reverb reverb;

private:
    // One control tick: modulation, envelopes, set-ups; runs every 16 samples.
    void controlTick();
    // Renders n (1..16) samples of all voices into left/right (set, not added).
    void renderVoices(float* left, float* right, int32_t n);
    // The per-sample global chain over n samples of the voice buffers.
    void renderChain(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n);
    void endGlobalOverrides();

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
