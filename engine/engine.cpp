#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "engine/lcg.h"
#include "engine/param_index.h"

namespace velquorin {

namespace {
constexpr uint32_t kVoiceSeed = 625341585u;
constexpr float kPi = 3.14159265358979323846f;

bool isOn(float value) { return value > 0.5f; }
}  // namespace

Engine::Engine() {
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = targets[i] = kParamTable[i].def;
        modDisplay[i] = -1.0f;
    }
    for (int32_t& t : modTargets) t = -1;
    for (auto& links : macroTargets)
        for (int32_t& t : links) t = -1;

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
    ensemble.prepare(sampleRate);
    chorus.prepare(sampleRate);
    phaser.prepare(sampleRate);
    slicer.prepare(sampleRate);
    lofi.prepare(sampleRate);
    delay.prepare(sampleRate);
    reverb.prepare(sampleRate);

    for (Voice& voice : voices) {
        voice.state = Voice::Free;
        voice.key = -1;
    }

    endGlobalOverrides();

    sustain = false;
    pitchBend = 0.0f;
    modWheel = 0.0f;
    modWheelSmoothed = 0.0f;
    std::fill(std::begin(keyDown), std::end(keyDown), false);
    std::fill(std::begin(arpKeys), std::end(arpKeys), false);
    std::fill(std::begin(chordNotes), std::end(chordNotes), false);
    std::fill(std::begin(inPlay), std::end(inPlay), false);
    arpActive = false;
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

void Engine::endGlobalOverrides() {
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
    targets[index] = v;
    if (!held[index]) values[index] = v;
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
    t[FxGains::PhaserAmount] = isOn(values[param::phaserOn]) ? std::min(1.0f, 4.0f * values[param::phaserDepth]) : 0.0f;
    t[FxGains::PhaserFeedback] = values[param::phaserFeedback];
    const float volume = values[param::volume];
    t[FxGains::OutputGain] = volume <= -60.0f ? 0.0f : std::pow(10.0f, (volume + 12.0f) / 20.0f);
    t[FxGains::DelayMix] = isOn(values[param::delayOn]) ? values[param::delayMix] : 0.0f;
    t[FxGains::ReverbMix] = isOn(values[param::reverbOn]) ? values[param::reverbMix] : 0.0f;
    t[FxGains::ReverbWidth] = values[param::reverbWidth];
    t[FxGains::SlicerPlace] = values[param::slicerPlace];
}

void Engine::controlTick() {
    const float q = 1.0f - std::exp(-static_cast<float>(kControlInterval) / (0.02f * sampleRate));

    // Global overrides last one tick.
    endGlobalOverrides();
    perVoiceTargets = false;

    tuneSmoothed += (values[param::tune] - tuneSmoothed) * q;
    spreadSmoothed += (values[param::spread] - spreadSmoothed) * q;
    modWheelSmoothed += (modWheel - modWheelSmoothed) * q;

    updateFxGains();
    setupLofi();

    setupSlicer();
    setupDelay();
    // The reverb's set-up runs here, between the delay and the ensemble.
    setupEnsemble();
    setupChorus();
    setupPhaser();
}

void Engine::renderVoices(float* left, float* right, int32_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
}

void Engine::renderChain(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n) {
    FxGains& g = fxGains;
    const float* cur = g.current;
    for (int32_t j = 0; j < n; ++j) {
        float L = voiceL[j];
        float R = voiceR[j];

        for (int32_t slot = FxGains::EnsembleDry; slot <= FxGains::OutputGain; ++slot) g.step(slot);

        lofi.advance();
        lofi.process(L, R, lofiPre);

        float eL, eR, cL, cR;
        ensemble.process(L, R, eL, eR);
        chorus.process(L, R, cL, cR);
        const float g0 = cur[FxGains::EnsembleDry];
        const float g1 = cur[FxGains::EnsembleWet];
        const float g2 = cur[FxGains::ChorusCrossfade];
        const float mixedL = ((cL - eL) * g2 + eL) * g1 + L * g0;
        const float mixedR = ((cR - eR) * g2 + eR) * g1 + R * g0;

        L = phaser.tick(0, mixedL, cur[FxGains::PhaserAmount], cur[FxGains::PhaserFeedback]);
        R = phaser.tick(1, mixedR, cur[FxGains::PhaserAmount], cur[FxGains::PhaserFeedback]);

        lofi.process(L, R, lofiPost);

        g.step(FxGains::SlicerPlace);
        const float h = slicer.nextGain();
        g.step(FxGains::DelayMix);
        g.step(FxGains::ReverbMix);
        g.step(FxGains::ReverbWidth);

        const float p = cur[FxGains::SlicerPlace];
        const float pre = (1.0f - p) * (h - 1.0f) + 1.0f;
        const float post = p * (h - 1.0f) + 1.0f;

        // Delay: dry stays at 1 up to a mix of one half, wet reaches 1 there.
        float dL, dR;
        delay.process(L * pre, R * pre, dL, dR);
        const float d = cur[FxGains::DelayMix];
        const float delayDry = d > 0.5f ? 2.0f - 2.0f * d : 1.0f;
        const float delayWet = d < 0.5f ? 2.0f * d : 1.0f;
        L = L * pre * delayDry + dL * delayWet;
        R = R * pre * delayDry + dR * delayWet;

        float rL, rR;
        reverb.process(L, R, rL, rR);
        const float r = cur[FxGains::ReverbMix];
        float reverbDry = r > 0.5f ? 2.0f - 2.0f * r : 1.0f;
        const float z = reverb.freezeAmount();
        reverbDry += (1.0f - reverbDry) * z;
        const float reverbWet = r < 0.5f ? 2.0f * r : 1.0f;
        const float mid = (rL + rR) * 0.5f;
        const float side = (rL - rR) * 0.5f * cur[FxGains::ReverbWidth];
        L = ((mid + side) * reverbWet + L * reverbDry) * post;
        R = ((mid - side) * reverbWet + R * reverbDry) * post;

        lofi.process(L, R, lofiOut);

        outL[j] = L * cur[FxGains::OutputGain];
        outR[j] = R * cur[FxGains::OutputGain];
    }
}

void Engine::process(float* outL, float* outR, int32_t frames, int32_t blockOffset) {
    if (frames <= 0) return;
    float voiceL[kControlInterval];
    float voiceR[kControlInterval];
    int32_t f = 0;
    while (f < frames) {
        noteTime = blockOffset + f;
        if (controlCountdown <= 0) {
            controlTick();
            controlCountdown = kControlInterval;
        }
        const int32_t n = std::min(frames - f, controlCountdown);
        renderVoices(voiceL, voiceR, n);
        renderChain(voiceL, voiceR, outL + f, outR + f, n);
        controlCountdown -= n;
        f += n;
    }
    noteTime = blockOffset + frames;
}

}  // namespace velquorin
