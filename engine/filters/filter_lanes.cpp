/*
 * Runs many independent filters over one block of samples by packing four or eight of them into
 * SIMD lanes. runFilterPairLanes runs the active A filters of its jobs, then the B filters, then
 * sums the parallel pairs. For each pass runFilterLanes sorts the lanes by kind and hands full
 * groups to runLanes, which loads coefficients and state, steps the stages and stores state and
 * samples back; other lanes go through Filter::tickBlock. Lanes of one call do not run in list
 * order, so none may read what another writes.
 */
#include "engine/filters/filter_lanes.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/float_lanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define VELQUORIN_WIDE_LANES 1
#endif

namespace velquorin {

namespace {

#if defined(__SSE2__)

// The helpers pass lanes by reference and are always inlined, so that the wide form is
// compiled for its processor wherever it is used.
template <int32_t W>
__attribute__((always_inline)) inline void gather(Lanes<W>& v, const FilterLane* g, float Filter::*field) {
    for (int32_t l = 0; l < W; ++l) v[l] = g[l].filter->*field;
}
// Between gatherState and scatterState the block's state lives only in the lanes. Two lanes of a
// group must therefore not share a FilterChannel: the later store would overwrite the earlier one.
template <int32_t W>
__attribute__((always_inline)) inline void gatherState(Lanes<W>& v, const FilterLane* g,
                                                       float FilterChannel::*field) {
    for (int32_t l = 0; l < W; ++l) v[l] = g[l].state->*field;
}
template <int32_t W>
__attribute__((always_inline)) inline void scatterState(const FilterLane* g, float FilterChannel::*field,
                                                        const Lanes<W>& v) {
    for (int32_t l = 0; l < W; ++l) g[l].state->*field = v[l];
}

// One state-variable stage in W lanes, as svfStage in filter.cpp.
template <int32_t W>
__attribute__((always_inline)) inline void svfStage(const Lanes<W>& a1, const Lanes<W>& ga1, const Lanes<W>& gga1,
                                                    Lanes<W>& s1, Lanes<W>& s2, const Lanes<W>& x, Lanes<W>& bp,
                                                    Lanes<W>& lp) {
    // Both outputs are formed from the old s1 and s2, so the states are updated last. With g = k =
    // 1 all three coefficients are 1/3: from zero state, x = 3 gives v = 3, bp = lp = 1, and both
    // states become 2.
    const Lanes<W> v = x - s2;
    bp = a1 * s1 + ga1 * v;
    lp = s2 + ga1 * s1 + gga1 * v;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
}

// W lanes of one kind: LP 24 when lp24, else the mix of input, band and low.
template <int32_t W>
__attribute__((always_inline)) inline void runLanes(const FilterLane* g, bool lp24, int32_t n) {
    // Each voice's samples are contiguous in memory, but a vector needs sample j of every voice,
    // so the block is transposed here and back at the end. n must not exceed kFilterBlockMax, the
    // size of these arrays.
    alignas(4 * W) float xs[kFilterBlockMax][W];
    for (int32_t l = 0; l < W; ++l)
        for (int32_t j = 0; j < n; ++j) xs[j][l] = g[l].x[j];
    Lanes<W> x[kFilterBlockMax];
    for (int32_t j = 0; j < n; ++j) std::memcpy(&x[j], xs[j], sizeof(x[j]));
    Lanes<W> a1, ga1, gga1, s1, s2;
    gather<W>(a1, g, &Filter::a1);
    gather<W>(ga1, g, &Filter::ga1);
    gather<W>(gga1, g, &Filter::gga1);
    gatherState<W>(s1, g, &FilterChannel::s1);
    gatherState<W>(s2, g, &FilterChannel::s2);
    if (lp24) {
        Lanes<W> b1, gb1, ggb1, s3, s4;
        gather<W>(b1, g, &Filter::b1);
        gather<W>(gb1, g, &Filter::gb1);
        gather<W>(ggb1, g, &Filter::ggb1);
        gatherState<W>(s3, g, &FilterChannel::s3);
        gatherState<W>(s4, g, &FilterChannel::s4);
        for (int32_t j = 0; j < n; ++j) {
            Lanes<W> bp, lp, bp2, lp2;
            svfStage<W>(a1, ga1, gga1, s1, s2, x[j], bp, lp);
            // The second stage filters the first one's low-pass output of the same sample, with
            // its own coefficients and the states s3 and s4.
            svfStage<W>(b1, gb1, ggb1, s3, s4, lp, bp2, lp2);
            x[j] = lp2;
        }
        scatterState<W>(g, &FilterChannel::s3, s3);
        scatterState<W>(g, &FilterChannel::s4, s4);
    } else {
        // The mix types use one stage only, so s3 and s4 are neither loaded nor stored and keep
        // their values.
        Lanes<W> mi, mb, ml;
        gather<W>(mi, g, &Filter::mixInput);
        gather<W>(mb, g, &Filter::mixBand);
        gather<W>(ml, g, &Filter::mixLow);
        for (int32_t j = 0; j < n; ++j) {
            Lanes<W> bp, lp;
            svfStage<W>(a1, ga1, gga1, s1, s2, x[j], bp, lp);
            x[j] = mi * x[j] + mb * bp + ml * lp;
        }
    }
    scatterState<W>(g, &FilterChannel::s1, s1);
    scatterState<W>(g, &FilterChannel::s2, s2);
    for (int32_t j = 0; j < n; ++j) std::memcpy(xs[j], &x[j], sizeof(x[j]));
    for (int32_t l = 0; l < W; ++l)
        for (int32_t j = 0; j < n; ++j) g[l].x[j] = xs[j][l];
}

void runFour(const FilterLane* g, bool lp24, int32_t n) { runLanes<4>(g, lp24, n); }

#endif

#if defined(VELQUORIN_WIDE_LANES)
// Eight lanes, compiled for processors with AVX2 and only called where the processor has
// it; plain multiplies and adds (no fused forms), so every lane computes the same values.
__attribute__((target("avx2"))) void runEight(const FilterLane* g, bool lp24, int32_t n) { runLanes<8>(g, lp24, n); }
#endif

}  // namespace

int32_t filterLaneWidth() {
#if defined(VELQUORIN_WIDE_LANES)
    // The processor is asked once, at the first call. The answer decides whether runEight may be
    // called, since its AVX2 instructions would fault on a processor without them.
    static const int32_t width = __builtin_cpu_supports("avx2") ? 8 : 4;
    return width;
#elif defined(__SSE2__)
    return 4;
#else
    return 1;
#endif
}

void runFilterLanes(const FilterLane* lanes, int32_t count, int32_t n) {
#if defined(__SSE2__)
    // Pending lanes of the two kinds that run side by side, up to eight at a time.
    const int32_t width = filterLaneWidth();
    // Row 0 collects LP 24, row 1 the mix types: the two need different kernels and cannot share a
    // group. Eight slots suffice because a row is emptied as soon as it reaches width.
    FilterLane pending[2][8];
    int32_t pendingCount[2] = {0, 0};
    auto flush = [&](int32_t kind, int32_t from) {
        FilterLane* group = pending[kind] + from;
        const int32_t left = pendingCount[kind] - from;
        // Fewer than width lanes are left here. With width 8 and six left, four run together and
        // two through tickBlock; with width 4 at most three remain, all run singly.
        if (left >= 4) {
            runFour(group, kind == 0, n);
            for (int32_t l = 4; l < left; ++l) group[l].filter->tickBlock(*group[l].state, group[l].x, n);
        } else {
            for (int32_t l = 0; l < left; ++l) group[l].filter->tickBlock(*group[l].state, group[l].x, n);
        }
    };
    for (int32_t i = 0; i < count; ++i) {
        const FilterLane& lane = lanes[i];
        const int32_t type = lane.filter->type;
        if (type == kFilterAllPass || type == kFilterVox) {
            lane.filter->tickBlock(*lane.state, lane.x, n);
            continue;
        }
        const int32_t kind = type == kFilterLp24 ? 0 : 1;
        pending[kind][pendingCount[kind]++] = lane;
        if (pendingCount[kind] == width) {
#if defined(VELQUORIN_WIDE_LANES)
            if (width == 8)
                runEight(pending[kind], kind == 0, n);
            else
                runFour(pending[kind], kind == 0, n);
#else
            runFour(pending[kind], kind == 0, n);
#endif
            pendingCount[kind] = 0;
        }
    }
    for (int32_t kind = 0; kind < 2; ++kind) flush(kind, 0);
#else
    for (int32_t i = 0; i < count; ++i) lanes[i].filter->tickBlock(*lanes[i].state, lanes[i].x, n);
#endif
}

}  // namespace velquorin

namespace velquorin {

// count must not exceed kFilterPairJobsMax. The A pass has to finish before the B pass starts,
// because in series B reads the samples A has just written to job.x.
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
            // The copy is made only where both filters of a parallel pair run, and before A
            // overwrites x. In the other cases the one active filter, or the series chain, works
            // directly in job.x.
            if (parallel && !job.a->bypass && !job.b->bypass) {
                if (f == 0)
                    std::copy(x, x + n, job.copy);
                else
                    x = job.copy;
            }
            lanes[laneCount++] = {filter, &filter->channels[job.channel], x};
        }
        runFilterLanes(lanes, laneCount, n);
    }
    if (!parallel) return;
    for (int32_t i = 0; i < count; ++i) {
        const FilterPairJob& job = jobs[i];
        // Only pairs whose two filters ran have a filled copy to add; a lone filter's result is
        // already in job.x, and with both bypassed x stays as it came.
        if (job.a->bypass || job.b->bypass) continue;
        for (int32_t j = 0; j < n; ++j) job.x[j] += job.copy[j];
    }
}

}  // namespace velquorin
