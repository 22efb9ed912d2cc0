// The source and voice side of the control tick: which slots sound, the per-source
// values the renderer reads, and every sounding voice's pitch, envelopes and filters.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_player.h"

namespace velquorin {

namespace {

float sourceValue(const float* values, int32_t slot, int32_t offset) {
    return values[param::sourceParam(slot, offset)];
}

// Spread positions in -1..1: pairs from the centre outwards, the outermost at the ends.
float spreadPosition(int32_t a, int32_t n) {
    if (n <= 1) return 0.0f;
    const int32_t o = (n % 2 == 1) ? 2 * ((a + 1) / 2) : 2 * (a / 2) + 1;
    const bool sameParity = (a % 2) == (n % 2);
    const float sign = sameParity ? -1.0f : 1.0f;
    return sign * static_cast<float>(o) / static_cast<float>(n - 1);
}
}  // namespace

void Engine::setupVibrato() {
    const float sr = sampleRate;
    // Vibrato, shared by all voices.
    vibratoPhase += values[param::vibRate] * static_cast<float>(kControlInterval) / sr;
    vibratoPhase -= std::floor(vibratoPhase);
}

void Engine::setupVibratoDepth() {
    tick.vibratoOctaves =
        std::sin(kTwoPi * vibratoPhase) * (values[param::vibDepth] + tick.vibratoExtraCents) / 1200.0f;
}

void Engine::setupDrift() {
    tick.driftStep = values[param::driftRate] * static_cast<float>(kControlInterval) / sampleRate;
    tick.driftDepth = isOn(values[param::driftOn]) ? values[param::driftDepth] : 0.0f;
    tick.driftSmooth = values[param::driftShape] <= 0.5f;
}

void Engine::setupGlideAndSweep() {
    const float sr = sampleRate;
    const float glide = values[param::glide];
    Memo<2>& g = controlMemo.glide;
    if (!g.inputs.same(glide, sr)) g.result = glide > 0.0f ? std::exp(-73.6f / (glide * sr)) : 0.0f;
    tick.glideCoefficient = g.result;
    const float sweepTime = values[param::sweepTime];
    Memo<2>& s = controlMemo.sweep;
    if (!s.inputs.same(sweepTime, sr))
        s.result = std::exp(-4.6f * (static_cast<float>(kControlInterval) / sr) / sweepTime);
    tick.sweepCoefficient = s.result;
}

void Engine::setupModEnvelopeRates() {
    const float interval = static_cast<float>(kControlInterval);
    const int32_t e1 = param::envBase(0);
    const int32_t e2 = param::envBase(1);
    Envelope::setTimes(env1Rates, values[e1], values[e1 + 1], values[e1 + 2], values[e1 + 3],
                       static_cast<int32_t>(values[e1 + 5]), static_cast<int32_t>(values[e1 + 6]),
                       static_cast<int32_t>(values[e1 + 7]), interval, sampleRate);
    Envelope::setTimes(env2Rates, values[e2], values[e2 + 1], values[e2 + 2], values[e2 + 3],
                       static_cast<int32_t>(values[e2 + 5]), static_cast<int32_t>(values[e2 + 6]),
                       static_cast<int32_t>(values[e2 + 7]), interval, sampleRate);
}

bool Engine::filterBlockMoves(int32_t b) const { return filterModMoves(values + filterBlockFirst(b)); }

void Engine::stepMovingFilterBlocks(uint32_t among) {
    for (uint32_t bits = controlMemo.movingFilterBlocks & among; bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        setupFilterMod(filterMods[b], filterBlockFirst(b));
    }
}

void Engine::setupSources(float q) {
    ControlMemo& memo = controlMemo;
    // The frame positions follow their knobs in every slot, sounding or not. A step that
    // left every position as it was leaves them so again while its inputs hold.
    const bool offsetHolds = memo.positionOffset.same(tick.positionOffset);
    if (!(tick.setupsKept && offsetHolds && memo.positionsSettled)) {
        uint32_t moved = 0;
        for (int32_t k = 0; k < kSourceSlots; ++k) {
            const float pos = sourceValue(values, k, param::src::Pos);
            const float before = positionSmoothed[k];
            positionSmoothed[k] += (7.0f * std::min(1.0f, pos + tick.positionOffset) - before) * q;
            moved |= std::bit_cast<uint32_t>(positionSmoothed[k]) ^ std::bit_cast<uint32_t>(before);
        }
        memo.positionsSettled = moved == 0;
    }
    if (tick.setupsKept && memo.sourcesKeepable) {
        // The table stands but for what moves without a parameter: the positions, the
        // published assets and the filter LFOs.
        for (int32_t a = 0; a < activeSourceCount; ++a) {
            const int32_t k = activeSources[a];
            activeWavetable[a] = userWavetables[k].load(std::memory_order_acquire);
            activeSample[a] = samples[k].load(std::memory_order_acquire);
            activePosition[a] = positionSmoothed[k];
            activeSampleSettings[a].position = positionSmoothed[k] / 7.0f;
        }
        stepMovingFilterBlocks(0xFFFFu);
        return;
    }

    const float sr = sampleRate;
    anyAir = false;
    bool keepable = true;
    uint32_t moving = memo.movingFilterBlocks & ~0xFFFFu;
    int32_t a = 0;
    const int32_t count = static_cast<int32_t>(values[param::oscCount]) + 1;
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        activeIndexOf[k] = -1;
        if (k >= count || sourceValue(values, k, param::src::On) < 0.5f) continue;

        const int32_t type = static_cast<int32_t>(sourceValue(values, k, param::src::Type));
        const int32_t wave = static_cast<int32_t>(sourceValue(values, k, param::src::Wave));
        const float level = sourceValue(values, k, param::src::Level);
        const float sub = sourceValue(values, k, param::src::Sub);
        const float fold = sourceValue(values, k, param::src::Fold);
        activeWave[a] = wave;
        activeLevel[a] = level;
        activeSubLevel[a] = sub * level;
        activeSub[a] = sub;
        activeFoldGain[a] = 1.0f + 7.0f * fold;
        activeFoldMix[a] = std::min(1.0f, 4.0f * fold);
        activeSymmetry[a] = sourceValue(values, k, param::src::Symmetry);
        activeIsResonator[a] = type == kSourceResonator;
        activeIsFm[a] = type == kSourceFm;
        activeIsPd[a] = type == kSourcePd;
        activeIsAir[a] = type == kSourceAir;
        activeAirType[a] = static_cast<int32_t>(sourceValue(values, k, param::src::AirType));
        if (type == kSourceAir) anyAir = true;
        if (type != kSourceWave) activeSubLevel[a] = activeSub[a] = 0.0f;

        activeWavetable[a] = userWavetables[k].load(std::memory_order_acquire);
        activeSample[a] = samples[k].load(std::memory_order_acquire);
        activeStereoSample[a] = false;
        const bool playsSample = wave == kWaveSample && type == kSourceWave;
        if (playsSample) {
            keepable = false;
            activeSubLevel[a] = activeSub[a] = 0.0f;
            activeSampleSettings[a].setPlayback(
                static_cast<int32_t>(sourceValue(values, k, param::src::Mode)),
                sourceValue(values, k, param::src::Length), sourceValue(values, k, param::src::Grain),
                sourceValue(values, k, param::src::Density), sourceValue(values, k, param::src::Spray), sr);
            activeStereoSample[a] = activeSample[a] != nullptr && activeSample[a]->channels > 1;
        }

        const float pitch = sourceValue(values, k, param::src::Pitch);
        Memo<1>& ratio = controlMemo.pitchRatio[k];
        if (!ratio.inputs.same(pitch)) ratio.result = std::pow(2.0f, pitch / 12.0f);
        pitchRatio[a] = ratio.result;
        const float pan = sourceValue(values, k, param::src::Pan);
        activePanLeft[a] = pan > 0.0f ? std::sqrt(1.0f - pan) : 1.0f;
        activePanRight[a] = pan < 0.0f ? std::sqrt(1.0f + pan) : 1.0f;
        activePosition[a] = positionSmoothed[k];
        activeSampleSettings[a].position = positionSmoothed[k] / 7.0f;
        if (playsSample && activeSample[a] != nullptr)
            SamplePlayer::analyzeLoop(activeSampleSettings[a], *activeSample[a]);

        const int32_t base = param::sourceBase(k);
        Envelope::setTimes(ampRates[k], values[base + param::src::AmpAttack], values[base + param::src::AmpDecay],
                           values[base + param::src::AmpSustain], values[base + param::src::AmpRelease],
                           static_cast<int32_t>(values[base + param::src::AmpAttackCurve]),
                           static_cast<int32_t>(values[base + param::src::AmpDecayCurve]),
                           static_cast<int32_t>(values[base + param::src::AmpReleaseCurve]), 1.0f, sr);

        sourceRouting[k] = static_cast<int32_t>(sourceValue(values, k, param::src::Routing));
        const int32_t filterA = param::sourceFilterBase(k, 0);
        const int32_t filterB = param::sourceFilterBase(k, 1);
        setupFilterMod(filterMods[2 * k], filterA);
        setupFilterMod(filterMods[2 * k + 1], filterB);
        sourceFiltersOn[k] = isOn(values[filterA]) || isOn(values[filterB]);
        for (int32_t b = 2 * k; b < 2 * k + 2; ++b)
            if (filterBlockMoves(b)) moving |= 1u << b;

        activeSources[a] = k;
        activeIndexOf[k] = a;
        ++a;
    }
    activeSourceCount = a;
    bool designs = false;
    for (int32_t i = 0; i < a; ++i) designs |= activeIsFm[i] || activeIsPd[i] || activeIsResonator[i];
    memo.slotDesigns = designs;
    memo.sourcesKeepable = keepable;
    memo.movingFilterBlocks = moving;
}

