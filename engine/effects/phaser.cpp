/*
 * Sweeps and runs the two all-pass chains over blocks of samples. The control tick moves the LFO
 * phase and marks the coefficients due; processBlock() computes them only once a channel has to
 * run. It scans the block first: with no faint sample in either channel both run side by side in
 * SIMD lanes, otherwise each runs alone through the loop that counts quiet samples and idles. Both
 * loops start from the shared state and write it back, so blocks may switch between them freely.
 */
#include "engine/effects/phaser.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp/pi.h"

namespace velquorin {

// Coefficients and the stage count stay as they were; a new rate reaches the coefficients after
// the next advanceSweep().
void Phaser::prepare(float rate) {
    sampleRate = rate;
    phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        std::fill(std::begin(state[c]), std::end(state[c]), 0.0f);
        feedbackState[c] = 0.0f;
        idle[c] = false;
        quietRun[c] = 0;
    }
}

void Phaser::settle(int32_t channel) {
    quietRun[channel] = 0;
    idle[channel] = true;
    // The negated test makes a NaN state count as loud, so it keeps the channel from idling. All
    // eight stages are tested, which works with four because the unused ones hold zero.
    for (float s : state[channel])
        if (!(std::fabs(s) < kInaudible)) idle[channel] = false;
}

void Phaser::setParams(bool eightStages, float rate, float depth, float widthDegrees, int32_t interval) {
    const int32_t count = eightStages ? 8 : 4;
    // The clearing happens when going from 8 to 4, for stages 4 to 7; from 4 to 8 the inner loop
    // is empty and the joining stages are still zero.
    if (count != stageCount) {
        // Stages that join the chain start from rest.
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = count; i < kMaxStages; ++i) state[c][i] = 0.0f;
        stageCount = count;
    }
    sweepDepth = depth;
    sweepWidth = widthDegrees;
    advanceSweep(rate, interval);
}

void Phaser::advanceSweep(float rate, int32_t interval) {
    phase += rate * static_cast<float>(interval) / sampleRate;
    // Floor wraps steps of either sign or of several cycles: 1.25 and -0.75 both give 0.25.
    phase -= std::floor(phase);
    coefficientsDue = true;
}

void Phaser::updateCoefficients() {
    coefficientsDue = false;
    const float angle[2] = {2.0f * kPi * phase, 2.0f * kPi * phase + sweepWidth * kPi / 180.0f};
    for (int32_t c = 0; c < 2; ++c) {
        // At depth 1 the sweep spans 200 to 3200 Hz, two octaves either side of 800. The cap stays
        // below half the sample rate, where the tangent would blow up, and so keeps the
        // coefficient between -1 and 1.
        const float f = std::min(800.0f * std::exp2(2.0f * sweepDepth * std::sin(angle[c])), 0.45f * sampleRate);
        const float t = std::tan(kPi * f / sampleRate);
        coefficient[c] = (t - 1.0f) / (t + 1.0f);
    }
}

template <int32_t stages>
void Phaser::processChannel(int32_t channel, float* io, const float* mix, const float* feedback, int32_t n) {
    float s[stages];
    for (int32_t i = 0; i < stages; ++i) s[i] = state[channel][i];
    const float a = coefficient[channel];
    float fed = feedbackState[channel];
    for (int32_t j = 0; j < n; ++j) {
        const float input = io[j];
        const float m = mix[j];
        // The sample stays as it is in io, and the chain and its feedback stand still until a
        // louder input or mix arrives.
        if (idle[channel] && faint(input, m)) continue;
        float d = feedback[j] * fed + input + 1e-20f;
        d = allPasses(d, a, s, stages);
        fed = d;
        if (faint(input, m) && std::fabs(d) < kInaudible) {
            if (++quietRun[channel] >= kIdleAfter) {
                // settle() judges the member state, so the local copy must be stored first;
                // otherwise it would test the values from the start of the block.
                for (int32_t i = 0; i < stages; ++i) state[channel][i] = s[i];
                settle(channel);
            }
        } else {
            quietRun[channel] = 0;
            idle[channel] = false;
        }
        io[j] = (1.0f - m * 0.5f) * input + m * 0.5f * d;
    }
    for (int32_t i = 0; i < stages; ++i) state[channel][i] = s[i];
    feedbackState[channel] = fed;
}

