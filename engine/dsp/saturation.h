#pragma once
// Soft saturation: a rational tanh approximation, crossfaded with the dry input.

namespace velquorin {

// amount 0 (or less) passes x unchanged; amount 1 is fully saturated, with the output
// level limited to 1 / 1.5.
inline float softSaturate(float x, float amount) {
    if (amount <= 0.0f) return x;
    const float u = 1.5f * x;
    float s;
    if (u > 3.0f) {
        s = 1.0f;
    } else if (u < -3.0f) {
        s = -1.0f;
    } else {
        const float u2 = u * u;
        s = u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
    }
    return x + (s / 1.5f - x) * amount;
}

}  // namespace velquorin
