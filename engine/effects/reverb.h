#pragma once
// The global reverb: a hall network (pre-delay, four diffusion passes, an eight-line
// feedback delay network), its shimmer form with a pitch shifter in the feedback, and a
// spring network, cross-faded by type. Returns the wet signal only; the chain mixes it
// with the dry signal and sets its width.

#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/effects/reverb_delay.h"
#include "engine/effects/spring_reverb.h"

namespace velquorin {

class Reverb {
public:
    // The Type choice.
    enum Type : int32_t { Hall = 0, Shimmer = 1, Spring = 2 };
    // The Interval choice of the shimmer.
    enum Shift : int32_t { Octave = 0, Fifth = 1, TwoOctaves = 2, OctaveDown = 3 };

    static constexpr int32_t kPasses = 4;
    static constexpr int32_t kLines = 8;  // per diffusion pass, and in the feedback network
    static constexpr int32_t kDiffusionLines = kPasses * kLines;
    // The longest run processBlock computes in one go; the lines are 68 samples longer
    // than their longest delay, so a block written ahead of its reads overwrites nothing.
    static constexpr int32_t kBlock = 16;

    Reverb();

    // Sizes and clears every line for a sample rate and draws the diffusion tables.
    void prepare(float sampleRate);
    // Control-tick set-up of the type, freeze, shimmer amount (0..1) and interval; runs
    // before setParams.
    void setMode(int32_t type, bool freezeOn, float shimmer, int32_t shift);
    // Whether the chain hears the wet output. While it does not, the networks stop once
    // input and output have been silent long enough, and start again with the next input.
    void setHeard(bool isHeard) { heard = isHeard; }
    // Control-tick set-up: size 0..1, decay (s), pre-delay (s), damping 0..1, low cut (Hz),
    // modulation 0..1; interval is the number of samples until the next call.
    void setParams(float size, float decay, float preDelaySeconds, float damp, float loCut, float mod,
                   int32_t interval);
    // One stereo sample in, the wet stereo sample out.
    void process(float left, float right, float& outLeft, float& outRight);
    // n samples at once: the same outputs and state as n process() calls, bit for bit, with
    // freezeOut[j] the freezeAmount() after sample j.
    void processBlock(const float* left, const float* right, float* outLeft, float* outRight, float* freezeOut,
                      int32_t n);

    // Whether the next n <= kBlock samples run the hall alone, with no shimmer, and cannot
    // stop it or put the reverb to sleep: the state in which processBlock runs the hall
    // over the block rather than sample by sample.
    bool hallRunsAlone(int32_t n) const;

    // Stopped and unheard: silence in gives silence out and keeps it stopped.
    bool sleepsOnSilence() const { return asleep && !heard; }
    // n samples of silence while sleepsOnSilence(): the same state as n process() calls.
    void restQuiet(int32_t n);

    // Smoothed freeze amount 0..1; the chain raises the dry gain toward 1 by it.
    float freezeAmount() const { return freeze; }

