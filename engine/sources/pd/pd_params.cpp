/*
 * Turns one slot's live values into the targets and per-sample factors that its voices read:
 * choices become bounded indices, times become rates at the given sample rate, and the mod wheel
 * is worked into the amount or the resonance before its cap. Each call overwrites every field, so
 * nothing carries over from the tick before.
 */
#include "engine/sources/pd/pd_params.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/one_pole.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {
namespace {

constexpr int32_t kModDestPdAmount = 12;
constexpr int32_t kModDestPdResonance = 13;
constexpr float kLn1000 = 6.9078f;  // a 60 dB fall over the stated time

}  // namespace

void PdParams::setup(const float* values, int32_t slot, float modWheel, float sampleRate) {
    auto value = [&](int32_t offset) { return values[param::sourceParam(slot, offset)]; };
    const int32_t destination = choice(values[param::modDest]);

    shape = std::clamp(choice(value(param::src::PdShape)), 0, 7);
    secondShape = choice(value(param::src::PdShape2)) - 1;  // "Off" is -1
    if (secondShape < 0 || secondShape > 7) secondShape = -1;

    // Only the top is bounded here; PdShaper::set turns a negative amount into 0.
    const float amount = value(param::src::PdAmount) + (destination == kModDestPdAmount ? modWheel : 0.0f);
    amountTarget = std::min(1.0f, amount);
    // The wheel spans four octaves: 0.5 multiplies the resonance by 4, and 1 by 16.
    const float resonanceScale = destination == kModDestPdResonance ? std::exp2(4.0f * modWheel) : 1.0f;
    resonanceTarget = std::min(16.0f, value(param::src::PdResonance) * resonanceScale);
    skewTarget = value(param::src::PdSkew);
    envDepth = value(param::src::PdEnv);
    resEnvDepth = value(param::src::PdResEnv);
    velocityDepth = kPdVelocityDepth[std::clamp(choice(value(param::src::PdVelocity)), 0, 3)];

    attackRate = 1.0f / (sampleRate * value(param::src::PdAttack));
    // After sampleRate x decay steps the distance to sustain has shrunk to about a thousandth.
    decayCoef = std::exp(-kLn1000 / (sampleRate * value(param::src::PdDecay)));
    sustain = value(param::src::PdSustain);
    // The amount envelope releases with the source's amp envelope.
    releaseCoef = std::exp(-kLn1000 / (sampleRate * value(param::src::AmpRelease)));
    smoothing = onePoleCoefficient(0.005, sampleRate);  // 5 ms
}

}  // namespace velquorin
