// The control tick: everything that is not audio runs here once per 16 samples.
// Modulation works on normalized values, so an amount of 1 spans a parameter's whole
// range, skewed parameters move along their skew and toggles and choices stay legal.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {

namespace {

// Position, level, pitch and pan of a source, and cutoff, resonance, key tracking and
// envelope of any filter, are modulated per voice; everything else globally.
bool isPerVoiceTarget(int32_t t) {
    // The source blocks lie back to back from index 1, so taking 1 off before the remainder gives
    // offset 0 to the first parameter of a block, whichever source it belongs to.
    if (t >= 1 && t <= 936) {
        const int32_t offset = (t - 1) % param::kSourceBlockSize;
        if (offset >= param::src::Pos && offset <= param::src::Pan) return true;
        if (offset >= param::src::Filter1) {
            // A second remainder folds the filters of a source onto one filter layout, so one
            // range test serves them all.
            const int32_t f = (offset - param::src::Filter1) % param::kFilterBlockSize;
            return f >= param::flt::Cutoff && f <= param::flt::Env;
        }
        return false;
    }
    // The range and the remainder rely on filter2's block following filter1's directly.
    if (t >= param::filter1 && t < param::filter2 + param::kFilterBlockSize) {
        const int32_t f = (t - param::filter1) % param::kFilterBlockSize;
        return f >= param::flt::Cutoff && f <= param::flt::Env;
    }
    return false;
}

// The sum is added on the normalized scale and mapped back. For a parameter running linearly from
// 0 to 10, a base of 4 and a sum of 0.25 give 0.4 + 0.25 = 0.65, thus 6.5.
float modulated(int32_t p, float base, float sum) {
    const ParamSpec& spec = kParamTable[p];
    return spec.fromNormalized(spec.toNormalized(base) + sum);
}

}  // namespace

// Takes one snapshot of the sources all voices share, which modSourceValue then reads for the rest
// of the tick. It copies lfoOut as it stands, so pending LFO readings must be resolved first.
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

// A null voice gives the reading without any per-voice source; otherwise the note, velocity and
// envelope levels of that voice join the shared snapshot. The qualified name is needed to reach
// the free function, which this member hides.
float Engine::modSourceValue(int32_t slot, const Voice* voice) const {
    if (voice == nullptr) return velquorin::modSourceValue(slot, tickModSources, nullptr);
    ModVoiceSources v;
    v.note = voice->note;
    v.velocity = voice->velocity;
    v.env1 = voice->env1.level;
    v.env2 = voice->env2.level;
    return velquorin::modSourceValue(slot, tickModSources, &v);
}

