// The global effects chain that every output sample passes, and the control tick's
// set-ups of its units: the lo-fi units with their places, the slicer, the delay, the
// ensemble, the chorus and the phaser.

#include <algorithm>
#include <cstring>

#include "engine/dsp/silent_samples.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {

namespace {
// The delay's and the reverb's mix: the dry gain stays at 1 up to a mix of one half, the
// wet gain reaches 1 there.
inline float mixDry(float mix) { return mix > 0.5f ? 2.0f - 2.0f * mix : 1.0f; }
inline float mixWet(float mix) { return mix < 0.5f ? 2.0f * mix : 1.0f; }
}  // namespace


// The host's tempo while it gives one, else the patch's own.
float Engine::effectTempo() const { return hostTempo > 0.0f ? hostTempo : values[param::slicerTempo]; }

void Engine::setupLofi() {
    const float* v = values;
    const bool wow = isOn(v[param::wowOn]);
    const bool flutter = isOn(v[param::flutterOn]);
    lofi.setSwing(wow ? v[param::wowDepth] : 0.0f, v[param::wowRate], isOn(v[param::wowShape]),
                  flutter ? v[param::flutterDepth] : 0.0f, v[param::flutterRate], kControlInterval);
    if (tick.effectsKept) return;

    // The wow, flutter, crush and tape bits always sit at their place (a unit that is off
    // is transparent through its settings); the vinyl bit only while vinyl is on.
    uint32_t* words[3] = {&lofiPre, &lofiPost, &lofiOut};
    lofiPre = lofiPost = lofiOut = 0;
    const auto place = [&](int32_t index, uint32_t unit) { *words[std::clamp(choice(v[index]), 0, 2)] |= unit; };
    place(param::wowPlace, LofiChain::Wow);
    place(param::flutterPlace, LofiChain::Flutter);
    place(param::crushPlace, LofiChain::Crush);
    place(param::tapePlace, LofiChain::Tape);
    if (isOn(v[param::vinylOn])) place(param::vinylPlace, LofiChain::Vinyl);

    const bool crush = isOn(v[param::crushOn]);
    const bool tape = isOn(v[param::tapeOn]);
    lofi.setCrushAndTape(v[param::crushBits], v[param::crushRate], crush ? v[param::crushMix] : 0.0f,
                         tape ? v[param::tapeDrive] : 0.0f, tape ? v[param::tapeHiss] : 0.0f,
                         isOn(v[param::tapeHissMode]));
    lofi.setMachineAndVinyl(isOn(v[param::tapeMachine]), tape ? v[param::tapeDropouts] : 0.0f,
                            isOn(v[param::vinylMode]), v[param::vinylCrackle], v[param::vinylNoise],
                            v[param::vinylWear]);
}

// While the settings hold (tick.effectsKept), each unit keeps what its set-up derived from
// them and only takes its per-tick step.
void Engine::setupSlicer() {
    if (tick.effectsKept) {
        slicer.keepPhaseInPattern();
        return;
    }
    slicer.setParams(isOn(values[param::slicerOn]), &values[param::slicerStep1], choice(values[param::slicerRate]),
                     values[param::slicerDepth], values[param::slicerGate], effectTempo(),
                     choice(values[param::slicerLength]) + 1);
}

void Engine::setupDelay() {
    // Once the wet gain has faded below 1e-32 nothing the delay gives can reach the output.
    delay.heard = !(fxGains.target[FxGains::DelayMix] == 0.0f && fxGains.current[FxGains::DelayMix] < 1e-32f);
    if (tick.effectsKept) return;
    DelaySettings s;
    s.sync = isOn(values[param::delaySync]);
    s.seconds = values[param::delayTime];
    s.note = choice(values[param::delayNote]);
    s.tempo = effectTempo();
    s.feedback = values[param::delayFeedback];
    s.pingPong = isOn(values[param::delayMode]);
    s.bbd = isOn(values[param::delayBbd]);
    s.lowCut = values[param::delayLoCut];
    s.highCut = values[param::delayHiCut];
    delay.setParams(s);
}

void Engine::setupEnsemble() {
    if (tick.effectsKept) {
        ensemble.keepSettings();
        return;
    }
    ensemble.setParams(isOn(values[param::fxBbd]), values[param::fxRate], values[param::fxDepth]);
}

void Engine::setupChorus() {
    if (tick.effectsKept) {
        chorus.keepSettings();
        return;
    }
    chorus.setParams(isOn(values[param::fxBbd]), values[param::fxRate], values[param::fxDepth]);
}

void Engine::setupPhaser() {
    if (tick.effectsKept) {
        phaser.advanceSweep(values[param::phaserRate], kControlInterval);
        return;
    }
    phaser.setParams(isOn(values[param::phaserStages]), values[param::phaserRate], values[param::phaserDepth],
                     values[param::phaserWidth], kControlInterval);
}

