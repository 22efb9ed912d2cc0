/*
 * Runs a stereo chorus with one modulated tap per channel. prepare() comes first, as setParams()
 * and the delays depend on its sample rate; setParams() then sets the sweep and the colour target
 * that step() glides towards. step() writes the input before it reads the taps, while keepBlock()
 * only stores input and notes the delays for readTaps() to collect later.
 */
#include "engine/effects/chorus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/bbd_colour.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/saturation.h"
#include "engine/effects/swept_lines_block.h"

namespace velquorin {

namespace {
constexpr float kBaseDelaySeconds = 0.008f;
}  // namespace

void Chorus::prepare(float rate) {
    sampleRate = rate;
    baseDelay = kBaseDelaySeconds * sampleRate;
    // At 48 kHz this is 1440 + 4 samples, well beyond the longest delay of 384 + 144 = 528 at full
    // depth.
    const int32_t length = static_cast<int32_t>(0.03 * static_cast<double>(sampleRate)) + 4;
    for (DelayLine& line : lines) line.prepare(length);
    lfo.reset();
    bbdSmoothing = onePoleCoefficient(0.02, sampleRate);
    for (BbdStage& stage : bbd) stage.reset(kBbdStages);
    bbdAmount = bbdTarget;
    silentRun = 0;
    readsDue = false;
    // NaN compares unequal to every rate, so the next setParams() sets the LFO, whose step the
    // reset above cleared.
    setRate = std::numeric_limits<float>::quiet_NaN();
    bbdCutoff(bbd[0], baseDelay, sampleRate, kBbdCeilingHz);
    bbd[1].coefficient = bbd[0].coefficient;
}

void Chorus::setParams(bool useBbd, float rate, float depthAmount) {
    bbdTarget = useBbd ? 1.0f : 0.0f;
    if (rate == setRate) {
        keepSettings();
    } else {
        setRate = rate;
        // Exponential, so equal moves of the control are equal ratios: 0.5 gives about 0.89 Hz.
        lfo.setFrequency(0.1f * std::pow(80.0f, rate), sampleRate);
    }
    depth = 0.003f * depthAmount * sampleRate;
}

void Chorus::step(float left, float right, float& outLeft, float& outRight) {
    lfo.advance();
    bbdAmount += (bbdTarget - bbdAmount) * bbdSmoothing;
    // The glide only creeps towards 0, and silentRun cannot count until the amount is exactly 0.
    // From 1 the cut comes after about 0.18 s.
    if (bbdTarget == 0.0f && bbdAmount < 1e-4f) bbdAmount = 0.0f;

    const bool silent = left == 0.0f && right == 0.0f && bbdAmount == 0.0f;
    // Stopping at the line's size is enough for resting() and keeps the counter from overflowing
    // in a long silence.
    silentRun = silent ? std::min(silentRun + 1, lines[0].size()) : 0;

    lines[0].write(softSaturate(left, bbdAmount));
    lines[1].write(softSaturate(right, bbdAmount));
    const float m = lfo.sine * depth;
    float y[2] = {bbdFilter(bbd[0], lines[0].read(baseDelay + m), bbdAmount),
                  bbdFilter(bbd[1], lines[1].read(baseDelay - m), bbdAmount)};
    if (bbdAmount > 0.0f) {
        const float noiseLevel = bbdAmount * kBbdNoiseLevel;
        for (int32_t c = 0; c < 2; ++c) y[c] += bbdNoise(bbd[c]) * noiseLevel;
    }
    outLeft = y[0];
    outRight = y[1];
}

void Chorus::keepBlock(const float* left, const float* right, int32_t n) {
    // With the colour off and its target 0 the amount stays at 0 and the lines take the
    // input as it is.
    bbdAmount = 0.0f;
    silentRun = 0;
    lines[0].writeBlock(left, n);
    lines[1].writeBlock(right, n);
    const float m = lfo.sine * depth;
    dueDelays[0] = baseDelay + m;
    dueDelays[1] = baseDelay - m;
    readsDue = true;
}

void Chorus::readTaps() {
    readsDue = false;
    // Both filter states take the same value, so the colour fades in from the present signal and
    // not from a stale one.
    for (int32_t c = 0; c < 2; ++c) bbd[c].lowpass1 = bbd[c].lowpass2 = lines[c].read(dueDelays[c]);
}

void Chorus::processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n,
                          bool heard) {
    processSweptLines(*this, left, right, outLeft, outRight, n, heard);
}

}  // namespace velquorin
