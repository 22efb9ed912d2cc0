#include "engine/effects/fx_gains.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/one_pole.h"

namespace velquorin {

void FxGains::prepare(float sampleRate) { coefficient = onePoleCoefficient(0.02, sampleRate); }

void FxGains::snap() {
    for (int32_t i = 0; i < Count; ++i) current[i] = target[i];
}

void FxGains::stepAll(int32_t n) {
    for (int32_t slot = 0; slot < Count; ++slot) {
        const float moved = current[slot] + (target[slot] - current[slot]) * coefficient;
        if (moved == current[slot]) continue;
        for (int32_t j = 0; j < n; ++j) step(slot);
    }
}

uint32_t FxGains::stepBlock(int32_t n, float (*out)[kChainBlock]) {
    uint32_t still = 0;
    for (int32_t slot = 0; slot < Count; ++slot) {
        float value = current[slot];
        const float to = target[slot];
        float* values = out[slot];
        if (value + (to - value) * coefficient == value) {
            // A step that moves nothing moves nothing again. The whole row is filled (past
            // n as well), which the compiler does in a few vector stores.
            std::fill(values, values + kChainBlock, value);
            still |= 1u << slot;
            continue;
        }
        for (int32_t j = 0; j < n; ++j) {
            value += (to - value) * coefficient;
            values[j] = value;
        }
        current[slot] = value;
    }
    return still;
}

}  // namespace velquorin