void Engine::setupSlotDesigns() {
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        const int32_t k = activeSources[a];
        if (activeIsFm[a]) fmSets[k].setupFromParams(values, k, modWheelSmoothed, sampleRate);
        if (activeIsPd[a]) pdParams[k].setup(values, k, modWheelSmoothed, sampleRate);
        if (!activeIsResonator[a]) continue;
        const int32_t input =
            resolveResonatorInput(k, static_cast<int32_t>(values[param::sourceParam(k, param::src::Input)]),
                                  activeIndexOf, activeIsResonator);
        setupResonatorSlot(resonatorParams[k], values, k, input, sampleRate);
    }
}

void Engine::setupSpread() {
    const int32_t n = activeSourceCount;
    for (int32_t a = 0; a < n; ++a) {
        const float cents = spreadPosition(a, n) * spreadSmoothed / 1200.0f;
        Memo<1>& spread = controlMemo.spreadRatio[a];
        if (!spread.inputs.same(cents)) spread.result = std::pow(2.0f, cents);
        activeRatio[a] = spread.result * pitchRatio[a];
    }
}

void Engine::beginFilterUpdates() { filterUpdateShare.startTick(); }

void Engine::groupFilterBlocks() {
    // The blocks in the order computeVoice updates them.
    int32_t order[kFilterModBlockCount];
    int32_t count = 0;
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        order[count++] = 2 * activeSources[a];
        order[count++] = 2 * activeSources[a] + 1;
    }
    order[count++] = 16;
    order[count++] = 17;
    filterUpdateShare.group(filterMods, values, order, count, paramGeneration, sampleRate,
                            controlMemo.movingFilterBlocks != 0);
}

