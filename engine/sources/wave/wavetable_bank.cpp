#include "engine/sources/wave/wavetable_bank.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fft.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

constexpr std::size_t kBankFloats = static_cast<std::size_t>(kBankTables) * kBankFrames * kWaveLevels * kWaveStride;

// Tables 17..32 use recipes 19..34; recipes 17 and 18 belong to no table.
int recipeForTable(int table) { return table <= 16 ? table : table + 2; }

}  // namespace

void buildFrameLevels(const HarmonicSpectrum& spectrum, float* out) {
    double re[kFftSize];
    double im[kFftSize];
    double gain = 1.0;
    for (int k = 0; k < kWaveLevels; ++k) {
        const int top = kMaxHarmonics >> k;
        std::fill(re, re + kFftSize, 0.0);
        std::fill(im, im + kFftSize, 0.0);
        // A Hermitian spectrum whose forward transform is the real cycle
        // sum of cosine[h] cos(2 pi h n / N) + sine[h] sin(2 pi h n / N).
        for (int h = 1; h <= top; ++h) {
            re[h] = re[kFftSize - h] = spectrum.cosine[h] / 2.0;
            im[h] = spectrum.sine[h] / 2.0;
            im[kFftSize - h] = -spectrum.sine[h] / 2.0;
        }
        fft2048(re, im);
        if (k == 0) {
            double peak = 0.0;
            for (int n = 0; n < kFftSize; ++n) {
                peak = std::max(peak, std::abs(re[n]));
            }
            // One gain for all levels, so the levels keep their relation to level 0.
            gain = 1.0 / std::max(1e-9, peak);
        }
        float* level = out + static_cast<std::size_t>(k) * kWaveStride;
        for (int n = 0; n < kFftSize; ++n) {
            level[n] = static_cast<float>(gain * re[n]);
        }
        level[kWaveLength] = level[0];
    }
}

void buildMipLevels(const double* cycle, float* out) {
    double specRe[kFftSize];
    double specIm[kFftSize];
    std::copy(cycle, cycle + kFftSize, specRe);
    std::fill(specIm, specIm + kFftSize, 0.0);
    fft2048(specRe, specIm);

    double re[kFftSize];
    double im[kFftSize];
    for (int k = 0; k < kWaveLevels; ++k) {
        const int top = kMaxHarmonics >> k;
        std::fill(re, re + kFftSize, 0.0);
        std::fill(im, im + kFftSize, 0.0);
        // The forward transform of the conjugate spectrum is 2048 times the inverse
        // transform (conjugated); the kept bins are Hermitian, so the result is real.
        for (int h = 1; h <= top; ++h) {
            re[h] = specRe[h];
            im[h] = -specIm[h];
            re[kFftSize - h] = specRe[kFftSize - h];
            im[kFftSize - h] = -specIm[kFftSize - h];
        }
        fft2048(re, im);
        float* level = out + static_cast<std::size_t>(k) * kWaveStride;
        for (int n = 0; n < kFftSize; ++n) {
            level[n] = static_cast<float>(re[n] / kFftSize);
        }
        level[kWaveLength] = level[0];
    }
}

int wavetableLevelFor(double increment) {
    for (int k = 0; k < kWaveLevels - 1; ++k) {
        if ((kMaxHarmonics >> k) * increment < 0.5) {
            return k;
        }
    }
    return kWaveLevels - 1;
}

WavetableBank::WavetableBank() { build(); }

void WavetableBank::build() {
    sine.assign(kWaveStride, 0.0f);
    for (int i = 0; i < kWaveStride; ++i) {
        sine[i] = static_cast<float>(std::sin(kTwoPiDouble * i / kWaveLength));
    }
    tables.assign(kBankFloats, 0.0f);
    HarmonicSpectrum spectrum;
    for (int t = 0; t < kBankTables; ++t) {
        for (int f = 0; f < kBankFrames; ++f) {
            wavetableRecipe(recipeForTable(t), f / 7.0, spectrum);
            buildFrameLevels(spectrum, tables.data() + index(t, f, 0));
        }
    }
}

const WavetableBank& builtinWavetables() {
    static const WavetableBank bank;
    return bank;
}

}  // namespace velquorin
