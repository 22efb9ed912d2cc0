// The source and voice side of the control tick: which slots sound, the per-source
// values the renderer reads, and every sounding voice's pitch, envelopes and filters.

#include <algorithm>
#include <cmath>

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

void Engine::setupSources(float q) {
    const float sr = sampleRate;
    anyAir = false;
    int32_t a = 0;
    const int32_t count = static_cast<int32_t>(values[param::oscCount]) + 1;
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        activeIndexOf[k] = -1;
        const float pos = sourceValue(values, k, param::src::Pos);
        positionSmoothed[k] += (7.0f * std::min(1.0f, pos + tick.positionOffset) - positionSmoothed[k]) * q;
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

        activeSources[a] = k;
        activeIndexOf[k] = a;
        ++a;
    }
    activeSourceCount = a;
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

void Engine::updateFilter(VoiceFilter& filter, const FilterModBlock& block, int32_t firstIndex,
                          const float override[4], uint8_t overrideFlags, FilterVoiceInputs& in) {
    if (!block.on) {
        filter.filter.bypass = true;  // a switched-off filter needs nothing else
        return;
    }
    in.overrides = override;
    in.overrideFlags = overrideFlags;
    const ParamSpec& cutoff = kParamTable[firstIndex + param::flt::Cutoff];
    velquorin::updateFilter(filter.envelope, filter.filter, block, values + firstIndex, in,
                            [&cutoff](float hz) { return cutoff.toNormalized(hz); });
}

void Engine::updateVoice(Voice& v) {
    const float sr = sampleRate;
    // Glide toward the note.
    const float g = tick.glideCoefficient;
    v.glidePitch = g > 0.0f ? static_cast<float>(v.note) + (v.glidePitch - static_cast<float>(v.note)) * g
                            : static_cast<float>(v.note);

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
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        const int32_t k = activeSources[a];
        for (int32_t f = 0; f < 2; ++f)
            updateFilter(v.sourceFilters[k][f], filterMods[2 * k + f], param::sourceFilterBase(k, f),
                         v.sourceFilterMod[k][f], v.sourceFilterModMask[k][f], in);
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
        updateFilter(v.globalFilters[f], filterMods[16 + f], f == 0 ? param::filter1 : param::filter2,
                     v.globalFilterMod[f], v.globalFilterModMask[f], in);
}

}  // namespace velquorin
