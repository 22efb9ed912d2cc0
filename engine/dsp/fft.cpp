#include "engine/dsp/fft.h"

#include <cmath>
#include <utility>

#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

constexpr int kFftBits = 11;
constexpr int kHalf = kFftSize / 2;

// Bit-reversal permutation and the twiddles of every stage, each computed directly
// (no recurrence) so that every butterfly uses a correctly rounded factor. The stage
// with half-length m keeps its m twiddles e^(-2 pi i j / (2m)) contiguous at offset m,
// so the inner loop reads them in order.
struct FftTables {
    int reversed[kFftSize];
    double cosine[kFftSize];
    double sine[kFftSize];

    FftTables() {
        for (int i = 0; i < kFftSize; ++i) {
            int r = 0;
            for (int b = 0; b < kFftBits; ++b) {
                r |= ((i >> b) & 1) << (kFftBits - 1 - b);
            }
            reversed[i] = r;
        }
        cosine[0] = sine[0] = 0.0;  // unused
        for (int half = 1; half < kFftSize; half *= 2) {
            for (int j = 0; j < half; ++j) {
                // Same angle as j * (1024 / half) steps of 2 pi / 2048.
                const double angle = -kTwoPiDouble * (j * (kHalf / half)) / kFftSize;
                cosine[half + j] = std::cos(angle);
                sine[half + j] = std::sin(angle);
            }
        }
    }
};

const FftTables& fftTables() {
    static const FftTables tables;
    return tables;
}

// One block of butterflies; the four halves never overlap, which lets the
// compiler vectorize the loop.
void butterflies(double* __restrict r0, double* __restrict i0, double* __restrict r1, double* __restrict i1,
                 const double* __restrict wcos, const double* __restrict wsin, int half) {
    for (int j = 0; j < half; ++j) {
        const double wr = wcos[j];
        const double wi = wsin[j];
        const double tr = wr * r1[j] - wi * i1[j];
        const double ti = wr * i1[j] + wi * r1[j];
        r1[j] = r0[j] - tr;
        i1[j] = i0[j] - ti;
        r0[j] += tr;
        i0[j] += ti;
    }
}

}  // namespace

void fft2048(double* re, double* im) {
    const FftTables& tab = fftTables();
    for (int i = 0; i < kFftSize; ++i) {
        const int r = tab.reversed[i];
        if (i < r) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }

    // First stage (length 2): the twiddle is 1.
    for (int j = 0; j < kFftSize; j += 2) {
        const double tr = re[j + 1];
        const double ti = im[j + 1];
        re[j + 1] = re[j] - tr;
        im[j + 1] = im[j] - ti;
        re[j] += tr;
        im[j] += ti;
    }

    // Radix-2 decimation in time; in a stage of length L = 2 * half the twiddle of
    // butterfly j is e^(-2 pi i j / L).
    for (int half = 2; half < kFftSize; half *= 2) {
        const double* wcos = tab.cosine + half;
        const double* wsin = tab.sine + half;
        for (int block = 0; block < kFftSize; block += 2 * half) {
            butterflies(re + block, im + block, re + block + half, im + block + half, wcos, wsin, half);
        }
    }
}

}  // namespace velquorin
