#pragma once
// Filters of W voices run side by side in SIMD lanes, the signal held lane-major (one
// Lanes<W> per sample, lane l for voice l), each lane with its own coefficients and
// state. A lane computes exactly what Filter::tickBlock computes for its filter; a lane
// without a filter passes its input and keeps no state.
//
// LP 24 and the state-variable mix types run in lanes; the all-pass and Vox networks, and
// a group mixing LP 24 with the other types, run lane by lane through tickBlock.

#include <cstddef>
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

// Four consecutive floats of every lane, transposed: out[f] lane l = rows[l][f].
template <int32_t W>
[[gnu::always_inline]] inline void gatherFour(const float* const* rows, Lanes<W>* out) {
    if constexpr (W == 4) {
        Lanes<4> in[4];
        for (int32_t l = 0; l < 4; ++l) std::memcpy(&in[l], rows[l], sizeof(in[l]));
        transposeLanes<4>(in, out);
    } else {
        Lanes<4> in[8], low[4], high[4];
        for (int32_t l = 0; l < 8; ++l) std::memcpy(&in[l], rows[l], sizeof(in[l]));
        transposeLanes<4>(in, low);
        transposeLanes<4>(in + 4, high);
        for (int32_t f = 0; f < 4; ++f) out[f] = __builtin_shufflevector(low[f], high[f], 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

// The inverse: rows[l][f] = in[f] lane l, for the lanes whose row is not nullptr, and the
// same into mirror[l] where mirror is given.
template <int32_t W>
[[gnu::always_inline]] inline void scatterFour(const Lanes<W>* in, float* const* rows,
                                               float* const* mirror = nullptr) {
    Lanes<4> out[W];
    if constexpr (W == 4) {
        transposeLanes<4>(in, out);
    } else {
        Lanes<4> low[4], high[4];
        for (int32_t f = 0; f < 4; ++f) {
            low[f] = __builtin_shufflevector(in[f], in[f], 0, 1, 2, 3);
            high[f] = __builtin_shufflevector(in[f], in[f], 4, 5, 6, 7);
        }
        transposeLanes<4>(low, out);
        transposeLanes<4>(high, out + 4);
    }
    for (int32_t l = 0; l < W; ++l)
        if (rows[l] != nullptr) {
            std::memcpy(rows[l], &out[l], sizeof(out[l]));
            if (mirror != nullptr) std::memcpy(mirror[l], &out[l], sizeof(out[l]));
        }
}

// The coefficients and states are read and written four consecutive floats at a time.
static_assert(offsetof(Filter, ga1) == offsetof(Filter, a1) + 4 &&
              offsetof(Filter, gga1) == offsetof(Filter, a1) + 8);
static_assert(offsetof(Filter, b1) == offsetof(Filter, a1) + 12 &&
              offsetof(Filter, gb1) == offsetof(Filter, a1) + 16 &&
              offsetof(Filter, ggb1) == offsetof(Filter, a1) + 20 && offsetof(Filter, a1) + 32 <= sizeof(Filter));
static_assert(offsetof(Filter, mixBand) == offsetof(Filter, mixInput) + 4 &&
              offsetof(Filter, mixLow) == offsetof(Filter, mixInput) + 8 &&
              offsetof(Filter, mixInput) + 16 <= sizeof(Filter));
static_assert(offsetof(FilterChannel, s2) == 4 && offsetof(FilterChannel, s3) == 8 &&
              offsetof(FilterChannel, s4) == 12);

// The rows of one block of four floats of every lane's filter.
template <int32_t W>
[[gnu::always_inline]] inline void rowsOf(const Filter* const* filters, const float Filter::*first,
                                          const float** rows) {
    for (int32_t l = 0; l < W; ++l) rows[l] = &(filters[l]->*first);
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

// Channels 0 .. C-1 of every lane's filter over n samples of x[channel], in place. Mirror
// (with C = 1): channel 1 takes channel 0's s1 .. s4 afterwards, as running it over the same
// input from the same state would leave it; only for filters of the state-variable types
// (not All-pass or Vox), whose channel state that is.
template <int32_t W, int32_t C, bool Mirror = false>
[[gnu::always_inline]] inline void filterLanes(Filter* const* filters, Lanes<W>* const* x, int32_t n) {
    using namespace filter_lanes;
    static_assert(!Mirror || C == 1);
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
            if constexpr (Mirror)
                std::memcpy(&filters[l]->channels[1].s1, &filters[l]->channels[0].s1, 4 * sizeof(float));
        }
        return;
    }
    const Filter* read[W];
    LaneMask<W> on = {};
    for (int32_t l = 0; l < W; ++l) {
        read[l] = filters[l] != nullptr ? filters[l] : &kIdleFilter;
        on[l] = filters[l] != nullptr ? -1 : 0;
    }
    const float* rows[W];
    // a1, ga1, gga1, b1 (then gb1, ggb1), and each channel's s1 .. s4.
    Lanes<W> a[4], s[C][4];
    rowsOf<W>(read, &Filter::a1, rows);
    gatherFour<W>(rows, a);
    for (int32_t c = 0; c < C; ++c) {
        for (int32_t l = 0; l < W; ++l) rows[l] = &read[l]->channels[c].s1;
        gatherFour<W>(rows, s[c]);
    }
    const Lanes<W>& a1 = a[0];
    const Lanes<W>& ga1 = a[1];
    const Lanes<W>& gga1 = a[2];
    if (kernel == Kernel::Lp24) {
        Lanes<W> b[4];
        rowsOf<W>(read, &Filter::b1, rows);
        gatherFour<W>(rows, b);
        const Lanes<W>& b1 = b[0];
        const Lanes<W>& gb1 = b[1];
        const Lanes<W>& ggb1 = b[2];
        for (int32_t j = 0; j < n; ++j)
            for (int32_t c = 0; c < C; ++c) {
                Lanes<W> bp, lp, bp2, lp2;
                svfStage<W>(a1, ga1, gga1, s[c][0], s[c][1], x[c][j], bp, lp);
                svfStage<W>(b1, gb1, ggb1, s[c][2], s[c][3], lp, bp2, lp2);
                x[c][j] = on ? lp2 : x[c][j];
            }
    } else {
        Lanes<W> mix[4];
        rowsOf<W>(read, &Filter::mixInput, rows);
        gatherFour<W>(rows, mix);
        const Lanes<W>& mi = mix[0];
        const Lanes<W>& mb = mix[1];
        const Lanes<W>& ml = mix[2];
        for (int32_t j = 0; j < n; ++j)
            for (int32_t c = 0; c < C; ++c) {
                Lanes<W> bp, lp;
                svfStage<W>(a1, ga1, gga1, s[c][0], s[c][1], x[c][j], bp, lp);
                const Lanes<W> y = mi * x[c][j] + mb * bp + ml * lp;
                x[c][j] = on ? y : x[c][j];
            }
    }
    // s3 and s4 go back as they came where only the first stage ran.
    for (int32_t c = 0; c < C; ++c) {
        float* out[W];
        for (int32_t l = 0; l < W; ++l) out[l] = filters[l] != nullptr ? &filters[l]->channels[c].s1 : nullptr;
        if constexpr (Mirror) {
            float* mirror[W];
            for (int32_t l = 0; l < W; ++l) mirror[l] = filters[l] != nullptr ? &filters[l]->channels[1].s1 : nullptr;
            scatterFour<W>(s[c], out, mirror);
        } else {
            scatterFour<W>(s[c], out);
        }
    }
}

// FilterPair::processBlock in every lane, channels 0 .. C-1 over x[channel]: filter a,
// then b over a's output (series) or over the pair's input with the two outputs summed
// (parallel, where both filters run). A lane's a or b is nullptr where that filter does
// not run. Mirror as in filterLanes.
template <int32_t W, int32_t C, bool Mirror = false>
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
        filterLanes<W, C, Mirror>(a, x, n);
        filterLanes<W, C, Mirror>(b, x, n);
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
    filterLanes<W, C, Mirror>(a, x, n);
    filterLanes<W, C, Mirror>(b, copies, n);
    LaneMask<W> bAlone = {};
    for (int32_t l = 0; l < W; ++l) bAlone[l] = a[l] == nullptr && b[l] != nullptr ? -1 : 0;
    for (int32_t c = 0; c < C; ++c)
        for (int32_t j = 0; j < n; ++j) {
            const Lanes<W> sum = x[c][j] + copy[c][j];
            x[c][j] = both ? sum : (bAlone ? copy[c][j] : x[c][j]);
        }
}

}  // namespace velquorin
