#pragma once
// The lo-fi units, wow, flutter, crush, tape and vinyl, in one object. Each unit sits at
// one of three places of the global chain (before the ensemble, after the phaser, at the
// output); once per sample advance() moves the shared smoothers and random events on, then
// process() runs at each place with that place's unit flags.

#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/effects/chain_block.h"

namespace velquorin {

// What advance() leaves for the places at each sample of a block, so that each place can
// run over the whole block after the shared smoothers have: the places read these values
// and never write what advance() reads. The follower's gates are filled in by the first
// place of the block that runs tape or vinyl, as the per-sample form updates them there.
struct LofiTrack {
    float wowDelay[kChainBlock];
    float flutterDelay[kChainBlock];
    float wowMix[kChainBlock];
    float flutterMix[kChainBlock];
    float driveAmount[kChainBlock];
    float vhs[kChainBlock];
    float dropoutSmoothed[kChainBlock];
    float dropoutBurst[kChainBlock];
    float crackleLevel[kChainBlock];
    float cracklePan[kChainBlock];
    bool crushTake[kChainBlock];
    float hissFollow[kChainBlock];
    float vinylFollow[kChainBlock];
    bool followed = false;  // the gates above hold this block's values
    bool anyWow = false;    // some sample of the block has a wow or flutter mix above 0
    bool anyFlutter = false;
    bool anyTake = false;  // the crush takes a sample somewhere in the block
    bool anyVhs = false;
    bool anyDropout = false;
    bool anyDrive = false;  // some sample of the block has a drive amount other than 0
};

class LofiChain {
public:
    enum Unit : uint32_t { Wow = 1, Flutter = 2, Crush = 4, Tape = 8, Vinyl = 16 };
    enum Place : int32_t { Pre = 0, Post = 1, Out = 2 };

    float sampleRate = 48000.0f;
    float smooth5ms = 0.0f;
    float smooth30ms = 0.0f;
    float followerRelease = 0.0f;
    DelayLine wowLines[2];
    DelayLine flutterLines[2];
    float wowRandomPhase = 0.0f;  // random-shape wow: position 0..1 between two values
    float wowRandomFrom = 0.0f;
    float wowRandomTo = 0.0f;
    uint32_t wowRng = 1;
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;
    float wowDelay = 1.0f;  // samples, smoothed
    float flutterDelay = 1.0f;
    float wowDelayTarget = 1.0f;
    float flutterDelayTarget = 1.0f;
    float wowMix = 0.0f;
    float flutterMix = 0.0f;
    float wowActive = 0.0f;  // mix targets: 1 while the depth is above 0
    float flutterActive = 0.0f;
    // Swing of the delays in samples. A unit switched off keeps its last swing while its
    // mix fades out, so the fading signal keeps its pitch instead of sweeping.
    float wowSwing = 0.0f;
    float flutterSwing = 0.0f;
    float crushLevels = 32768.0f;  // 2^(bits - 1)
    float crushIncrement = 1.0f;
    float crushPhase = 1.0f;
    float crushMix = 0.0f;
    float crushHeld[2] = {};
    bool crushTake = false;
    float driveAmount = 0.0f;
    float driveTarget = 0.0f;
    float preGain = 1.0f;
    float postGain = 1.0f;
    float tapePole = 0.0f;
    float tapeLp[2] = {};
    float hissLevel = 0.0f;
    float hissPole = 0.0f;
    float hissState[2] = {};
    float follower = 0.0f;
    float hissFollow = 0.0f;
    bool hissAlways = false;
    uint32_t hissRng[2] = {523124044u, 1516993677u};
    float drive = 0.0f;
    float vhs = 0.0f;
    float vhsTarget = 0.0f;
    float vhsPole = 0.0f;
    float bumpTan = 0.0f;
    float bumpIc2[2] = {};
    float bumpIc1[2] = {};
    float vhsHissPole = 0.0f;
    float vhsHissState[2] = {};
    float vhsLp[2] = {};
    float dropouts = 0.0f;
    float dropoutRate = 0.0f;  // starts per sample
    float dropoutDepth = 0.0f;
    float dropoutSmoothed = 0.0f;
    float dropoutPole = 0.0f;
    float dropoutLp[2] = {};
    float dropoutBurst = 0.0f;
    float dropoutRise = 0.0f;
    float dropoutFall = 0.0f;
    float burstDecay = 0.0f;
    int32_t dropoutCountdown = 0;
    uint32_t dropoutRng = 795581745u;
    float crackleRate = 0.0f;
    float crackleAmp = 0.0f;
    float crackleLevel = 0.0f;
    float crackleDecay = 0.0f;
    float cracklePan = 0.5f;
    float crackleState[2] = {};
    float vinylNoiseLevel = 0.0f;
    float noisePole2500 = 0.0f;
    float noisePole40 = 0.0f;
    float noiseState1[2] = {};
    float noiseState2[2] = {};
    float wearLowPole = 0.0f;
    float wearHighPole = 0.0f;
    float wearLp[2] = {};
    float wearHp[2] = {};
    float vinylFollow = 0.0f;
    bool vinylAlways = false;
    uint32_t crackleRng = 2067541521u;
    uint32_t vinylRng[2] = {324508639u, 610839776u};
    // Head-bump filter gains, derived from bumpTan.
    float bumpA1 = 0.0f;
    float bumpA2 = 0.0f;
    float bumpA3 = 0.0f;
    // The level follower and the noise gates move once per sample, at the first place
    // that runs tape or vinyl.
    bool followerDone = false;
    // Drive and wear for which the filters were last set: they are recomputed on change only.
    float poledDrive = 0.0f;
    float poledWear = 0.0f;
    float levelsBits = 0.0f;  // the crush bits crushLevels was computed for
    // Samples of silence restQuiet() has written into the wow and flutter lines in a row,
    // up to their size: lines that hold only silence need no more of it.
    int32_t silentWrites = 0;

