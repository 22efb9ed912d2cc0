#pragma once

#include <cstdint>
// Quadrature oscillator: a unit vector rotated by a fixed step each sample, so that a
// running sine and cosine cost one complex multiply instead of two library calls.

namespace velquorin {

struct Phasor {
    float sine = 0.0f;
    float cosine = 1.0f;
    float stepSine = 0.0f;
    float stepCosine = 1.0f;

    void reset() { *this = Phasor{}; }

    // Sets the rotation per sample and pulls the state back onto the unit circle, which
    // undoes the slow drift of the magnitude from float rounding.
    void setFrequency(float hz, float sampleRate);
    // The renormalisation of setFrequency alone, for a frequency that has not changed.
    void renormalise();

    // One sample on.
    void advance() {
        const float s = sine * stepCosine + cosine * stepSine;
        const float c = cosine * stepCosine - sine * stepSine;
        sine = s;
        cosine = c;
    }
};

// n samples on for count (1..4) phasors at once, one per SIMD lane: the same as n calls
// of advance() on each.
void advancePhasors(Phasor* const* phasors, int32_t count, int32_t n);

}  // namespace velquorin
