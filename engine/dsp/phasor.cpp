/*
 * Turns a sine and cosine pair by a fixed angle per sample, for one oscillator's setup and for up
 * to four oscillators in step.
 */
#include "engine/dsp/phasor.h"

#include <emmintrin.h>

#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {

void Phasor::setFrequency(float hz, float sampleRate) {
    const float w = kTwoPi * hz / sampleRate;
    stepSine = std::sin(w);
    stepCosine = std::cos(w);
    // Only the step changes with hz; the angle reached so far is kept, so the wave carries on
    // without a jump.
    renormalise();
}

void Phasor::renormalise() {
    const float r = std::sqrt(sine * sine + cosine * cosine);
    // A zero vector has no direction, and dividing by its length would give NaN.
    if (r > 0.0f) {
        sine /= r;
        cosine /= r;
    }
}

void advancePhasors(Phasor* const* phasors, int32_t count, int32_t n) {
    // Lanes past count stay zero and are not stored back; a count above 4 would write outside the
    // rows.
    alignas(16) float lanes[4][4] = {};  // sine, cosine, step sine, step cosine
    for (int32_t k = 0; k < count; ++k) {
        lanes[0][k] = phasors[k]->sine;
        lanes[1][k] = phasors[k]->cosine;
        lanes[2][k] = phasors[k]->stepSine;
        lanes[3][k] = phasors[k]->stepCosine;
    }
    __m128 s = _mm_load_ps(lanes[0]);
    __m128 c = _mm_load_ps(lanes[1]);
    const __m128 stepSine = _mm_load_ps(lanes[2]);
    const __m128 stepCosine = _mm_load_ps(lanes[3]);
    for (int32_t j = 0; j < n; ++j) {
        const __m128 next = _mm_add_ps(_mm_mul_ps(s, stepCosine), _mm_mul_ps(c, stepSine));
        c = _mm_sub_ps(_mm_mul_ps(c, stepCosine), _mm_mul_ps(s, stepSine));
        s = next;
    }
    _mm_store_ps(lanes[0], s);
    _mm_store_ps(lanes[1], c);
    for (int32_t k = 0; k < count; ++k) {
        phasors[k]->sine = lanes[0][k];
        phasors[k]->cosine = lanes[1][k];
    }
}

}  // namespace velquorin
