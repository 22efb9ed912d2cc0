#pragma once
// The driven strings of several voices of one resonator slot side by side, one voice per
// lane: the loop's filters are a chain of one-sample recurrences, serial within a string
// but independent between voices. A block whose loop and pickup reads all fall on samples
// written before the block (or, for the pickup, earlier in it) reads the line as runs,
// runs the filters in lanes and writes the new samples back as runs. Every lane computes
// what StringResonator::tickDrivenBlock computes, operation for operation.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/dsp/lanes.h"
#include "engine/sources/resonator/resonator.h"
#include "engine/sources/resonator/resonator_params.h"
#include "engine/sources/resonator/string_resonator.h"

namespace velquorin {

// Whether n samples of a driven string can run in lanes: a line, no BBD colour, a loop
// delay of at least n (no loop read of a sample written in the block) and a pickup that
// never reaches round the line onto a sample the block writes later.
inline bool stringBlockInLanes(const Resonator& r, int32_t n) {
    return r.line1 != nullptr && !r.bbdOn && r.loopDelay >= n && r.mask + 1 - r.pickupDelay >= n;
}

namespace stringlanes {

// n (at most kResonatorBlockMax) floats of a line (mask + 1 long) from index start on,
// round its end; a whole control interval clear of the end in one copy.
inline void readRun(const float* line, int32_t mask, int32_t start, float* out, int32_t n) {
    if (n == kResonatorBlockMax && start + n <= mask + 1) {
        std::memcpy(out, line + start, sizeof(float) * kResonatorBlockMax);
        return;
    }
    for (int32_t j = 0; j < n; ++j) out[j] = line[(start + j) & mask];
}

inline void writeRun(float* line, int32_t mask, int32_t start, const float* in, int32_t n) {
    if (n == kResonatorBlockMax && start + n <= mask + 1) {
        std::memcpy(line + start, in, sizeof(float) * kResonatorBlockMax);
        return;
    }
    for (int32_t j = 0; j < n; ++j) line[(start + j) & mask] = in[j];
}

}  // namespace stringlanes

// n (at most kResonatorBlockMax) samples of `count` (1..W) driven strings of one design
// side by side: string c takes drive[c][j] (before the input gain) and gives out[c][j].
// Every string must pass stringBlockInLanes for n. out rows are written up to n rounded
// up to W.
template <int32_t W>
[[gnu::always_inline]] inline void stringDrivenLanes(Resonator* const* strings, int32_t count,
                                                     const ResonatorParams& p, const float* const* drive,
                                                     float* const* out, int32_t n) {
    using V = Lanes<W>;
    constexpr int32_t kRows = kResonatorBlockMax;
    static_assert(kRows % W == 0);
    const int32_t m = (n + W - 1) / W * W;

    // Each lane's loop reads and drive as runs; lanes past count repeat the first string and
    // are never written back.
    alignas(32) float reads[W][kRows];
    alignas(32) float drives[W][kRows];
    const float* readRows[W];
    const float* driveRows[W];
    alignas(32) float a[W], ax[W], ay[W], lc[W], ls[W], k[W], dx[4][W], dy[4][W], g[W], sg[W], pk[W];
    for (int32_t l = 0; l < W; ++l) {
        const int32_t c = l < count ? l : 0;
        const Resonator& r = *strings[c];
        if (l < count) {
            stringlanes::readRun(r.line1, r.mask, (r.writeIndex - r.loopDelay) & r.mask, reads[l], n);
            if (n == kRows) {
                std::memcpy(drives[l], drive[l], sizeof(float) * kRows);
            } else {
                std::copy(drive[l], drive[l] + n, drives[l]);
                std::fill(reads[l] + n, reads[l] + m, 0.0f);
                std::fill(drives[l] + n, drives[l] + m, 0.0f);
            }
        }
        readRows[l] = reads[c];
        driveRows[l] = drives[c];
        a[l] = r.allpassCoef;
        ax[l] = r.allpassX;
        ay[l] = r.allpassY;
        lc[l] = r.lowpassCoef;
        ls[l] = r.lowpassState;
        k[l] = r.dispersion;
        for (int32_t s = 0; s < 4; ++s) {
            dx[s][l] = r.dispX[s];
            dy[s][l] = r.dispY[s];
        }
        g[l] = r.loopGain;
        sg[l] = r.loopSign;
        pk[l] = r.peak;
    }
    V A, LC, K, G, S, AX, AY, LS, peak, DX[4], DY[4];
    std::memcpy(&A, a, sizeof(V));
    std::memcpy(&LC, lc, sizeof(V));
    std::memcpy(&K, k, sizeof(V));
    std::memcpy(&G, g, sizeof(V));
    std::memcpy(&S, sg, sizeof(V));
    std::memcpy(&AX, ax, sizeof(V));
    std::memcpy(&AY, ay, sizeof(V));
    std::memcpy(&LS, ls, sizeof(V));
    std::memcpy(&peak, pk, sizeof(V));
    for (int32_t s = 0; s < 4; ++s) {
        std::memcpy(&DX[s], dx[s], sizeof(V));
        std::memcpy(&DY[s], dy[s], sizeof(V));
    }
    V X[kRows], D[kRows];
    lanesFromRows<W>(readRows, X, n);
    lanesFromRows<W>(driveRows, D, n);

    // The loop: fractional all-pass, low-pass, four dispersion all-passes, the new sample.
    const float scale = p.inputScale;
    const float gain = p.input >= 0 ? kStringSourceInputGain : kStringInputGains[p.exciter];
    V F[kRows];
    for (int32_t j = 0; j < n; ++j) {
        const V x = X[j];
        V y = A * x + AX - A * AY;
        AX = x;
        AY = y;
        LS += (y - LS) * LC;
        y = LS;
        for (int32_t s = 0; s < 4; ++s) {
            const V o = K * y + DX[s] - K * DY[s];
            DX[s] = y;
            DY[s] = o;
            y = o;
        }
        F[j] = y * G * S + D[j] * scale * gain;
    }
    for (int32_t j = n; j < m; ++j) F[j] = V{};

    // The new samples into the lines, then the pickup reads, which may fall on them.
    alignas(32) float fresh[W][kRows];
    alignas(32) float picks[W][kRows];
    float* freshRows[W];
    const float* pickRows[W];
    for (int32_t l = 0; l < W; ++l) freshRows[l] = fresh[l];
    rowsFromLanes<W>(F, freshRows, n);
    for (int32_t l = 0; l < W; ++l) {
        const int32_t c = l < count ? l : 0;
        if (l < count) {
            Resonator& r = *strings[l];
            stringlanes::writeRun(r.line1, r.mask, r.writeIndex, fresh[l], n);
            stringlanes::readRun(r.line1, r.mask, (r.writeIndex - r.pickupDelay) & r.mask, picks[l], n);
            std::fill(picks[l] + n, picks[l] + m, 0.0f);
        }
        pickRows[l] = picks[c];
    }
    V P[kRows];
    lanesFromRows<W>(pickRows, P, n);
    V O[kRows];
    for (int32_t j = 0; j < n; ++j) {
        const V o = (F[j] - P[j]) * 0.5f;
        V level;
        absLanes<W>(o, level);
        peak = level > peak ? level : peak * 0.9999f;
        O[j] = o;
    }
    for (int32_t j = n; j < m; ++j) O[j] = V{};
    alignas(32) float spare[kRows];
    float* outRows[W];
    for (int32_t l = 0; l < W; ++l) outRows[l] = l < count ? out[l] : spare;
    rowsFromLanes<W>(O, outRows, n);

    // The states back, lane by lane.
    for (int32_t l = 0; l < count; ++l) {
        Resonator& r = *strings[l];
        r.used = true;
        r.writeIndex = (r.writeIndex + n) & r.mask;
        r.allpassX = AX[l];
        r.allpassY = AY[l];
        r.lowpassState = LS[l];
        for (int32_t s = 0; s < 4; ++s) {
            r.dispX[s] = DX[s][l];
            r.dispY[s] = DY[s][l];
        }
        r.peak = peak[l];
    }
}

}  // namespace velquorin
