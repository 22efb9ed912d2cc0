/*
 * Converts tempo and host position into a phase in steps, which the per-sample gain code advances;
 * setParams needs the rate from prepare, and followHost uses the length and step rate last set.
 */
#include "engine/effects/slicer.h"

#include <cmath>

#include "engine/dsp/one_pole.h"

namespace velquorin {

namespace {
constexpr double kStepsPerBeat[] = {1.0, 2.0, 3.0, 4.0, 6.0, 8.0};
}  // namespace

void Slicer::prepare(float rate) {
    sampleRate = rate;
    const double sr = static_cast<double>(sampleRate);
    riseCoef = onePoleCoefficient(0.0015, sr);
    fallCoef = onePoleCoefficient(0.005, sr);
    phase = 0.0;
    gain = 1.0f;
    antiClick = 0.015 * sr;
}

void Slicer::setParams(bool isOn, const float* steps, int32_t rateIndex, float depthAmount, float gateAmount,
                       float tempo, int32_t stepCount) {
    // Set before the wrap below, which brings the phase inside a shortened pattern.
    length = std::clamp(stepCount, 1, kSteps);
    keepPhaseInPattern();
    on = isOn;
    std::copy(steps, steps + kSteps, pattern);
    stepsPerBeat = kStepsPerBeat[std::clamp(rateIndex, 0, 5)];
    depth = depthAmount;
    gate = gateAmount;
    // At 120 BPM, 4 steps per beat and 48 kHz, a step lasts 6000 samples.
    increment = static_cast<double>(tempo) / 60.0 * stepsPerBeat / static_cast<double>(sampleRate);
}

void Slicer::followHost(double ppqPosition) {
    if (!std::isfinite(ppqPosition)) return;
    const double n = static_cast<double>(length);
    phase = std::fmod(ppqPosition * stepsPerBeat, n);
    // Before the host's zero fmod is negative: beat -1 at 4 steps per beat gives -4, so step 12 of
    // 16.
    if (phase < 0.0) phase += n;
    // fmod of a tiny negative value plus the length can round up to the length itself.
    if (phase >= n) phase = 0.0;
}

}  // namespace velquorin
