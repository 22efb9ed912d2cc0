#pragma once
// Constant tables of the phase-distortion source, one set per process: the two
// half-band kernels of its 4x oversampling, a sine cycle, and the mean and mean square of
// every shape over amount (and resonance) grids, from which each sample's DC offset and
// gain are interpolated instead of measured.

#include <cstdint>

#include "engine/sources/pd/pd_shaper.h"

namespace velquorin {

inline constexpr int32_t kPdShortTaps = 11;       // 4x to 2x
inline constexpr int32_t kPdLongTaps = 31;        // 2x to 1x
inline constexpr int32_t kPdAmountSteps = 65;     // amount j / 64
inline constexpr int32_t kPdResonanceSteps = 31;  // resonance 1 + l / 2
inline constexpr int32_t kPdResonantShapes = kPdShapeCount - kPdPlainShapes;

// One statistic record: means over the first and second half-cycle, then mean squares.
enum PdStat : int32_t { kPdMean1 = 0, kPdMean2, kPdMeanSquare1, kPdMeanSquare2, kPdStatCount };

struct PdTables {
    float halfbandShort[kPdShortTaps] = {};
    float halfbandLong[kPdLongTaps] = {};
    float sine[2049] = {};  // sin(2 pi j / 2048), j = 0..2048
    float shapeStats[kPdPlainShapes][kPdAmountSteps][kPdStatCount] = {};
    float resoStats[kPdResonantShapes][kPdAmountSteps][kPdResonanceSteps][kPdStatCount] = {};

    // Fills every table (a few milliseconds).
    void build();

    // DC offset and gain that bring a shape, as set up in shaper, to zero mean and the
    // RMS level of a sine.
    void normalization(int32_t shape, const PdShaper& shaper, float& dc, float& gain) const;
};

// The process's tables, built by the first call (thread-safe; later callers wait for it).
const PdTables& pdTables();

}  // namespace velquorin
