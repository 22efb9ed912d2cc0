// The control tick: everything that is not audio runs here once per 16 samples.
// Modulation works on normalized values, so an amount of 1 spans a parameter's whole
// range, skewed parameters move along their skew and toggles and choices stay legal.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/params/param_index.h"

namespace velquorin {

namespace {

// Position, level, pitch and pan of a source, and cutoff, resonance, key tracking and
// envelope of any filter, are modulated per voice; everything else globally.
bool isPerVoiceTarget(int32_t t) {
    if (t >= 1 && t <= 936) {
        const int32_t offset = (t - 1) % param::kSourceBlockSize;
        if (offset >= param::src::Pos && offset <= param::src::Pan) return true;
        if (offset >= param::src::Filter1) {
            const int32_t f = (offset - param::src::Filter1) % param::kFilterBlockSize;
            return f >= param::flt::Cutoff && f <= param::flt::Env;
        }
        return false;
    }
    if (t >= param::filter1 && t < param::filter2 + param::kFilterBlockSize) {
        const int32_t f = (t - param::filter1) % param::kFilterBlockSize;
        return f >= param::flt::Cutoff && f <= param::flt::Env;
    }
    return false;
}

float modulated(int32_t p, float base, float sum) {
    const ParamSpec& spec = kParamTable[p];
    return spec.fromNormalized(spec.toNormalized(base) + sum);
}

}  // namespace

ModSources Engine::gatherModSources() const {
    ModSources s;
    for (int32_t i = 0; i < 4; ++i) {
        s.lfoOut[i] = lfoOut[i];
        s.lfoDepth[i] = values[param::lfoBase(i) + 2];
    }
    s.envAmount[0] = values[param::env1Amount];
    s.envAmount[1] = values[param::env2Amount];
    for (int32_t r = 0; r < kMatrixRowCount; ++r) {
        s.matrixSource[r] = values[param::matrixBase(r)];
        s.matrixAmount[r] = values[param::matrixBase(r) + 1];
    }
    s.aftertouch = aftertouch;
    s.modWheel = modWheelSmoothed;
    s.lastVelocity = modVelocity;
    s.lastNote = modNote;
    return s;
}

float Engine::modSourceValue(int32_t slot, const Voice* voice) const {
    if (voice == nullptr) return velquorin::modSourceValue(slot, tickModSources, nullptr);
    ModVoiceSources v;
    v.note = voice->note;
    v.velocity = voice->velocity;
    v.env1 = voice->env1.level;
    v.env2 = voice->env2.level;
    return velquorin::modSourceValue(slot, tickModSources, &v);
}

void Engine::applyGlobalModulation(const Voice* reference) {
    // (parameter, sum) entries in order of first appearance.
    int32_t entryParam[kHeldListCapacity];
    float entrySum[kHeldListCapacity];
    int32_t entries = 0;
    auto add = [&](int32_t p, float amount) {
        for (int32_t e = 0; e < entries; ++e)
            if (entryParam[e] == p) {
                entrySum[e] += amount;
                return;
            }
        if (entries < kHeldListCapacity) {
            entryParam[entries] = p;
            entrySum[entries] = amount;
            ++entries;
        }
    };

    tickModSources = gatherModSources();
    for (int32_t j = 0; j < kModSlotCount; ++j) {
        const int32_t t = modTargets[j].load(std::memory_order_relaxed);
        if (t < 0 || t >= kParamCount) continue;
        if (isPerVoiceTarget(t)) {
            perVoiceTargets = true;
            continue;
        }
        add(t, modSourceValue(j, reference));
    }

    for (int32_t m = 0; m < kMacroCount; ++m) {
        const int32_t macroParam = param::macroIndex(m);
        float x = targets[macroParam];
        for (int32_t e = 0; e < entries; ++e)
            if (entryParam[e] == macroParam) x += entrySum[e];
        if (!(x > 0.0f)) continue;
        const float drive = std::min(1.0f, x);
        for (int32_t l = 0; l < kMacroLinkCount; ++l) {
            const int32_t t = macroTargets[m][l].load(std::memory_order_relaxed);
            if (t < 0 || t >= kParamCount) continue;
            add(t, macroAmounts[m][l].load(std::memory_order_relaxed) * drive);
        }
    }

    for (int32_t e = 0; e < entries; ++e) {
        const int32_t p = entryParam[e];
        values[p] = modulated(p, targets[p], entrySum[e]);
        held[p] = true;
        heldList[heldCount++] = p;
    }
}

void Engine::applyVoiceModulation(Voice& v) {
    const bool wasModulated = v.levelPanModulated;
    v.levelPanModulated = false;
    for (int32_t a = 0; a < activeSourceCount; ++a) v.sourceModMask[a] = 0;
    for (auto& slot : v.sourceFilterModMask)
        for (uint8_t& m : slot) m = 0;
    for (uint8_t& m : v.globalFilterModMask) m = 0;

    if (perVoiceTargets) {
        float sourceSum[kSourceSlots][4] = {};
        float sourceFilterSum[kSourceSlots][2][4] = {};
        float globalFilterSum[2][4] = {};

        for (int32_t j = 0; j < kModSlotCount; ++j) {
            const int32_t t = modTargets[j].load(std::memory_order_relaxed);
            if (t < 0 || t >= kParamCount || !isPerVoiceTarget(t)) continue;
            const float s = modSourceValue(j, &v);
            if (t >= param::filter1) {
                const int32_t f = (t - param::filter1) / param::kFilterBlockSize;
                const int32_t which = (t - param::filter1) % param::kFilterBlockSize - param::flt::Cutoff;
                globalFilterSum[f][which] += s;
                v.globalFilterModMask[f] |= static_cast<uint8_t>(1u << which);
                continue;
            }
            const int32_t slot = (t - 1) / param::kSourceBlockSize;
            const int32_t offset = (t - 1) % param::kSourceBlockSize;
            if (offset >= param::src::Filter1) {
                const int32_t f = (offset - param::src::Filter1) / param::kFilterBlockSize;
                const int32_t which = (offset - param::src::Filter1) % param::kFilterBlockSize - param::flt::Cutoff;
                sourceFilterSum[slot][f][which] += s;
                v.sourceFilterModMask[slot][f] |= static_cast<uint8_t>(1u << which);
                continue;
            }
            const int32_t a = activeIndexOf[slot];
            if (a < 0) continue;                             // the slot does not sound
            const int32_t which = offset - param::src::Pos;  // position, level, pitch, pan
            sourceSum[a][which] += s;
            v.sourceModMask[a] |= static_cast<uint8_t>(1u << which);
        }

        const bool display = &v == displayVoice;
        auto show = [&](int32_t p, float plain) {
            if (display && voiceModCount < kVoiceModDisplayCapacity) {
                voiceModIndex[voiceModCount] = p;
                voiceModValue[voiceModCount] = kParamTable[p].toNormalized(plain);
                ++voiceModCount;
            }
        };
        auto filterValues = [&](int32_t first, const float* sums, uint8_t mask, float* out) {
            for (int32_t which = 0; which < 4; ++which) {
                if (!(mask & (1u << which))) continue;
                const int32_t p = first + param::flt::Cutoff + which;
                out[which] = modulated(p, values[p], sums[which]);
                show(p, out[which]);
            }
        };

        for (int32_t f = 0; f < 2; ++f) {
            const int32_t first = f == 0 ? param::filter1 : param::filter2;
            filterValues(first, globalFilterSum[f], v.globalFilterModMask[f], v.globalFilterMod[f]);
        }
        for (int32_t a = 0; a < activeSourceCount; ++a) {
            const int32_t k = activeSources[a];
            const uint8_t mask = v.sourceModMask[a];
            if (mask & 1u) {
                const int32_t p = param::sourceParam(k, param::src::Pos);
                v.positionMod[a] = modulated(p, values[p], sourceSum[a][0]);
                show(p, v.positionMod[a]);
            }
            if (mask & 2u) {
                const int32_t p = param::sourceParam(k, param::src::Level);
                v.levelMod[a] = modulated(p, values[p], sourceSum[a][1]);
                v.levelPanModulated = true;
                show(p, v.levelMod[a]);
            }
            if (mask & 4u) {
                const int32_t p = param::sourceParam(k, param::src::Pitch);
                const float pitch = modulated(p, values[p], sourceSum[a][2]);
                v.pitchMod[a] = pitch - values[p];
                show(p, pitch);
            }
            if (mask & 8u) {
                const int32_t p = param::sourceParam(k, param::src::Pan);
                v.panMod[a] = modulated(p, values[p], sourceSum[a][3]);
                v.levelPanModulated = true;
                show(p, v.panMod[a]);
            }
            for (int32_t f = 0; f < 2; ++f)
                filterValues(param::sourceFilterBase(k, f), sourceFilterSum[k][f], v.sourceFilterModMask[k][f],
                             v.sourceFilterMod[k][f]);
        }
    }

    if (!wasModulated) v.restartGainRamps = true;
}

void Engine::setupModWheel() {
    const float w = modWheelSmoothed;
    tick.vibratoExtraCents = 0.0f;
    tick.cutoffOctaves = 0.0f;
    tick.positionOffset = 0.0f;
    tick.vowelOffset = 0.0f;
    // The FM and phase-distortion destinations are applied in their own set-ups.
    switch (static_cast<int32_t>(values[param::modDest])) {
        case kModWheelVibrato:
            tick.vibratoExtraCents = 60.0f * w;
            break;
        case kModWheelCutoff:
            tick.cutoffOctaves = 4.0f * w;
            break;
        case kModWheelPosition:
            tick.positionOffset = w;
            break;
        case kModWheelVowel:
            tick.vowelOffset = w;
            break;
        default:
            break;
    }
}

void Engine::setupFilterMod(FilterModBlock& block, int32_t firstIndex) {
    velquorin::setupFilterMod(block, values + firstIndex, sampleRate);
}

void Engine::updateFilter(const Voice& voice, VoiceFilter& filter, FilterModBlock& block, int32_t firstIndex,
                          const float override[4], uint8_t overrideFlags, float extraOctaves, float extraVowel) {
    if (!block.on) {
        filter.filter.bypass = true;  // a switched-off filter needs nothing else
        return;
    }
    FilterVoiceInputs in;
    in.note = voice.note;
    in.tune = tuneSmoothed;
    in.pitchBend = pitchBend;
    in.overrides = override;
    in.overrideFlags = overrideFlags;
    in.extraOctaves = extraOctaves;
    in.extraVowel = extraVowel;
    in.ceiling = cutoffCeiling;
    in.sampleRate = sampleRate;
    const ParamSpec& cutoff = kParamTable[firstIndex + param::flt::Cutoff];
    velquorin::updateFilter(filter.envelope, filter.filter, block, values + firstIndex, in,
                            [&cutoff](float hz) { return cutoff.toNormalized(hz); });
}

void Engine::collectModDisplay() {
    int32_t list[kShownListCapacity];
    int32_t count = 0;
    auto listed = [&](int32_t p) {
        for (int32_t i = 0; i < count; ++i)
            if (list[i] == p) return true;
        return false;
    };
    if (showModulation.load(std::memory_order_relaxed)) {
        for (int32_t i = 0; i < heldCount; ++i) {
            const int32_t p = heldList[i];
            modDisplay[p].store(kParamTable[p].toNormalized(values[p]), std::memory_order_relaxed);
            list[count++] = p;
        }
        for (int32_t i = 0; i < voiceModCount; ++i) {
            const int32_t p = voiceModIndex[i];
            modDisplay[p].store(voiceModValue[i], std::memory_order_relaxed);
            if (!listed(p) && count < kShownListCapacity) list[count++] = p;
        }
    }
    for (int32_t i = 0; i < shownCount; ++i)
        if (!listed(shownList[i])) modDisplay[shownList[i]].store(-1.0f, std::memory_order_relaxed);
    std::copy(list, list + count, shownList);
    shownCount = count;
}

}  // namespace velquorin
