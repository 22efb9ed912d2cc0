#pragma once
// The waveguide string: a delay-line loop with a fractional-delay all-pass, a loop
// low-pass, an optional bucket-brigade colour and four dispersion all-passes, tuned so
// that the whole loop has the period of the note. A bowed string splits the loop into two
// lines with the bow's friction between them.

#include <cstdint>

#include "engine/sources/resonator/resonator_params.h"
#include "engine/sources/resonator/resonator.h"

namespace velquorin {

// Input gain of the driven string, by exciter choice.
inline constexpr float kStringInputGains[kExciterCount] = {3.1f, 19.0f, 16.6f, 8.0f, 18.0f, 14.6f, 1.0f};
// Input gain of the driven string when another source feeds it.
inline constexpr float kStringSourceInputGain = 19.0f;

// Length m of each string delay line at a sample rate: the smallest power of two, at least
// 64, that holds one period of the lowest pitch (27.5 Hz) plus 8 samples.
int32_t stringLineLength(float sampleRate);

// Rounds of the search for the fractional all-pass coefficient.
inline constexpr int32_t kAllpassRounds = 24;

// The coefficient a in -0.999..0.999 of the all-pass (a + z^-1) / (1 + a z^-1) whose
// phase delay at w radians per sample (sin w and cos w given) is fraction samples, as a
// bisection of kAllpassRounds rounds finds it.
float fractionalAllpassCoefBisected(double fraction, double w, double sinW, double cosW);
// The same value, with only the rounds near the closed-form root evaluated.
float fractionalAllpassCoef(double fraction, double w, double sinW, double cosW);

class StringResonator {
public:
    // Points a resonator at its two delay lines (mask + 1 floats each) and clears them.
    static void attach(Resonator& resonator, float* line1, float* line2, int32_t mask);
    // Tunes the loop for increment (cycles per sample).
    static void setup(Resonator& resonator, const ResonatorParams& params, float increment);
    // One sample of the string driven by an exciter signal.
    static float tickDriven(Resonator& resonator, const ResonatorParams& params, float drive);
    // n samples of tickDriven, one drive value each.
    static void tickDrivenBlock(Resonator& resonator, const ResonatorParams& params, const float* drive, float* out,
                                int32_t n);
    // One sample of the bowed string at a bow velocity.
    static float tick(Resonator& resonator, const ResonatorParams& params, float bowVelocity);
    // Clears the lines (if they were used) and every filter state.
    static void reset(Resonator& resonator);
};

}  // namespace velquorin