// Sums the contributions per parameter, slots first and macros after, and writes each result to
// values. The base is read from targets, which is not written here, so modulation does not pile up
// from tick to tick.
void Engine::applyGlobalModulation(const Voice* reference) {
    // Without a slot routed or a macro driving, nothing is applied; that holds until a
    // parameter (a macro's knob) or a route changes.
    const uint32_t routing = routingGeneration.load(std::memory_order_acquire);
    const bool keyHolds =
        controlMemo.globalModulation.same(static_cast<int32_t>(paramGeneration), static_cast<int32_t>(routing));
    // Returning here leaves the slot targets at -1 and the lfoRead flags false, as the idle pass
    // before set them.
    if (keyHolds && controlMemo.globalModulationIdle) return;

    // (parameter, sum) entries in order of first appearance.
    int32_t entryParam[kHeldListCapacity];
    float entrySum[kHeldListCapacity];
    int32_t entries = 0;
    // Contributions to one parameter merge into one entry, so it is mapped and held once. When the
    // list is full a new parameter is dropped, while those already listed still add up.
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

    // The slot targets, read once for the whole tick.
    int32_t slotTarget[kModSlotCount];
    uint32_t routed = 0;  // bit j: slot j has a target
    for (int32_t j = 0; j < kModSlotCount; ++j) {
        const int32_t t = modTargets[j].load(std::memory_order_relaxed);
        // As unsigned, -1 becomes 4294967295, so one comparison rejects negative and too large
        // indices alike.
        const bool valid = static_cast<uint32_t>(t) < static_cast<uint32_t>(kParamCount);
        slotTarget[j] = valid ? t : -1;
        routed |= static_cast<uint32_t>(valid) << j;
    }
    std::fill(std::begin(voiceRoutes.slotTargets), std::end(voiceRoutes.slotTargets), -1);
    const bool anySlot = routed != 0;
    // An LFO is read by its own slot and by any matrix row (whose source may be an LFO).
    const bool anyMatrixRow = (routed >> 6) != 0;
    // Bits 0 to 3 are the LFOs' own slots, bits from 6 on the matrix rows. With routed = 2 only
    // LFO 1 is read; with routed = 66 (bits 1 and 6) all four are.
    for (int32_t i = 0; i < 4; ++i) {
        lfoRead[i] = ((routed >> i) & 1u) != 0 || anyMatrixRow;
        // An LFO that was unread until now has only a stored reading; it must become an output
        // before gatherModSources copies lfoOut.
        if (lfoRead[i] && lfoReadings[i].pending) resolveLfo(i);
    }

    if (anySlot) {
        tickModSources = gatherModSources();
        for (int32_t j = 0; j < kModSlotCount; ++j) {
            const int32_t t = slotTarget[j];
            if (t < 0) continue;
            if (isPerVoiceTarget(t)) {
                // Left for applyVoiceModulation, where each voice supplies its own note, velocity
                // and envelopes.
                voiceRoutes.slotTargets[j] = t;
                continue;
            }
            add(t, modSourceValue(j, reference));
        }
    }

    for (int32_t m = 0; m < kMacroCount; ++m) {
        const int32_t macroParam = param::macroIndex(m);
        // Slots and lower-numbered macros have already added their sums, so they can drive this
        // macro within the same tick. A link to the same or a lower-numbered macro comes too late
        // to change that macro's drive.
        float x = targets[macroParam];
        for (int32_t e = 0; e < entries; ++e)
            if (entryParam[e] == macroParam) x += entrySum[e];
        // Written as a negation so that NaN is skipped too.
        if (!(x > 0.0f)) continue;
        const float drive = std::min(1.0f, x);
        for (int32_t l = 0; l < kMacroLinkCount; ++l) {
            const int32_t t = macroTargets[m][l].load(std::memory_order_relaxed);
            if (t < 0 || t >= kParamCount) continue;
            // A macro belongs to no voice, so even a per-voice target is moved here, in values;
            // applyVoiceModulation takes that as its base and adds the voice's part. An amount of
            // -0.5 at a drive of 0.8 adds -0.4.
            add(t, macroAmounts[m][l].load(std::memory_order_relaxed) * drive);
        }
    }

    for (int32_t e = 0; e < entries; ++e) {
        const int32_t p = entryParam[e];
        values[p] = modulated(p, targets[p], entrySum[e]);
        held[p] = true;
        // The list is appended to and not reset here, so it has to be empty before the pass.
        heldList[heldCount++] = p;
    }
    // Settings derived from values, such as those in updateArpeggiator, are kept while this
    // counter stands, so writing values must move it.
    if (entries > 0) ++paramGeneration;
    // Slots with only per-voice targets make no entries, yet their sources must be gathered anew
    // each tick, so a routed slot alone prevents idling.
    controlMemo.globalModulationIdle = !anySlot && entries == 0;
}

// An LFO that is read gets its output now; an unread one only advances its phase and stores what
// resolveLfo needs to work the output out later.
void Engine::tickLfos() {
    for (int32_t i = 0; i < 4; ++i) {
        const float* lfo = values + param::lfoBase(i);
        const int32_t shape = static_cast<int32_t>(lfo[0]);
        LfoReading& reading = lfoReadings[i];
        if (lfoRead[i] || Lfo::smoothed(shape)) {
            // A smoothed step moves on from the last output, so that output must be known.
            if (reading.pending && Lfo::smoothed(shape)) resolveLfo(i);
            // The new output replaces any older stored reading; left pending, that reading would
            // later overwrite it.
            reading.pending = false;
            lfoOut[i] = lfos[i].tick(lfo[1], shape, isOn(lfo[4]), isOn(lfo[5]), kControlInterval, sampleRate);
            continue;
        }
        const float p = lfos[i].advance(lfo[1], isOn(lfo[4]), kControlInterval, sampleRate);
        // Overwrites the reading of the tick before, so however long an LFO goes unread, only its
        // latest state is ever evaluated. The random values are stored along with the phase they
        // belong to.
        reading = {true, shape, isOn(lfo[5]), p, lfos[i].previousRandom, lfos[i].currentRandom};
    }
}

void Engine::resolveLfo(int32_t i) {
    LfoReading& reading = lfoReadings[i];
    const float g = Lfo::shapeAt(reading.shape, reading.p, reading.previousRandom, reading.currentRandom);
    // The LFO keeps the value before the unipolar mapping, which turns -0.5 into 0.25 for lfoOut
    // only.
    lfos[i].output = g;
    lfoOut[i] = reading.unipolar ? (g + 1.0f) * 0.5f : g;
    reading.pending = false;
}

