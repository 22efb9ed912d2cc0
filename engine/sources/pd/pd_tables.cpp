/*
 * Precomputes how far each phase-distortion shape sits from zero mean and sine loudness, so that a
 * sample needs only a table lookup. The first call of pdTables runs build, which fills the sine
 * cycle, measures the shapes over the amount and resonance grids and designs the two half-band
 * kernels. normalization then interpolates those measurements and combines the two half-cycles by
 * the current skew.
 */
#include "engine/sources/pd/pd_tables.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/dsp/halfband.h"
#include "engine/dsp/pi.h"

namespace velquorin {
namespace {

// Mean and mean square of a shape over the two halves of its cycle, 256 points each.
void measureShape(const PdTables& tables, const PdShaper& shaper, int32_t shape, float* out) {
    for (int32_t half = 0; half < 2; ++half) {
        double sum = 0.0;
        double sumSquares = 0.0;
        for (int32_t m = 0; m < 256; ++m) {
            // Points sit at the centres of 512 equal cells, so none lands on a half-cycle
            // boundary: the second half starts at 0.5 + 0.5 / 512.
            const float x = (static_cast<float>(m) + 0.5f) / 512.0f + 0.5f * static_cast<float>(half);
            const double v = shaper.evaluate(tables.sine, shape, x);
            sum += v;
            sumSquares += v * v;
        }
        out[kPdMean1 + half] = static_cast<float>(sum / 256.0);
        out[kPdMeanSquare1 + half] = static_cast<float>(sumSquares / 256.0);
    }
}

}  // namespace

void PdTables::build() {
    std::fill_n(&shapeStats[0][0][0], sizeof(shapeStats) / sizeof(float), 0.0f);
    std::fill_n(&resoStats[0][0][0][0], sizeof(resoStats) / sizeof(float), 0.0f);
    // The sine must be filled before the shapes are measured, because measureShape evaluates them
    // through it.
    for (int32_t j = 0; j <= 2048; ++j) {
        sine[j] = static_cast<float>(std::sin(static_cast<double>(j) * 2.0 * kPiDouble / 2048.0));
    }
    for (int32_t j = 0; j < kPdAmountSteps; ++j) {
        PdShaper shaper;
        shaper.amount = static_cast<float>(j) / 64.0f;
        shaper.resonance = 1.0f;
        // Measured without skew: normalization weights the halves afterwards, which spares the
        // tables a skew axis.
        shaper.skewPoint = 0.5f;
        shaper.update();
        for (int32_t shape = 0; shape < kPdPlainShapes; ++shape) {
            measureShape(*this, shaper, shape, shapeStats[shape][j]);
        }
        for (int32_t l = 0; l < kPdResonanceSteps; ++l) {
            shaper.resonance = 1.0f + 0.5f * static_cast<float>(l);
            shaper.update();
            for (int32_t r = 0; r < kPdResonantShapes; ++r) {
                measureShape(*this, shaper, kPdPlainShapes + r, resoStats[r][j][l]);
            }
        }
    }
    designHalfband(halfbandShort, kPdShortTaps, 5.0);
    designHalfband(halfbandLong, kPdLongTaps, 8.0);
}

void PdTables::normalization(int32_t shape, const PdShaper& shaper, float& dc, float& gain) const {
    const float amountPos = 64.0f * shaper.amount;
    // Expects amount 0..1. The cap keeps i + 1 inside the 65 entries: amount 1 gives position 64,
    // so i = 63 and t = 1, exactly the last entry.
    const int32_t i = std::min(63, static_cast<int32_t>(amountPos));
    const float t = amountPos - static_cast<float>(i);
    float stats[kPdStatCount];
    if (shape < kPdPlainShapes) {
        const float* s0 = shapeStats[shape][i];
        const float* s1 = shapeStats[shape][i + 1];
        for (int32_t q = 0; q < kPdStatCount; ++q) stats[q] = s0[q] + (s1[q] - s0[q]) * t;
    } else {
        // Resonance 1..16 maps to 0..30; 2.25 gives 2.5, halfway between entries 2 and 3.
        const float resonancePos = 2.0f * (shaper.resonance - 1.0f);
        const int32_t k = std::min(29, static_cast<int32_t>(resonancePos));
        const float u = resonancePos - static_cast<float>(k);
        const auto& table = resoStats[shape - kPdPlainShapes];
        for (int32_t q = 0; q < kPdStatCount; ++q) {
            const float low = table[i][k][q] + (table[i + 1][k][q] - table[i][k][q]) * t;
            const float high = table[i][k + 1][q] + (table[i + 1][k + 1][q] - table[i][k + 1][q]) * t;
            stats[q] = low + (high - low) * u;
        }
    }
    // The skew gives the first half of the cycle the time share c.
    const float c = shaper.skewPoint;
    const float mean = c * stats[kPdMean1] + (1.0f - c) * stats[kPdMean2];
    // Mean square less squared mean. The floor avoids a root of zero or less and limits the gain
    // to about 7.07; a plain sine, with variance 0.5, gets gain 1.
    const float variance =
        std::max(0.01f, c * stats[kPdMeanSquare1] + (1.0f - c) * stats[kPdMeanSquare2] - mean * mean);
    dc = mean;
    gain = 0.70710677f / std::sqrt(variance);
}

const PdTables& pdTables() {
    // Built in place on the heap: at about 108 KB the record is too large to pass around
    // by value on a stack.
    static const std::unique_ptr<const PdTables> tables = [] {
        auto built = std::make_unique<PdTables>();
        built->build();
        return std::unique_ptr<const PdTables>(std::move(built));
    }();
    // The record is const once built, so threads can read it without locking.
    return *tables;
}

}  // namespace velquorin
