/*
 * Turns a recipe number and a morph position into the harmonic amplitudes of one wavetable frame.
 * wavetableRecipe clears the output and then takes one of three paths: it writes coefficients
 * straight from a formula, lets harmonicRamp fade in a listed set of harmonics, or has
 * shapeSpectrum sample waveShape over one cycle and transform it. No level is normalised here;
 * buildFrameLevels applies the gain later. Nothing is kept between calls, so the same recipe and
 * position give the same spectrum.
 */
#include "engine/sources/wave/wavetable_recipes.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fft.h"
#include "engine/dsp/lcg.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {


// There is no factor of one half in the exponent, so a divisor in the caller is the distance at
// which the bump falls to 1/e, not a standard deviation.
double gaussian(double x) { return std::exp(-x * x); }

double clamp01(double x) { return x < 0.0 ? 0.0 : std::min(1.0, x); }

double frac(double u) { return u - std::floor(u); }

// Starts at -1 on every whole u and rises towards 1.
double saw(double u) { return 2.0 * frac(u) - 1.0; }

// Fills sine[n] = f(n) for n = first..last.
template <typename F>
void fillSine(HarmonicSpectrum& out, int first, int last, F f) {
    // Both ends are included, and entries are assigned rather than added to, so a later write to
    // the same harmonic replaces this one. The last harmonic must not exceed kMaxHarmonics.
    for (int n = first; n <= last; ++n) {
        out.sine[n] = f(static_cast<double>(n));
    }
}

// Shimmer and every recipe number without a row: 48 partials whose amplitudes
// follow fixed random phases, reseeded at every call so each build draws the same.
void defaultSpectrum(double p, HarmonicSpectrum& out) {
    Lcg rng{0x51f15eedu};
    for (int n = 1; n <= 48; ++n) {
        // The draw happens for the fundamental too, although its amplitude stays 1, so harmonic n
        // uses the nth draw.
        const uint32_t state = rng.next();
        double m = 1.0;
        if (n >= 2) {
            // The top 24 bits divided by 2^24 give a phase u in [0, 1).
            const double u = static_cast<double>(state >> 8) * (1.0 / 16777216.0);
            // The position turns each phase by one and a half cycles over its range, so a partial
            // with factor m at position 0 ends with 1 - m at position 1.
            m = 0.5 + 0.5 * std::sin(kTwoPiDouble * (u + 1.5 * p));
        }
        out.sine[n] = m * std::pow(static_cast<double>(n), -0.7);
    }
}

// Choir formant pairs (F1, F2) in Hz, glided through over the position range.
constexpr double kChoirF1[5] = {300.0, 450.0, 750.0, 500.0, 300.0};
constexpr double kChoirF2[5] = {800.0, 900.0, 1200.0, 1800.0, 2300.0};

void choir(double p, HarmonicSpectrum& out) {
    const double v = 4.0 * p;
    // Five vowel points make four segments. At position 1, v is 4 and the segment is held at 3
    // with a = 1, which lands on the last point without reading past the arrays. Position 0.5
    // gives j = 2, a = 0: formants at 750 and 1200 Hz.
    const int j = v >= 4.0 ? 3 : static_cast<int>(v);
    const double a = v - j;
    const double f1 = kChoirF1[j] + (kChoirF1[j + 1] - kChoirF1[j]) * a;
    const double f2 = kChoirF2[j] + (kChoirF2[j + 1] - kChoirF2[j]) * a;
    fillSine(out, 1, kMaxHarmonics, [&](double n) {
        // The formants are fixed in Hz for a nominal 200 Hz fundamental; the 0.04 floor keeps
        // harmonics away from both formants from vanishing.
        return (gaussian((200.0 * n - f1) / 180.0) + 0.6 * gaussian((200.0 * n - f2) / 260.0) + 0.04) / std::sqrt(n);
    });
}

// In the three lists passed to harmonicRamp the order is the order of fading in, not of pitch: the
// fifths bring in harmonic 3 before 2.
constexpr int kOrganHarmonics[9] = {1, 2, 3, 4, 6, 8, 10, 12, 16};
constexpr int kOctaveHarmonics[7] = {1, 2, 4, 8, 16, 32, 64};
constexpr int kFifthHarmonics[8] = {1, 3, 2, 6, 4, 12, 8, 24};
constexpr int kBellPartials[8] = {1, 3, 5, 9, 13, 19, 27, 35};
constexpr int kMetalPrimes[15] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};

}  // namespace

