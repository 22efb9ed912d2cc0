#pragma once
// The editor's spectrum display: the last 2048 mono output samples, a Hann-windowed
// 2048-point FFT and 160 log-spaced bands from 20 Hz to 20 kHz whose levels fall
// slowly toward the current spectrum. UI thread only; all arithmetic in floats.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kSpectrumFftSize = 2048;
inline constexpr int32_t kSpectrumBands = 160;
inline constexpr float kSpectrumFloorDb = -120.0f;

struct SpectrumAnalyzer {
    SpectrumAnalyzer();

    // Appends samples to the circular history, overwriting the oldest.
    void push(const float* samples, int count);
    // Transforms the history (oldest first) and updates levels: each band takes its
    // current level in dB, but falls by at most fallOffDb per call.
    void analyze(float sampleRate, float fallOffDb);
    // In-place radix-2 forward FFT of re/im, unscaled.
    void fft();

    float ring[kSpectrumFftSize] = {};
    float re[kSpectrumFftSize] = {};
    float im[kSpectrumFftSize] = {};
    float window[kSpectrumFftSize] = {};  // periodic Hann
    float levels[kSpectrumBands] = {};
    int32_t writeIndex = 0;  // next slot to write, also the oldest sample
};

}  // namespace velquorin