void Engine::updateFilterInFull(VoiceFilter& filter, int32_t b, const float override[4], uint8_t overrideFlags,
                                float keyOctaves, FilterVoiceInputs& in) {
    in.overrides = override;
    in.overrideFlags = overrideFlags;
    const int32_t firstIndex = filterBlockFirst(b);
    const Envelope before = filter.envelope;
    const ParamSpec& cutoff = kParamTable[firstIndex + param::flt::Cutoff];
    velquorin::updateFilter(filter.envelope, filter.filter, filterMods[b], values + firstIndex, in,
                            [&cutoff](float hz) { return cutoff.toNormalized(hz); });
    filterUpdateShare.keep(b, before, overrideFlags, override, keyOctaves, &filter);
}

// Inline: it runs for every filter of every voice at each control tick, and most updates
// repeat one made before them.
[[gnu::always_inline]] inline void Engine::updateFilter(VoiceFilter& filter, int32_t b, const float override[4],
                                                        uint8_t overrideFlags, float keyPitch,
                                                        FilterVoiceInputs& in) {
    if (!filterMods[b].on) {
        filter.filter.bypass = true;  // a switched-off filter needs nothing else
        return;
    }
    const FilterUpdateShare& share = filterUpdateShare;
    const float keyOctaves = share.keyOctaves(b, overrideFlags, override, keyPitch);
    // An update that repeats one made earlier in this tick takes its results.
    if (const VoiceFilter* same = share.find(b, filter.envelope, overrideFlags, override, keyOctaves)) {
        FilterUpdateShare::copyUpdate(*same, filter);
        return;
    }
    updateFilterInFull(filter, b, override, overrideFlags, keyOctaves, in);
}

