#pragma once
// The modal resonator: a bank of up to 32 tuned band-pass modes. `setup` builds a slot's
// design from its controls; `retune` turns the design into one voice's mode filters (or
// sets up its string) for the voice's pitch.

#include <cstdint>

#include "engine/sources/resonator/resonator_params.h"
#include "engine/sources/resonator/resonator.h"

namespace velquorin {

// Modes fed by the bow, weighted by (i + 1)^-1.5.
const float* bowCouplingTable();

class ModalResonator {
public:
    // Writes a slot's design. The exciter settings are taken every call; the mode tables
    // are recomputed (and the serial advanced) only when one of their inputs changed.
    static void setup(ResonatorParams& params, int32_t exciter, int32_t input, bool gate, float exAttack,
                      float exDecay, float exSustain, float colour, int32_t model, float structure, float bright,
                      float damping, float strike, bool bbd, float sampleRate, bool invert);

    // Rebuilds a voice's mode filters (or its string) when the design's serial changed
    // or the pitch moved by more than 0.06 %. increment: cycles per sample.
    static void retune(Resonator& resonator, const ResonatorParams& params, float increment);

    // One sample of the driven bank: every mode gets drive x its gain; returns the sum of
    // the band-pass outputs.
    static float process(Resonator& resonator, float drive);
    // n (at most kResonatorBlockMax) samples of process, one drive value each.
    static void processBlock(Resonator& resonator, const float* drive, float* out, int32_t n);
    // One sample of the bowed bank: friction between the bow velocity and the coupled
    // mode motion.
    static float processBowed(Resonator& resonator, const ResonatorParams& params, float bowVelocity);

    // A voice's mode filters for increment: one mode at a time, and four modes side by
    // side (the same values).
    static void tuneModesPlain(Resonator& resonator, const ResonatorParams& params, float increment);
    static void tuneModes(Resonator& resonator, const ResonatorParams& params, float increment);

    // tan(pi w) from short series of sine and cosine (w below 0.5).
    static float tanPi(float w);
};

}  // namespace velquorin
