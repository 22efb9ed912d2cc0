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

// |x| in each lane, as std::fabs.
template <int32_t W>
[[gnu::always_inline]] inline void absLanes(const Lanes<W>& x, Lanes<W>& out) {
    LaneMask<W> bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits &= 0x7FFFFFFF;
    std::memcpy(&out, &bits, sizeof(out));
}

}  // namespace velquorin
