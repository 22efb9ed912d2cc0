#pragma once
// The one complex transform of the program: 2048 points, forward, unscaled.
// Every band-limited table (built-in and user wavetables) and every synthesized
// wave shape is taken through it.

namespace velquorin {

inline constexpr int kFftSize = 2048;

// In place: X[m] = sum over n of x[n] * e^(-2 pi i m n / 2048), no scaling.
// re and im each point to 2048 doubles.
void fft2048(double* re, double* im);

}  // namespace velquorin
