#pragma once
// 4-point cubic (Catmull-Rom) interpolation of a sampled signal.

#include <cstddef>

namespace velquorin {

// Value between values[trunc(position)] and the next sample. Reads values[i - 1] to
// values[i + 2], so the caller keeps one guard sample before and two after the range.
inline float cubicInterpolate(const float* values, double position) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(position);
    const float t = static_cast<float>(position - static_cast<double>(i));
    const float a = values[i - 1];
    const float b = values[i];
    const float c = values[i + 1];
    const float e = values[i + 2];
    return ((a - 2.5f * b + 2.0f * c - 0.5f * e + (1.5f * (b - c) + 0.5f * (e - a)) * t) * t + 0.5f * (c - a)) * t +
           b;
}

}  // namespace velquorin
