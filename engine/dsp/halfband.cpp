#include "engine/dsp/halfband.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double z) {
    double sum = 1.0;
    double term = 1.0;  // (z / 2)^k / k!
    for (int k = 1; k <= 39; ++k) {
        term *= (z / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

}  // namespace

void designHalfband(float* taps, int32_t count, double beta) {
    if (count < 1) return;
    const int32_t m = (count - 1) / 2;
    const double i0Beta = besselI0(beta);
    double sum = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t i = j - m;
        double h = 0.0;
        if (i == 0) {
            h = 0.5;
        } else if (i % 2 != 0) {
            h = std::sin(i * kPiDouble / 2.0) / (i * kPiDouble);
        }
        // A single tap has no window to speak of.
        double w = 1.0;
        if (m > 0) {
            const double r = static_cast<double>(i) / m;
            w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        }
        taps[j] = static_cast<float>(h * w);
        sum += taps[j];
    }
    for (int32_t j = 0; j < count; ++j) taps[j] = static_cast<float>(taps[j] / sum);
}

}  // namespace velquorin