    // Sizes and clears the lines, computes the fixed coefficients and resets every
    // smoother, phase and state. The random generators go on from where they are.
    void prepare(float sampleRate);
    // Per control tick (interval samples apart). Depths in cents, rates in Hz, crush bits
    // 4..16 and rate in Hz; the engine passes 0 for the depth, mix, drive and hiss of a
    // unit that is off.
    void setParams(float wowDepth, float wowRate, bool randomWow, float flutterDepth, float flutterRate,
                   float crushBits, float crushRate, float crushMixAmount, float tapeDrive, float tapeHiss,
                   bool hissAlwaysOn, int32_t interval);
    // The two halves of setParams. The swing moves on every tick (its phases advance and,
    // while a unit fades out, its swing follows its mix); the crush and tape settings are
    // derived from their inputs alone, so the same inputs leave them as they are.
    void setSwing(float wowDepth, float wowRate, bool randomWow, float flutterDepth, float flutterRate,
                  int32_t interval);
    void setCrushAndTape(float crushBits, float crushRate, float crushMixAmount, float tapeDrive, float tapeHiss,
                         bool hissAlwaysOn);
    // Per control tick, after setParams: the tape machine (VHS or cassette), the dropout
    // amount (0 with tape off) and the vinyl settings, which are set whether or not vinyl is on.
    void setMachineAndVinyl(bool vhsMachine, float dropoutAmount, bool vinylAlwaysOn, float crackle, float noise,
                            float wear);
    // Once per output sample, before the first place.
    void advance();
    // n (1..kChainBlock) samples of advance(), recording in track what each sample leaves
    // for the units given (the places' flags together).
    void advanceBlock(int32_t n, LofiTrack& track, uint32_t units = Wow | Flutter | Crush | Tape | Vinyl);
    // The units of flags (among those given to advanceBlock) over n samples, after
    // advanceBlock(n, track): the same as the per-sample form calling process() at this
    // place after each advance().
    void processBlock(float* left, float* right, int32_t n, uint32_t flags, LofiTrack& track);
    // Runs the units whose flags are set, in the order wow, flutter, crush, tape, vinyl.
    void process(float& left, float& right, uint32_t flags) {
        if (flags != 0) run(left, right, flags);
    }

    // Every unit is off and transparent, nothing is held but noise filters and no gate is
    // open: fed silence, every place gives silence, and only the noise and crackle draws,
    // the crush clock, the follower's fall and the line positions move.
    bool quiet() const;
    // n samples of silence at every place (none of them running vinyl) while quiet():
    // the same state as n times advance() and the places' process() on zeros.
    void restQuiet(int32_t n);

private:
    void run(float& left, float& right, uint32_t flags);
    // n samples of the hiss generators and filters of both channels, on no signal.
    void restHiss(int32_t n);
    // The level follower and the noise gates, one sample on from a place's input.
    void follow(float left, float right);
    // The follower given one sample on from a place's input; returns the gates' opening.
    inline float followLevel(float left, float right, float& level) const;
    // A noise gate's value one sample on toward the opening given (1 when always open).
    inline void gateStep(float gate, bool always, float& value) const;
    // One step of follow() on the follower and gates given.
    inline void followStep(float left, float right, float& level, float& hiss, float& vinyl) const;
    void followBlock(const float* left, const float* right, int32_t n, LofiTrack& track);
    void tapeBlock(float* left, float* right, int32_t n, const LofiTrack& track);
    // The cassette's saturation and low-pass over one channel's block, mixed in by the drive.
    void saturateBlock(float* x, int32_t c, int32_t n, const LofiTrack& track);
    // The cassette without dropouts over the block: tapeBlock's short form.
    static bool cassetteOnly(const LofiTrack& track) { return !track.anyVhs && !track.anyDropout; }
    void vinylBlock(float* x, int32_t c, int32_t n, const LofiTrack& track);
    // One sample of one channel, with the shared values of that sample.
    float tape(float x, int32_t c, float vhs, float driveAmount, float dropoutSmoothed, float dropoutBurst,
               float hissFollow);
    void stepCrackle();
    // n samples of stepCrackle(), whose level nobody reads meanwhile.
    void stepCrackle(int32_t n);
    void startClick();
    // The draws of n (up to kChainBlock) samples of stepCrackle(), if none of them starts
    // a click: the generator moves on and the caller lets the level fall. Returns false,
    // leaving everything as it is, otherwise.
    bool drawWithoutClicks(int32_t n);
    // One sample's fall of a sounding click, down to 0 below -140 dB.
    float crackleFall(float level) const {
        level *= crackleDecay;
        return level < 1e-7f ? 0.0f : level;
    }
    // One sample of the crackle with its generator and level held by the caller.
    float nextCrackle(uint32_t& random, float level);
    // Whether one advance() leaves the delays, mixes, drive, machine and dropout as they are
    // (no dropout running): then they keep their values through a block.
    bool smoothersHold() const;
    float vinyl(float x, int32_t c, float crackleLevel, float cracklePan, float vinylFollow);
};

}  // namespace velquorin
