#pragma once
// The resonator's seven exciters: the exciter envelope, the colour filter and the drive
// signal of the internal exciters ("Bow" works through the friction curve instead).

#include <cstdint>

#include "engine/sources/resonator/resonator_params.h"
#include "engine/sources/resonator/resonator.h"

namespace velquorin {

// Output gain of each exciter, by exciter choice.
inline constexpr float kExciterGains[kExciterCount] = {1.6f, 0.28f, 4.5f, 2.6f, 0.25f, 2.5f, 1.0f};

// One-pole coefficient of the exciter colour filter for an exciter and colour 0..1.
float exciterColourCoef(int32_t exciter, float colour, float sampleRate);

// Bow friction: full grip at small relative velocity, falling off as it grows.
inline float bowFriction(float relativeVelocity, float pressure) {
    const float x = (relativeVelocity < 0.0f ? -relativeVelocity : relativeVelocity) * pressure + 0.75f;
    const float x2 = x * x;
    const float f = 1.0f / (x2 * x2);
    return f < 1.0f ? f : 1.0f;
}

class Exciter {
public:
    // One sample of the exciter envelope (only when the design's envelope is on).
    static void advanceEnvelope(Resonator& resonator, const ResonatorParams& params, bool gate);
    // One sample of the internal exciter's drive, gain applied; advances the sample count.
    static float drive(Resonator& resonator, const ResonatorParams& params, float increment);
    // n samples of the drive that the resonator's tick computes: the envelope (when on),
    // then the internal exciter or the input source (input[j], or 0 where input is null).
    static void driveBlock(Resonator& resonator, const ResonatorParams& params, const float* input, bool gate,
                           float increment, float* drive, int32_t n);
};

}  // namespace velquorin
