#pragma once
// The recipes of the built-in wavetables: each one gives, for a morph position
// 0..1, the sine and cosine coefficients of harmonics 1..512 of one frame.

namespace velquorin {

inline constexpr int kMaxHarmonics = 512;

// Coefficients of one frame, indexed by harmonic number (index 0 is never used).
// The cycle is x(theta) = sum over h of cosine[h] cos(h theta) + sine[h] sin(h theta).
struct HarmonicSpectrum {
    double sine[kMaxHarmonics + 1] = {};
    double cosine[kMaxHarmonics + 1] = {};
};

// The wave shapes that are synthesized in time and then transformed.
enum class WaveShape {
    Sync,        // saw(r t)
    Fold,        // sin(pi/2 g sin(2 pi t))
    PhaseDist,   // -cos of a phase bent at w
    ResoPd,      // sin(2 pi r t) (1 - t)
    Bitstep,     // a sine quantized to s steps
    Drive,       // tanh(d sin(2 pi t)) / tanh(d)
    SquareSync,  // a square restarted at every cycle
    Ring,        // (0.5 + 0.5 sin(2 pi r t)) sin(2 pi t)
    Rectify,     // sine crossfaded into a full-wave rectified sine
    SawStack,    // saw(t) + 0.7p saw(2t) + 0.5p^2 saw(3t)
};

// Fills `out` (cleared first) with recipe `recipe` at `position`. Recipe numbers
// without a formula of their own (17, 18, 19, below 0 and above 34) give the
// default spectrum.
void wavetableRecipe(int recipe, double position, HarmonicSpectrum& out);

// Fades the listed harmonics in one after another over the position range: the
// i-th gets sine[h_i] = a_i / (1 + i * rolloff), a_0 = 1, a_i = clamp01(count * position - i + 1).
void harmonicRamp(double* sine, double position, const int* harmonics, int count, double rolloff);

// One sample of a wave shape at phase t in [0, 1).
double waveShape(WaveShape shape, double parameter, double t);

// The spectrum (harmonics 1..512, no DC) of one 2048-sample cycle of the shape.
void shapeSpectrum(WaveShape shape, double parameter, HarmonicSpectrum& out);

}  // namespace velquorin