    float sampleRate = 48000.0f;
    float smoothing = 0.0f;                     // 1 - exp(-1 / (0.15 rate)): delay-length and pre-delay glide
    float lfoPhase = 0.0f;                      // 0.31 Hz modulation of the odd feedback lines, 0..1
    float lfoPhaseFast = 0.0f;                  // 1.7 x that rate, for the even lines, 0..1
    bool initialised = false;                   // the first setParams after prepare has set the delays
    DelayLine preDelayLines[2];                 // the smallest power of two >= 0.26 x rate + 12
    DelayLine diffusionLines[kDiffusionLines];  // pass-major; >= 0.45 x rate + 68
    DelayLine fdnLines[kLines];                 // >= 0.45 x rate + 68
    float diffusionFraction[kDiffusionLines] = {};
    float diffusionSign[kDiffusionLines] = {};
    int32_t diffusionPerm[kDiffusionLines] = {};  // output position 0..7 within the pass
    float diffusionDelay[kDiffusionLines] = {};   // samples, current (gliding)
    float diffusionTarget[kDiffusionLines] = {};
    float fdnDelay[kLines] = {};  // samples, current (gliding); -1 after prepare
    float fdnTarget[kLines] = {};
    float fdnGain[kLines] = {};
    float fdnDamp[kLines] = {};  // damping low-pass states
    float dampCoef = 0.0f;       // damping pole, 0 = no damping
    float loCutPole = 0.0f;
    float loCutState[2] = {};
    float preDelay = 2.0f;  // samples
    float preDelayTarget = 2.0f;
    SpringReverb spring;
    ReverbDelay shimmer[2];
    bool springType = false;  // the type is Spring
    bool hallActive = true;
    bool springActive = false;
    bool gainsInitialised = false;  // the first set-up after prepare has set the cross-fade
    int32_t hallSilence = 0;        // silent samples counted toward stopping a network
    int32_t springSilence = 0;
    float typeCoef = 0.0f;    // 1 - exp(-1 / (0.03 rate)): type cross-fade, shimmer amount
    float freezeCoef = 0.0f;  // 1 - exp(-1 / (0.05 rate))
    float hallIn = 1.0f;
    float hallOut = 1.0f;
    float springIn = 0.0f;
    float springOut = 0.0f;
    float freeze = 0.0f;
    float freezeTarget = 0.0f;
    float shimmerAmount = 0.0f;
    float shimmerTarget = 0.0f;
    float shimmerFeedback[2] = {};  // added to the next hall input, L and R
    float shimmerBand[2] = {};
    float shimmerLow[2] = {};
    float shimmerBandPole = 0.0f;
    float shimmerLowPole = 0.0f;

    // Set-up values kept between ticks: what only changes with its knobs is recomputed
    // only when they move (NaN after prepare, so the first set-up computes everything).
    float fdnBase[kLines] = {};  // feedback line lengths without modulation, seconds
    float lastSize = 0.0f;
    float lastDecay = 0.0f;
    float lastDamp = 0.0f;
    float lastLoCut = 0.0f;
    bool diffusionSettled = false;  // a glide step would move no diffusion length
    // While they are settled: each diffusion length's slots from the write slot back to its
    // oldest tap (whole samples + 2), and its read at the fractional part as four tap
    // weights (newest tap first, the line's sign and the pass's 1 / sqrt 8 included), each
    // repeated across eight lanes for the block kernel. Both forms read settled lengths
    // through these weights.
    int32_t diffusionReach[kDiffusionLines] = {};
    // A pre-delay that a glide step no longer moves holds until the next set-up; while it
    // does, both forms read it through its tap weights, kept until it moves again.
    bool preDelaySettled = false;
    int32_t preDelayWhole = 0;
    float preDelayWeighted = 0.0f;  // the pre-delay the weights are for; NaN after prepare
    alignas(32) float preDelayWeight[4][8] = {};
    alignas(32) float diffusionWeight[kDiffusionLines][4][8] = {};

    int32_t silenceHold = 4800;  // silent samples after which an unselected network stops

    // Stopping while unheard.
    bool heard = true;
    bool asleep = false;        // the networks are stopped
    int32_t quietCount = 0;     // samples with input and network outputs below the silence level
    int32_t quietHold = 48000;  // quiet samples before the networks stop

private:
    // Per-sample ramps shared by the running and the stopped reverb.
    void stepFreeze();
    void stepCrossfade();
    void stepShimmerAmount();
    // One sample of a stopped reverb: everything but the delay lines moves on.
    void processAsleep(float left, float right);
    // n glide steps of the feedback line lengths.
    void glideLines(int32_t n);
    // n <= kBlock samples of the hall alone, as n process() calls give them.
    void hallBlock(const float* left, const float* right, float* outLeft, float* outRight, float* freezeOut,
                   int32_t n);
    // hallBlock in W lanes, for a count of int32_t or of a fixed kBlock.
    template <int32_t W, typename Count>
    void runHall(const float* left, const float* right, float* outLeft, float* outRight, float* freezeOut,
                 Count count);
    friend struct ReverbHall;
};

}  // namespace velquorin
