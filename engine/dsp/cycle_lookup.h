#pragma once
// Reads a one-cycle table of 2049 samples (2048 plus a copy of the first, like the
// bank's sine cycle) at any phase, with linear interpolation.

#include <cmath>
#include <cstdint>

namespace velquorin {

// The table's value at x cycles. For x just below a whole number (-1e-8f, say),
// x - floor(x) rounds to exactly 1 in float; that fraction is read as 0, the same point
// of the cycle, so the read never runs past the table's end. A NaN phase reads sample 0.
inline float readCycle(const float* table, float x) {
    float f = x - std::floor(x);
    if (!(f < 1.0f)) f = 0.0f;
    const float pos = f * 2048.0f;
    const int32_t j = static_cast<int32_t>(pos);
    const float a = table[j];
    return a + (table[j + 1] - a) * (pos - static_cast<float>(j));
}

}  // namespace velquorin