bool Engine::chainRests(const float* voiceL, const float* voiceR, int32_t n) const {
    // Any bit but the sign makes a sample other than zero; the integer loop runs in
    // vector lanes.
    uint32_t bits = 0;
    for (int32_t j = 0; j < n; ++j) {
        uint32_t l, r;
        std::memcpy(&l, voiceL + j, sizeof l);
        std::memcpy(&r, voiceR + j, sizeof r);
        bits |= (l | r) << 1;
    }
    if (bits != 0) return false;
    const FxGains& g = fxGains;
    const bool phaserUnheard = g.target[FxGains::PhaserAmount] == 0.0f &&
                               g.current[FxGains::PhaserAmount] < Phaser::kUnheard;
    // A resting delay repeats its settled echo: silence, or a residue its wet gain of
    // exactly 0 takes out.
    const bool delayUnheard = g.target[FxGains::DelayMix] == 0.0f && g.current[FxGains::DelayMix] == 0.0f;
    const bool delaySilent =
        (delay.idle && !delay.heard) ||
        (delay.resting && (delayUnheard || (delay.restEcho[0] == 0.0f && delay.restEcho[1] == 0.0f)));
    return ((lofiPre | lofiPost | lofiOut) & LofiChain::Vinyl) == 0 && lofi.quiet() && ensemble.resting() &&
           chorus.resting() && phaserUnheard && phaser.idle[0] && phaser.idle[1] && delaySilent &&
           reverb.sleepsOnSilence();
}

void Engine::restChain(int32_t n) {
    fxGains.stepAll(n);
    lofi.restQuiet(n);
    // The ensemble's and the chorus's LFOs side by side.
    Phasor* const lfos[3] = {&ensemble.slowLfo, &ensemble.fastLfo, &chorus.lfo};
    advancePhasors(lfos, 3, n);
    slicer.advance(n);
    delay.restBlock(n);
    reverb.restQuiet(n);
}

static_assert(kChainBlock == kControlInterval, "the chain runs at most one control interval at once");

void Engine::renderChainBlock(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n) {
    if (chainRests(voiceL, voiceR, n)) {
        // Silence through units that hold only silence gives silence.
        restChain(n);
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return;
    }
    ChainBuffers& b = chainBuffers;
    const uint32_t still = fxGains.stepBlock(n, b.gain);
    // A gain that holds still at exactly 0 multiplies its unit's output to nothing.
    const auto silences = [&](int32_t slot) { return ((still >> slot) & 1u) != 0 && b.gain[slot][0] == 0.0f; };
    float* L = b.left;
    float* R = b.right;
    std::copy(voiceL, voiceL + n, L);
    std::copy(voiceR, voiceR + n, R);

    lofi.advanceBlock(n, b.lofi, lofiPre | lofiPost | lofiOut);
    lofi.processBlock(L, R, n, lofiPre, b.lofi);

    // The ensemble is heard unless its wet gain is 0; the chorus also needs the type's
    // crossfade toward it. Unheard, they only keep their lines and LFOs going.
    const bool ensembleHeard = !silences(FxGains::EnsembleWet);
    const bool chorusHeard = ensembleHeard && !silences(FxGains::ChorusCrossfade);
    const bool colourless = ensemble.bbdTarget == 0.0f && ensemble.bbdAmount == 0.0f && chorus.bbdTarget == 0.0f &&
                            chorus.bbdAmount == 0.0f;
    if (!ensembleHeard && colourless && firstSilentSample(L, R, n) == n) {
        // Both unheard with nothing to rest on: the three LFOs side by side, then what
        // each unit keeps of the block.
        Phasor* const lfos[3] = {&ensemble.slowLfo, &ensemble.fastLfo, &chorus.lfo};
        advancePhasors(lfos, 3, n);
        ensemble.keepBlock(L, R, n);
        chorus.keepBlock(L, R, n);
    } else {
        ensemble.processBlock(L, R, b.ensembleLeft, b.ensembleRight, n, ensembleHeard);
        chorus.processBlock(L, R, b.chorusLeft, b.chorusRight, n, chorusHeard);
    }
    const float* g0 = b.gain[FxGains::EnsembleDry];
    const float* g1 = b.gain[FxGains::EnsembleWet];
    const float* g2 = b.gain[FxGains::ChorusCrossfade];
    // A dry gain that holds at exactly 1 leaves the signal as it is.
    const bool dryAsIs = ((still >> FxGains::EnsembleDry) & 1u) != 0 && g0[0] == 1.0f;
    if (!ensembleHeard) {
        for (int32_t j = 0; j < n && !dryAsIs; ++j) {
            L[j] = L[j] * g0[j];
            R[j] = R[j] * g0[j];
        }
    } else if (!chorusHeard) {
        for (int32_t j = 0; j < n; ++j) {
            L[j] = b.ensembleLeft[j] * g1[j] + L[j] * g0[j];
            R[j] = b.ensembleRight[j] * g1[j] + R[j] * g0[j];
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            const float eL = b.ensembleLeft[j], eR = b.ensembleRight[j];
            L[j] = ((b.chorusLeft[j] - eL) * g2[j] + eL) * g1[j] + L[j] * g0[j];
            R[j] = ((b.chorusRight[j] - eR) * g2[j] + eR) * g1[j] + R[j] * g0[j];
        }
    }

    phaser.processBlock(L, R, b.gain[FxGains::PhaserAmount], b.gain[FxGains::PhaserFeedback], n);
    lofi.processBlock(L, R, n, lofiPost, b.lofi);

    // The slicer's gain before the delay and after the reverb, by its place; the delay's
    // input is the signal times the first share.
    float* post = b.slicer;
    // A slicer whose gain holds at 1 gives both shares as exactly 1 (its place is finite).
    const bool sliced = !slicer.holds() || slicer.gain != 1.0f;
    slicer.nextGains(post, n);
    const float* place = b.gain[FxGains::SlicerPlace];
    for (int32_t j = 0; j < n && sliced; ++j) {
        const float h = post[j];
        const float p = place[j];
        const float pre = (1.0f - p) * (h - 1.0f) + 1.0f;
        post[j] = p * (h - 1.0f) + 1.0f;
        L[j] *= pre;
        R[j] *= pre;
    }

    // Delay: dry stays at 1 up to a mix of one half, wet reaches 1 there. A mix that
    // holds at exactly 0 keeps the dry signal as it is.
    delay.processBlock(L, R, b.echoLeft, b.echoRight, n);
    const float* delayMix = b.gain[FxGains::DelayMix];
    for (int32_t j = 0; j < n && !silences(FxGains::DelayMix); ++j) {
        const float d = delayMix[j];
        const float delayDry = mixDry(d);
        const float delayWet = mixWet(d);
        L[j] = L[j] * delayDry + b.echoLeft[j] * delayWet;
        R[j] = R[j] * delayDry + b.echoRight[j] * delayWet;
    }

    // The freeze amount after each sample raises that sample's dry gain toward 1. A mix
    // that holds at exactly 0 keeps the dry gain at 1 whatever the freeze: without slicing
    // the dry signal then stays as it is.
    reverb.processBlock(L, R, b.wetLeft, b.wetRight, b.freeze, n);
    const float* reverbMix = b.gain[FxGains::ReverbMix];
    const float* width = b.gain[FxGains::ReverbWidth];
    const bool reverbMixes = sliced || !silences(FxGains::ReverbMix);
    for (int32_t j = 0; j < n && reverbMixes; ++j) {
        const float r = reverbMix[j];
        float reverbDry = mixDry(r);
        reverbDry += (1.0f - reverbDry) * b.freeze[j];
        const float reverbWet = mixWet(r);
        const float rL = b.wetLeft[j], rR = b.wetRight[j];
        const float mid = (rL + rR) * 0.5f;
        const float side = (rL - rR) * 0.5f * width[j];
        L[j] = ((mid + side) * reverbWet + L[j] * reverbDry) * post[j];
        R[j] = ((mid - side) * reverbWet + R[j] * reverbDry) * post[j];
    }

    lofi.processBlock(L, R, n, lofiOut, b.lofi);

    const float* gain = b.gain[FxGains::OutputGain];
    for (int32_t j = 0; j < n; ++j) {
        outL[j] = L[j] * gain[j];
        outR[j] = R[j] * gain[j];
    }
}

