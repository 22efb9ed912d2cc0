#include "engine/sources/pd/pd_source.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_tables.h"

namespace velquorin {

void PdSource::start(const PdParams& params, bool wasFree) {
    stage = kPdStageAttack;
    if (!wasFree) return;
    envelope = 0.0f;
    amount = params.amountTarget;
    resonance = params.resonanceTarget;
    skew = params.skewTarget;
    firstStage.reset();
    std::fill(std::begin(secondHistory), std::end(secondHistory), 0.0f);
    secondIndex = 0;
    useSecondShape = false;
    lastPhase = -1.0f;
}

float PdSource::tick(const PdParams& params, const PdTables& tables, float phase, float increment, bool gate,
                     float velocity) {
    // Amount envelope; the gate is looked at before the step.
    if (!gate) stage = kPdStageRelease;
    switch (stage) {
        case kPdStageAttack:
            envelope += params.attackRate;
            if (envelope >= 1.0f) {
                envelope = 1.0f;
                stage = kPdStageDecay;
            }
            break;
        case kPdStageDecay:
            envelope = params.sustain + (envelope - params.sustain) * params.decayCoef;
            break;
        default:
            envelope *= params.releaseCoef;
            break;
    }

    amount += (params.amountTarget - amount) * params.smoothing;
    resonance += (params.resonanceTarget - resonance) * params.smoothing;
    skew += (params.skewTarget - skew) * params.smoothing;

    const float effectiveAmount =
        (1.0f - params.velocityDepth + velocity * params.velocityDepth) * (amount + envelope * params.envDepth);
    float effectiveResonance = resonance;
    if (params.resEnvDepth != 0.0f) effectiveResonance *= std::exp2(4.0f * params.resEnvDepth * envelope);
    effectiveResonance = std::clamp(effectiveResonance, 1.0f, 16.0f);

    ShaperSet& set = shapers;
    const bool hasSecond = params.secondShape >= 0;
    if (set.shape != params.shape || set.secondShape != params.secondShape || set.amount != effectiveAmount ||
        set.resonance != effectiveResonance || set.skew != skew || set.increment != increment) {
        set.shape = params.shape;
        set.secondShape = params.secondShape;
        set.amount = effectiveAmount;
        set.resonance = effectiveResonance;
        set.skew = skew;
        set.increment = increment;
        set.first.set(params.shape, effectiveAmount, effectiveResonance, skew, increment);
        set.dc1 = 0.0f;
        set.gain1 = 1.0f;
        tables.normalization(params.shape, set.first, set.dc1, set.gain1);
        set.dc2 = 0.0f;
        set.gain2 = 1.0f;
        if (hasSecond) {
            set.second.set(params.secondShape, effectiveAmount, effectiveResonance, skew, increment);
            tables.normalization(params.secondShape, set.second, set.dc2, set.gain2);
        }
    }
    const PdShaper& first = set.first;
    const PdShaper& second = set.second;
    const float dc1 = set.dc1, gain1 = set.gain1, dc2 = set.dc2, gain2 = set.gain2;

    // Eight samples ahead to make up for the delay of the two half-band stages; the
    // quarter-cycle offset sets where each bent cycle begins against the oscillator.
    float base = phase + 8.0f * increment + 0.75f;
    base -= std::floor(base);
    if (!(base < 1.0f)) base = 0.0f;

    float sub[4];
    for (int32_t i = 0; i < 4; ++i) {
        float e = base + 0.25f * static_cast<float>(i) * increment;
        if (e >= 1.0f) e -= 1.0f;
        if (lastPhase > e) useSecondShape = !useSecondShape;  // a new cycle
        lastPhase = e;
        const bool useSecond = useSecondShape && hasSecond;
        const PdShaper& shaper = useSecond ? second : first;
        const int32_t shape = useSecond ? params.secondShape : params.shape;
        const float p = e < shaper.skewPoint ? e * shaper.skewSlopeLow
                                             : (e - shaper.skewPoint) * shaper.skewSlopeHigh + 0.5f;
        sub[i] = (shaper.evaluate(tables.sine, shape, p) - (useSecond ? dc2 : dc1)) * (useSecond ? gain2 : gain1);
    }

    const float y0 = firstStage.process(tables.halfbandShort, sub[0], sub[1]);
    const float y1 = firstStage.process(tables.halfbandShort, sub[2], sub[3]);

    secondIndex = (secondIndex + 31) & 31;
    secondHistory[secondIndex] = secondHistory[secondIndex + 32] = y0;
    secondIndex = (secondIndex + 31) & 31;
    secondHistory[secondIndex] = secondHistory[secondIndex + 32] = y1;
    // Half-band kernel: beside the centre only the odd offsets are non-zero.
    const float* h = secondHistory + secondIndex;
    const float* k = tables.halfbandLong;
    float out = k[15] * h[15];
    for (int32_t j = 1; j <= 15; j += 2) out += k[15 + j] * (h[15 + j] + h[15 - j]);
    return out;
}

}  // namespace velquorin