namespace {

// The rates' seven floats and three curves, consecutive at the start of EnvelopeRates.
static_assert(offsetof(EnvelopeRates, releaseCurve) == 9 * sizeof(float) && sizeof(int32_t) == sizeof(float));
void putRates(StateWriter<SteadyVoices::kInputCapacity>& out, const EnvelopeRates& r) { out.putWords(&r, 10); }

// What a voice's filter reads of its block: nothing but On while the block is off.
static_assert(offsetof(FilterModBlock, envelopeOffset) ==
              offsetof(FilterModBlock, cutoffOctaves) + 3 * sizeof(float));
static_assert(FilterModBlock::kEnvelope == FilterModBlock::kCutoff + 3);
void putFilterBlock(StateWriter<SteadyVoices::kInputCapacity>& out, const FilterModBlock& block,
                    const float* params) {
    out.put(block.on);
    if (!block.on) return;
    out.put(block.type);
    out.putWords(&block.cutoffOctaves, 4);  // the cutoff, resonance, key and envelope offsets
    out.put(block.resonanceModulated);
    putRates(out, block.envelopeRates);
    out.putWords(params + FilterModBlock::kCutoff, 4);  // Cutoff, Res, Key and Env
}

// The same envelope state, bit for bit.
static_assert(sizeof(Envelope) == sizeof(int32_t) + 3 * sizeof(float), "an envelope has no padding");
bool sameBits(const Envelope& a, const Envelope& b) { return std::memcmp(&a, &b, sizeof(Envelope)) == 0; }

// One tick of glide toward the note.
float glideStep(float pitch, int32_t note, float g) {
    return g > 0.0f ? static_cast<float>(note) + (pitch - static_cast<float>(note)) * g : static_cast<float>(note);
}

}  // namespace

void Engine::beginVoiceTicks() {
    SteadyVoices& steady = controlMemo.steadyVoices;
    const VoiceRouteTable& routes = voiceRoutes;
    // Sources and drift with per-voice state of their own, and per-voice routes, move the
    // voices every tick.
    bool eligible = routes.targetCount == 0 && !(tick.driftDepth > 0.0f);
    for (int32_t a = 0; a < activeSourceCount; ++a)
        eligible &= !activeIsFm[a] && !activeIsResonator[a] && !activeIsAir[a];
    steady.eligible = eligible;
    if (!eligible) return;

    // Everything computeVoice reads of the engine on this path.
    StateWriter<SteadyVoices::kInputCapacity> now;
    now.put(sampleRate);
    now.put(tick.glideCoefficient);
    putRates(now, env1Rates);
    putRates(now, env2Rates);
    now.put(tick.sweepCoefficient);
    now.put(values[param::sweep]);
    now.put(tuneSmoothed);
    now.put(pitchBend);
    now.put(tick.vibratoOctaves);
    now.put(tick.cutoffOctaves);
    now.put(tick.vowelOffset);
    now.put(cutoffCeiling);
    now.put(activeSourceCount);
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        const int32_t k = activeSources[a];
        now.put(k);
        now.put(activeRatio[a]);
        for (int32_t f = 0; f < 2; ++f)
            putFilterBlock(now, filterMods[2 * k + f], values + param::sourceFilterBase(k, f));
    }
    putFilterBlock(now, filterMods[16], values + param::filter1);
    putFilterBlock(now, filterMods[17], values + param::filter2);
    // The route masks the voices copy (the source masks are all 0 without targets).
    uint32_t masks[5] = {};
    static_assert(sizeof(routes.sourceFilterMask) + sizeof(routes.globalFilterMask) <= sizeof(masks));
    std::memcpy(masks, routes.sourceFilterMask, sizeof(routes.sourceFilterMask));
    std::memcpy(reinterpret_cast<unsigned char*>(masks) + sizeof(routes.sourceFilterMask), routes.globalFilterMask,
                sizeof(routes.globalFilterMask));
    for (uint32_t m : masks) now.put(static_cast<int32_t>(m));

    if (now.replace(steady.inputs)) ++steady.epoch;

    // The voices' filters that are on, and those whose envelope level is heard.
    int32_t count = 0;
    steady.envelopeHeard = 0;
    auto listBlock = [&](int32_t b) {
        if (!filterMods[b].on) return;
        const float* params = values + filterBlockFirst(b);
        const float amount =
            std::clamp(params[FilterModBlock::kEnvelope] + filterMods[b].envelopeOffset, -1.0f, 1.0f);
        steady.filterBlocks[count] = b;
        steady.filterSlot[count] = b < 16 ? b / 2 : kSourceSlots;
        steady.filterPlace[count] = b < 16 ? b % 2 : b - 16;
        steady.filterRates[count] = &filterMods[b].envelopeRates;
        if (amount != 0.0f) steady.envelopeHeard |= 1u << count;
        ++count;
    };
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        listBlock(2 * activeSources[a]);
        listBlock(2 * activeSources[a] + 1);
    }
    listBlock(16);
    listBlock(17);
    steady.filterBlockCount = count;
}

