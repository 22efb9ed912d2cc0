#pragma once
// The stereo and ping-pong delay: up to 2.5 s per channel, synced to note values or free,
// with soft-clipped feedback, a band-pass (low cut to high cut) on every repeat and an
// optional bucket-brigade colour.

#include <cmath>
#include <cstdint>

#include "engine/dsp/bbd_stage.h"
#include "engine/dsp/delay_line.h"
#include "engine/effects/chain_block.h"
#include "engine/params/note_values.h"

namespace velquorin {

// The delay's settings for one control tick.
struct DelaySettings {
    bool sync = false;      // true: the time is a note value at the tempo
    float seconds = 0.1f;   // free time, 0.001..2 s
    int32_t note = 8;       // index into kNoteBeats while synced
    float tempo = 120.0f;   // BPM
    float feedback = 0.0f;  // 0..0.95
    bool pingPong = false;
    bool bbd = false;          // bucket-brigade colour on the repeats
    float lowCut = 20.0f;      // Hz
    float highCut = 20000.0f;  // Hz
};

class StereoDelay {
public:
    float sampleRate = 48000.0f;
    float smoothing = 0.0f;  // 80 ms one-pole for time, ping-pong and BBD amount
    float feedback = 0.0f;
    float lowCutPole = 0.0f;
    float highCutPole = 0.0f;
    float time = 2.0f;  // delay in samples, smoothed and target
    float timeTarget = 2.0f;
    float pingPong = 0.0f;
    float pingPongTarget = 0.0f;
    float highCutState[2] = {};
    float lowCutState[2] = {};
    float feedbackValue[2] = {};  // fed back into the lines at the next sample
    DelayLine lines[2];
    BbdStage bbd[2];
    float bbdAmount = 0.0f;
    float bbdTarget = 0.0f;

    // Resting, in two ways that leave the engine's output as it is. process() always
    // computes and keeps count; the chain may then call rest() or idleStep() instead.
    // Exactly: fed silence without the BBD colour, the delay may settle on a fixed point
    // (the same state, the same value written into each line and the same echo, sample
    // after sample). Once a whole read window of those has passed (`resting`), the unit
    // only needs to keep writing that value and repeating that echo while silence lasts.
    // Idle: while the delay is not heard (the engine clears `heard` once its wet gain has
    // faded below 1e-32) and its input, lines and echo stay below kInaudible, any echo it
    // could give multiplies to exactly zero in the mix: it may stop and give silence
    // (`idle`). What it drops is a tail below -300 dB (its rounding residue never settles).
    static constexpr float kInaudible = 1e-15f;
    bool heard = true;
    bool resting = false;
    bool idle = false;
    int32_t steadyRun = 0;
    int32_t quietRun = 0;
    bool settled = false;  // the smoothed settings no longer move until a target changes
    float lastWrite[2] = {};
    // The cuts and the delay the poles and the BBD cutoff were last set for (NaN after prepare).
    float setLowCut = 0.0f;
    float setHighCut = 0.0f;
    float setTarget = 0.0f;
    float lowPoleFor = 0.0f;  // the poles for setLowCut and setHighCut
    float highPoleFor = 0.0f;
    float restEcho[2] = {};

    // Sizes and clears the lines and filters and snaps the smoothed values to their targets.
    void prepare(float sampleRate);
    // Per control tick.
    void setParams(const DelaySettings& settings);
    void process(float left, float right, float& outLeft, float& outRight);
    // One silent sample while `resting`: the lines take the settled value, the echo repeats.
    void rest(float& outLeft, float& outRight) {
        lines[0].write(lastWrite[0]);
        lines[1].write(lastWrite[1]);
        outLeft = restEcho[0];
        outRight = restEcho[1];
    }
    // Whether an idle delay may skip this input: it is faint and nothing is heard.
    bool skips(float left, float right) const {
        return idle && !heard && std::fabs(left) < kInaudible && std::fabs(right) < kInaudible;
    }
    // One skipped sample: only the smoothed settings move on, so that the delay wakes
    // where it would be; the echo is silence.
    void idleStep() { smoothSettings(); }
    // n samples as the fast chain runs them: skipped while skips() allows, repeating the
    // settled echo while resting on silence, else computed.
    void processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n);
    // n silent samples while skips(0, 0) or resting: idleStep() or rest() n times, the
    // echo unwritten (silence, or a residue the chain's exact 0 wet gain takes out).
    void restBlock(int32_t n);

private:
    static constexpr int32_t kStateSize = 13;
    void smoothSettings();
    void saveState(float* out) const;
    // One channel's read through the band-pass into the soft-clipped feedback (fed): the
    // echo, before the colour's hiss.
    float bandAndFeedback(float y, float& high, float& low, float& fed) const {
        // The offset keeps the filters and the feedback loop out of denormal numbers.
        y += 1e-18f;
        y += (high - y) * highCutPole;
        high = y;
        low = y + (low - y) * lowCutPole;
        y -= low;
        const float s = y * feedback;
        fed = s / (1.0f + 0.25f * s * s);
        return y;
    }
    // Up to n samples while the settings have settled and the colour is off, stopping
    // before a silent sample and after one that makes the delay idle; returns how many.
    int32_t runSteady(const float* left, const float* right, float* outLeft, float* outRight, int32_t n);
    // runSteady() for n (up to kChainBlock) samples that are not silent, whose reads all lie
    // before the block's writes and which cannot make the delay idle.
    int32_t runSplit(const float* left, const float* right, float* outLeft, float* outRight, int32_t n);
    // The band-pass of n (up to kChainBlock) reads of each channel into their echoes.
    void bandPass(const float (*read)[kChainBlock], float (*echo)[kChainBlock], int32_t n);
};

}  // namespace velquorin
