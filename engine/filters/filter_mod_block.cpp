#include "engine/filters/filter_mod_block.h"

#include <algorithm>
#include <cmath>

#include "engine/params/param_values.h"

namespace velquorin {

namespace {

// Filter envelopes and LFOs advance once per control tick of 16 samples.
constexpr int32_t kControlInterval = 16;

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
        const float depth = p[FilterModBlock::kLfoDepth];
        if (!(depth > 0.0f)) continue;  // an LFO without depth does not advance
        const float v = lfos[j]->tick(p[FilterModBlock::kLfoRate], choice(p[FilterModBlock::kLfoShape]),
                                      isOn(p[FilterModBlock::kLfoSingle]), isOn(p[FilterModBlock::kLfoPolarity]),
                                      kControlInterval, sampleRate);
        const float m = depth * v;
        switch (choice(p[FilterModBlock::kLfoTo])) {
            case kFilterLfoToResonance:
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

void restartFilterLfos(FilterModBlock& block, const float* params) {
    Lfo* lfos[2] = {&block.lfoA, &block.lfoB};
    const int32_t starts[2] = {FilterModBlock::kLfoA, FilterModBlock::kLfoB};
    for (int32_t j = 0; j < 2; ++j) {
        const float* p = params + starts[j];
        if (isOn(p[FilterModBlock::kLfoReset]) || isOn(p[FilterModBlock::kLfoSingle])) lfos[j]->restart();
    }
}

bool prepareFilterControl(Envelope& envelope, Filter& filter, const FilterModBlock& block, const float* params,
                          const FilterVoiceInputs& in, FilterControl& out) {
    if (!block.on) {
        filter.bypass = true;
        return false;
    }
    Envelope::tick(envelope, block.envelopeRates);
    const float e = envelope.level;

    const uint8_t flags = in.overrideFlags;
    const float* o = in.overrides;
    const bool vox = block.type == kFilterVox;
    const float key = std::clamp(
        ((flags & kFilterOverrideKey) ? o[2] : params[FilterModBlock::kKey]) + block.keyOffset, 0.0f, 1.0f);
    const float env = std::clamp(
        ((flags & kFilterOverrideEnvelope) ? o[3] : params[FilterModBlock::kEnvelope]) + block.envelopeOffset, -1.0f,
        1.0f);
    const float cutoff = (flags & kFilterOverrideCutoff) ? o[0] : params[FilterModBlock::kCutoff];

    const float keyOctaves = vox ? 0.0f : (static_cast<float>(in.note - 60) + in.tune + in.pitchBend) * key / 12.0f;
    // The envelope spans up to 8 octaves; Vox takes the LFO octaves as vowel movement instead.
    const float octaves = env * 8.0f * e + keyOctaves + (vox ? 0.0f : block.cutoffOctaves) + in.extraOctaves;
    if (!filter.lastOctaves.same(octaves))
        filter.lastOctavePower = in.share != nullptr ? in.share->exp2Of(octaves) : std::exp2(octaves);
    const float fc = cutoff * filter.lastOctavePower;

    float res = (flags & kFilterOverrideResonance) ? o[1] : params[FilterModBlock::kResonance];
    if (block.resonanceModulated) res = std::clamp(res + block.resonanceOffset, 0.0f, 1.0f);

    // A fully open low-pass passes the signal untouched and costs nothing.
    filter.bypass = (block.type == kFilterLp24 || block.type == kFilterLp12) && fc >= 0.995f * in.ceiling;

    out.cutoff = cutoff;
    out.fc = fc;
    out.resonance = res;
    out.key = key;
    return true;
}

}  // namespace velquorin
