#include "engine/dsp/phasor.h"

#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {

void Phasor::setFrequency(float hz, float sampleRate) {
    const float w = kTwoPi * hz / sampleRate;
    stepSine = std::sin(w);
    stepCosine = std::cos(w);
    renormalise();
}

void Phasor::renormalise() {
    const float r = std::sqrt(sine * sine + cosine * cosine);
    if (r > 0.0f) {
        sine /= r;
        cosine /= r;
    }
}

}  // namespace velquorin
