/*
 * Measures frequency either from interpolated zero crossings or from the spectrum of the
 * Hann-windowed signal. crossingFrequency and cycleFrequencies share the list made by
 * risingCrossings, while amplitudeAt and peakFrequency window the signal first and hand
 * dftMagnitude frequencies in cycles per sample. The remaining functions create an engine, render
 * it block by block and set its source parameters.
 */
#include "tests/support/signal_measure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/params/param_index.h"
#include "tests/support/dft.h"

namespace velquorin::test {

namespace {

std::vector<float> hann(const std::vector<float>& x, double& windowSum) {
    std::vector<float> out(x.size());
    windowSum = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The half-sample offset makes the window symmetric. Its sum is returned so that
        // amplitudeAt can divide out the window's gain.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
        windowSum += w;
        out[i] = static_cast<float>(x[i] * w);
    }
    return out;
}

}  // namespace

std::unique_ptr<Engine> makeEngine(double sampleRate) {
    auto engine = std::make_unique<Engine>();
    if (sampleRate != 48000.0) engine->prepare(sampleRate);
    return engine;
}

StereoBuffer render(Engine& engine, int64_t frames, int32_t blockSize) {
    StereoBuffer out;
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));
    for (int64_t f = 0; f < frames; f += blockSize) {
        // The last block takes what is left: 100 frames in blocks of 64 render as 64 and 36.
        // blockSize must be positive or f would not advance.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - f));
        engine.process(out.left.data() + f, out.right.data() + f, n, 0);
    }
    return out;
}

std::vector<double> risingCrossings(const std::vector<float>& x) {
    std::vector<double> times;
    for (std::size_t i = 1; i < x.size(); ++i) {
        // Strict on one side only, so a sample of exactly zero counts once and a - b cannot be
        // zero. Samples -0.25 and 0.75 cross 0.25 of the way between them.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double a = x[i - 1];
            const double b = x[i];
            times.push_back(static_cast<double>(i - 1) + a / (a - b));
        }
    }
    return times;
}

double crossingFrequency(const std::vector<float>& x, double sampleRate) {
    const std::vector<double> t = risingCrossings(x);
    if (t.size() < 2) return 0.0;
    // N crossings enclose N - 1 cycles: 11 crossings spanning 1000 samples at 48 kHz give 480 Hz.
    return static_cast<double>(t.size() - 1) / (t.back() - t.front()) * sampleRate;
}

std::vector<CycleFrequency> cycleFrequencies(const std::vector<float>& x, double sampleRate) {
    const std::vector<double> t = risingCrossings(x);
    std::vector<CycleFrequency> out;
    for (std::size_t i = 1; i < t.size(); ++i)
        out.push_back({0.5 * (t[i] + t[i - 1]), sampleRate / (t[i] - t[i - 1])});
    return out;
}

double amplitudeAt(const std::vector<float>& x, double sampleRate, double hz) {
    double windowSum = 0.0;
    const std::vector<float> w = hann(x, windowSum);
    // The factor 2 restores the half of a real sinusoid that lies at the negative frequency.
    return 2.0 * dftMagnitude(w, hz / sampleRate) / windowSum;
}

double peakFrequency(const std::vector<float>& x, double sampleRate, double hz, double range) {
    double windowSum = 0.0;
    const std::vector<float> w = hann(x, windowSum);
    auto magnitude = [&](double f) { return dftMagnitude(w, f / sampleRate); };
    // Coarse scan, then golden-section refinement around the best point.
    const int steps = 64;
    double best = hz - range;
    double bestMagnitude = -1.0;
    for (int i = 0; i <= steps; ++i) {
        const double f = hz - range + 2.0 * range * i / steps;
        const double m = magnitude(f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    // One coarse step to either side brackets the peak; a range of 32 Hz gives 1 Hz steps.
    double lo = best - 2.0 * range / steps;
    double hi = best + 2.0 * range / steps;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = hi - ratio * (hi - lo);
    double d = lo + ratio * (hi - lo);
    double mc = magnitude(c);
    double md = magnitude(d);
    for (int i = 0; i < 40; ++i) {
        // The golden ratio lets one inner point be reused, so a pass costs one new transform.
        // Forty passes shrink the bracket by about 4e-9.
        if (mc > md) {
            hi = d;
            d = c;
            md = mc;
            c = hi - ratio * (hi - lo);
            mc = magnitude(c);
        } else {
            lo = c;
            c = d;
            mc = md;
            d = lo + ratio * (hi - lo);
            md = magnitude(d);
        }
    }
    return 0.5 * (lo + hi);
}

double cents(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

void setSource(Engine& engine, int32_t slot, int32_t offset, float value) {
    engine.setParam(param::sourceParam(slot, offset), value);
}

}  // namespace velquorin::test
