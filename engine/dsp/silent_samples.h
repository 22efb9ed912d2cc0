#pragma once
// Where a stereo signal falls silent: the first sample with both channels at zero (of
// either sign), found four samples at a time from the bits of the floats.

#include <emmintrin.h>

#include <bit>
#include <cstdint>

namespace velquorin {

// The index of the first of n samples whose channels are both 0, or n if none is.
inline int32_t firstSilentSample(const float* left, const float* right, int32_t n) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        // Any bit but the sign makes a sample other than zero.
        const __m128i bits =
            _mm_or_si128(_mm_castps_si128(_mm_loadu_ps(left + j)), _mm_castps_si128(_mm_loadu_ps(right + j)));
        const __m128i zero = _mm_cmpeq_epi32(_mm_slli_epi32(bits, 1), _mm_setzero_si128());
        const uint32_t silent = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(zero)));
        if (silent != 0) return j + std::countr_zero(silent);
    }
    for (; j < n; ++j)
        if (left[j] == 0.0f && right[j] == 0.0f) return j;
    return n;
}

}  // namespace velquorin
