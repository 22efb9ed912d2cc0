/*
 * Measures each block in plain locals, then merges the results into the shared atomics with one
 * update per cell, so the sample loop touches no shared memory. The reader swaps each cell for
 * zero, so what a block adds is counted in one reading only.
 */
#include "instance/meter_accumulators.h"

#include <cmath>

namespace velquorin {

namespace {

void raiseTo(std::atomic<float>& cell, float value) {
    float current = cell.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop stops once another value at least as high is
    // stored.
    while (current < value && !cell.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

void addTo(std::atomic<float>& cell, float value) {
    float current = cell.load(std::memory_order_relaxed);
    while (!cell.compare_exchange_weak(current, current + value, std::memory_order_relaxed)) {
    }
}

}  // namespace

void MeterAccumulators::addBlock(const float* left, const float* right, int32_t frames) {
    const float* channels[2] = {left, right};
    for (int32_t c = 0; c < 2; ++c) {
        float blockPeak = 0.0f;
        float sum = 0.0f;
        for (int32_t i = 0; i < frames; ++i) {
            const float x = channels[c][i];
            const float a = std::fabs(x);
            if (a > blockPeak) blockPeak = a;
            sum += x * x;
        }
        raiseTo(peak[c], blockPeak);
        addTo(sumSquares[c], sum);
    }
    if (frames > 0) frameCount.fetch_add(frames, std::memory_order_relaxed);
}

MeterReading MeterAccumulators::take() {
    MeterReading r;
    // The exchanges are separate steps: a block added after this one may have its sums in this
    // reading and its frames in the next.
    r.frames = frameCount.exchange(0, std::memory_order_relaxed);
    for (int32_t c = 0; c < 2; ++c) {
        r.peak[c] = peak[c].exchange(0.0f, std::memory_order_relaxed);
        r.sumSquares[c] = sumSquares[c].exchange(0.0f, std::memory_order_relaxed);
    }
    return r;
}

}  // namespace velquorin
