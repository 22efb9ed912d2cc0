#include "engine/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/lcg.h"

namespace velquorin {
namespace {

// The transform against a plain O(N^2) DFT with the stated sign and no scaling, on
// random complex input, so that the permutation, every stage and the twiddle signs
// are all exercised.
TEST(Fft2048, MatchesPlainForwardDft) {
    constexpr int n = kFftSize;
    Lcg rng{12345u};
    std::vector<double> re(n), im(n);
    for (int i = 0; i < n; ++i) {
        re[i] = rng.nextBipolar();
        im[i] = rng.nextBipolar();
    }
    const std::vector<double> inRe = re, inIm = im;
    fft2048(re.data(), im.data());

    std::vector<double> cosTab(n), sinTab(n);
    for (int j = 0; j < n; ++j) {
        cosTab[j] = std::cos(2.0 * std::numbers::pi * j / n);
        sinTab[j] = std::sin(2.0 * std::numbers::pi * j / n);
    }
    double worst = 0.0;
    for (int m = 0; m < n; ++m) {
        double sr = 0.0, si = 0.0;
        for (int k = 0; k < n; ++k) {
            // e^(-i theta) = cos theta - i sin theta
            const int j = (m * k) % n;
            sr += inRe[k] * cosTab[j] + inIm[k] * sinTab[j];
            si += inIm[k] * cosTab[j] - inRe[k] * sinTab[j];
        }
        worst = std::max({worst, std::abs(re[m] - sr), std::abs(im[m] - si)});
    }
    // Bins are of order sqrt(2048) ~ 45; the error is pure rounding.
    EXPECT_LT(worst, 1e-10);
}

}  // namespace
}  // namespace velquorin
