#pragma once
// What lane kernels need beside the W float lanes of float_lanes.h: lane masks, the lane
// width this processor runs, and |x|. Lane arithmetic uses no fused multiply-add, so a lane
// computes exactly what the scalar form computes.
//
// Helpers take and give lanes by reference and are always inlined, so that they are
// compiled for the processor of the function that uses them and no lane value crosses a
// call boundary of another instruction set.

#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

#include "engine/dsp/float_lanes.h"

namespace velquorin {

// The result of comparing lanes: all bits set where true, 0 where false.
template <int32_t W>
struct LaneMaskType;
template <>
struct LaneMaskType<4> {
    typedef int32_t type __attribute__((vector_size(16)));
};
template <>
struct LaneMaskType<8> {
    typedef int32_t type __attribute__((vector_size(32)));
};
template <int32_t W>
using LaneMask = typename LaneMaskType<W>::type;

// The widest lane count this processor runs: 8 with AVX2, else 4; chosen once.
int32_t laneWidth();

// True when any lane of m is set; m is a comparison's result (each lane all ones or 0),
// so the lanes' sign bits tell, four at a time (SSE, part of every x86-64).
template <int32_t W>
[[gnu::always_inline]] inline bool anyLane(const LaneMask<W>& m) {
    if constexpr (W == 4) {
        return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
    } else {
        const LaneMask<4> halves = __builtin_shufflevector(m, m, 0, 1, 2, 3) |
                                   __builtin_shufflevector(m, m, 4, 5, 6, 7);
        return _mm_movemask_ps(reinterpret_cast<__m128>(halves)) != 0;
    }
}

// |x| in each lane, as std::fabs.
template <int32_t W>
[[gnu::always_inline]] inline void absLanes(const Lanes<W>& x, Lanes<W>& out) {
    LaneMask<W> bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits &= 0x7FFFFFFF;
    std::memcpy(&out, &bits, sizeof(out));
}

// Transposes W rows of W lanes: out[l][r] = in[r][l]. It is its own inverse: it turns W
// samples of W lanes into W lanes' runs of W samples and back.
template <int32_t W>
[[gnu::always_inline]] inline void transposeLanes(const Lanes<W>* in, Lanes<W>* out) {
    if constexpr (W == 4) {
        const Lanes<4> t0 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
        const Lanes<4> t1 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
        const Lanes<4> t2 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
        const Lanes<4> t3 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
        out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        out[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        out[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        Lanes<8> t[8], u[8];
        for (int32_t r = 0; r < 8; r += 2) {
            t[r] = __builtin_shufflevector(in[r], in[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[r + 1] = __builtin_shufflevector(in[r], in[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int32_t r = 0; r < 8; r += 4) {
            u[r] = __builtin_shufflevector(t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + 1] = __builtin_shufflevector(t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[r + 2] = __builtin_shufflevector(t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + 3] = __builtin_shufflevector(t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int32_t r = 0; r < 4; ++r) {
            out[r] = __builtin_shufflevector(u[r], u[r + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            out[r + 4] = __builtin_shufflevector(u[r], u[r + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// x[j] lane l = rows[l][j] for j < n, from W runs of at least n (rounded up to W) floats.
template <int32_t W>
[[gnu::always_inline]] inline void lanesFromRows(const float* const* rows, Lanes<W>* x, int32_t n) {
    for (int32_t j = 0; j < n; j += W) {
        Lanes<W> in[W];
        for (int32_t l = 0; l < W; ++l) std::memcpy(&in[l], rows[l] + j, sizeof(in[l]));
        transposeLanes<W>(in, x + j);
    }
}

// rows[l][j] = x[j] lane l, n rounded up to W samples written.
template <int32_t W>
[[gnu::always_inline]] inline void rowsFromLanes(const Lanes<W>* x, float* const* rows, int32_t n) {
    for (int32_t j = 0; j < n; j += W) {
        Lanes<W> out[W];
        transposeLanes<W>(x + j, out);
        for (int32_t l = 0; l < W; ++l) std::memcpy(rows[l] + j, &out[l], sizeof(out[l]));
    }
}

}  // namespace velquorin