// Entry i fades in while count * position goes from i - 1 to i. With nine entries at position 0.5,
// x is 4.5: entries 0 to 4 are full, entry 5 is at 0.5 and the rest are 0. The last one is full
// from position 8/9. Only listed harmonics are written, so the caller clears the array first.
void harmonicRamp(double* sine, double position, const int* harmonics, int count, double rolloff) {
    const double x = count * position;
    for (int i = 0; i < count; ++i) {
        const double a = i == 0 ? 1.0 : clamp01(x - i + 1.0);
        sine[harmonics[i]] = a / (1.0 + i * rolloff);
    }
}

// The meaning of the parameter depends on the shape. Bitstep and Drive divide by a value that is 0
// when it is 0, so they need a nonzero parameter; the recipes pass at least 2 and 1.
double waveShape(WaveShape shape, double parameter, double t) {
    const double q = parameter;
    switch (shape) {
        case WaveShape::Sync:
            return saw(q * t);
        case WaveShape::Fold:
            return std::sin(kPiDouble / 2.0 * q * std::sin(kTwoPiDouble * t));
        case WaveShape::PhaseDist: {
            // The two pieces meet at phase 0.5 when t = q. With q = 0.03 the rise from -1 to 1
            // takes 3% of the cycle and the fall the other 97%.
            const double phi = t < q ? 0.5 * t / q : 0.5 + 0.5 * (t - q) / (1.0 - q);
            return -std::cos(kTwoPiDouble * phi);
        }
        case WaveShape::ResoPd:
            // The falling factor reaches 0 at the end of the cycle, so a fractional q leaves no
            // jump where the cycle repeats.
            return std::sin(kTwoPiDouble * q * t) * (1.0 - t);
        case WaveShape::Bitstep:
            return std::round(q * std::sin(kTwoPiDouble * t)) / q;
        case WaveShape::Drive:
            return std::tanh(q * std::sin(kTwoPiDouble * t)) / std::tanh(q);
        case WaveShape::SquareSync:
            return frac(q * t) < 0.5 ? 1.0 : -1.0;
        case WaveShape::Ring:
            return (0.5 + 0.5 * std::sin(kTwoPiDouble * q * t)) * std::sin(kTwoPiDouble * t);
        case WaveShape::Rectify:
            return (1.0 - q) * std::sin(kTwoPiDouble * t) +
                   q * (2.0 * std::abs(std::sin(kPiDouble * t)) - 4.0 / kPiDouble);
        case WaveShape::SawStack:
            return saw(t) + 0.7 * q * saw(2.0 * t) + 0.5 * q * q * saw(3.0 * t);
    }
    return 0.0;
}

void shapeSpectrum(WaveShape shape, double parameter, HarmonicSpectrum& out) {
    double re[kFftSize];
    double im[kFftSize];
    for (int i = 0; i < kFftSize; ++i) {
        re[i] = waveShape(shape, parameter, static_cast<double>(i) / kFftSize);
        im[i] = 0.0;
    }
    fft2048(re, im);
    out.sine[0] = 0.0;
    out.cosine[0] = 0.0;  // the DC term is not kept
    for (int h = 1; h <= kMaxHarmonics; ++h) {
        // A real cycle splits each harmonic between bins h and N - h, hence the factor 2 / N. The
        // forward transform puts a sine into the imaginary part with its sign reversed: a unit
        // sine gives im[1] = -N/2, which becomes sine[1] = 1.
        out.cosine[h] = 2.0 * re[h] / kFftSize;
        out.sine[h] = -2.0 * im[h] / kFftSize;
    }
}

