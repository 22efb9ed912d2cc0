#pragma once
// The sixteen-step slicer: a tempo-synced gain pattern with a gate per step, smoothed
// with a fast rise and a slower fall, and closed early before a quieter step so that
// step edges do not click.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velquorin {

class Slicer {
public:
    static constexpr int32_t kSteps = 16;

    float sampleRate = 48000.0f;
    float riseCoef = 0.0f;  // 1.5 ms one-pole while the gain rises
    float fallCoef = 0.0f;  // 5 ms one-pole while it falls
    float depth = 1.0f;
    float gate = 0.6f;       // open fraction of each step
    float gain = 1.0f;       // smoothed gain
    double phase = 0.0;      // position in steps, 0 <= phase < length
    double increment = 0.0;  // steps per sample
    double stepsPerBeat = 4.0;
    double antiClick = 0.0;  // 15 ms in samples: how early a step closes before a quieter one
    float pattern[kSteps] = {};
    int32_t length = kSteps;
    bool on = false;
    bool restart = false;  // the next sample takes its gain without smoothing

    void prepare(float sampleRate);
    // Per control tick, and from the host transport: steps points at 16 step levels;
    // rateIndex picks 1/4, 1/8, 1/8 T, 1/16, 1/16 T or 1/32; tempo in BPM; length 1..16.
    void setParams(bool on, const float* steps, int32_t rateIndex, float depth, float gate, float tempo,
                   int32_t length);
    // The per-tick step of setParams for settings that have not changed: keeps the phase
    // within the pattern.
    void keepPhaseInPattern() {
        if (phase >= static_cast<double>(length)) phase = std::fmod(phase, static_cast<double>(length));
    }
    // Puts the pattern where the host's position (in quarter notes) says it is.
    void followHost(double ppqPosition);
    // A note that starts the playing afresh starts the pattern from its first step.
    void retrigger() {
        phase = 0.0;
        restart = true;
    }

    // n samples on, their gains unused (the chain they would scale is silent).
    void advance(int32_t n) {
        if (holds()) {
            move(n);
            return;
        }
        for (int32_t j = 0; j < n; ++j) nextGain();
    }
    // The gains of the next n output samples.
    void nextGains(float* out, int32_t n) {
        if (holds()) {
            std::fill(out, out + n, gain);
            move(n);
            return;
        }
        for (int32_t j = 0; j < n; ++j) out[j] = nextGain();
    }

    // Gain of the next output sample.

    float nextGain() {
        const int32_t step = static_cast<int32_t>(phase);
        const double f = phase - static_cast<double>(step);
        phase += increment;
        if (phase >= static_cast<double>(length)) phase -= static_cast<double>(length);

        float g = 1.0f;
        if (on) {
            float v = f < static_cast<double>(gate) ? pattern[step % kSteps] : 0.0f;
            // Within 15 ms (at most a quarter step) of the step's end, close toward the next step.
            const double w = std::min(increment * antiClick, 0.25);
            if (f >= 1.0 - w) {
                const int32_t next = step + 1 >= length ? 0 : step + 1;
                v = std::min(v, pattern[next]);
            }
            g = 1.0f - (1.0f - v) * depth;
        }
        if (restart) {
            gain = g;
            restart = false;
        }
        gain += (g - gain) * (g > gain ? riseCoef : fallCoef);
        return gain;
    }

    // Off with the gain settled: a sample only moves the position on.
    bool holds() const {
        return !on && !restart && gain + (1.0f - gain) * (1.0f > gain ? riseCoef : fallCoef) == gain;
    }

private:
    void move(int32_t n) {
        for (int32_t j = 0; j < n; ++j) {
            phase += increment;
            if (phase >= static_cast<double>(length)) phase -= static_cast<double>(length);
        }
    }
};

}  // namespace velquorin
