#include "engine/effects/reverb_delay.h"

#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {

namespace {
float fraction(float x) {
    const float f = x - std::floor(x);
    // A tiny negative x rounds x - floor(x) up to exactly 1.
    return f < 1.0f ? f : 0.0f;
}
}  // namespace

void ReverbDelay::prepare(float sampleRate) {
    line.prepare(static_cast<int32_t>(std::ceil(0.05f * sampleRate)) + 12);
    grainLength = 0.05f * sampleRate;
    phase = 0.0f;
}

void ReverbDelay::advance() { phase = fraction(phase + increment); }

float ReverbDelay::read() {
    advance();
    const float w = 0.5f - 0.5f * std::cos(kTwoPi * phase);
    // The grain at phase is silent (w = 0) where its delay wraps between 2 and
    // grainLength + 2; the other grain, half a cycle on, is silent where its delay wraps.
    const float first = line.read(fraction(phase + 0.5f) * grainLength + 2.0f);
    const float second = line.read(phase * grainLength + 2.0f);
    return first * (1.0f - w) + second * w;
}

}  // namespace velquorin