template <int32_t stages, bool mixes>
void Phaser::processPair(float* left, float* right, const float* mix, const float* feedback, int32_t n) {
    // Lane 0 is the left channel, lane 1 the right; lanes 2 and 3 carry zeros.
    __m128 s[stages];
    for (int32_t i = 0; i < stages; ++i) s[i] = _mm_setr_ps(state[0][i], state[1][i], 0.0f, 0.0f);
    const __m128 a = _mm_setr_ps(coefficient[0], coefficient[1], 0.0f, 0.0f);
    __m128 fed = _mm_setr_ps(feedbackState[0], feedbackState[1], 0.0f, 0.0f);
    const __m128 offset = _mm_set1_ps(1e-20f);
    for (int32_t j = 0; j < n; ++j) {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + j), _mm_load_ss(right + j));
        __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(feedback[j]), fed), x), offset);
        for (int32_t i = 0; i < stages; ++i) {
            const __m128 e = _mm_add_ps(_mm_mul_ps(d, a), s[i]);
            s[i] = _mm_sub_ps(d, _mm_mul_ps(e, a));
            d = e;
        }
        fed = d;
        // With every mix at 0 the chain still runs, so its state has followed the signal when the
        // mix rises again.
        if constexpr (mixes) {
            const __m128 half = _mm_set1_ps(mix[j] * 0.5f);
            const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), half), x), _mm_mul_ps(half, d));
            _mm_store_ss(left + j, y);
            _mm_store_ss(right + j, _mm_shuffle_ps(y, y, 1));
        }
    }
    alignas(16) float lanes[stages + 1][4];
    for (int32_t i = 0; i < stages; ++i) _mm_store_ps(lanes[i], s[i]);
    _mm_store_ps(lanes[stages], fed);
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < stages; ++i) state[c][i] = lanes[i][c];
        feedbackState[c] = lanes[stages][c];
        // No sample here was faint, so tick() would also have ended with a zero count and the
        // channel awake.
        quietRun[c] = 0;
        idle[c] = false;
    }
}

void Phaser::processBlock(float* left, float* right, const float* mix, const float* feedback, int32_t n) {
    // faint() of both channels and the mixes that are not 0, four samples at a time.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 unheard = _mm_set1_ps(kUnheard);
    const __m128 inaudible = _mm_set1_ps(kInaudible);
    __m128 faintLanes = _mm_setzero_ps();
    __m128 mixLanes = _mm_setzero_ps();
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 m = _mm_loadu_ps(mix + j);
        const __m128 l = _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(left + j), magnitude), inaudible);
        const __m128 r = _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(right + j), magnitude), inaudible);
        // One faint sample in either channel is enough to send the whole block to the scalar loop,
        // since only that one keeps the idle count.
        faintLanes = _mm_or_ps(faintLanes, _mm_and_ps(_mm_cmplt_ps(m, unheard), _mm_or_ps(l, r)));
        mixLanes = _mm_or_ps(mixLanes, _mm_cmpneq_ps(m, _mm_setzero_ps()));
    }
    bool anyFaint = _mm_movemask_ps(faintLanes) != 0;
    bool mixes = _mm_movemask_ps(mixLanes) != 0;
    // The remaining samples: of n = 10, the loop above took 8 and this one takes 2.
    for (; j < n; ++j) {
        anyFaint |= faint(left[j], mix[j]) || faint(right[j], mix[j]);
        mixes |= mix[j] != 0.0f;
    }
    if (!anyFaint) {
        // Neither channel idles or counts quiet samples in this block.
        if (coefficientsDue) updateCoefficients();
        if (stageCount == 8) {
            if (mixes)
                processPair<8, true>(left, right, mix, feedback, n);
            else
                processPair<8, false>(left, right, mix, feedback, n);
        } else {
            if (mixes)
                processPair<4, true>(left, right, mix, feedback, n);
            else
                processPair<4, false>(left, right, mix, feedback, n);
        }
        return;
    }
    float* io[2] = {left, right};
    for (int32_t c = 0; c < 2; ++c) {
        bool passes = idle[c];
        // An idle channel is skipped only if every sample passes; one louder sample sends the
        // whole block to processChannel(), which still skips the faint samples before it.
        for (int32_t j = 0; j < n && passes; ++j) passes = faint(io[c][j], mix[j]);
        if (passes) continue;  // the channel gives its input unchanged
        // This sets both channels' coefficients and clears the flag, so the second channel does
        // not compute them again. If both are skipped, they stay due.
        if (coefficientsDue) updateCoefficients();
        if (stageCount == 8)
            processChannel<8>(c, io[c], mix, feedback, n);
        else
            processChannel<4>(c, io[c], mix, feedback, n);
    }
}

}  // namespace velquorin
