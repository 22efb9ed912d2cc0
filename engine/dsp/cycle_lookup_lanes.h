#pragma once
// readCycle for four phases at once in SSE2 lanes. Each lane computes exactly what
// readCycle computes for it: the same floor, the same wrap of a fraction that rounds to 1,
// the same interpolation, so a block form built on it gives the per-sample form's values.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace velquorin {

#if defined(__SSE2__)

// floor(x) in each lane. |x| >= 2^23 is already whole (and a NaN or an infinity passes
// through); below that, truncation is exact and one is taken off where it rounded up.
inline __m128 floorLanes(__m128 x) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 whole = _mm_cmpge_ps(magnitude, _mm_set1_ps(8388608.0f));
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
    return _mm_or_ps(_mm_and_ps(whole, x), _mm_andnot_ps(whole, t));
}

// The 2049-point table's value at x cycles in each lane, as readCycle.
inline __m128 readCycleLanes(const float* table, __m128 x) {
    __m128 f = _mm_sub_ps(x, floorLanes(x));
    f = _mm_and_ps(f, _mm_cmplt_ps(f, _mm_set1_ps(1.0f)));  // not below 1 (or NaN): 0
    const __m128 pos = _mm_mul_ps(f, _mm_set1_ps(2048.0f));
    const __m128i index = _mm_cvttps_epi32(pos);
    const __m128 t = _mm_sub_ps(pos, _mm_cvtepi32_ps(index));
    // Each lane's two neighbouring points in one 64-bit load, then sorted into a and b.
    auto pair = [table](int32_t j) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + j)));
    };
    const __m128 p01 =
        _mm_unpacklo_ps(pair(_mm_cvtsi128_si32(index)), pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55))));
    const __m128 p23 = _mm_unpacklo_ps(pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA))),
                                       pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xFF))));
    const __m128 a = _mm_movelh_ps(p01, p23);
    const __m128 b = _mm_movehl_ps(p23, p01);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
}

#endif

#if defined(__x86_64__) && defined(__GNUC__)

// The same in eight AVX2 lanes, for kernels compiled for processors that have AVX2 (and
// only run there): the same floor, wrap and interpolation in every lane, the two
// neighbouring points gathered.
__attribute__((target("avx2"), always_inline)) inline __m256 floorLanes8(__m256 x) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 whole = _mm256_cmp_ps(magnitude, _mm256_set1_ps(8388608.0f), _CMP_GE_OQ);
    __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x));
    t = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, x, _CMP_GT_OQ), _mm256_set1_ps(1.0f)));
    return _mm256_or_ps(_mm256_and_ps(whole, x), _mm256_andnot_ps(whole, t));
}

__attribute__((target("avx2"), always_inline)) inline __m256 readCycleLanes8(const float* table, __m256 x) {
    __m256 f = _mm256_sub_ps(x, floorLanes8(x));
    f = _mm256_and_ps(f, _mm256_cmp_ps(f, _mm256_set1_ps(1.0f), _CMP_LT_OQ));  // not below 1 (or NaN): 0
    const __m256 pos = _mm256_mul_ps(f, _mm256_set1_ps(2048.0f));
    const __m256i index = _mm256_cvttps_epi32(pos);
    const __m256 t = _mm256_sub_ps(pos, _mm256_cvtepi32_ps(index));
    const __m256 a = _mm256_i32gather_ps(table, index, 4);
    const __m256 b = _mm256_i32gather_ps(table + 1, index, 4);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

#endif

}  // namespace velquorin
