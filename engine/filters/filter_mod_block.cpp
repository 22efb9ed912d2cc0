/*
 * Advances a filter block's two LFOs by one control tick and turns their outputs into offsets that
 * prepareFilterControl later adds for each voice. setupFilterMod must run once per tick and before
 * the voices, since every call moves the LFOs on by 16 samples. filterModMoves applies the same on
 * and depth tests without changing anything, and restartFilterLfos rewinds the LFOs at a voice
 * start.
 */
#include "engine/filters/filter_mod_block.h"

#include <algorithm>
#include <cmath>

#include "engine/params/param_values.h"

namespace velquorin {

namespace {

// Filter envelopes and LFOs advance once per control tick of 16 samples.
constexpr int32_t kControlInterval = 16;

// An LFO without depth does not advance.
bool lfoAdvances(const float* lfo) { return lfo[FilterModBlock::kLfoDepth] > 0.0f; }

}  // namespace

FilterModBlock makeFilterModBlock(int32_t index) {
    FilterModBlock block;
    block.lfoA = Lfo(kFilterLfoSeeds[index][0]);
    block.lfoB = Lfo(kFilterLfoSeeds[index][1]);
    return block;
}

void setupFilterMod(FilterModBlock& block, const float* params, float sampleRate) {
    block.on = isOn(params[FilterModBlock::kOn]);
    block.type = choice(params[FilterModBlock::kType]);
    // Cleared before the on test, so a block that is switched off keeps no offsets from an earlier
    // tick. The envelope rates, in contrast, stay as they were while it is off.
    block.cutoffOctaves = 0.0f;
    block.resonanceOffset = 0.0f;
    block.keyOffset = 0.0f;
    block.envelopeOffset = 0.0f;
    block.resonanceModulated = false;
    if (!block.on) return;

    Lfo* lfos[2] = {&block.lfoA, &block.lfoB};
    const int32_t starts[2] = {FilterModBlock::kLfoA, FilterModBlock::kLfoB};
    for (int32_t j = 0; j < 2; ++j) {
        const float* p = params + starts[j];
        if (!lfoAdvances(p)) continue;
        const float depth = p[FilterModBlock::kLfoDepth];
        const float v = lfos[j]->tick(p[FilterModBlock::kLfoRate], choice(p[FilterModBlock::kLfoShape]),
                                      isOn(p[FilterModBlock::kLfoSingle]), isOn(p[FilterModBlock::kLfoPolarity]),
                                      kControlInterval, sampleRate);
        // Two LFOs with the same target add up. At full output a depth of 0.5 aimed at the cutoff
        // gives 4 x 0.5 = 2 octaves, which multiplies the cutoff by four.
        const float m = depth * v;
        switch (choice(p[FilterModBlock::kLfoTo])) {
            case kFilterLfoToResonance:
                // Without this flag prepareFilterControl would ignore the offset and skip its
                // clamp to 0..1.
                block.resonanceModulated = true;
                block.resonanceOffset += m;
                break;
            case kFilterLfoToKey:
                block.keyOffset += m;
                break;
            case kFilterLfoToEnvelope:
                block.envelopeOffset += m;
                break;
            default:
                block.cutoffOctaves += 4.0f * m;
                break;
        }
    }

    Envelope::setTimes(block.envelopeRates, params[FilterModBlock::kAttack], params[FilterModBlock::kDecay],
                       params[FilterModBlock::kSustain], params[FilterModBlock::kRelease],
                       choice(params[FilterModBlock::kAttackCurve]), choice(params[FilterModBlock::kDecayCurve]),
                       choice(params[FilterModBlock::kReleaseCurve]), static_cast<float>(kControlInterval),
                       sampleRate);
}

// Uses lfoAdvances just as setupFilterMod does; if the two tests differed, a moving block could be
// reported as still.
bool filterModMoves(const float* params) {
    return isOn(params[FilterModBlock::kOn]) &&
           (lfoAdvances(params + FilterModBlock::kLfoA) || lfoAdvances(params + FilterModBlock::kLfoB));
}

void restartFilterLfos(FilterModBlock& block, const float* params) {
    Lfo* lfos[2] = {&block.lfoA, &block.lfoB};
    const int32_t starts[2] = {FilterModBlock::kLfoA, FilterModBlock::kLfoB};
    for (int32_t j = 0; j < 2; ++j) {
        const float* p = params + starts[j];
        // A single-shot LFO restarts even with Reset off. Neither on nor depth is tested, so an
        // LFO that is standing still is rewound too.
        if (isOn(p[FilterModBlock::kLfoReset]) || isOn(p[FilterModBlock::kLfoSingle])) lfos[j]->restart();
    }
}

}  // namespace velquorin
