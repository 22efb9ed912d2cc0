#include "instance/frequency_analyzer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

constexpr int32_t kFftBits = 11;  // 2^11 = 2048
static_assert((1 << kFftBits) == kSpectrumFftSize);
constexpr int32_t kUsableBins = kSpectrumFftSize / 2;
// A full-scale sine on a bin: N/2 from the transform times 0.5, the Hann window's gain.
constexpr float kFullScale = 512.0f;

// Band positions as bin numbers stay far inside int32 for any usable rate; this keeps
// the conversion defined for unusable ones.
int32_t binIndex(float x) { return static_cast<int32_t>(std::clamp(x, -1.0e6f, 1.0e6f)); }

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer() {
    for (int32_t k = 0; k < kSpectrumFftSize; ++k)
        window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPiDouble * k / kSpectrumFftSize));
    std::fill(std::begin(levels), std::end(levels), kSpectrumFloorDb);
}

void SpectrumAnalyzer::push(const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        ring[writeIndex] = samples[i];
        writeIndex = (writeIndex + 1) % kSpectrumFftSize;
    }
}

void SpectrumAnalyzer::fft() {
    for (int32_t i = 0, j = 0; i < kSpectrumFftSize; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        // j runs through the bit-reversed counterparts of i.
        int32_t bit = kSpectrumFftSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
    }
    for (int32_t len = 2; len <= kSpectrumFftSize; len <<= 1) {
        const float angle = static_cast<float>(-2.0 * kPiDouble / len);
        const float wr = std::cos(angle);
        const float wi = std::sin(angle);
        const int32_t half = len / 2;
        for (int32_t s = 0; s < kSpectrumFftSize; s += len) {
            float ur = 1.0f;
            float ui = 0.0f;
            for (int32_t j = 0; j < half; ++j) {
                const int32_t a = s + j;
                const int32_t b = a + half;
                const float vr = re[b] * ur - im[b] * ui;
                const float vi = re[b] * ui + im[b] * ur;
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
                const float nr = ur * wr - ui * wi;
                ui = ur * wi + ui * wr;
                ur = nr;
            }
        }
    }
}

void SpectrumAnalyzer::analyze(float sampleRate, float fallOffDb) {
    for (int32_t k = 0; k < kSpectrumFftSize; ++k) {
        re[k] = ring[(writeIndex + k) % kSpectrumFftSize] * window[k];
        im[k] = 0.0f;
    }
    fft();

    const float binHz = sampleRate / static_cast<float>(kSpectrumFftSize);
    // Half the ratio between neighbouring band centres, each way.
    const float lo = std::pow(1000.0f, -1.0f / 318.0f);
    const float hi = std::pow(1000.0f, 1.0f / 318.0f);
    auto magnitude = [this](int32_t j) { return std::sqrt(re[j] * re[j] + im[j] * im[j]) / kFullScale; };

    for (int32_t b = 0; b < kSpectrumBands; ++b) {
        const float fc = 20.0f * std::pow(1000.0f, static_cast<float>(b) / 159.0f);
        const float centre = fc / binHz;
        const int32_t first = binIndex(std::ceil(lo * fc / binHz));
        const int32_t last = binIndex(std::floor(hi * fc / binHz));
        float m = 0.0f;
        if (last < first) {
            // The band lies between two bins: interpolate at its centre.
            const int32_t k = binIndex(centre);
            if (k >= 0 && k + 1 < kUsableBins) {
                const float a = magnitude(k);
                m = a + (magnitude(k + 1) - a) * (centre - static_cast<float>(k));
            }
        } else {
            for (int32_t j = std::max(first, 1); j <= last && j < kUsableBins; ++j) m = std::max(m, magnitude(j));
        }
        float db = 20.0f * std::log10(m + 1e-7f);
        if (!(db > kSpectrumFloorDb)) db = kSpectrumFloorDb;  // also a NaN from a broken signal
        levels[b] = std::max(db, levels[b] - fallOffDb);
    }
}

}  // namespace velquorin
