#pragma once
// Soft saturation: a rational tanh approximation, crossfaded with the dry input.

namespace velquorin {

// The rational tanh approximation, limited to -1..1 beyond |u| = 3 where it reaches them.
inline float rationalTanh(float u) {
    if (u > 3.0f) return 1.0f;
    if (u < -3.0f) return -1.0f;
    const float u2 = u * u;
    return u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
}

// amount 0 (or less) passes x unchanged; amount 1 is fully saturated, with the output
// level limited to 1 / 1.5.
inline float softSaturate(float x, float amount) {
    if (amount <= 0.0f) return x;
    const float s = rationalTanh(1.5f * x);
    return x + (s / 1.5f - x) * amount;
}

}  // namespace velquorin
