/*
 * Thickens a stereo signal by summing three moving taps per channel. setParams() turns rate and
 * depth into LFO steps and sweep depths in samples, after prepare() has set the sample rate. For
 * each sample step() moves the LFOs, glides the colour amount, writes both lines and then reads
 * them where tapDelays() points. keepBlock() takes a shorter path: it stores the input and the
 * final delays, and readTaps() later fills the filter states from them.
 */
#include "engine/effects/ensemble.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/bbd_colour.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/saturation.h"
#include "engine/effects/swept_lines_block.h"

namespace velquorin {

namespace {
constexpr float kBaseDelaySeconds = 0.006f;
constexpr float kSin120 = 0.8660254f;
}  // namespace

void Ensemble::prepare(float rate) {
    sampleRate = rate;
    baseDelay = kBaseDelaySeconds * sampleRate;
    // 960 + 4 samples at 48 kHz; the longest delay, 6 + 1.6 + 0.22 ms, needs about 375.
    const int32_t length = static_cast<int32_t>(0.02 * static_cast<double>(sampleRate)) + 4;
    for (DelayLine& line : lines) line.prepare(length);
    slowLfo.reset();
    fastLfo.reset();
    bbdSmoothing = onePoleCoefficient(0.02, sampleRate);
    for (BbdStage& tap : taps) tap.reset(kBbdStages);
    bbdAmount = bbdTarget;
    silentRun = 0;
    // Reads still due belong to the old contents and delays of the lines, so they are dropped.
    readsDue = false;
    // NaN equals nothing, so the next setParams() cannot take the early return and sets both LFOs
    // afresh.
    setRate = setDepth = std::numeric_limits<float>::quiet_NaN();
    // Every tap has the same stages and delay, hence the same cutoff.
    bbdCutoff(taps[0], baseDelay, sampleRate, kBbdCeilingHz);
    for (BbdStage& tap : taps) tap.coefficient = taps[0].coefficient;
}

void Ensemble::setParams(bool bbd, float rate, float depth) {
    bbdTarget = bbd ? 1.0f : 0.0f;
    if (rate == setRate && depth == setDepth) {
        keepSettings();
        return;
    }
    setRate = rate;
    setDepth = depth;
    // Two octaves either way from the middle: r is 0.25 at rate 0, 1 at 0.5 and 4 at 1, which
    // takes the slow LFO from 0.15 to 2.4 Hz.
    const float r = std::exp2((rate - 0.5f) * 4.0f);
    slowLfo.setFrequency(0.6f * r, sampleRate);
    fastLfo.setFrequency(6.0f * r, sampleRate);
    slowDepth = 0.0016f * depth * sampleRate;
    // Pitch wobble grows with depth times LFO speed, so above r = 1 the depth shrinks as the speed
    // rises. At 48 kHz and full depth it is 10.56 samples at r = 1 and 2.64 at r = 4.
    fastDepth = 0.00022f * depth * sampleRate / std::max(r, 1.0f);
}

void Ensemble::step(float left, float right, float& outLeft, float& outRight) {
    slowLfo.advance();
    fastLfo.advance();
    bbdAmount += (bbdTarget - bbdAmount) * bbdSmoothing;
    // Ends the glide at exactly 0, which stops the noise and lets silentRun start counting.
    if (bbdTarget == 0.0f && bbdAmount < 1e-4f) bbdAmount = 0.0f;

    const bool silent = left == 0.0f && right == 0.0f && bbdAmount == 0.0f;
    silentRun = silent ? std::min(silentRun + 1, lines[0].size()) : 0;

    lines[0].write(softSaturate(left, bbdAmount));
    lines[1].write(softSaturate(right, bbdAmount));

    float delays[2 * kTaps];
    tapDelays(delays);
    const bool coloured = bbdAmount > 0.0f;
    const float noiseLevel = bbdAmount * kBbdNoiseLevel;
    float sum[2] = {0.0f, 0.0f};
    for (int32_t channel = 0; channel < 2; ++channel) {
        for (int32_t j = 0; j < kTaps; ++j) {
            BbdStage& tap = taps[channel * kTaps + j];
            float y = bbdFilter(tap, lines[channel].read(delays[channel * kTaps + j]), bbdAmount);
            if (coloured) y += bbdNoise(tap) * noiseLevel;
            sum[channel] += y;
        }
    }
    // Three taps at half level can add up to 1.5 times the input where they agree.
    outLeft = sum[0] * 0.5f;
    outRight = sum[1] * 0.5f;
}

void Ensemble::tapDelays(float (&delays)[2 * kTaps]) const {
    // sin(theta + 120 j degrees) of each LFO for taps j = 0, 1, 2.
    const float xs = slowLfo.sine, ys = slowLfo.cosine;
    const float xf = fastLfo.sine, yf = fastLfo.cosine;
    // The three values add up to zero, so the sweep leaves the mean delay of a channel's taps at
    // baseDelay.
    const float slow[kTaps] = {xs, -0.5f * xs + kSin120 * ys, -0.5f * xs - kSin120 * ys};
    const float fast[kTaps] = {xf, -0.5f * xf + kSin120 * yf, -0.5f * xf - kSin120 * yf};
    for (int32_t j = 0; j < kTaps; ++j) {
        delays[j] = baseDelay + slow[j] * slowDepth + fast[j] * fastDepth;
        // The right channel runs its taps one phase index on, with the LFOs inverted.
        const int32_t k = (j + 2) % kTaps;
        // k runs 2, 0, 1. With the slow LFO at phase 0 the left taps are offset by 0, +0.866 and
        // -0.866 of slowDepth, the right ones by +0.866, 0 and -0.866.
        delays[kTaps + j] = baseDelay + -slow[k] * slowDepth + -fast[k] * fastDepth;
    }
}

void Ensemble::keepBlock(const float* left, const float* right, int32_t n) {
    // With the colour off and its target 0 the amount stays at 0 and the lines take the
    // input as it is.
    bbdAmount = 0.0f;
    silentRun = 0;
    lines[0].writeBlock(left, n);
    lines[1].writeBlock(right, n);
    // Until the lines are written again they hold what the taps would read now.
    tapDelays(dueDelays);
    readsDue = true;
}

void Ensemble::readTaps() {
    readsDue = false;
    for (int32_t i = 0; i < 2 * kTaps; ++i) {
        // i / kTaps picks the line: 0 to 2 read the left one, 3 to 5 the right.
        const float read = lines[i / kTaps].read(dueDelays[i]);
        taps[i].lowpass1 = read;
        taps[i].lowpass2 = read;
    }
}

void Ensemble::processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n,
                            bool heard) {
    processSweptLines(*this, left, right, outLeft, outRight, n, heard);
}

}  // namespace velquorin
