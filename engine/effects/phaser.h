#pragma once
// The stereo phaser: a chain of 4 or 8 first-order all-passes per channel with feedback,
// swept by one LFO around 800 Hz; the right channel's sweep runs ahead by the width.

#include <cmath>
#include <cstdint>

namespace velquorin {

class Phaser {
public:
    static constexpr int32_t kMaxStages = 8;

    float sampleRate = 48000.0f;
    float phase = 0.0f;  // LFO phase 0..1
    int32_t stageCount = 4;
    float coefficient[2] = {};  // all-pass coefficient per channel
    // The sweep's depth and width of the last set-up. The coefficients follow them and the
    // LFO only when a channel next ticks: an idle phaser does not compute them.
    float sweepDepth = 0.0f;
    float sweepWidth = 0.0f;
    bool coefficientsDue = false;
    float state[2][kMaxStages] = {};
    float feedbackState[2] = {};

    // Idle: while the phaser is not heard (a mix below 1e-32) and a channel's input and
    // all-pass chain stay below kInaudible, the all-pass part multiplies to exactly zero
    // and the channel gives its input unchanged. tick() keeps count; once a channel is
    // idle the chain may pass faint input straight through (passes()) instead of ticking.
    // What that drops is a residue below -300 dB (the loop's offset keeps the chain from
    // settling).
    static constexpr float kInaudible = 1e-15f;
    static constexpr float kUnheard = 1e-32f;
    static constexpr int32_t kIdleAfter = 4096;  // faint samples before a channel idles
    bool idle[2] = {};
    int32_t quietRun[2] = {};

    void prepare(float sampleRate);
    // Per control tick (interval samples apart): moves the LFO on and sets the all-pass
    // coefficients, which hold until the next tick.
    void setParams(bool eightStages, float rate, float depth, float widthDegrees, int32_t interval);
    // The per-tick step of setParams: the sweep's phase moves on and the coefficients are
    // due again.
    void advanceSweep(float rate, int32_t interval);
    // One sample of one channel; mix 0..1 fades the all-pass path in up to half and half.
    float tick(int32_t channel, float input, float mix, float feedback) {
        if (coefficientsDue) updateCoefficients();
        // The tiny offset keeps the feedback loop out of denormal numbers.
        float d = feedback * feedbackState[channel] + input + 1e-20f;
        d = allPasses(d, coefficient[channel], state[channel], stageCount);
        feedbackState[channel] = d;
        if (faint(input, mix) && std::fabs(d) < kInaudible) {
            if (++quietRun[channel] >= kIdleAfter) settle(channel);
        } else {
            quietRun[channel] = 0;
            idle[channel] = false;
        }
        return (1.0f - mix * 0.5f) * input + mix * 0.5f * d;
    }
    // Whether an idle channel gives this input unchanged without ticking.
    bool passes(int32_t channel, float input, float mix) const { return idle[channel] && faint(input, mix); }
    // n samples of both channels in place, with the mix and feedback of each sample; an
    // idle channel passes what it may straight through, as passes() allows.
    void processBlock(float* left, float* right, const float* mix, const float* feedback, int32_t n);

private:
    static bool faint(float input, float mix) { return mix < kUnheard && std::fabs(input) < kInaudible; }
    // Idles the channel if its whole chain is faint, else counts again.
    void settle(int32_t channel);
    void updateCoefficients();
    // The chain of count first-order all-passes with coefficient a over states s.
    static float allPasses(float d, float a, float* s, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const float e = d * a + s[i];
            s[i] = d - e * a;
            d = e;
        }
        return d;
    }
    // Both channels side by side, in two SIMD lanes, over n samples none of which is faint
    // in either channel; without mixes, the output (which a mix of exactly 0 leaves as the
    // input) is not written.
    template <int32_t stages, bool mixes>
    void processPair(float* left, float* right, const float* mix, const float* feedback, int32_t n);
    template <int32_t stages>
    void processChannel(int32_t channel, float* io, const float* mix, const float* feedback, int32_t n);
};

}  // namespace velquorin
