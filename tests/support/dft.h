#pragma once
// A direct (slow, exact) discrete Fourier transform for measuring responses in tests.

#include <cstddef>
#include <vector>

namespace velquorin::test {

// |sum x[k] e^(-2 pi i f k)| at f cycles per sample, in double precision.
double dftMagnitude(const float* x, std::size_t n, double cyclesPerSample);
inline double dftMagnitude(const std::vector<float>& x, double cyclesPerSample) {
    return dftMagnitude(x.data(), x.size(), cyclesPerSample);
}

// 20 log10 of a magnitude ratio.
double decibels(double ratio);

}  // namespace velquorin::test
