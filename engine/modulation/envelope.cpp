/*
 * Runs an envelope through attack, decay with sustain, and release, each along a linear,
 * logarithmic or exponential curve. Stage times are first turned into per-step rates; step then
 * advances one envelope by one step, and tickBlock does the same for a run of outputs. Multiplying
 * curves continue from the current level, while the ramps work from the start level and progress
 * saved when a stage begins. Each stage change therefore has to set both, whichever curve is in
 * use.
 */
#include "engine/modulation/envelope.h"

#include <algorithm>
#include <cmath>

namespace velquorin {

namespace {

// ln(0.001): an exponential stage falls by 60 dB over its time.
constexpr double kFall60dB = -6.9078;
// With ln(5.999999) an approach towards 1.2 from 0 reaches 1 after the attack time.
const double kLogAttackRate = std::log(5.999999);
// Level below which a release ends.
constexpr float kReleaseFloor = 0.0001f;

}  // namespace

// The interval is the number of samples between two steps, so rates hold only for callers that
// step at that spacing. Both the coefficient and the ramp step are filled in for each stage, and
// the curve picks one later.
void Envelope::computeRates(EnvelopeRates& out, float attack, float decay, float sustain, float release,
                            int32_t attackCurve, int32_t decayCurve, int32_t releaseCurve, float interval,
                            float sampleRate) {
    // In double: for long times at one sample per step, 1 - exp(-x) in float loses
    // about a percent.
    const double dt = static_cast<double>(interval) / static_cast<double>(sampleRate);
    // With an interval of 48 at 48000 Hz, dt is 1 ms. An attack of 0.01 s then gives a coefficient
    // of about 0.164 and a ramp step of 0.1, so either curve takes about ten steps from 0.
    out.attackCoef = static_cast<float>(-std::expm1(-kLogAttackRate * dt / attack));
    out.attackStep = static_cast<float>(dt / attack);
    // This is the share of the distance to sustain that is left after a step: about 0.501 for 0.01
    // s at 1 ms, or 0.001 after ten steps.
    out.decayCoef = static_cast<float>(std::exp(kFall60dB * dt / decay));
    out.decayStep = static_cast<float>(dt / decay);
    out.releaseCoef = static_cast<float>(std::exp(kFall60dB * dt / release));
    out.releaseStep = static_cast<float>(dt / release);
    out.sustain = sustain;
    out.attackCurve = attackCurve;
    out.decayCurve = decayCurve;
    out.releaseCurve = releaseCurve;
}

void Envelope::step(Envelope& env, const EnvelopeRates& rates) {
    switch (env.stage) {
        case kStageAttack: {
            bool done;
            if (rates.attackCurve == kCurveLog) {
                // Aiming at 1.2 lets the level cross 1 in finite time. Only the current level
                // counts here, so an attack from 0.5 is done after about 70% of the attack time,
                // whereas a ramp takes the full time from any start.
                env.level += (1.2f - env.level) * rates.attackCoef;
                done = env.level >= 1.0f;
            } else {
                env.progress += rates.attackStep;
                const float c = std::min(1.0f, env.progress);
                const float shaped = rates.attackCurve == kCurveExp ? c * c * c : c;
                env.level = env.start + (1.0f - env.start) * shaped;
                done = env.progress >= 1.0f;
            }
            if (done) {
                env.stage = kStageDecay;
                env.level = 1.0f;
                env.start = 1.0f;
                env.progress = 0.0f;
            }
            break;
        }
        case kStageDecay:
            if (rates.decayCurve == kCurveExp) {
                // This curve has no end: the level keeps closing in on sustain, and glides to a
                // changed sustain instead of jumping.
                env.level = rates.sustain + (env.level - rates.sustain) * rates.decayCoef;
            } else if (env.progress < 1.0f) {
                env.progress += rates.decayStep;
                const float c = std::min(1.0f, env.progress);
                // The cube holds the level up early on. Halfway from 1 to a sustain of 0.2 it
                // gives 0.125 and a level of 0.9, where the linear ramp is at 0.6.
                const float shaped = rates.decayCurve == kCurveLog ? c * c * c : c;
                env.level = env.start + (rates.sustain - env.start) * shaped;
            } else {
                // Past the decay the level follows a changed sustain at once.
                env.level = rates.sustain;
            }
            break;
        case kStageRelease:
            if (rates.releaseCurve == kCurveExp) {
                env.level *= rates.releaseCoef;
            } else {
                env.progress += rates.releaseStep;
                const float c = std::min(1.0f, env.progress);
                const float shaped = rates.releaseCurve == kCurveLog ? c * c * c : c;
                env.level = env.start * (1.0f - shaped);
            }
            // The exponential release never reaches 0 by itself, so this floor ends it; from level
            // 1 that takes about 4/3 of the release time.
            if (env.level < kReleaseFloor) {
                env.stage = kStageIdle;
                env.level = 0.0f;
            }
            break;
        default:
            break;
    }
}

// The loops repeat the arithmetic of step, so a change to a curve has to be made in both. Each
// pass of the outer loop writes at least one output or returns.
void Envelope::tickBlock(Envelope& env, const EnvelopeRates& rates, float* out, int32_t n) {
    int32_t j = 0;
    while (j < n) {
        // The stages that last: a loop without branches for the rest of the block.
        if (env.stage == kStageIdle ||
            (env.stage == kStageDecay && rates.decayCurve != kCurveExp && env.progress >= 1.0f)) {
            // Storing the sustain as the level matters beyond this block, since enterRelease takes
            // its start from it.
            if (env.stage == kStageDecay) env.level = rates.sustain;
            std::fill(out + j, out + n, env.level);
            return;
        }
        // The attack and a ramped decay as loops of their own curve, up to the step that
        // ends the stage; the same steps as tick.
        if (env.stage == kStageAttack) {
            bool done = false;
            float level = env.level;
            if (rates.attackCurve == kCurveLog) {
                const float coef = rates.attackCoef;
                for (; j < n; ++j) {
                    level += (1.2f - level) * coef;
                    if (level >= 1.0f) {
                        done = true;
                        break;
                    }
                    out[j] = level;
                }
            } else {
                const bool cubic = rates.attackCurve == kCurveExp;
                const float step = rates.attackStep;
                const float from = env.start;
                float progress = env.progress;
                for (; j < n; ++j) {
                    progress += step;
                    const float c = std::min(1.0f, progress);
                    const float shaped = cubic ? c * c * c : c;
                    level = from + (1.0f - from) * shaped;
                    if (progress >= 1.0f) {
                        done = true;
                        break;
                    }
                    out[j] = level;
                }
                env.progress = progress;
            }
            env.level = level;
            if (done) {
                env.stage = kStageDecay;
                env.level = 1.0f;
                env.start = 1.0f;
                env.progress = 0.0f;
                // The loop broke off before writing the sample that ended the attack, so j still
                // points at it and is below n. The decay begins with the next sample.
                out[j++] = 1.0f;
            }
            continue;
        }
        if (env.stage == kStageDecay && rates.decayCurve != kCurveExp) {
            const bool cubic = rates.decayCurve == kCurveLog;
            const float step = rates.decayStep;
            const float from = env.start;
            const float sustain = rates.sustain;
            float progress = env.progress;
            float level = env.level;
            for (; j < n && progress < 1.0f; ++j) {
                progress += step;
                const float c = std::min(1.0f, progress);
                const float shaped = cubic ? c * c * c : c;
                level = from + (sustain - from) * shaped;
                out[j] = level;
            }
            env.progress = progress;
            env.level = level;
            continue;
        }
        if (env.stage == kStageDecay && rates.decayCurve == kCurveExp) {
            const float sustain = rates.sustain;
            const float coef = rates.decayCoef;
            float level = env.level;
            for (; j < n; ++j) {
                level = sustain + (level - sustain) * coef;
                out[j] = level;
            }
            env.level = level;
            return;
        }
        // The release is stepped singly because it can go idle at any sample; the idle branch
        // above then fills the rest with 0.
        step(env, rates);
        out[j++] = env.level;
    }
}

void Envelope::enterAttack(Envelope& env) {
    env.stage = kStageAttack;
    env.start = env.level;
    env.progress = 0.0f;
}

void Envelope::enterRelease(Envelope& env) {
    // An idle envelope stays idle. One already releasing starts its release again from the current
    // level.
    if (env.stage == kStageIdle) return;
    env.stage = kStageRelease;
    env.start = env.level;
    env.progress = 0.0f;
}

}  // namespace velquorin
