#pragma once
// W floats side by side (4: SSE2, 8: AVX2) as GCC vectors: +, - and * work lane by lane,
// exactly as on single floats, so a kernel written once compiles to either width.

#include <cstdint>

namespace velquorin {

template <int32_t W>
struct LaneVector;
template <>
struct LaneVector<4> {
    typedef float type __attribute__((vector_size(16)));
};
template <>
struct LaneVector<8> {
    typedef float type __attribute__((vector_size(32)));
};
template <int32_t W>
using Lanes = typename LaneVector<W>::type;

}  // namespace velquorin
