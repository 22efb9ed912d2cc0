/*
 * Runs each channel through two second-order filters in series, adds the squares of both channels
 * into one array of running sums, and scans that array for the loudest window. The filter state is
 * local to a kWeighted call, so each call starts from silence. Lengths come from left alone, so
 * right must be at least as long.
 */
#include "tests/support/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velquorin::test {
namespace {

// Coefficients are divided by a0 beforehand, so next() needs no division. The stage builders list
// the five coefficients and leave z1 and z2 at zero.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;
    double next(double x) {
        const double y = b0 * x + z1;
        // This must read the old z2 before the next line replaces it.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The K-weighting stages at any rate, from the analogue prototypes behind the
// standard's 48 kHz coefficients.
Biquad shelfStage(double rate) {
    // The tangent undoes the frequency warping of the bilinear transform, so the corner stays put
    // at any rate.
    const double k = std::tan(std::numbers::pi * 1681.974450955533 / rate);
    const double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad highPassStage(double rate) {
    const double k = std::tan(std::numbers::pi * 38.13547087602444 / rate);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

}  // namespace

std::vector<float> kWeighted(const std::vector<float>& x, double sampleRate) {
    Biquad shelf = shelfStage(sampleRate);
    Biquad highPass = highPassStage(sampleRate);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(highPass.next(shelf.next(x[i])));
    return y;
}

double maxMomentaryLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate) {
    const std::vector<float> l = kWeighted(left, sampleRate);
    const std::vector<float> r = kWeighted(right, sampleRate);
    const size_t window = static_cast<size_t>(std::lround(0.4 * sampleRate));
    const size_t step = static_cast<size_t>(std::lround(0.1 * sampleRate));
    // Running sums of the squares, so each window costs two look-ups.
    std::vector<double> sums(l.size() + 1, 0.0);
    for (size_t i = 0; i < l.size(); ++i)
        sums[i + 1] = sums[i] + static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
    double loudest = 0.0;
    for (size_t start = 0;; start += step) {
        const size_t end = std::min(start + window, l.size());
        // Dividing by the full window even when end was clamped is what counts the absent samples
        // as silence.
        loudest = std::max(loudest, (sums[end] - sums[std::min(start, end)]) / static_cast<double>(window));
        // Stops after the first window that reaches the end: 24001 samples at 48 kHz give starts
        // 0, 4800 and 9600.
        if (start + window >= l.size()) break;
    }
    return loudest > 0.0 ? -0.691 + 10.0 * std::log10(loudest) : -std::numeric_limits<double>::infinity();
}

}  // namespace velquorin::test
