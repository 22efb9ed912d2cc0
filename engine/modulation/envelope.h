#pragma once
// ADSR envelope used for amp, filter and modulation envelopes. The state and the
// per-step rates are plain structs; the rates are computed once per control tick (or
// per filter set-up) so that a step is only a few multiply-adds.

#include <cstdint>

#include "engine/dsp/last_inputs.h"

namespace velquorin {

// Curve choices ("Lin|Log|Exp"). Their shapes differ per stage: in the attack Log is the
// exponential approach and Exp the cubic ramp; in decay and release Exp is the
// exponential fall and Log the cubic ramp.
inline constexpr int32_t kCurveLin = 0;
inline constexpr int32_t kCurveLog = 1;
inline constexpr int32_t kCurveExp = 2;

// Envelope stages.
inline constexpr int32_t kStageIdle = 0;
inline constexpr int32_t kStageAttack = 1;
inline constexpr int32_t kStageDecay = 2;  // decay, then sustain
inline constexpr int32_t kStageRelease = 3;

// Settings of one envelope for a fixed time step dt.
struct EnvelopeRates {
    float attackCoef = 0.0f;   // 1 - exp(-ln(5.999999) dt / attack)
    float attackStep = 0.0f;   // dt / attack
    float decayCoef = 0.0f;    // exp(-6.9078 dt / decay): 60 dB over the decay time
    float decayStep = 0.0f;    // dt / decay
    float releaseCoef = 0.0f;  // exp(-6.9078 dt / release)
    float releaseStep = 0.0f;  // dt / release
    float sustain = 0.0f;      // 0..1
    int32_t attackCurve = kCurveLin;
    int32_t decayCurve = kCurveLin;
    int32_t releaseCurve = kCurveLin;
    // What setTimes computed these from; the same inputs again leave them as they are.
    LastInputs<9> inputs;
};

struct Envelope {
    int32_t stage = kStageIdle;
    float level = 0.0f;     // current output 0..1
    float start = 0.0f;     // level at the start of the current stage (1 in decay)
    float progress = 0.0f;  // 0..1 through a linear or cubic stage

    // Fills out for a step of interval / sampleRate seconds. Times are in seconds. Called
    // every control tick; the exponentials are computed only when an input has moved.
    static void setTimes(EnvelopeRates& out, float attack, float decay, float sustain, float release,
                         int32_t attackCurve, int32_t decayCurve, int32_t releaseCurve, float interval,
                         float sampleRate) {
        if (!out.inputs.same(attack, decay, sustain, release, attackCurve, decayCurve, releaseCurve, interval,
                             sampleRate))
            computeRates(out, attack, decay, sustain, release, attackCurve, decayCurve, releaseCurve, interval,
                         sampleRate);
    }

    // Advances env by one step. A sustain and an exponential decay, where a held note
    // spends its time, are stepped here; the other stages out of line.
    static void tick(Envelope& env, const EnvelopeRates& rates) {
        if (env.stage == kStageDecay) {
            if (rates.decayCurve == kCurveExp) {
                env.level = rates.sustain + (env.level - rates.sustain) * rates.decayCoef;
                return;
            }
            if (env.progress >= 1.0f) {
                // Past the decay the level follows a changed sustain at once.
                env.level = rates.sustain;
                return;
            }
        } else if (env.stage == kStageIdle) {
            return;
        }
        step(env, rates);
    }
    // n steps of tick, the level after each written to out.
    static void tickBlock(Envelope& env, const EnvelopeRates& rates, float* out, int32_t n);

    // Start or restart: attack from the current level.
    static void enterAttack(Envelope& env);
    // Release from the current level; an idle envelope stays idle.
    static void enterRelease(Envelope& env);

private:
    // One step of any stage.
    static void step(Envelope& env, const EnvelopeRates& rates);
    // setTimes for inputs that have moved.
    static void computeRates(EnvelopeRates& out, float attack, float decay, float sustain, float release,
                             int32_t attackCurve, int32_t decayCurve, int32_t releaseCurve, float interval,
                             float sampleRate);
};

}  // namespace velquorin
