#include "engine/dsp/decimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "engine/dsp/pi.h"

namespace velquorin {
namespace {

constexpr int kTaps = 47;
constexpr int kCentre = 23;

// Built once per process, on first use (thread-safe static initialisation).
const std::array<double, kTaps>& decimationKernel() {
    static const std::array<double, kTaps> kernel = [] {
        std::array<double, kTaps> h{};
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) {
            const int n = t - kCentre;
            const double ideal = n == 0 ? 0.45 : std::sin(0.45 * kPiDouble * n) / (kPiDouble * n);
            const double window = 0.42 - 0.5 * std::cos(2.0 * kPiDouble * t / (kTaps - 1)) +
                                  0.08 * std::cos(4.0 * kPiDouble * t / (kTaps - 1));
            h[static_cast<std::size_t>(t)] = ideal * window;
            sum += h[static_cast<std::size_t>(t)];
        }
        for (double& v : h) v /= sum;
        return h;
    }();
    return kernel;
}

}  // namespace

std::vector<float> decimateByTwo(const std::vector<float>& input, int32_t length) {
    const std::array<double, kTaps>& h = decimationKernel();
    const int64_t outputs = (std::max<int64_t>(length, 0) + 1) / 2;
    // Samples the vector does not hold count as zero, like those past the end.
    const int64_t n = std::clamp<int64_t>(length, 0, static_cast<int64_t>(input.size()));
    std::vector<float> output(static_cast<std::size_t>(outputs));
    for (int64_t i = 0; i < outputs; ++i) {
        // Taps t read input 2i + t - 23; keep only those inside the signal.
        const int64_t first = std::max<int64_t>(0, kCentre - 2 * i);
        const int64_t last = std::min<int64_t>(kTaps - 1, n - 1 - 2 * i + kCentre);
        double y = 0.0;
        for (int64_t t = first; t <= last; ++t) {
            y += h[static_cast<std::size_t>(t)] * input[static_cast<std::size_t>(2 * i + t - kCentre)];
        }
        output[static_cast<std::size_t>(i)] = static_cast<float>(y);
    }
    return output;
}

}  // namespace velquorin
