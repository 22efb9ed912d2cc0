#include "engine/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/resonator/string_resonator.h"

namespace velquorin {

namespace {
constexpr uint32_t kVoiceSeed = 625341585u;

}  // namespace

Engine::Engine() : wavetableBank(&builtinWavetables()), pdTablesShared(&pdTables()) {
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = targets[i] = kParamTable[i].def;
        modDisplay[i].store(-1.0f, std::memory_order_relaxed);
    }
    for (std::atomic<int32_t>& t : modTargets) t.store(-1, std::memory_order_relaxed);
    for (int32_t b = 0; b < kFilterModBlockCount; ++b) filterMods[b] = makeFilterModBlock(b);
    for (auto& links : macroTargets)
        for (std::atomic<int32_t>& t : links) t.store(-1, std::memory_order_relaxed);

    // Every voice gets its own grain seeds, start phases and noise and drift states, so
    // voices never start in lock-step; the chain of draws runs through the voices in order.
    uint32_t x = kVoiceSeed;
    for (Voice& voice : voices) {
        for (int32_t slot = 0; slot < kSourceSlots; ++slot) {
            x = lcgNext(x);
            voice.sample[slot].grainRandom.state = x | 1u;
        }
        for (int32_t slot = 0; slot < kSourceSlots; ++slot) {
            x = lcgNext(x);
            voice.phase[slot] = lcgUnit(x);
        }
        const uint32_t y = lcgNext(x);
        voice.noiseRandom = y | 1u;
        x = lcgNext(y);
        voice.driftRandom = x | 1u;
        voice.driftPhase = lcgUnit(x);
    }

    prepare(48000.0);
}

Engine::~Engine() = default;

void Engine::prepare(double rate) {
    // A rate that is not finite or not above zero would poison every coefficient; keep
    // the rate the engine already has.
    if (std::isfinite(rate) && rate > 0.0) sampleRate = static_cast<float>(rate);

    fxGains.prepare(sampleRate);
    cutoffCeiling = filterCutoffCeiling(sampleRate);
    ensemble.prepare(sampleRate);
    chorus.prepare(sampleRate);
    phaser.prepare(sampleRate);
    slicer.prepare(sampleRate);
    lofi.prepare(sampleRate);
    delay.prepare(sampleRate);
    reverb.prepare(sampleRate);

    // String delay memory: voice v's slot k owns lines 16 v + 2 k and 16 v + 2 k + 1.
    // Reallocated only when the size changes, so a reset at the same rate never allocates.
    const int32_t lineLength = stringLineLength(sampleRate);
    const size_t poolSize = static_cast<size_t>(kMaxVoices) * kSourceSlots * 2 * lineLength;
    if (resonatorPool.size() != poolSize) std::vector<float>(poolSize, 0.0f).swap(resonatorPool);
    for (int32_t v = 0; v < kMaxVoices; ++v) {
        for (int32_t k = 0; k < kSourceSlots; ++k) {
            float* line1 = resonatorPool.data() + static_cast<size_t>(16 * v + 2 * k) * lineLength;
            StringResonator::attach(voices[v].resonator[k], line1, line1 + lineLength, lineLength - 1);
        }
    }

    // The voices' chunk buffers are first written by the first block; clear them here so
    // that their memory is mapped and cached before it.
    for (VoiceBuffers& buffers : voiceBuffers) buffers = VoiceBuffers{};
    for (Voice& voice : voices) {
        voice.free();
        for (AirFilterState& air : voice.air) air.clear();
        voice.env1 = Envelope{};
        voice.env2 = Envelope{};
    }
    for (Lfo& lfo : lfos) lfo.clear();
    for (FilterModBlock& block : filterMods) {
        block.lfoA.clear();
        block.lfoB.clear();
    }
    std::fill(std::begin(lfoOut), std::end(lfoOut), 0.0f);
    for (LfoReading& reading : lfoReadings) reading.pending = false;
    // The units above have dropped their settings, and the set-ups must see the new rate.
    controlMemo.effects.forget();
    ++paramGeneration;

    endGlobalOverrides();

    sustain = false;
    pitchBend = 0.0f;
    modWheel = 0.0f;
    modWheelSmoothed = 0.0f;
    std::fill(std::begin(keyDown), std::end(keyDown), false);
    std::fill(std::begin(arpKeys), std::end(arpKeys), false);
    std::fill(std::begin(chordNotes), std::end(chordNotes), false);
    std::fill(std::begin(inPlay), std::end(inPlay), false);
    arpeggiator.reset();
    arpActive = false;
    arpSoundingCount = 0;
    noteLogCount = 0;
    lastNote = -1;
    vibratoPhase = 0.0f;
    controlCountdown = 0;

    tuneSmoothed = values[param::tune];
    spreadSmoothed = values[param::spread];
    for (int32_t slot = 0; slot < kSourceSlots; ++slot)
        positionSmoothed[slot] = 7.0f * values[param::sourceParam(slot, param::src::Pos)];

    updateFxGains();
    fxGains.snap();
}

