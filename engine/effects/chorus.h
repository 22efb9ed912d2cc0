#pragma once
// The chorus: one delay line per channel around 8 ms, swept by one LFO, the right channel
// in opposite direction to the left, with an optional bucket-brigade colour. It shares
// the ensemble's slot of the chain; the type crossfades between the two.

#include <cstdint>

#include "engine/dsp/bbd_stage.h"
#include "engine/dsp/delay_line.h"
#include "engine/dsp/phasor.h"

namespace velquorin {

class Chorus {
public:
    static constexpr float kBbdStages = 256.0f;

    float sampleRate = 48000.0f;
    float depth = 0.0f;  // samples
    DelayLine lines[2];
    BbdStage bbd[2];
    float bbdSmoothing = 0.0f;
    float bbdAmount = 0.0f;
    float bbdTarget = 0.0f;
    Phasor lfo;
    float baseDelay = 0.0f;  // samples
    float setRate = 0.0f;    // the rate the LFO was last set for (NaN after prepare)

    // The colour filters' reads that keepBlock leaves for later, as the ensemble does.
    bool readsDue = false;
    float dueDelays[2] = {};
    void takeReads() {
        if (readsDue) readTaps();
    }

    // Silent input samples written in a row with the colour off; a whole line of them
    // makes every read and the output exactly zero, and the chain may call rest().
    int32_t silentRun = 0;

    void prepare(float sampleRate);
    // Per control tick: BBD colour on or off, rate 0..1 (0.1..8 Hz) and depth 0..1.
    void setParams(bool bbd, float rate, float depth);
    // The per-tick step of setParams for settings that have not changed.
    void keepSettings() { lfo.renormalise(); }
    void process(float left, float right, float& outLeft, float& outRight) {
        takeReads();
        step(left, right, outLeft, outRight);
    }
    // process() once the due reads are taken.
    void step(float left, float right, float& outLeft, float& outRight);
    // n (at least 1) samples that are not silent, unheard and with the colour off, once the
    // LFO has moved on by n: what process() keeps of them. The lines take the block and
    // the colour filters the reads at its last sample (taken when next needed).
    void keepBlock(const float* left, const float* right, int32_t n);
    // n samples as processSweptLines (swept_lines_block.h) runs them; heard false leaves
    // the outputs unwritten.
    void processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n, bool heard);

    // The unit holds nothing but silence and its colour stays off.
    bool resting() const { return silentRun >= lines[0].size() && bbdTarget == 0.0f; }
    // One sample of silent input while resting: only the LFO moves on; the output is 0.
    void rest() { lfo.advance(); }
    // n samples of rest().
    void rest(int32_t n) {
        for (int32_t j = 0; j < n; ++j) lfo.advance();
    }

private:
    void readTaps();
};

}  // namespace velquorin
