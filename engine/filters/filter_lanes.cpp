#include "engine/filters/filter_lanes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velquorin {

namespace {

#if defined(__SSE2__)

inline __m128 gather(const FilterLane* g, float Filter::*field) {
    return _mm_set_ps(g[3].filter->*field, g[2].filter->*field, g[1].filter->*field, g[0].filter->*field);
}
inline __m128 gatherState(const FilterLane* g, float FilterChannel::*field) {
    return _mm_set_ps(g[3].state->*field, g[2].state->*field, g[1].state->*field, g[0].state->*field);
}
inline void scatterState(const FilterLane* g, float FilterChannel::*field, __m128 v) {
    alignas(16) float out[4];
    _mm_store_ps(out, v);
    for (int32_t l = 0; l < 4; ++l) g[l].state->*field = out[l];
}

// One state-variable stage in four lanes, as svfStage in filter.cpp.
inline void svfStage4(__m128 a1, __m128 ga1, __m128 gga1, __m128& s1, __m128& s2, __m128 x, __m128& bp, __m128& lp) {
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 v = _mm_sub_ps(x, s2);
    bp = _mm_add_ps(_mm_mul_ps(a1, s1), _mm_mul_ps(ga1, v));
    lp = _mm_add_ps(_mm_add_ps(s2, _mm_mul_ps(ga1, s1)), _mm_mul_ps(gga1, v));
    s1 = _mm_sub_ps(_mm_mul_ps(two, bp), s1);
    s2 = _mm_sub_ps(_mm_mul_ps(two, lp), s2);
}

// Four lanes of one kind: LP 24 when lp24, else the mix of input, band and low.
void runFour(const FilterLane* g, bool lp24, int32_t n) {
    alignas(16) float x[kFilterBlockMax][4];
    for (int32_t l = 0; l < 4; ++l)
        for (int32_t j = 0; j < n; ++j) x[j][l] = g[l].x[j];
    const __m128 a1 = gather(g, &Filter::a1), ga1 = gather(g, &Filter::ga1), gga1 = gather(g, &Filter::gga1);
    __m128 s1 = gatherState(g, &FilterChannel::s1), s2 = gatherState(g, &FilterChannel::s2);
    if (lp24) {
        const __m128 b1 = gather(g, &Filter::b1), gb1 = gather(g, &Filter::gb1), ggb1 = gather(g, &Filter::ggb1);
        __m128 s3 = gatherState(g, &FilterChannel::s3), s4 = gatherState(g, &FilterChannel::s4);
        for (int32_t j = 0; j < n; ++j) {
            __m128 bp, lp, bp2, lp2;
            svfStage4(a1, ga1, gga1, s1, s2, _mm_load_ps(x[j]), bp, lp);
            svfStage4(b1, gb1, ggb1, s3, s4, lp, bp2, lp2);
            _mm_store_ps(x[j], lp2);
        }
        scatterState(g, &FilterChannel::s3, s3);
        scatterState(g, &FilterChannel::s4, s4);
    } else {
        const __m128 mi = gather(g, &Filter::mixInput), mb = gather(g, &Filter::mixBand),
                     ml = gather(g, &Filter::mixLow);
        for (int32_t j = 0; j < n; ++j) {
            __m128 bp, lp;
            const __m128 in = _mm_load_ps(x[j]);
            svfStage4(a1, ga1, gga1, s1, s2, in, bp, lp);
            _mm_store_ps(x[j], _mm_add_ps(_mm_add_ps(_mm_mul_ps(mi, in), _mm_mul_ps(mb, bp)), _mm_mul_ps(ml, lp)));
        }
    }
    scatterState(g, &FilterChannel::s1, s1);
    scatterState(g, &FilterChannel::s2, s2);
    for (int32_t l = 0; l < 4; ++l)
        for (int32_t j = 0; j < n; ++j) g[l].x[j] = x[j][l];
}

#endif

}  // namespace

void runFilterLanes(const FilterLane* lanes, int32_t count, int32_t n) {
#if defined(__SSE2__)
    // Pending lanes of the two kinds that run four at a time.
    FilterLane pending[2][4];
    int32_t pendingCount[2] = {0, 0};
    for (int32_t i = 0; i < count; ++i) {
        const FilterLane& lane = lanes[i];
        const int32_t type = lane.filter->type;
        if (type == kFilterAllPass || type == kFilterVox) {
            lane.filter->tickBlock(*lane.state, lane.x, n);
            continue;
        }
        const int32_t kind = type == kFilterLp24 ? 0 : 1;
        pending[kind][pendingCount[kind]++] = lane;
        if (pendingCount[kind] == 4) {
            runFour(pending[kind], kind == 0, n);
            pendingCount[kind] = 0;
        }
    }
    for (int32_t kind = 0; kind < 2; ++kind)
        for (int32_t l = 0; l < pendingCount[kind]; ++l)
            pending[kind][l].filter->tickBlock(*pending[kind][l].state, pending[kind][l].x, n);
#else
    for (int32_t i = 0; i < count; ++i) lanes[i].filter->tickBlock(*lanes[i].state, lanes[i].x, n);
#endif
}

}  // namespace velquorin

namespace velquorin {

void runFilterPairLanes(const FilterPairJob* jobs, int32_t count, bool parallel, int32_t n) {
    FilterLane lanes[kFilterPairJobsMax];
    // Filter A over x; then filter B over A's output (series) or over a copy of x (parallel).
    for (int32_t f = 0; f < 2; ++f) {
        int32_t laneCount = 0;
        for (int32_t i = 0; i < count; ++i) {
            const FilterPairJob& job = jobs[i];
            Filter* filter = f == 0 ? job.a : job.b;
            if (filter->bypass) continue;
            float* x = job.x;
            if (parallel && !job.a->bypass && !job.b->bypass) {
                if (f == 0) std::copy(x, x + n, job.copy);
                else x = job.copy;
            }
            lanes[laneCount++] = {filter, &filter->channels[job.channel], x};
        }
        runFilterLanes(lanes, laneCount, n);
    }
    if (!parallel) return;
    for (int32_t i = 0; i < count; ++i) {
        const FilterPairJob& job = jobs[i];
        if (job.a->bypass || job.b->bypass) continue;
        for (int32_t j = 0; j < n; ++j) job.x[j] += job.copy[j];
    }
}

}  // namespace velquorin
