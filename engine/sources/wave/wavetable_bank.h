#pragma once
// The built-in wavetable bank: 33 tables of 8 frames, each frame stored at 10
// band-limited levels of one 2048-sample cycle, plus one sine cycle. Built once per
// process on first use and read-only afterwards, shared by every engine.

#include <cstddef>
#include <vector>

#include "engine/sources/wave/wavetable_recipes.h"

namespace velquorin {

inline constexpr int kWaveLength = 2048;  // samples per cycle
inline constexpr int kWaveStride = 2049;  // stored per level: the cycle plus a copy of sample 0
inline constexpr int kWaveLevels = 10;    // level k keeps harmonics 1..(512 >> k), never DC
inline constexpr int kBankTables = 33;
inline constexpr int kBankFrames = 8;
inline constexpr int kFrameStride = kWaveLevels * kWaveStride;  // floats per frame (20,490)

struct WavetableBank {
    // Table t, frame f, level k, sample i at ((t * 8 + f) * 10 + k) * 2049 + i.
    std::vector<float> tables;
    // sin(2 pi i / 2048) for i = 0..2048, computed in double.
    std::vector<float> sine;

    // Builds the whole bank (about 21.6 MB; tens of milliseconds).
    WavetableBank();

    static constexpr std::size_t index(int table, int frame, int level) {
        return (static_cast<std::size_t>(table * kBankFrames + frame) * kWaveLevels + level) * kWaveStride;
    }

    // The 2049 samples of table 0..32, frame 0..7, level 0..9 (not range-checked:
    // the caller derives them from clamped parameters and the level rule).
    const float* frame(int table, int frame, int level) const { return tables.data() + index(table, frame, level); }

private:
    void build();
};

// The process's bank, built by the first call (thread-safe; later callers wait for it).
const WavetableBank& builtinWavetables();

// One frame from its spectrum: writes 10 levels of 2049 floats to `out`, scaled so
// that level 0 peaks at 1 (a silent spectrum gives a silent frame).
void buildFrameLevels(const HarmonicSpectrum& spectrum, float* out);

// One arbitrary cycle of 2048 samples into 10 levels of 2049 floats at `out`
// (level k at out + k * 2049): harmonics above 512 >> k and the DC term are dropped,
// no gain is applied.
void buildMipLevels(const double* cycle, float* out);

// The richest level whose highest harmonic stays below half the sample rate for a
// phase increment in cycles per sample: the smallest k in 0..8 with
// (512 >> k) * increment < 0.5, else 9.
int wavetableLevelFor(double increment);

}  // namespace velquorin