namespace {

// What updateVoice compares first: the voice's start and state, its gain-ramp flags, this
// tick's step of its glide and its sweep offset, against those its results came from.
struct TickStart {
    float glidePitch;
    float sweepOffset;
    uint32_t rampFlags;
    uint64_t differ;  // 0 where all of them are the kept ones
};

TickStart tickStart(const Voice& v, const SteadyVoices::Kept& kept, float glideCoefficient, float sweepAmount) {
    TickStart t;
    t.glidePitch = glideStep(v.glidePitch, v.note, glideCoefficient);
    t.sweepOffset = v.sweep * sweepAmount;
    t.rampFlags = (v.levelPanModulated ? 1u : 0u) | (v.restartGainRamps ? 2u : 0u);
    t.differ = (v.serial ^ kept.serial) | static_cast<uint32_t>(v.state ^ kept.state) |
               static_cast<uint32_t>(v.note ^ kept.note) | (t.rampFlags ^ kept.rampFlags) |
               (std::bit_cast<uint32_t>(t.glidePitch) ^ kept.glidePitch) |
               (std::bit_cast<uint32_t>(t.sweepOffset) ^ kept.sweepOffset);
    return t;
}

}  // namespace

void Engine::updateVoice(Voice& v) {
    SteadyVoices& steady = controlMemo.steadyVoices;
    if (steady.eligible) {
        const SteadyVoices::Kept& kept = steady.voice[&v - voices];
        if (kept.envelopesStill && kept.valid && kept.epoch == steady.epoch) {
            const TickStart t = tickStart(v, kept, tick.glideCoefficient, values[param::sweep]);
            if (t.differ == 0) {
                // Every envelope the tick steps stood still at the last step, under the same
                // rates: it stands still again, and the results stand.
                v.glidePitch = t.glidePitch;
                v.sweep *= tick.sweepCoefficient;
                v.restartGainRamps = true;  // as a tick without level or pan modulation leaves it
                return;
            }
        }
    }
    stepVoice(v);
}

