#pragma once
// Filters of many voices run side by side: four at a time in SSE2 lanes, each lane with
// its own coefficients and state. A lane computes exactly what Filter::tickBlock computes.

#include <cstdint>

#include "engine/filters/filter.h"

namespace velquorin {

// One filter channel over a block of samples, filtered in place.
struct FilterLane {
    const Filter* filter;
    FilterChannel* state;
    float* x;
};

// How many lanes run side by side: 8 where the processor has AVX2, else 4 (SSE2), 1
// without SIMD; chosen once at the first call.
int32_t filterLaneWidth();

// Runs every lane over n (at most kFilterBlockMax) samples. The lanes' filters must not be
// bypassed; LP 24 and the state-variable mix types go four at a time, the rest one by one.
void runFilterLanes(const FilterLane* lanes, int32_t count, int32_t n);

}  // namespace velquorin

namespace velquorin {

// One filter pair over a block of one channel: x in place; copy is room for the second
// filter's input when the pair runs in parallel.
struct FilterPairJob {
    Filter* a;
    Filter* b;
    int32_t channel;
    float* x;
    float* copy;
};

// FilterPair::processBlock for every job (at most 2 x 16 x 8), with the filters of all
// jobs run side by side.
inline constexpr int32_t kFilterPairJobsMax = 2 * 16 * 8;
void runFilterPairLanes(const FilterPairJob* jobs, int32_t count, bool parallel, int32_t n);

}  // namespace velquorin
