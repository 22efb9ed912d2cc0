#include "engine/sources/resonator/resonator_setup.h"

#include <algorithm>
#include <cmath>

#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {

int32_t resolveResonatorInput(int32_t slot, int32_t inputChoice, const int32_t* activeIndexOf,
                              const bool* activeIsResonator) {
    if (inputChoice < 1 || inputChoice > param::kSourceCount || inputChoice - 1 == slot) return kInputInternal;
    const int32_t active = activeIndexOf[inputChoice - 1];
    if (active < 0 || activeIsResonator[active]) return kInputNone;
    return active;
}

void setupResonatorSlot(ResonatorParams& params, const float* values, int32_t slot, int32_t input, float sampleRate) {
    auto value = [&](int32_t offset) { return values[param::sourceParam(slot, offset)]; };
    namespace src = param::src;
    ModalResonator::setup(params, choice(value(src::Exciter)), input, isOn(value(src::Gate)), value(src::ExAttack),
                          value(src::ExDecay), value(src::ExSustain), value(src::Colour), choice(value(src::Model)),
                          value(src::Structure), value(src::Bright), value(src::Damping), value(src::Strike),
                          isOn(value(src::Bbd)), sampleRate, isOn(value(src::Invert)));
}

float Resonator::tick(const ResonatorParams& p, float input, bool gate, float increment) {
    if (silent) {
        // Resting for want of an input: the exciter envelope keeps time, so that a source
        // switched on later is shaped as if the resonator had never rested.
        if (awaitingInput && p.envelopeOn) Exciter::advanceEnvelope(*this, p, gate);
        return 0.0f;
    }
    if (p.envelopeOn) Exciter::advanceEnvelope(*this, p, gate);

    if (p.bow) {
        const float velocity = 0.2f * envLevel;
        if (p.model == kModelString) return StringResonator::tick(*this, p, velocity);
        return ModalResonator::processBowed(*this, p, velocity);
    }

    float drive = 0.0f;
    if (p.input >= 0) {
        drive = (p.inputGate ? input * envLevel : input) * 0.05f;
    } else if (p.input == kInputInternal) {
        drive = Exciter::drive(*this, p, increment);
    }

    if (p.model == kModelString) return StringResonator::tickDriven(*this, p, drive);
    return ModalResonator::process(*this, drive);
}

void Resonator::tickBlock(const ResonatorParams& p, const float* input, bool gate, float increment, float* out,
                          int32_t n) {
    if (n <= 0) return;
    if (silent && !(awaitingInput && p.envelopeOn)) {
        // At rest with nothing to keep time for: silence.
        std::fill(out, out + n, 0.0f);
        return;
    }
    if (silent || p.bow) {
        // Resting costs next to nothing; the bow's friction couples each sample to the last.
        for (int32_t j = 0; j < n; ++j) out[j] = tick(p, input != nullptr ? input[j] : 0.0f, gate, increment);
        return;
    }
    float drive[kResonatorBlockMax];
    Exciter::driveBlock(*this, p, input, gate, increment, drive, n);
    if (p.model == kModelString)
        StringResonator::tickDrivenBlock(*this, p, drive, out, n);
    else
        ModalResonator::processBlock(*this, drive, out, n);
}

void Resonator::checkSilence(const ResonatorParams& p) {
    if (silent) return;
    constexpr float kLevelFloor = 1e-6f;
    bool ended;
    if (p.input >= 0) {
        // An input source only ends with the gated envelope's release.
        ended = p.inputGate && envStage == 2 && envLevel < kLevelFloor;
    } else if (p.input == kInputInternal) {
        if (p.envelopeOn)
            ended = envLevel < kLevelFloor && (envStage == 2 || (envStage == 1 && p.sustain <= 0.0f));
        else
            ended = count > 8192 && std::abs(colourState) < 1e-9f;
    } else {
        ended = true;  // the input names a source that does not play
    }
    if (!ended) return;

    // Only the model in use counts: the other model's state is frozen (after a model
    // change in mid-note) and would otherwise keep the resonator awake for ever.
    float energy = 0.0f;
    if (p.model == kModelString) {
        energy = peak;
    } else {
        for (int32_t i = 0; i < modeCount; ++i) energy += std::abs(ic1[i]) + std::abs(ic2[i]);
    }
    if (energy >= 1e-7f) return;

    for (int32_t i = 0; i < kResonatorModes; ++i) ic1[i] = ic2[i] = 0.0f;
    colourState = 0.0f;
    particleState = 0.0f;
    StringResonator::reset(*this);
    silent = true;
    awaitingInput = p.input == kInputNone;
}

void Resonator::controlUpdate(const ResonatorParams& p, float increment) {
    // Silence for want of an input lasts only while the input names nothing that plays;
    // a resonator that died away after its excitation ended waits for the next note.
    if (silent && awaitingInput && p.input != kInputNone) {
        silent = false;
        awaitingInput = false;
    }
    checkSilence(p);
    ModalResonator::retune(*this, p, increment);
}

void Resonator::noteStart(bool voiceWasFree) {
    if (voiceWasFree) {
        for (int32_t i = 0; i < kResonatorModes; ++i) ic1[i] = ic2[i] = 0.0f;
        bowFeedback = 0.0f;
        colourState = 0.0f;
        particleState = 0.0f;
        envLevel = 0.0f;
        StringResonator::reset(*this);
    }
    envStage = 0;
    count = 0;
    silent = false;
    awaitingInput = false;
}

}  // namespace velquorin