void wavetableRecipe(int recipe, double position, HarmonicSpectrum& out) {
    // Many recipes write only a few harmonics, and the bank builder reuses one spectrum for all
    // frames, so without this the previous frame's harmonics would remain.
    out = HarmonicSpectrum{};
    const double p = position;
    switch (recipe) {
        case 0: {  // Filter Sweep
            // The corner moves exponentially from harmonic 2 to 128, so equal position steps shift
            // it by equal musical intervals.
            const double c = 2.0 * std::pow(64.0, p);
            fillSine(out, 1, kMaxHarmonics, [&](double n) { return (1.0 / n) / (1.0 + std::pow(n / c, 4.0)); });
            break;
        }
        case 1: {  // PWM: a pulse of width w, all in cosine terms
            const double w = 0.5 - 0.45 * p;
            for (int n = 1; n <= kMaxHarmonics; ++n) {
                // At position 0 the width is 0.5 and the even terms come out at practically zero,
                // leaving a square; the pulse narrows to 0.05 at position 1.
                out.cosine[n] = std::sin(kPiDouble * n * w) / n;
            }
            break;
        }
        case 2: {  // Formant
            const double c = 2.0 + 22.0 * p;
            const double d = 0.25 * c + 1.5;
            fillSine(out, 1, kMaxHarmonics, [&](double n) { return (gaussian((n - c) / d) + 0.15) / n; });
            break;
        }
        case 3:  // Choir
            choir(p, out);
            break;
        case 4: {  // Glass: odd harmonics, every seventh one tripled
            const double e = -(2.2 - 1.6 * p);
            for (int n = 1; n < kMaxHarmonics; n += 2) {
                const double k = n % 7 == 0 ? 3.0 : 1.0;
                out.sine[n] = k * std::pow(static_cast<double>(n), e);
            }
            break;
        }
        case 5:  // Organ: nine drawbars pulled out one after another
            harmonicRamp(out.sine, p, kOrganHarmonics, 9, 0.0);
            break;
        case 6:  // Sync
            shapeSpectrum(WaveShape::Sync, 1.0 + 3.5 * p, out);
            break;
        case 7: {  // Comb
            // Peaks sit at multiples of d, whose spacing widens from 3 to 12 harmonics.
            const double d = 3.0 + 9.0 * p;
            fillSine(out, 1, kMaxHarmonics,
                     [&](double n) { return (0.5 + 0.5 * std::cos(kTwoPiDouble * n / d)) / n; });
            break;
        }
        case 8:  // Saw Square: the even harmonics fade out
            fillSine(out, 1, kMaxHarmonics,
                     [&](double n) { return static_cast<int>(n) % 2 == 1 ? 1.0 / n : (1.0 - p) / n; });
            break;
        case 9:  // Octaves
            harmonicRamp(out.sine, p, kOctaveHarmonics, 7, 0.3);
            break;
        case 10:  // Fifths
            harmonicRamp(out.sine, p, kFifthHarmonics, 8, 0.35);
            break;
        case 11: {  // Overtone: a narrow peak moving over harmonics 2..32
            out.sine[1] = 1.0;
            // The centre runs from harmonic 2 to 16; filling up to 32 covers the peak's upper
            // side. Halfway between two harmonics both get about 0.54, so the peak passes smoothly
            // from one to the next.
            const double c = 2.0 + 14.0 * p;
            fillSine(out, 2, 32, [&](double n) { return 0.8 * gaussian((n - c) / 0.8); });
            break;
        }
        case 12:  // Odd Even: odd harmonics hand over to even ones
            out.sine[1] = 1.0;
            fillSine(out, 2, kMaxHarmonics,
                     [&](double n) { return static_cast<int>(n) % 2 == 1 ? (1.0 - p) / n : p / n; });
            break;
        case 13: {  // Bell
            const double e = -(1.5 - 1.2 * p);
            for (int i = 0; i < 8; ++i) {
                // The power is taken of the place in the list, not of the harmonic number:
                // harmonic 35, the eighth, has 8^-1.5 = 0.044 at position 0 and 8^-0.3 = 0.54 at
                // position 1.
                out.sine[kBellPartials[i]] = std::pow(i + 1.0, e);
            }
            break;
        }
        case 14: {  // Metal: the fundamental and the prime harmonics
            out.sine[1] = 1.0;
            const double e = -(1.2 - 0.9 * p);
            for (int q : kMetalPrimes) {
                out.sine[q] = std::pow(static_cast<double>(q), e);
            }
            break;
        }
        case 15: {  // Reso Sweep: a low-pass with a resonant peak at its corner
            const double c = 1.5 * std::pow(32.0, p);
            const double d = 0.1 * c + 0.6;
            fillSine(out, 1, kMaxHarmonics, [&](double n) {
                return (1.0 / (1.0 + std::pow(n / c, 4.0)) + 3.0 * gaussian((n - c) / d)) / n;
            });
            break;
        }
        case 16: {  // Strings: three body resonances over a 220 Hz fundamental
            const double e = -(1.2 - 0.5 * p);
            fillSine(out, 1, kMaxHarmonics, [&](double n) {
                const double f = 220.0 * n;
                return (gaussian((f - 500.0) / 300.0) + 0.7 * gaussian((f - 1300.0) / 500.0) +
                        0.5 * gaussian((f - 3200.0) / 900.0) + 0.25) *
                       std::pow(n, e);
            });
            break;
        }
        case 20: {  // Wood: a faint floor under a few strong modes
            const double a = 0.3 + 1.2 * p;
            // The floor has to come first, because the modes below overwrite their own harmonics.
            fillSine(out, 1, 64, [](double n) { return 0.04 / (n * n); });
            out.sine[1] = 1.0;
            out.sine[2] = 0.12;
            out.sine[3] = 0.08 * a;
            out.sine[4] = 0.5 * a;
            out.sine[10] = 0.22 * a;
            out.sine[19] = 0.07 * a * p;
            out.sine[20] = 0.05 * a * p;
            break;
        }
        case 21: {  // Stone: sparse modes plus a cosine cluster at 28..37
            const double b = 0.4 + 0.9 * p;
            const double c = 0.07 * p;
            out.sine[1] = 1.0 - 0.3 * p;
            out.sine[3] = 0.6 * b;
            out.sine[6] = 0.45 * b;
            out.sine[11] = 0.35 * b;
            out.sine[17] = 0.25 * b;
            out.sine[24] = 0.18 * b;
            constexpr double kCluster[10] = {1.0, 1.0, -0.6, 1.0, 1.0, -0.6, 1.0, 1.0, -0.6, 1.0};
            for (int i = 0; i < 10; ++i) {
                out.cosine[28 + i] = kCluster[i] * c;
            }
            break;
        }
        case 22: {  // Harmonic Ladder: harmonics 1..16 climbed one by one
            const double m = 1.0 + 15.0 * p;
            // At position 0.5, m is 8.5: harmonics up to 8 are full, harmonic 9 is at half its
            // weight and those above are 0.
            fillSine(out, 1, 16, [&](double n) { return clamp01(m - n + 1.0) / std::sqrt(n); });
            break;
        }
        case 23:
            shapeSpectrum(WaveShape::Fold, 1.0 + 6.0 * p, out);
            break;
        case 24:
            shapeSpectrum(WaveShape::PhaseDist, 0.5 - 0.47 * p, out);
            break;
        case 25:
            shapeSpectrum(WaveShape::ResoPd, 1.0 + 15.0 * p, out);
            break;
        case 26:  // Bitstep: 32 steps down to 2, a whole number of steps per frame
            // A whole number keeps the peaks at exactly 1 after rounding; 2.6 steps would give 3 /
            // 2.6, about 1.15.
            shapeSpectrum(WaveShape::Bitstep, std::round(32.0 * std::pow(0.0625, p)), out);
            break;
        case 27:
            shapeSpectrum(WaveShape::Drive, 1.0 + 20.0 * p * p, out);
            break;
        case 28: {  // Tilt
            const double e = -(2.5 - 1.8 * p);
            fillSine(out, 1, kMaxHarmonics, [&](double n) { return std::pow(n, e); });
            break;
        }
        case 29:
            shapeSpectrum(WaveShape::SquareSync, 1.0 + 3.5 * p, out);
            break;
        case 30: {  // Notch Sweep: a notch gliding from harmonic 2 to 32 on a log scale
            // This equals 1 + 4p, and the notch width of 0.35 is in octaves, so the notch spans
            // more harmonics as it rises.
            const double l = std::log2(2.0 * std::pow(16.0, p));
            fillSine(out, 1, kMaxHarmonics,
                     [&](double n) { return (1.0 - 0.97 * gaussian((std::log2(n) - l) / 0.35)) / n; });
            break;
        }
        case 31:
            shapeSpectrum(WaveShape::Ring, 1.0 + 7.0 * p, out);
            break;
        case 32:
            shapeSpectrum(WaveShape::Rectify, p, out);
            break;
        case 33:  // Square Build: odd harmonics 1..31 added one by one
            for (int i = 0; i <= 15; ++i) {
                const int n = 2 * i + 1;
                // Term i is full once 15p reaches i, so unlike harmonicRamp the last one completes
                // exactly at position 1.
                out.sine[n] = clamp01(1.0 + 15.0 * p - i) / n;
            }
            break;
        case 34:
            shapeSpectrum(WaveShape::SawStack, p, out);
            break;
        default:  // 19 (Shimmer), the unused 17 and 18, and any other number
            defaultSpectrum(p, out);
            break;
    }
}

}  // namespace velquorin
