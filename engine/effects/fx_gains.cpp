#include "engine/effects/fx_gains.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/one_pole.h"

namespace velquorin {

void FxGains::prepare(float sampleRate) { coefficient = onePoleCoefficient(0.02, sampleRate); }

void FxGains::snap() {
    for (int32_t i = 0; i < Count; ++i) current[i] = target[i];
}

uint32_t FxGains::moving() const {
    // A step of each slot, four slots to a vector; the last slots one by one.
    const __m128 k = _mm_set1_ps(coefficient);
    uint32_t moves = 0;
    int32_t slot = 0;
    for (; slot + 4 <= Count; slot += 4) {
        const __m128 c = _mm_loadu_ps(current + slot);
        const __m128 moved = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(target + slot), c), k));
        moves |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpneq_ps(moved, c))) << slot;
    }
    for (; slot < Count; ++slot)
        if (!(current[slot] + (target[slot] - current[slot]) * coefficient == current[slot])) moves |= 1u << slot;
    return moves;
}

void FxGains::stepAll(int32_t n) {
    // A step that moves nothing moves nothing again.
    for (uint32_t moves = moving(); moves != 0; moves &= moves - 1) {
        const int32_t slot = std::countr_zero(moves);
        for (int32_t j = 0; j < n; ++j) step(slot);
    }
}

uint32_t FxGains::stepBlock(int32_t n, float (*out)[kChainBlock]) {
    const uint32_t moves = moving();
    for (int32_t slot = 0; slot < Count; ++slot) {
        float value = current[slot];
        const float to = target[slot];
        float* values = out[slot];
        if (((moves >> slot) & 1u) == 0) {
            // A step that moves nothing moves nothing again. The whole row is filled (past
            // n as well), which the compiler does in a few vector stores.
            std::fill(values, values + kChainBlock, value);
            continue;
        }
        for (int32_t j = 0; j < n; ++j) {
            value += (to - value) * coefficient;
            values[j] = value;
        }
        current[slot] = value;
    }
    return ~moves & ((1u << Count) - 1u);
}

}  // namespace velquorin
