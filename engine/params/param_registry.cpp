#include "engine/params/param_registry.h"

#include <cmath>
#include <cstring>

namespace velquorin {

namespace {

// Halves go away from zero (2.5 -> 3, -0.5 -> -1); lrint/nearbyint would round them to even.
float nearest(float x) { return std::round(x); }

// Clamp, then round (toggles and choices) or snap to the step. x must not be NaN.
float legalValue(const ParamSpec& p, float x) {
    const float c = x < p.min ? p.min : (p.max < x ? p.max : x);
    if (p.kind != ParamKind::Continuous) return nearest(c);
    if (p.step > 0.0f) return nearest(c / p.step) * p.step;
    return c;
}

}  // namespace

float ParamSpec::constrain(float plain) const {
    // A NaN from a host or a damaged state would otherwise travel on; the default is legal.
    if (std::isnan(plain)) return def;
    return legalValue(*this, plain);
}

float ParamSpec::toNormalized(float plain) const {
    const float c = legalValue(*this, std::isnan(plain) ? def : plain);
    float n = (c - min) / (max - min);
    if (skew != 1.0f) n = std::pow(n, 1.0f / skew);  // float overload: stays in 32 bits
    return n;
}

float ParamSpec::fromNormalized(float normalized) const {
    if (std::isnan(normalized)) return def;
    const float n = normalized < 0.0f ? 0.0f : (normalized > 1.0f ? 1.0f : normalized);
    const float a = skew != 1.0f ? std::pow(n, skew) : n;
    // The second clamp catches rounding at the ends of the range; legalValue also rounds or snaps.
    return legalValue(*this, (max - min) * a + min);
}

int32_t findParamIndex(const char* id) {
    if (id == nullptr) return -1;
    for (int32_t i = 0; i < kParamCount; ++i)
        if (std::strcmp(kParamTable[i].id, id) == 0) return i;
    return -1;
}

}  // namespace velquorin
