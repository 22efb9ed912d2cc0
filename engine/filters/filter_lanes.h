#pragma once
// Filters of W voices run side by side in SIMD lanes, the signal held lane-major (one
// Lanes<W> per sample, lane l for voice l), each lane with its own coefficients and
// state. A lane computes exactly what Filter::tickBlock computes for its filter; a lane
// without a filter passes its input and keeps no state.
//
// LP 24 and the state-variable mix types run in lanes; the all-pass and Vox networks, and
// a group mixing LP 24 with the other types, run lane by lane through tickBlock.

#include <cstdint>

#include "engine/dsp/lanes.h"
#include "engine/filters/filter.h"

namespace velquorin {

namespace filter_lanes {

enum class Kernel { None, Lp24, Mix, PerLane };

template <int32_t W>
[[gnu::always_inline]] inline Kernel kernelOf(Filter* const* filters) {
    bool lp24 = false, mix = false, other = false;
    for (int32_t l = 0; l < W; ++l) {
        const Filter* f = filters[l];
        if (f == nullptr) continue;
        if (f->type == kFilterLp24)
            lp24 = true;
        else if (f->type == kFilterAllPass || f->type == kFilterVox)
            other = true;
        else
            mix = true;
    }
    if (other || (lp24 && mix)) return Kernel::PerLane;
    return lp24 ? Kernel::Lp24 : mix ? Kernel::Mix : Kernel::None;
}

// Lane l of v = the field of lane l's filter, 0 without one.
template <int32_t W>
[[gnu::always_inline]] inline void gather(Lanes<W>& v, Filter* const* filters, float Filter::*field) {
    for (int32_t l = 0; l < W; ++l) v[l] = filters[l] != nullptr ? filters[l]->*field : 0.0f;
}
template <int32_t W>
[[gnu::always_inline]] inline void gatherState(Lanes<W>& v, Filter* const* filters, int32_t channel,
                                               float FilterChannel::*field) {
    for (int32_t l = 0; l < W; ++l) v[l] = filters[l] != nullptr ? filters[l]->channels[channel].*field : 0.0f;
}
template <int32_t W>
[[gnu::always_inline]] inline void scatterState(Filter* const* filters, int32_t channel, float FilterChannel::*field,
                                                const Lanes<W>& v) {
    for (int32_t l = 0; l < W; ++l)
        if (filters[l] != nullptr) filters[l]->channels[channel].*field = v[l];
}

// One state-variable stage in W lanes, as svfStage in filter.cpp.
template <int32_t W>
[[gnu::always_inline]] inline void svfStage(const Lanes<W>& a1, const Lanes<W>& ga1, const Lanes<W>& gga1,
                                            Lanes<W>& s1, Lanes<W>& s2, const Lanes<W>& x, Lanes<W>& bp,
                                            Lanes<W>& lp) {
    const Lanes<W> v = x - s2;
    bp = a1 * s1 + ga1 * v;
    lp = s2 + ga1 * s1 + gga1 * v;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
}

}  // namespace filter_lanes

// One filter channel of every lane over n samples of x, in place.
template <int32_t W>
[[gnu::always_inline]] inline void filterLanes(Filter* const* filters, int32_t channel, Lanes<W>* x, int32_t n) {
    using namespace filter_lanes;
    const Kernel kernel = kernelOf<W>(filters);
    if (kernel == Kernel::None) return;
    if (kernel == Kernel::PerLane) {
        for (int32_t l = 0; l < W; ++l) {
            if (filters[l] == nullptr) continue;
            float column[kFilterBlockMax];
            for (int32_t j = 0; j < n; ++j) column[j] = x[j][l];
            filters[l]->tickBlock(filters[l]->channels[channel], column, n);
            for (int32_t j = 0; j < n; ++j) x[j][l] = column[j];
        }
        return;
    }
    LaneMask<W> on;
    for (int32_t l = 0; l < W; ++l) on[l] = filters[l] != nullptr ? -1 : 0;
    Lanes<W> a1, ga1, gga1, s1, s2;
    gather<W>(a1, filters, &Filter::a1);
    gather<W>(ga1, filters, &Filter::ga1);
    gather<W>(gga1, filters, &Filter::gga1);
    gatherState<W>(s1, filters, channel, &FilterChannel::s1);
    gatherState<W>(s2, filters, channel, &FilterChannel::s2);
    if (kernel == Kernel::Lp24) {
        Lanes<W> b1, gb1, ggb1, s3, s4;
        gather<W>(b1, filters, &Filter::b1);
        gather<W>(gb1, filters, &Filter::gb1);
        gather<W>(ggb1, filters, &Filter::ggb1);
        gatherState<W>(s3, filters, channel, &FilterChannel::s3);
        gatherState<W>(s4, filters, channel, &FilterChannel::s4);
        for (int32_t j = 0; j < n; ++j) {
            Lanes<W> bp, lp, bp2, lp2;
            svfStage<W>(a1, ga1, gga1, s1, s2, x[j], bp, lp);
            svfStage<W>(b1, gb1, ggb1, s3, s4, lp, bp2, lp2);
            x[j] = on ? lp2 : x[j];
        }
        scatterState<W>(filters, channel, &FilterChannel::s3, s3);
        scatterState<W>(filters, channel, &FilterChannel::s4, s4);
    } else {
        Lanes<W> mi, mb, ml;
        gather<W>(mi, filters, &Filter::mixInput);
        gather<W>(mb, filters, &Filter::mixBand);
        gather<W>(ml, filters, &Filter::mixLow);
        for (int32_t j = 0; j < n; ++j) {
            Lanes<W> bp, lp;
            svfStage<W>(a1, ga1, gga1, s1, s2, x[j], bp, lp);
            const Lanes<W> y = mi * x[j] + mb * bp + ml * lp;
            x[j] = on ? y : x[j];
        }
    }
    scatterState<W>(filters, channel, &FilterChannel::s1, s1);
    scatterState<W>(filters, channel, &FilterChannel::s2, s2);
}

// FilterPair::processBlock in every lane: filter a, then b over a's output (series) or
// over the pair's input with the two outputs summed (parallel, where both filters run).
// A lane's a or b is nullptr where that filter does not run.
template <int32_t W>
[[gnu::always_inline]] inline void filterPairLanes(Filter* const* a, Filter* const* b, int32_t channel, bool parallel,
                                                   Lanes<W>* x, int32_t n) {
    LaneMask<W> both;
    bool anyBoth = false;
    for (int32_t l = 0; l < W; ++l) {
        const bool on = parallel && a[l] != nullptr && b[l] != nullptr;
        both[l] = on ? -1 : 0;
        anyBoth |= on;
    }
    if (!anyBoth) {
        filterLanes<W>(a, channel, x, n);
        filterLanes<W>(b, channel, x, n);
        return;
    }
    // Parallel: b's input is the pair's input in every lane (a does not run where b runs
    // alone), and the lanes where both run sum the two outputs.
    Lanes<W> copy[kFilterBlockMax];
    for (int32_t j = 0; j < n; ++j) copy[j] = x[j];
    filterLanes<W>(a, channel, x, n);
    filterLanes<W>(b, channel, copy, n);
    LaneMask<W> bAlone;
    for (int32_t l = 0; l < W; ++l) bAlone[l] = a[l] == nullptr && b[l] != nullptr ? -1 : 0;
    for (int32_t j = 0; j < n; ++j) {
        const Lanes<W> sum = x[j] + copy[j];
        x[j] = both ? sum : (bAlone ? copy[j] : x[j]);
    }
}

}  // namespace velquorin