void Engine::stepVoice(Voice& v) {
    SteadyVoices& steady = controlMemo.steadyVoices;
    SteadyVoices::Kept& kept = steady.voice[&v - voices];
    if (!steady.eligible) {
        kept.valid = false;
        computeVoice(v);
        return;
    }
    // This tick's steps of the voice's moving state, taken exactly as computeVoice takes
    // them, and compared with the values the kept results were computed from.
    const TickStart t = tickStart(v, kept, tick.glideCoefficient, values[param::sweep]);
    const float glidePitch = t.glidePitch;
    const float sweepOffset = t.sweepOffset;
    const uint32_t rampFlags = t.rampFlags;
    const uint64_t start = t.differ;
    const bool keptValid = kept.valid && kept.epoch == steady.epoch;
    kept.serial = v.serial;
    kept.state = v.state;
    kept.note = v.note;
    kept.rampFlags = rampFlags;
    kept.glidePitch = std::bit_cast<uint32_t>(glidePitch);
    kept.sweepOffset = std::bit_cast<uint32_t>(sweepOffset);

    // The envelopes step in place; their states before the step are put back where the
    // tick has to be computed in full.
    const Envelope env1 = v.env1;
    const Envelope env2 = v.env2;
    Envelope::tick(v.env1, env1Rates);
    Envelope::tick(v.env2, env2Rates);
    bool still = sameBits(env1, v.env1) && sameBits(env2, v.env2);
    uint64_t differ = start;
    const int32_t filters = steady.filterBlockCount;
    uint32_t keyed = 0;
    for (int32_t i = 0; i < filters; ++i) {
        const int32_t slot = steady.filterSlot[i];
        const int32_t place = steady.filterPlace[i];
        Envelope& e = slot < kSourceSlots ? v.sourceFilters[slot][place].envelope : v.globalFilters[place].envelope;
        steady.before[i] = e;
        Envelope::tick(e, *steady.filterRates[i]);
        still &= sameBits(steady.before[i], e);
        // Without an envelope amount the level only matters when it is not finite.
        const uint32_t bits = std::bit_cast<uint32_t>(e.level);
        const uint32_t key = ((steady.envelopeHeard >> i) & 1u) |
                             static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
        const uint32_t level = key != 0 ? bits : 0u;
        keyed |= key << i;
        differ |= level ^ kept.level[i];
        kept.level[i] = level;
    }
    differ |= keyed ^ kept.levelKeyed;
    kept.levelKeyed = keyed;

    if (keptValid && differ == 0) {
        // The results of the last computation stand; the state moves on.
        kept.envelopesStill = still;
        v.glidePitch = glidePitch;
        v.sweep *= tick.sweepCoefficient;
        v.restartGainRamps = true;
        return;
    }
    kept.envelopesStill = false;
    v.env1 = env1;
    v.env2 = env2;
    for (int32_t i = 0; i < filters; ++i) {
        const int32_t slot = steady.filterSlot[i];
        const int32_t place = steady.filterPlace[i];
        (slot < kSourceSlots ? v.sourceFilters[slot][place].envelope : v.globalFilters[place].envelope) =
            steady.before[i];
    }
    computeVoice(v);
    kept.epoch = steady.epoch;
    kept.valid = true;
}

void Engine::computeVoice(Voice& v) {
    const float sr = sampleRate;
    // Glide toward the note.
    const float g = tick.glideCoefficient;
    v.glidePitch = glideStep(v.glidePitch, v.note, g);

    Envelope::tick(v.env1, env1Rates);
    Envelope::tick(v.env2, env2Rates);

    applyVoiceModulation(v);

    // Slow drift, each voice on its own.
    float driftOctaves = 0.0f;
    if (tick.driftDepth > 0.0f) {
        v.driftPhase += tick.driftStep;
        if (v.driftPhase >= 1.0f) {
            v.driftPhase -= std::floor(v.driftPhase);
            v.driftPrevious = v.driftCurrent;
            v.driftRandom = lcgNext(v.driftRandom);
            v.driftCurrent = lcgBipolar(v.driftRandom);
        }
        float d = v.driftCurrent;
        if (tick.driftSmooth) {
            const float t = v.driftPhase;
            d = v.driftPrevious + (v.driftCurrent - v.driftPrevious) * t * t * (3.0f - 2.0f * t);
        }
        driftOctaves = d * tick.driftDepth / 1200.0f;
    }

    // Pitch sweep, using the value before this tick's decay.
    const float s = v.sweep;
    v.sweep = s * tick.sweepCoefficient;
    const float sweepSemitones = s * values[param::sweep];

    ControlMemo::VoiceMemo& memo = controlMemo.voice[&v - voices];
    const float semitones = v.glidePitch - 69.0f + tuneSmoothed + pitchBend + sweepSemitones;
    const float octaves = semitones / 12.0f + tick.vibratoOctaves + driftOctaves;
    if (!memo.pitch.inputs.same(octaves)) memo.pitch.result = std::pow(2.0f, octaves);
    const float b = std::min(0.45f, 440.0f * memo.pitch.result / sr);
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        float inc = std::min(0.45f, b * activeRatio[a]);
        if (v.sourceModMask[a] & 4u) {
            Memo<1>& bend = memo.pitchMod[a];
            if (!bend.inputs.same(v.pitchMod[a])) bend.result = std::pow(2.0f, v.pitchMod[a] / 12.0f);
            inc = std::min(0.45f, bend.result * inc);
        }
        v.increment[a] = inc;
        Memo<1, int32_t>& level = memo.tableLevel[a];
        if (!level.inputs.same(inc)) level.result = wavetableLevelFor(inc);
        v.tableLevel[a] = level.result;
    }

    const float pitch = v.glidePitch + tuneSmoothed + pitchBend;
    for (int32_t a = 0; a < activeSourceCount; ++a)
        if (activeIsFm[a])
            fmSets[activeSources[a]].update(v.fm[activeSources[a]], v.increment[a], pitch, v.velocity, sr);
    for (int32_t a = 0; a < activeSourceCount; ++a)
        if (activeIsResonator[a])
            v.resonator[activeSources[a]].controlUpdate(resonatorParams[activeSources[a]], v.increment[a]);

    FilterVoiceInputs in;
    in.note = v.note;
    in.tune = tuneSmoothed;
    in.pitchBend = pitchBend;
    in.extraOctaves = tick.cutoffOctaves;
    in.extraVowel = tick.vowelOffset;
    in.ceiling = cutoffCeiling;
    in.sampleRate = sr;
    in.share = &filterSetUpShare;
    const float keyPitch = filterKeyPitch(in);
    // Grouped at the tick's first voice computed in full: voices that keep their results
    // read nothing of it.
    if (filterUpdateShare.needsGroups()) groupFilterBlocks();
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        const int32_t k = activeSources[a];
        for (int32_t f = 0; f < 2; ++f)
            updateFilter(v.sourceFilters[k][f], 2 * k + f, v.sourceFilterMod[k][f], v.sourceFilterModMask[k][f],
                         keyPitch, in);
        if (activeIsAir[a]) {
            const float colour = sourceValue(values, k, param::src::AirColour);
            const float track = sourceValue(values, k, param::src::AirTrack);
            Memo<6, AirCoefficients>& m = memo.air[k];
            if (!m.inputs.same(colour, track, v.note, tuneSmoothed, pitchBend, sr)) {
                float fc =
                    300.0f * std::pow(26.666666f, colour) *
                    std::pow(2.0f, (static_cast<float>(v.note) - 60.0f + tuneSmoothed + pitchBend) * track / 12.0f);
                fc = std::clamp(fc, 30.0f, 0.45f * sr);
                m.result = {poleFromFrequency(fc, sr), std::tan(kPi * fc / sr), 2.0f * fc / sr};
            }
            AirFilterState& air = v.air[k];
            air.a = m.result.a;
            air.gw = m.result.gw;
            air.r = m.result.r;
        }
    }
    for (int32_t f = 0; f < 2; ++f)
        updateFilter(v.globalFilters[f], 16 + f, v.globalFilterMod[f], v.globalFilterModMask[f], keyPitch, in);

    // The voice's chunk set-up is made afresh only where the results it reads have moved.
    if (chunkResultsMoved(v, memo)) controlMemo.steadyVoices.voice[&v - voices].chunkValid = false;
}

