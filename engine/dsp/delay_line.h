#pragma once
// A ring buffer of power-of-two size with a 4-point cubic read. Sized once by prepare
// (which may allocate); write and read then only compute.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velquorin {

struct DelayLine {
    std::vector<float> buffer;  // size is a power of two, at least kMinimumSize
    int32_t mask = 0;           // buffer size - 1: every index wrap is one AND
    int32_t position = 0;       // next slot to write; the newest sample sits at position - 1

    static constexpr int32_t kMinimumSize = 16;

    // Sizes the line to the smallest power of two >= max(minimumLength, 16) and clears it.
    void prepare(int32_t minimumLength);
    // Zeros the contents and restarts the write position, keeping the size.
    void clear();

    int32_t size() const { return mask + 1; }

    void write(float x) {
        buffer[static_cast<uint32_t>(position)] = x;
        position = (position + 1) & mask;
    }

    // n samples at once, as n writes of x[0] .. x[n - 1]; n at most size(), x not in the line.
    void writeBlock(const float* x, int32_t n) {
        float* data = buffer.data();
        if (position + n <= size()) {
            // One copy: of a length known where the caller's is, the copy is inlined.
            std::memcpy(data + position, x, sizeof(float) * static_cast<std::size_t>(n));
        } else {
            const int32_t before = size() - position;  // the writes up to the wrap
            std::memcpy(data + position, x, sizeof(float) * static_cast<std::size_t>(before));
            std::memcpy(data, x + before, sizeof(float) * static_cast<std::size_t>(n - before));
        }
        position = (position + n) & mask;
    }

    // n samples of silence, as n writes of 0.
    void writeSilence(int32_t n) {
        float* data = buffer.data();
        for (int32_t j = 0; j < n; ++j) {
            data[position] = 0.0f;
            position = (position + 1) & mask;
        }
    }

    // Catmull-Rom read between the samples trunc(delay) and trunc(delay) + 1 back from the
    // newest one; read(0) is the newest sample and integer delays are exact. The tap one
    // newer than trunc(delay) is the oldest slot when delay < 1, so smooth reads want
    // delays of at least 1.
    float read(float delay) const {
        const int32_t i = static_cast<int32_t>(delay);
        const float t = delay - static_cast<float>(i);
        const int32_t newest = position - 1;
        const float a = at(newest - i + 1);
        const float b = at(newest - i);
        const float c = at(newest - i - 1);
        const float e = at(newest - i - 2);
        float out;
        cubic(a, b, c, e, t, out);
        return out;
    }

    // The Catmull-Rom curve through taps a (newest) .. e (oldest) at t in [0, 1) between b
    // and c, into out; block readers that fetch the taps themselves use it to get read()'s
    // values, on single floats or on SIMD lanes of them (by reference, as wide lanes want).
    template <typename T>
    static void cubic(const T& a, const T& b, const T& c, const T& e, const T& t, T& out) {
        out =
            ((a - 2.5f * b + 2.0f * c - 0.5f * e + (1.5f * (b - c) + 0.5f * (e - a)) * t) * t + 0.5f * (c - a)) * t +
            b;
    }

    // Catmull-Rom at a fraction that holds as a fixed 4-tap filter: the curve's weights of
    // taps a (newest) .. e (oldest) at t in [0, 1), each times scale (a sign, say). Computed
    // in double and rounded once, so that weighted() stays within rounding of cubic().
    struct CubicWeights {
        float a, b, c, e;
    };
    static CubicWeights cubicWeights(float t, float scale = 1.0f) {
        const double x = t;
        const double x2 = x * x;
        const double x3 = x2 * x;
        const double s = scale;
        return {
            static_cast<float>(s * (-0.5 * x3 + x2 - 0.5 * x)), static_cast<float>(s * (1.5 * x3 - 2.5 * x2 + 1.0)),
            static_cast<float>(s * (-1.5 * x3 + 2.0 * x2 + 0.5 * x)), static_cast<float>(s * (0.5 * x3 - 0.5 * x2))};
    }

    // The taps a .. e weighted by wa .. we: the one order of the sum that single floats and
    // SIMD lanes share.
    template <typename T>
    static void weighted(const T& a, const T& b, const T& c, const T& e, const T& wa, const T& wb, const T& wc,
                         const T& we, T& out) {
        out = (wa * a + wb * b) + (wc * c + we * e);
    }

    // read(whole + t) with the weights w of t: four multiplies and three adds.
    float readWeighted(int32_t whole, const CubicWeights& w) const {
        const int32_t newest = position - 1;
        float out;
        weighted(at(newest - whole + 1), at(newest - whole), at(newest - whole - 1), at(newest - whole - 2), w.a, w.b,
                 w.c, w.e, out);
        return out;
    }

private:
    float at(int32_t index) const { return buffer[static_cast<uint32_t>(index & mask)]; }
};

}  // namespace velquorin
