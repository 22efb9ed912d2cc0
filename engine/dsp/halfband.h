#pragma once
// Kaiser-windowed half-band low-pass design and the 2:1 decimator that runs it.

#include <cstdint>

namespace velquorin {

// Fills count taps (count odd) of a half-band low-pass: the ideal response windowed by a
// Kaiser window of the given beta, scaled to unity gain at 0 Hz. Every second tap beside
// the centre is zero.
void designHalfband(float* taps, int32_t count, double beta);

// The decimator's kernel length: designHalfband(kernel, 11, 5).
inline constexpr int32_t kHalfbandDecimatorTaps = 11;

// Halves the rate of a stream with an 11-tap half-band kernel. The history is kept twice
// in a row so that the filter reads 11 consecutive samples without wrapping.
struct HalfbandDecimator {
    float history[32] = {};
    int32_t position = 0;  // index of the newest sample, 0..15

    void reset() { *this = HalfbandDecimator{}; }

    // Pushes first, then second; returns one output at half the rate.
    float process(const float* kernel, float first, float second) {
        position = (position + 15) & 15;
        history[position] = history[position + 16] = first;
        position = (position + 15) & 15;
        history[position] = history[position + 16] = second;
        const float* h = history + position;
        // Symmetric kernel: taps 6, 8, 10 stand for 4, 2, 0; the even offsets from the
        // centre are zero and skipped.
        float y = kernel[5] * h[5];
        for (int32_t k = 0; k < 3; ++k) y += kernel[6 + 2 * k] * (h[6 + 2 * k] + h[4 - 2 * k]);
        return y;
    }
};

}  // namespace velquorin