void Engine::refreshPublishedAssets() {
    // The Instance may have exchanged a wavetable or sample since the last tick; the
    // replaced object is only kept alive for a short while, so never render from it.
    for (int32_t a = 0; a < activeSourceCount; ++a) {
        const int32_t k = activeSources[a];
        activeWavetable[a] = userWavetables[k].load(std::memory_order_acquire);
        const Sample* sample = samples[k].load(std::memory_order_acquire);
        if (sample != activeSample[a]) {
            activeSample[a] = sample;
            activeStereoSample[a] = activeStereoSample[a] && sample != nullptr && sample->channels > 1;
        }
    }
}

void Engine::endGlobalOverrides() {
    if (heldCount > 0) ++paramGeneration;
    for (int32_t i = 0; i < heldCount; ++i) {
        const int32_t p = heldList[i];
        values[p] = targets[p];
        held[p] = false;
    }
    heldCount = 0;
}

void Engine::setParam(int32_t index, float plain) {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kParamCount)) return;
    const float v = kParamTable[index].constrain(plain);
    // Bits, not ==: -0 and +0 may give different results.
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const bool moves = bits != std::bit_cast<uint32_t>(targets[index]) ||
                       (!held[index] && bits != std::bit_cast<uint32_t>(values[index]));
    if (!moves) return;  // a host that sends every value every block changes nothing
    targets[index] = v;
    if (!held[index]) values[index] = v;
    ++paramGeneration;
}

void Engine::updateFxGains() {
    float* t = fxGains.target;
    const float m = isOn(values[param::fxOn]) ? values[param::fxMix] : 0.0f;
    if (m <= 0.0f) {
        t[FxGains::EnsembleDry] = 1.0f;
        t[FxGains::EnsembleWet] = 0.0f;
    } else {
        t[FxGains::EnsembleDry] = std::cos(m * kPi * 0.5f);
        t[FxGains::EnsembleWet] = std::sin(m * kPi * 0.5f);
    }
    t[FxGains::ChorusCrossfade] = values[param::fxType];
    t[FxGains::PhaserAmount] = isOn(values[param::phaserOn]) ? std::min(1.0f, 4.0f * values[param::phaserDepth])
                                                             : 0.0f;
    t[FxGains::PhaserFeedback] = values[param::phaserFeedback];
    const float volume = values[param::volume];
    t[FxGains::OutputGain] = volume <= -60.0f ? 0.0f : std::pow(10.0f, (volume + 12.0f) / 20.0f);
    t[FxGains::DelayMix] = isOn(values[param::delayOn]) ? values[param::delayMix] : 0.0f;
    t[FxGains::ReverbMix] = isOn(values[param::reverbOn]) ? values[param::reverbMix] : 0.0f;
    t[FxGains::ReverbWidth] = values[param::reverbWidth];
    t[FxGains::SlicerPlace] = values[param::slicerPlace];
}

