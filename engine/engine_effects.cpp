// The control tick's set-ups of the global effects: the lo-fi units with their places,
// the slicer, the delay, the ensemble, the chorus and the phaser.

#include <algorithm>

#include "engine/engine.h"
#include "engine/params/param_index.h"

namespace velquorin {

namespace {
bool isOn(float value) { return value > 0.5f; }
int32_t choice(float value) { return static_cast<int32_t>(value); }
}  // namespace

// The host's tempo while it gives one, else the patch's own.
float Engine::effectTempo() const { return hostTempo > 0.0f ? hostTempo : values[param::slicerTempo]; }

void Engine::setupLofi() {
    const float* v = values;
    // The wow, flutter, crush and tape bits always sit at their place (a unit that is off
    // is transparent through its settings); the vinyl bit only while vinyl is on.
    uint32_t* words[3] = {&lofiPre, &lofiPost, &lofiOut};
    lofiPre = lofiPost = lofiOut = 0;
    const auto place = [&](int32_t index, uint32_t unit) {
        *words[std::clamp(choice(v[index]), 0, 2)] |= unit;
    };
    place(param::wowPlace, LofiChain::Wow);
    place(param::flutterPlace, LofiChain::Flutter);
    place(param::crushPlace, LofiChain::Crush);
    place(param::tapePlace, LofiChain::Tape);
    if (isOn(v[param::vinylOn])) place(param::vinylPlace, LofiChain::Vinyl);

    const bool wow = isOn(v[param::wowOn]);
    const bool flutter = isOn(v[param::flutterOn]);
    const bool crush = isOn(v[param::crushOn]);
    const bool tape = isOn(v[param::tapeOn]);
    lofi.setParams(wow ? v[param::wowDepth] : 0.0f, v[param::wowRate], isOn(v[param::wowShape]),
                   flutter ? v[param::flutterDepth] : 0.0f, v[param::flutterRate], v[param::crushBits],
                   v[param::crushRate], crush ? v[param::crushMix] : 0.0f, tape ? v[param::tapeDrive] : 0.0f,
                   tape ? v[param::tapeHiss] : 0.0f, isOn(v[param::tapeHissMode]), kControlInterval);
    lofi.setMachineAndVinyl(isOn(v[param::tapeMachine]), tape ? v[param::tapeDropouts] : 0.0f,
                            isOn(v[param::vinylMode]), v[param::vinylCrackle], v[param::vinylNoise],
                            v[param::vinylWear]);
}

void Engine::setupSlicer() {
    slicer.setParams(isOn(values[param::slicerOn]), &values[param::slicerStep1], choice(values[param::slicerRate]),
                     values[param::slicerDepth], values[param::slicerGate], effectTempo(),
                     choice(values[param::slicerLength]) + 1);
}

void Engine::setupDelay() {
    // Once the wet gain has faded below 1e-32 nothing the delay gives can reach the output.
    delay.heard = !(fxGains.target[FxGains::DelayMix] == 0.0f && fxGains.current[FxGains::DelayMix] < 1e-32f);
    delay.setParams(isOn(values[param::delaySync]), values[param::delayTime], choice(values[param::delayNote]),
                    effectTempo(), values[param::delayFeedback], isOn(values[param::delayMode]),
                    isOn(values[param::delayBbd]), values[param::delayLoCut], values[param::delayHiCut]);
}

void Engine::setupEnsemble() {
    ensemble.setParams(isOn(values[param::fxBbd]), values[param::fxRate], values[param::fxDepth]);
}

void Engine::setupChorus() {
    chorus.setParams(isOn(values[param::fxBbd]), values[param::fxRate], values[param::fxDepth]);
}

void Engine::setupPhaser() {
    phaser.setParams(isOn(values[param::phaserStages]), values[param::phaserRate], values[param::phaserDepth],
                     values[param::phaserWidth], kControlInterval);
}

}  // namespace velquorin
