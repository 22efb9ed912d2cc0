/*
 * Measures one frequency of a signal by summing its samples against a cosine and a sine, and
 * converts ratios to decibels.
 */
#include "tests/support/dft.h"

#include <cmath>
#include <numbers>

namespace velquorin::test {

double dftMagnitude(const float* x, std::size_t n, double cyclesPerSample) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double phase = 2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(k);
        re += x[k] * std::cos(phase);
        im -= x[k] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// A ratio of 10 gives 20, and zero gives minus infinity.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace velquorin::test