template <Engine::Form form>
void Engine::renderChain(const float* voiceL, const float* voiceR, float* outL, float* outR, int32_t n) {
    if constexpr (form == Form::Fast) {
        renderChainBlock(voiceL, voiceR, outL, outR, n);
        return;
    }
    FxGains& g = fxGains;
    const float* cur = g.current;
    // Every unit hears what the chain feeds it whatever its switch or mix; the switches
    // and mixes only scale what is heard. A unit that is off therefore keeps the echo or
    // tail of what was played meanwhile, and gives it as soon as it is switched on.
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

        const float phaserMix = cur[FxGains::PhaserAmount];
        const float phaserFeedback = cur[FxGains::PhaserFeedback];
        L = phaser.tick(0, mixedL, phaserMix, phaserFeedback);
        R = phaser.tick(1, mixedR, phaserMix, phaserFeedback);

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
        const float delayDry = mixDry(d);
        const float delayWet = mixWet(d);
        L = L * pre * delayDry + dL * delayWet;
        R = R * pre * delayDry + dR * delayWet;

        float rL, rR;
        reverb.process(L, R, rL, rR);
        const float r = cur[FxGains::ReverbMix];
        float reverbDry = mixDry(r);
        const float z = reverb.freezeAmount();
        reverbDry += (1.0f - reverbDry) * z;
        const float reverbWet = mixWet(r);
        const float mid = (rL + rR) * 0.5f;
        const float side = (rL - rR) * 0.5f * cur[FxGains::ReverbWidth];
        L = ((mid + side) * reverbWet + L * reverbDry) * post;
        R = ((mid - side) * reverbWet + R * reverbDry) * post;

        lofi.process(L, R, lofiOut);

        outL[j] = L * cur[FxGains::OutputGain];
        outR[j] = R * cur[FxGains::OutputGain];
    }
}

template void Engine::renderChain<Engine::Form::Fast>(const float*, const float*, float*, float*, int32_t);
template void Engine::renderChain<Engine::Form::Plain>(const float*, const float*, float*, float*, int32_t);

}  // namespace velquorin