void Engine::applyVoiceModulation(Voice& v) {
    const bool wasModulated = v.levelPanModulated;
    v.levelPanModulated = false;
    const VoiceRouteTable& routes = voiceRoutes;
    // The masks are copied even when there are no targets, so the bits of a route that has gone
    // are replaced. The modulated values themselves are not cleared here.
    for (int32_t a = 0; a < activeSourceCount; ++a) v.sourceModMask[a] = routes.sourceMask[a];
    for (int32_t k = 0; k < kSourceSlots; ++k)
        for (int32_t f = 0; f < 2; ++f) v.sourceFilterModMask[k][f] = routes.sourceFilterMask[k][f];
    for (int32_t f = 0; f < 2; ++f) v.globalFilterModMask[f] = routes.globalFilterMask[f];

    if (routes.targetCount > 0) {
        // Each target's sum over its slots, in slot order.
        float sum[kModSlotCount];
        for (int32_t e = 0; e < routes.targetCount; ++e) sum[e] = 0.0f;
        for (int32_t r = 0; r < routes.routeCount; ++r)
            sum[routes.routeTarget[r]] += modSourceValue(routes.routeSlot[r], &v);

        // The index comes from the voice's address, so v must be an element of voices and not a
        // copy.
        ControlMemo::VoiceMemo& memo = controlMemo.voice[&v - voices];
        const bool display = &v == displayVoice;
        for (int32_t e = 0; e < routes.targetCount; ++e) {
            const VoiceRouteTarget& t = routes.targets[e];
            const int32_t p = t.param;
            // The value for this voice: kept from its last tick, or from the last voice
            // with the same sum, or mapped anew.
            Memo<3>& own = memo.modulated[e];
            // The parameter is part of the key because entry e can stand for another one after a
            // change of routing.
            if (!own.inputs.same(p, values[p], sum[e])) {
                Memo<3>& shared = controlMemo.modulatedShared[e];
                if (!shared.inputs.same(p, values[p], sum[e])) shared.result = modulated(p, values[p], sum[e]);
                own.result = shared.result;
            }
            const float value = own.result;
            switch (t.kind) {
                case VoiceRouteTarget::GlobalFilter:
                    v.globalFilterMod[t.index][t.which] = value;
                    break;
                case VoiceRouteTarget::SourceFilter:
                    v.sourceFilterMod[t.index][t.filter][t.which] = value;
                    break;
                case VoiceRouteTarget::SourcePosition:
                    v.positionMod[t.index] = value;
                    break;
                case VoiceRouteTarget::SourceLevel:
                    v.levelMod[t.index] = value;
                    v.levelPanModulated = true;
                    break;
                case VoiceRouteTarget::SourcePitch:
                    // Pitch is stored as a distance from the global value, unlike the other
                    // targets: a global 7 modulated to 9.5 gives 2.5.
                    v.pitchMod[t.index] = value - values[p];
                    break;
                case VoiceRouteTarget::SourcePan:
                    v.panMod[t.index] = value;
                    v.levelPanModulated = true;
                    break;
            }
            // Only the displayed voice is recorded, and what exceeds the capacity is left out of
            // the display alone; the voice still gets its modulation.
            if (display && voiceModCount < kVoiceModDisplayCapacity) {
                voiceModIndex[voiceModCount] = p;
                voiceModValue[voiceModCount] = kParamTable[p].toNormalized(value);
                ++voiceModCount;
            }
        }
    }

    if (!wasModulated) v.restartGainRamps = true;
}

void Engine::setupModWheel() {
    const float w = modWheelSmoothed;
    // All four offsets are cleared first, so a change of destination leaves nothing behind from
    // the former one.
    tick.vibratoExtraCents = 0.0f;
    tick.cutoffOctaves = 0.0f;
    tick.positionOffset = 0.0f;
    tick.vowelOffset = 0.0f;
    // The FM and phase-distortion destinations are applied in their own set-ups.
    switch (static_cast<int32_t>(values[param::modDest])) {
        case kModWheelVibrato:
            // A half-raised wheel adds 30 cents here, or 2 octaves in the cutoff case below.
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

// Publishes the normalized position of each modulated parameter and withdraws those shown by the
// last call that are no longer modulated; -1 marks a parameter without modulation.
void Engine::collectModDisplay() {
    int32_t list[kShownListCapacity];
    int32_t count = 0;
    auto listed = [&](int32_t p) {
        for (int32_t i = 0; i < count; ++i)
            if (list[i] == p) return true;
        return false;
    };
    // With the display switched off the list stays empty, so the loop near the end withdraws
    // everything still shown.
    if (showModulation.load(std::memory_order_relaxed)) {
        for (int32_t i = 0; i < heldCount; ++i) {
            const int32_t p = heldList[i];
            modDisplay[p].store(kParamTable[p].toNormalized(values[p]), std::memory_order_relaxed);
            list[count++] = p;
        }
        for (int32_t i = 0; i < voiceModCount; ++i) {
            const int32_t p = voiceModIndex[i];
            // Stored after the held values, so for a parameter modulated both ways the voice's
            // value stands; it was computed on top of the global one.
            modDisplay[p].store(voiceModValue[i], std::memory_order_relaxed);
            if (!listed(p) && count < kShownListCapacity) list[count++] = p;
        }
    }
    for (int32_t i = 0; i < shownCount; ++i)
        if (!listed(shownList[i])) modDisplay[shownList[i]].store(-1.0f, std::memory_order_relaxed);
    // Kept for the next call, which can then reset just these parameters instead of going through
    // the whole table.
    std::copy(list, list + count, shownList);
    shownCount = count;
}

}  // namespace velquorin