bool Engine::chunkResultsMoved(const Voice& v, ControlMemo::VoiceMemo& memo) const {
    // What prepareVoiceChunk reads of the voice's results: whether its level or pan is
    // modulated (then it is never kept), each source's band-limited level and modulation
    // mask with its modulated position, and which filters are bypassed.
    ControlMemo::ChunkResults& kept = memo.chunkResults;
    const int32_t count = activeSourceCount;
    uint32_t bypassed = 0;
    uint32_t positions = 0;
    for (int32_t a = 0; a < count; ++a) {
        const int32_t k = activeSources[a];
        bypassed |= (v.sourceFilters[k][0].filter.bypass ? 1u : 0u) << (2 * a);
        bypassed |= (v.sourceFilters[k][1].filter.bypass ? 2u : 0u) << (2 * a);
        positions |= v.sourceModMask[a] & kModPosition;
    }
    bypassed |= (v.globalFilters[0].filter.bypass ? 1u : 0u) << 16;
    bypassed |= (v.globalFilters[1].filter.bypass ? 1u : 0u) << 17;
    bypassed |= (v.levelPanModulated ? 1u : 0u) << 18;
    // Whole arrays: the entries past the active count are not written, so they hold.
    bool moved = !kept.valid || kept.count != count || kept.bypassed != bypassed ||
                 std::memcmp(kept.tableLevel, v.tableLevel, sizeof(kept.tableLevel)) != 0 ||
                 std::memcmp(kept.sourceModMask, v.sourceModMask, sizeof(kept.sourceModMask)) != 0;
    if (!moved) return false;
    // A modulated position is not kept: the next tick takes it as moved again.
    kept.valid = positions == 0;
    kept.count = count;
    kept.bypassed = bypassed;
    std::memcpy(kept.tableLevel, v.tableLevel, sizeof(kept.tableLevel));
    std::memcpy(kept.sourceModMask, v.sourceModMask, sizeof(kept.sourceModMask));
    return true;
}

}  // namespace velquorin
