#include "engine/effects/fx_gains.h"

#include <cmath>

namespace velquorin {

void FxGains::prepare(float sampleRate) {
    coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.02 * static_cast<double>(sampleRate))));
}

void FxGains::snap() {
    for (int32_t i = 0; i < Count; ++i) current[i] = target[i];
}

}  // namespace velquorin
