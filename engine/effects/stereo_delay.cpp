#include "engine/effects/stereo_delay.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/dsp/bbd_colour.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/saturation.h"
#include "engine/dsp/silent_samples.h"
#include "engine/effects/chain_block.h"

namespace velquorin {

namespace {
constexpr float kMaxBbdStages = 4096.0f;

constexpr int32_t kLongRun = 1 << 30;  // runs are counted up to here

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

void StereoDelay::prepare(float rate) {
    sampleRate = rate;
    smoothing = onePoleCoefficient(0.08, sampleRate);
    const int32_t length = static_cast<int32_t>(2.5 * static_cast<double>(sampleRate)) + 12;
    for (DelayLine& line : lines) line.prepare(length);
    time = timeTarget;
    pingPong = pingPongTarget;
    bbdAmount = bbdTarget;
    for (int32_t c = 0; c < 2; ++c) {
        highCutState[c] = 0.0f;
        lowCutState[c] = 0.0f;
        feedbackValue[c] = 0.0f;
        bbd[c].reset(kMaxBbdStages);
        lastWrite[c] = 0.0f;
    }
    setLowCut = setHighCut = setTarget = std::numeric_limits<float>::quiet_NaN();
    resting = false;
    idle = false;
    settled = false;
    steadyRun = 0;
    quietRun = 0;
}

void StereoDelay::setParams(const DelaySettings& s) {
    const float t = s.sync
                        ? static_cast<float>(kNoteBeats[std::clamp(s.note, 0, kNoteValueCount - 1)]) * 60.0f / s.tempo
                        : s.seconds;
    const float target = std::clamp(t * sampleRate, 2.0f, 2.5f * sampleRate - 4.0f);

    // Shorter delays clock the bucket brigade faster: fewer stages keep its cutoff up.
    float stages = kMaxBbdStages;
    while (stages / 200000.0f > target / sampleRate && stages > 256.0f) stages *= 0.5f;

    if (!(s.lowCut == setLowCut)) {
        setLowCut = s.lowCut;
        lowPoleFor = poleFromFrequency(s.lowCut, sampleRate);
    }
    if (!(s.highCut == setHighCut)) {
        setHighCut = s.highCut;
        highPoleFor = poleFromFrequency(std::min(s.highCut, 0.45f * sampleRate), sampleRate);
    }
    const float low = lowPoleFor;
    const float high = highPoleFor;
    const float pp = s.pingPong ? 1.0f : 0.0f;
    const float colour = s.bbd ? 1.0f : 0.0f;

    if (!sameBits(target, timeTarget) || !sameBits(s.feedback, feedback) || !sameBits(low, lowCutPole) ||
        !sameBits(high, highCutPole) || !sameBits(pp, pingPongTarget) || !sameBits(colour, bbdTarget) ||
        stages != bbd[0].stages) {
        resting = false;
        steadyRun = 0;
        settled = false;
    }

    timeTarget = target;
    feedback = s.feedback;
    pingPongTarget = pp;
    bbdTarget = colour;
    if (!(target == setTarget) || stages != bbd[0].stages) {
        setTarget = target;
        bbd[0].stages = bbd[1].stages = stages;
        bbdCutoff(bbd[0], target, sampleRate, kBbdCeilingHz);
        bbd[1].coefficient = bbd[0].coefficient;
    }
    lowCutPole = low;
    highCutPole = high;
}

void StereoDelay::smoothSettings() {
    if (settled) return;
    const float t = time, p = pingPong, b = bbdAmount;
    time += (timeTarget - time) * smoothing;
    pingPong += (pingPongTarget - pingPong) * smoothing;
    bbdAmount += (bbdTarget - bbdAmount) * smoothing;
    if (bbdTarget == 0.0f && bbdAmount < 1e-4f) bbdAmount = 0.0f;
    // A step that moved nothing moves nothing again while the targets stay.
    settled = sameBits(t, time) && sameBits(p, pingPong) && sameBits(b, bbdAmount);
}

void StereoDelay::saveState(float* out) const {
    const float values[kStateSize] = {
        time,           pingPong,         bbdAmount,        highCutState[0], highCutState[1], lowCutState[0],
        lowCutState[1], feedbackValue[0], feedbackValue[1], bbd[0].lowpass1, bbd[0].lowpass2, bbd[1].lowpass1,
        bbd[1].lowpass2};
    std::memcpy(out, values, sizeof values);
}

void StereoDelay::process(float a, float b, float& outLeft, float& outRight) {
    const bool silent = a == 0.0f && b == 0.0f;
    const bool faint = std::fabs(a) < kInaudible && std::fabs(b) < kInaudible;
    const bool watch = silent && bbdTarget == 0.0f;
    float before[kStateSize];
    if (watch) saveState(before);

    smoothSettings();

    // Ping-pong: the left line takes the mono sum and the right line's echo, the right line
    // only the left line's echo, so that repeats alternate sides.
    const float pp = pingPong;
    const float fbL = feedbackValue[0];
    const float fbR = feedbackValue[1];
    const float write[2] = {softSaturate(a + pp * ((a + b) * 0.5f - a) + fbL + (fbR - fbL) * pp, bbdAmount),
                            softSaturate(b - pp * b + fbR + (fbL - fbR) * pp, bbdAmount)};
    float echo[2];
    for (int32_t c = 0; c < 2; ++c) {
        lines[c].write(write[c]);
        float y = bbdFilter(bbd[c], lines[c].read(time), bbdAmount);
        y = bandAndFeedback(y, highCutState[c], lowCutState[c], feedbackValue[c]);
        if (bbdAmount > 0.0f) y += bbdNoise(bbd[c]) * bbdAmount * kBbdNoiseLevel;
        echo[c] = y;
    }
    outLeft = echo[0];
    outRight = echo[1];

    if (watch && bbdAmount == 0.0f) {
        float after[kStateSize];
        saveState(after);
        const bool steady = std::memcmp(before, after, sizeof before) == 0 && sameBits(write[0], lastWrite[0]) &&
                            sameBits(write[1], lastWrite[1]);
        steadyRun = steady ? std::min(steadyRun + 1, kLongRun) : 0;
    } else {
        steadyRun = 0;
    }
    // The next reads reach trunc(time) + 3 samples back: all of them hold the same value.
    resting = steadyRun >= static_cast<int32_t>(time) + 4;
    restEcho[0] = echo[0];
    restEcho[1] = echo[1];
    lastWrite[0] = write[0];
    lastWrite[1] = write[1];

    // Idle once every sample a whole line holds was faint.
    const bool quiet = !heard && faint && bbdAmount == 0.0f && bbdTarget == 0.0f &&
                       std::fabs(write[0]) < kInaudible && std::fabs(write[1]) < kInaudible &&
                       std::fabs(echo[0]) < kInaudible && std::fabs(echo[1]) < kInaudible;
    quietRun = quiet ? std::min(quietRun + 1, lines[0].size()) : 0;
    idle = quietRun >= lines[0].size();
}

int32_t StereoDelay::runSteady(const float* left, const float* right, float* outLeft, float* outRight, int32_t n) {
    const int32_t m = firstSilentSample(left, right, n);
    const int32_t whole = static_cast<int32_t>(time);
    // Up to a block of reads that all reach behind the block's own writes, with no chance
    // of the delay falling idle inside it: then the reads, the band-pass and the feedback
    // run as separate passes.
    const int32_t split = std::min(m, kChainBlock);
    if (split > 0 && split <= whole - 1 && whole + 3 + split <= lines[0].size() &&
        (heard || quietRun + split < lines[0].size()))
        return runSplit(left, right, outLeft, outRight, split);
    // What process() computes for input that is not silent while the settings have settled
    // and the colour is off, with the states in locals so that they stay in registers
    // while the lines are written.
    const float pp = pingPong;
    const float t = time;
    const int32_t size = lines[0].size();
    float fbL = feedbackValue[0];
    float fbR = feedbackValue[1];
    float high[2] = {highCutState[0], highCutState[1]};
    float low[2] = {lowCutState[0], lowCutState[1]};
    float write[2] = {lastWrite[0], lastWrite[1]};
    float echo[2] = {restEcho[0], restEcho[1]};
    float read[2] = {bbd[0].lowpass1, bbd[1].lowpass1};
    int32_t quiet = quietRun;
    int32_t j = 0;
    while (j < n) {
        const float a = left[j];
        const float b = right[j];
        if (a == 0.0f && b == 0.0f) break;  // silence is watched for a fixed point
        write[0] = a + pp * ((a + b) * 0.5f - a) + fbL + (fbR - fbL) * pp;
        write[1] = b - pp * b + fbR + (fbL - fbR) * pp;
        float fed[2];
        for (int32_t c = 0; c < 2; ++c) {
            lines[c].write(write[c]);
            float y = lines[c].read(t);
            read[c] = y;
            y = bandAndFeedback(y, high[c], low[c], fed[c]);
            echo[c] = y;
        }
        fbL = fed[0];
        fbR = fed[1];
        outLeft[j] = echo[0];
        outRight[j] = echo[1];
        ++j;
        const bool faint = std::fabs(a) < kInaudible && std::fabs(b) < kInaudible;
        const bool q = !heard && faint && std::fabs(write[0]) < kInaudible && std::fabs(write[1]) < kInaudible &&
                       std::fabs(echo[0]) < kInaudible && std::fabs(echo[1]) < kInaudible;
        quiet = q ? std::min(quiet + 1, size) : 0;
        if (quiet >= size) break;  // idle from the next sample on
    }
    if (j == 0) return 0;
    feedbackValue[0] = fbL;
    feedbackValue[1] = fbR;
    for (int32_t c = 0; c < 2; ++c) {
        highCutState[c] = high[c];
        lowCutState[c] = low[c];
        bbd[c].lowpass1 = bbd[c].lowpass2 = read[c];
        lastWrite[c] = write[c];
        restEcho[c] = echo[c];
    }
    steadyRun = 0;
    resting = false;
    quietRun = quiet;
    idle = quiet >= size;
    return j;
}

void StereoDelay::bandPass(const float (*read)[kChainBlock], float (*echo)[kChainBlock], int32_t n) {
    // bandAndFeedback()'s filters with both channels side by side in two SIMD lanes (the
    // left in lane 0): the reads interleaved sample by sample, the echoes taken apart after.
    alignas(16) float pairs[2 * kChainBlock];
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 l = _mm_loadu_ps(read[0] + j);
        const __m128 r = _mm_loadu_ps(read[1] + j);
        _mm_store_ps(pairs + 2 * j, _mm_unpacklo_ps(l, r));
        _mm_store_ps(pairs + 2 * j + 4, _mm_unpackhi_ps(l, r));
    }
    for (; j < n; ++j) {
        pairs[2 * j] = read[0][j];
        pairs[2 * j + 1] = read[1][j];
    }
    __m128 high = _mm_setr_ps(highCutState[0], highCutState[1], 0.0f, 0.0f);
    __m128 low = _mm_setr_ps(lowCutState[0], lowCutState[1], 0.0f, 0.0f);
    const __m128 highPole = _mm_set1_ps(highCutPole);
    const __m128 lowPole = _mm_set1_ps(lowCutPole);
    const __m128 offset = _mm_set1_ps(1e-18f);
    for (j = 0; j < n; ++j) {
        __m64* at = reinterpret_cast<__m64*>(pairs + 2 * j);
        __m128 y = _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), at), offset);
        y = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(high, y), highPole));
        high = y;
        low = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(low, y), lowPole));
        _mm_storel_pi(at, _mm_sub_ps(y, low));
    }
    for (j = 0; j + 4 <= n; j += 4) {
        const __m128 a = _mm_load_ps(pairs + 2 * j);
        const __m128 b = _mm_load_ps(pairs + 2 * j + 4);
        _mm_storeu_ps(echo[0] + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(echo[1] + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; j < n; ++j) {
        echo[0][j] = pairs[2 * j];
        echo[1][j] = pairs[2 * j + 1];
    }
    alignas(16) float states[2][4];
    _mm_store_ps(states[0], high);
    _mm_store_ps(states[1], low);
    for (int32_t c = 0; c < 2; ++c) {
        highCutState[c] = states[0][c];
        lowCutState[c] = states[1][c];
    }
}

int32_t StereoDelay::runSplit(const float* left, const float* right, float* outLeft, float* outRight, int32_t n) {
    // The lines' reads of the block come first: every tap lies before the block's writes,
    // whose values wait for the feedback of the samples before them.
    const int32_t whole = static_cast<int32_t>(time);
    const float t = time - static_cast<float>(whole);
    float read[2][kChainBlock];
    float echo[2][kChainBlock];
    float fed[2][kChainBlock + 1];
    for (int32_t c = 0; c < 2; ++c) {
        const DelayLine& line = lines[c];
        // Taps e, c, b, a of sample j are w[j] .. w[j + 3].
        const int32_t first = (line.position - whole - 2) & line.mask;
        float gathered[kChainBlock + 3];
        const float* w = line.buffer.data() + first;
        if (first + n + 3 > line.size()) {
            for (int32_t k = 0; k < n + 3; ++k)
                gathered[k] = line.buffer[static_cast<uint32_t>((first + k) & line.mask)];
            w = gathered;
        }
        float* r = read[c];
        for (int32_t j = 0; j < n; ++j) DelayLine::cubic(w[j + 3], w[j + 2], w[j + 1], w[j], t, r[j]);
    }
    bandPass(read, echo, n);
    for (int32_t c = 0; c < 2; ++c) {
        fed[c][0] = feedbackValue[c];
        const float* y = echo[c];
        float* f = fed[c] + 1;
        for (int32_t j = 0; j < n; ++j) {
            const float s = y[j] * feedback;
            f[j] = s / (1.0f + 0.25f * s * s);
        }
    }
    // What each sample writes: its input and the feedback of the sample before.
    const float pp = pingPong;
    float write[2][kChainBlock];
    for (int32_t j = 0; j < n; ++j) {
        const float a = left[j];
        const float b = right[j];
        const float fbL = fed[0][j];
        const float fbR = fed[1][j];
        write[0][j] = a + pp * ((a + b) * 0.5f - a) + fbL + (fbR - fbL) * pp;
        write[1][j] = b - pp * b + fbR + (fbL - fbR) * pp;
    }
    for (int32_t c = 0; c < 2; ++c) {
        lines[c].writeBlock(write[c], n);
        std::copy(echo[c], echo[c] + n, c == 0 ? outLeft : outRight);
        feedbackValue[c] = fed[c][n];
        bbd[c].lowpass1 = bbd[c].lowpass2 = read[c][n - 1];
        lastWrite[c] = write[c][n - 1];
        restEcho[c] = echo[c][n - 1];
    }
    // The quiet count (the caller made sure it cannot reach a whole line here).
    int32_t quiet = quietRun;
    if (heard) {
        quiet = 0;
    } else {
        // The run goes back from the end to the last sample that was not quiet.
        int32_t j = n - 1;
        while (j >= 0 && std::fabs(left[j]) < kInaudible && std::fabs(right[j]) < kInaudible &&
               std::fabs(write[0][j]) < kInaudible && std::fabs(write[1][j]) < kInaudible &&
               std::fabs(echo[0][j]) < kInaudible && std::fabs(echo[1][j]) < kInaudible)
            --j;
        quiet = j < 0 ? quiet + n : n - 1 - j;
    }
    steadyRun = 0;
    resting = false;
    quietRun = quiet;
    idle = false;
    return n;
}

void StereoDelay::processBlock(const float* left, const float* right, float* outLeft, float* outRight, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        if (!idle && settled && bbdAmount == 0.0f && bbdTarget == 0.0f) {
            const int32_t done = runSteady(left + j, right + j, outLeft + j, outRight + j, n - j);
            j += done;
            if (j == n) return;
        }
        const float a = left[j];
        const float b = right[j];
        if (skips(a, b)) {
            smoothSettings();
            outLeft[j] = outRight[j] = 0.0f;
        } else if (resting && a == 0.0f && b == 0.0f) {
            rest(outLeft[j], outRight[j]);
        } else {
            process(a, b, outLeft[j], outRight[j]);
        }
    }
}

void StereoDelay::restBlock(int32_t n) {
    if (skips(0.0f, 0.0f)) {
        for (int32_t j = 0; j < n && !settled; ++j) smoothSettings();
        return;
    }
    for (int32_t c = 0; c < 2; ++c) {
        DelayLine& line = lines[c];
        for (int32_t j = 0; j < n; ++j) line.write(lastWrite[c]);
    }
}

}  // namespace velquorin
