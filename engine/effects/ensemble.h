#pragma once
// The ensemble: per channel three delay taps around 6 ms, swept by a slow and a fast LFO
// whose phases sit 120 degrees apart from tap to tap (the string-machine ensemble), with
// an optional bucket-brigade colour.

#include <cstdint>

#include "engine/dsp/bbd_stage.h"
#include "engine/dsp/delay_line.h"
#include "engine/dsp/phasor.h"

namespace velquorin {

class Ensemble {
public:
    static constexpr int32_t kTaps = 3;
    static constexpr float kBbdStages = 512.0f;

    float sampleRate = 48000.0f;
    float slowDepth = 0.0f;  // modulation depths in samples
    float fastDepth = 0.0f;
    // One line per channel: the three taps of a channel would all store the same samples.
    DelayLine lines[2];
    BbdStage taps[2 * kTaps];  // left taps 0..2, then right taps 0..2
    float bbdSmoothing = 0.0f;
    float bbdAmount = 0.0f;
    float bbdTarget = 0.0f;
    Phasor slowLfo;
    Phasor fastLfo;
    float baseDelay = 0.0f;  // samples
    // The rate and depth the LFOs and depths were last set for (NaN after prepare).
    float setRate = 0.0f;
    float setDepth = 0.0f;
    // The delay of each tap (left taps 0..2, then right) at the LFOs' present phase.
    void tapDelays(float (&delays)[2 * kTaps]) const;

    // The colour filters' reads that keepBlock leaves for later: the filters hold the last
    // read only to start from once the colour comes on, so the taps are read when another
    // path next runs (takeReads()), before it writes the lines.
    bool readsDue = false;
    float dueDelays[2 * kTaps] = {};
    void takeReads() {
        if (readsDue) readTaps();
    }

    // Silent input samples written in a row with the BBD colour off. Once a whole line of
    // them has been written every read is exactly zero, and so is the output: the chain
    // may then call rest() instead of process() while the input stays silent.
    int32_t silentRun = 0;

    // Sizes and clears the lines, resets the LFOs and the BBD states (keeping their noise
    // generators) and snaps the BBD amount to its target.
    void prepare(float sampleRate);
    // Per control tick: BBD colour on or off, rate 0..1 and depth 0..1.
    void setParams(bool bbd, float rate, float depth);
    // The per-tick step of setParams for settings that have not changed.
    void keepSettings() {
        slowLfo.renormalise();
        fastLfo.renormalise();
    }
    void process(float left, float right, float& outLeft, float& outRight) {
        takeReads();
        step(left, right, outLeft, outRight);
    }
    // process() once the due reads are taken.
    void step(float left, float right, float& outLeft, float& outRight);
    // n (at least 1) samples that are not silent, unheard and with the colour off, once the
    // LFOs have moved on by n: what process() keeps of them. The lines take the block and
    // the colour filters the taps' reads at its last sample (taken when next needed).
    void keepBlock(const float* left, const float* right, int32_t n);
    // n samples as processSweptLines (swept_lines_block.h) runs them; heard false leaves
    // the outputs unwritten.
    void processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n, bool heard);

    // The unit holds nothing but silence and its colour stays off.
    bool resting() const { return silentRun >= lines[0].size() && bbdTarget == 0.0f; }
    // One sample of silent input while resting: only the LFOs move on; the output is 0.
    void rest() {
        slowLfo.advance();
        fastLfo.advance();
    }
    // n samples of rest(), the two LFOs side by side.
    void rest(int32_t n) {
        Phasor* const lfos[2] = {&slowLfo, &fastLfo};
        advancePhasors(lfos, 2, n);
    }

private:
    void readTaps();
};

}  // namespace velquorin
