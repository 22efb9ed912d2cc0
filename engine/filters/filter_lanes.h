#pragma once
// Filters of W voices run side by side in SIMD lanes, the signal held lane-major (one
// Lanes<W> per sample, lane l for voice l), each lane with its own coefficients and
// state. A lane computes exactly what Filter::tickBlock computes for its filter; a lane
// without a filter passes its input and keeps no state.
//
// LP 24 and the state-variable mix types run in lanes; the all-pass and Vox networks, and
// a group mixing LP 24 with the other types, run lane by lane through tickBlock.

#include <cstdint>
#include <cstring>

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

// Lanes without a filter read this one's coefficients and state: their results are not
// used, and it keeps them finite.
inline constexpr Filter kIdleFilter{};

template <int32_t W>
[[gnu::always_inline]] inline void gather(Lanes<W>& v, const Filter* const* filters, float Filter::*field) {
    alignas(4 * W) float t[W];
    for (int32_t l = 0; l < W; ++l) t[l] = filters[l]->*field;
    std::memcpy(&v, t, sizeof(v));
}
template <int32_t W>
[[gnu::always_inline]] inline void gatherState(Lanes<W>& v, const Filter* const* filters, int32_t channel,
                                               float FilterChannel::*field) {
    alignas(4 * W) float t[W];
    for (int32_t l = 0; l < W; ++l) t[l] = filters[l]->channels[channel].*field;
    std::memcpy(&v, t, sizeof(v));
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

// Channels 0 .. C-1 of every lane's filter over n samples of x[channel], in place.
template <int32_t W, int32_t C>
[[gnu::always_inline]] inline void filterLanes(Filter* const* filters, Lanes<W>* const* x, int32_t n) {
    using namespace filter_lanes;
    const Kernel kernel = kernelOf<W>(filters);
    if (kernel == Kernel::None) return;
    if (kernel == Kernel::PerLane) {
        for (int32_t l = 0; l < W; ++l) {
            if (filters[l] == nullptr) continue;
            for (int32_t c = 0; c < C; ++c) {
                float column[kFilterBlockMax];
                for (int32_t j = 0; j < n; ++j) column[j] = x[c][j][l];
                filters[l]->tickBlock(filters[l]->channels[c], column, n);
                for (int32_t j = 0; j < n; ++j) x[c][j][l] = column[j];
            }
        }
        return;
    }
    const Filter* read[W];
    LaneMask<W> on = {};
    for (int32_t l = 0; l < W; ++l) {
        read[l] = filters[l] != nullptr ? filters[l] : &kIdleFilter;
        on[l] = filters[l] != nullptr ? -1 : 0;
    }
    Lanes<W> a1, ga1, gga1, s1[C] = {}, s2[C] = {};
    gather<W>(a1, read, &Filter::a1);
    gather<W>(ga1, read, &Filter::ga1);
    gather<W>(gga1, read, &Filter::gga1);
    for (int32_t c = 0; c < C; ++c) {
        gatherState<W>(s1[c], read, c, &FilterChannel::s1);
        gatherState<W>(s2[c], read, c, &FilterChannel::s2);
    }
    if (kernel == Kernel::Lp24) {
        Lanes<W> b1, gb1, ggb1, s3[C] = {}, s4[C] = {};
        gather<W>(b1, read, &Filter::b1);
        gather<W>(gb1, read, &Filter::gb1);
        gather<W>(ggb1, read, &Filter::ggb1);
        for (int32_t c = 0; c < C; ++c) {
            gatherState<W>(s3[c], read, c, &FilterChannel::s3);
            gatherState<W>(s4[c], read, c, &FilterChannel::s4);
        }
        for (int32_t j = 0; j < n; ++j)
            for (int32_t c = 0; c < C; ++c) {
                Lanes<W> bp, lp, bp2, lp2;
                svfStage<W>(a1, ga1, gga1, s1[c], s2[c], x[c][j], bp, lp);
                svfStage<W>(b1, gb1, ggb1, s3[c], s4[c], lp, bp2, lp2);
                x[c][j] = on ? lp2 : x[c][j];
            }
        for (int32_t c = 0; c < C; ++c) {
            scatterState<W>(filters, c, &FilterChannel::s3, s3[c]);
            scatterState<W>(filters, c, &FilterChannel::s4, s4[c]);
        }
    } else {
        Lanes<W> mi, mb, ml;
        gather<W>(mi, read, &Filter::mixInput);
        gather<W>(mb, read, &Filter::mixBand);
        gather<W>(ml, read, &Filter::mixLow);
        for (int32_t j = 0; j < n; ++j)
            for (int32_t c = 0; c < C; ++c) {
                Lanes<W> bp, lp;
                svfStage<W>(a1, ga1, gga1, s1[c], s2[c], x[c][j], bp, lp);
                const Lanes<W> y = mi * x[c][j] + mb * bp + ml * lp;
                x[c][j] = on ? y : x[c][j];
            }
    }
    for (int32_t c = 0; c < C; ++c) {
        scatterState<W>(filters, c, &FilterChannel::s1, s1[c]);
        scatterState<W>(filters, c, &FilterChannel::s2, s2[c]);
    }
}

// FilterPair::processBlock in every lane, channels 0 .. C-1 over x[channel]: filter a,
// then b over a's output (series) or over the pair's input with the two outputs summed
// (parallel, where both filters run). A lane's a or b is nullptr where that filter does
// not run.
template <int32_t W, int32_t C>
[[gnu::always_inline]] inline void filterPairLanes(Filter* const* a, Filter* const* b, bool parallel,
                                                   Lanes<W>* const* x, int32_t n) {
    LaneMask<W> both = {};
    bool anyBoth = false;
    for (int32_t l = 0; l < W; ++l) {
        const bool on = parallel && a[l] != nullptr && b[l] != nullptr;
        both[l] = on ? -1 : 0;
        anyBoth |= on;
    }
    if (!anyBoth) {
        filterLanes<W, C>(a, x, n);
        filterLanes<W, C>(b, x, n);
        return;
    }
    // Parallel: b's input is the pair's input in every lane (a does not run where b runs
    // alone), and the lanes where both run sum the two outputs.
    Lanes<W> copy[C][kFilterBlockMax];
    Lanes<W>* copies[C];
    for (int32_t c = 0; c < C; ++c) {
        copies[c] = copy[c];
        for (int32_t j = 0; j < n; ++j) copy[c][j] = x[c][j];
    }
    filterLanes<W, C>(a, x, n);
    filterLanes<W, C>(b, copies, n);
    LaneMask<W> bAlone = {};
    for (int32_t l = 0; l < W; ++l) bAlone[l] = a[l] == nullptr && b[l] != nullptr ? -1 : 0;
    for (int32_t c = 0; c < C; ++c)
        for (int32_t j = 0; j < n; ++j) {
            const Lanes<W> sum = x[c][j] + copy[c][j];
            x[c][j] = both ? sum : (bAlone ? copy[c][j] : x[c][j]);
        }
}

}  // namespace velquorin