void Engine::controlTick() {
    Memo<1>& smoothing = controlMemo.smoothing;
    if (!smoothing.inputs.same(sampleRate)) smoothing.result = onePoleCoefficient(0.02, sampleRate, kControlInterval);
    const float q = smoothing.result;

    // Global overrides last one tick.
    endGlobalOverrides();

    // The newest sounding voice is the reference for global targets of voice sources.
    const uint64_t serialAtStart = voiceSerial;
    bool anyPlaying = false;
    for (const Voice& v : voices) anyPlaying |= v.state != Voice::Free;
    const Voice* reference = nullptr;
    if (anyPlaying)
        for (const Voice& v : voices)
            if (v.state != Voice::Free && (reference == nullptr || v.serial > reference->serial)) reference = &v;
    voiceModCount = 0;
    const bool display = showModulation.load(std::memory_order_relaxed);
    displayVoice = display ? reference : nullptr;

    applyGlobalModulation(reference);
    // The last writer of the parameter values in this tick has run.
    tick.setupsKept = controlMemo.setups.same(static_cast<int32_t>(paramGeneration), sampleRate);

    tickLfos();

    tuneSmoothed += (values[param::tune] - tuneSmoothed) * q;
    spreadSmoothed += (values[param::spread] - spreadSmoothed) * q;
    modWheelSmoothed += (modWheel - modWheelSmoothed) * q;

    setupModWheel();
    updateArpeggiator();
    setupVibrato();
    // Nothing between here and the effects' set-ups writes their settings.
    tick.effectsKept = controlMemo.effects.same(paramGeneration, values, hostTempo, sampleRate);
    if (!tick.effectsKept) updateFxGains();
    setupLofi();
    if (tick.setupsKept) {
        // Their results stand; only the filter LFOs move on.
        stepMovingFilterBlocks(1u << 16 | 1u << 17);
    } else {
        setupDrift();
        setupGlideAndSweep();
        globalFilterRouting = choice(values[param::filterRouting]);
        setupFilterMod(filterMods[16], param::filter1);
        setupFilterMod(filterMods[17], param::filter2);
        uint32_t& moving = controlMemo.movingFilterBlocks;
        moving &= 0xFFFFu;
        for (int32_t b = 16; b < 18; ++b)
            if (filterBlockMoves(b)) moving |= 1u << b;
        globalFiltersOn = isOn(values[param::filter1On]) || isOn(values[param::filter2On]);
        setupModEnvelopeRates();
    }
    setupSources(q);
    // Without FM, phase-distortion or resonator slots there is no design to make; the
    // spread's ratios stand while their inputs do.
    if (!tick.setupsKept || controlMemo.slotDesigns) setupSlotDesigns();
    const bool spreadHolds = controlMemo.spread.same(spreadSmoothed);
    if (!tick.setupsKept || !spreadHolds) setupSpread();

    // Per-voice slots read this tick's LFO outputs, smoothed mod wheel and modulated
    // depths and amounts, not the snapshot the global slots took before them. No voice
    // ends within the tick, and one that starts in it (the arpeggiator's hand-over) takes
    // a new serial.
    const bool anyVoice = reference != nullptr || voiceSerial != serialAtStart;
    if (anyVoice) {
        tickModSources = gatherModSources();
        setupVibratoDepth();
        voiceRoutes.build(activeIndexOf);
        beginVoiceTicks();
        beginFilterUpdates();
        for (Voice& v : voices)
            if (v.state != Voice::Free) updateVoice(v);
    }

    setupEffects();

    if (display || shownCount > 0) collectModDisplay();
}

void Engine::setupEffects() {
    setupSlicer();
    setupDelay();
    // Reverb set-up: after the delay's, before the ensemble's. While its wet gain is
    // zero and has faded out, nobody hears it, so it may stop its networks on silence.
    reverb.setMode(choice(values[param::reverbType]), isOn(values[param::reverbFreeze]), values[param::reverbShimmer],
                   choice(values[param::reverbShift]));
    reverb.setHeard(fxGains.target[FxGains::ReverbMix] > 0.0f || fxGains.current[FxGains::ReverbMix] > 1e-6f);
    reverb.setParams(values[param::reverbSize], values[param::reverbDecay], values[param::reverbPredelay],
                     values[param::reverbDamp], values[param::reverbLoCut], values[param::reverbMod],
                     kControlInterval);
    setupEnsemble();
    setupChorus();
    setupPhaser();
}

template <Engine::Form form>
void Engine::render(float* outL, float* outR, int32_t frames, int32_t blockOffset) {
    if (frames <= 0) return;
    refreshPublishedAssets();
    float voiceL[kControlInterval];
    float voiceR[kControlInterval];
    int32_t f = 0;
    while (f < frames) {
        noteTime = blockOffset + f;
        // Arpeggiator steps are found at chunk starts, before the tick, so that a step's
        // new voices get their tick at once.
        if (arpActive) runArpClock();
        if (controlCountdown <= 0) {
            controlTick();
            controlCountdown = kControlInterval;
        }
        const int32_t n = std::min(frames - f, controlCountdown);
        if (arpActive) arpeggiator.position += static_cast<double>(n) * arpeggiator.increment;
        renderVoices(voiceL, voiceR, n);
        renderChain<form>(voiceL, voiceR, outL + f, outR + f, n);
        controlCountdown -= n;
        f += n;
    }
    noteTime = blockOffset + frames;
}

void Engine::process(float* outL, float* outR, int32_t frames, int32_t blockOffset) {
    render<Form::Fast>(outL, outR, frames, blockOffset);
}

void Engine::processPlain(float* outL, float* outR, int32_t frames, int32_t blockOffset) {
    render<Form::Plain>(outL, outR, frames, blockOffset);
}

}  // namespace velquorin
