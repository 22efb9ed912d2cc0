#include "engine/effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/dsp/float_lanes.h"
#include "engine/dsp/lanes.h"
#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {
constexpr uint32_t kDiffusionSeed = 305441741u;
constexpr float kLfoHz = 0.31f;
constexpr float kFastLfoRatio = 1.7f;
constexpr float kFrozenGain = 0.9999f;
constexpr float kInvSqrt8 = 0.35355338f;
constexpr float kHallOutput = 0.6f;
constexpr float kShimmerMax = 0.55f;
// Below this a signal counts as silent: networks stop, ramps snap to zero.
constexpr float kSilence = 1e-6f;
// Keeps the feedback loops out of denormal numbers.
constexpr float kDenormalGuard = 1e-18f;
// An unheard reverb stops after this much silence in and out. It is longer than the
// longest way through the hall (pre-delay 0.25 s, diffusion 0.25 s, a feedback line
// 0.19 s), so nothing is left inside that could still come out.
constexpr float kQuietSeconds = 1.0f;

int32_t lineLength(float seconds, float rate, int32_t extra) {
    return static_cast<int32_t>(std::ceil(seconds * rate)) + extra;
}

float shiftRatio(int32_t shift) {
    switch (shift) {
        case Reverb::Fifth:
            return 1.5f;
        case Reverb::TwoOctaves:
            return 4.0f;
        case Reverb::OctaveDown:
            return 0.5f;
        default:
            return 2.0f;
    }
}

// phase - floor(phase). The floor is the truncation, one less where that rounded up (a
// negative phase): exact for any phase an int32 holds, and cheaper than floor without
// SSE4.1.
float wrap(float phase) {
    const float whole = static_cast<float>(static_cast<int32_t>(phase));
    return phase - (whole > phase ? whole - 1.0f : whole);
}

// Tap weights kept repeated across eight lanes, as one read takes them.
DelayLine::CubicWeights singleWeights(const float (*w)[8]) { return {w[0][0], w[1][0], w[2][0], w[3][0]}; }

// Where line i of diffusion pass p sends its output within the pass: fixed, so that the
// block kernel can keep a pass's eight signals in registers.
constexpr int32_t diffusionOutput(int32_t p, int32_t i) { return (1 + 5 * p + 3 * i) % 8; }

// The diffusion tables drawn from the fixed seed: each line's share of its pass's length
// range and its sign, drawn once when compiled.
struct DiffusionDraws {
    float fraction[Reverb::kDiffusionLines];
    float sign[Reverb::kDiffusionLines];
};
constexpr DiffusionDraws drawDiffusion() {
    DiffusionDraws d{};
    Lcg random{kDiffusionSeed};
    for (int32_t p = 0; p < Reverb::kPasses; ++p) {
        for (int32_t i = 0; i < Reverb::kLines; ++i) {
            const int32_t k = Reverb::kLines * p + i;
            const float u1 = random.nextUnit();
            const float u2 = random.nextUnit();
            d.fraction[k] = (u1 + static_cast<float>(i)) / 8.0f;
            d.sign[k] = u2 < 0.5f ? -1.0f : 1.0f;
        }
    }
    return d;
}
constexpr DiffusionDraws kDiffusionDraws = drawDiffusion();

// W lanes of floats (engine/dsp/float_lanes.h) and of integers, 4 with SSE2 and 8 with
// AVX2; the conversions work lane by lane, as static_cast does on single values. The
// helpers take lanes by reference and are always inlined, so that the wide form is
// compiled for its processor wherever it is used.
template <int32_t W>
struct IntLaneVector {
    typedef int32_t type __attribute__((vector_size(4 * W)));
};
template <int32_t W>
using IntLanes = typename IntLaneVector<W>::type;

template <typename V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// In-place 8-point Hadamard transform (unnormalised): butterflies at distances 1, 2, 4;
// on single floats or on lanes of them.
template <typename V>
[[gnu::always_inline]] inline void hadamard8(V* y) {
#pragma GCC unroll 3
    for (int32_t h = 1; h < 8; h <<= 1) {
#pragma GCC unroll 4
        for (int32_t i = 0; i < 8; i += 2 * h) {
#pragma GCC unroll 4
            for (int32_t q = i; q < i + h; ++q) {
                const V a = y[q];
                const V b = y[q + h];
                y[q] = a + b;
                y[q + h] = a - b;
            }
        }
    }
}
}  // namespace

Reverb::Reverb() = default;

void Reverb::prepare(float rate) {
    sampleRate = rate;
    smoothing = onePoleCoefficient(0.15, sampleRate);
    typeCoef = onePoleCoefficient(0.03, sampleRate);
    freezeCoef = onePoleCoefficient(0.05, sampleRate);
    silenceHold = static_cast<int32_t>(0.1f * sampleRate);
    quietHold = static_cast<int32_t>(kQuietSeconds * sampleRate);

    for (DelayLine& line : preDelayLines) line.prepare(lineLength(0.26f, sampleRate, 12));
    for (DelayLine& line : diffusionLines) line.prepare(lineLength(0.45f, sampleRate, 68));
    for (DelayLine& line : fdnLines) line.prepare(lineLength(0.45f, sampleRate, 68));

    for (int32_t p = 0; p < kPasses; ++p) {
        for (int32_t i = 0; i < kLines; ++i) {
            const int32_t k = kLines * p + i;
            diffusionFraction[k] = kDiffusionDraws.fraction[k];
            diffusionSign[k] = kDiffusionDraws.sign[k];
            diffusionPerm[k] = diffusionOutput(p, i);
        }
    }

    for (int32_t j = 0; j < kLines; ++j) {
        fdnDelay[j] = -1.0f;
        fdnDamp[j] = 0.0f;
    }
    lastSize = lastDecay = lastDamp = lastLoCut = std::numeric_limits<float>::quiet_NaN();
    loCutState[0] = loCutState[1] = 0.0f;
    lfoPhase = 0.0f;
    lfoPhaseFast = 0.0f;
    initialised = false;

    for (ReverbDelay& channel : shimmer) channel.prepare(sampleRate);
    spring.prepare(sampleRate);

    hallIn = hallOut = 1.0f;
    springIn = springOut = 0.0f;
    hallActive = true;
    springActive = false;
    gainsInitialised = false;
    hallSilence = springSilence = 0;
    shimmerAmount = 0.0f;
    freeze = 0.0f;
    for (int32_t c = 0; c < 2; ++c) shimmerFeedback[c] = shimmerBand[c] = shimmerLow[c] = 0.0f;
    shimmerLowPole = poleFromFrequency(150.0f, sampleRate);
    shimmerBandPole = poleFromFrequency(7000.0f, sampleRate);

    asleep = false;
    quietCount = 0;
    diffusionSettled = false;
    preDelaySettled = false;
    preDelayWeighted = std::numeric_limits<float>::quiet_NaN();
}

void Reverb::setMode(int32_t type, bool freezeOn, float shimmerValue, int32_t shift) {
    springType = type == Spring;
    if (springType)
        springActive = true;
    else
        hallActive = true;

    freezeTarget = freezeOn ? 1.0f : 0.0f;
    shimmerTarget = type == Shimmer ? kShimmerMax * shimmerValue : 0.0f;
    const float ratio = shiftRatio(shift);
    for (ReverbDelay& channel : shimmer) channel.setRatio(ratio);

    if (!gainsInitialised) {
        // The first set-up after prepare starts in the end state of the current type.
        gainsInitialised = true;
        hallIn = hallOut = springType ? 0.0f : 1.0f;
        springIn = springOut = springType ? 1.0f : 0.0f;
        springActive = springType;
        hallActive = !springType;
        freeze = freezeTarget;
        shimmerAmount = shimmerTarget;
    }
}

void Reverb::setParams(float size, float decay, float preDelaySeconds, float damp, float loCut, float mod,
                       int32_t interval) {
    const float ticks = static_cast<float>(interval);
    lfoPhase = wrap(lfoPhase + ticks * kLfoHz / sampleRate);
    // The even lines move 1.7 times as fast on a phase of their own, so that their
    // modulation runs on smoothly where the slow phase wraps.
    lfoPhaseFast = wrap(lfoPhaseFast + ticks * kFastLfoRatio * kLfoHz / sampleRate);
    const float s = 1.6f * size + 0.4f;
    const float longest = 0.45f * sampleRate;

    // Lengths and gains follow size and decay; they are computed again only when those move.
    const bool sizeMoved = size != lastSize;
    if (sizeMoved) {
        for (int32_t p = 0; p < kPasses; ++p) {
            const float scale = 0.007f * static_cast<float>(1 << p);
            for (int32_t i = 0; i < kLines; ++i) {
                const int32_t k = kLines * p + i;
                const float target = (scale * diffusionFraction[k] + 0.004f) * s * sampleRate;
                diffusionTarget[k] = std::clamp(target, 2.0f, longest);
            }
        }
    }
    if (sizeMoved || decay != lastDecay) {
        lastSize = size;
        lastDecay = decay;
        for (int32_t j = 0; j < kLines; ++j) {
            fdnBase[j] = 0.05f * std::exp2(static_cast<float>(j) / 8.0f) * s;
            // Each line falls 60 dB in the decay time.
            fdnGain[j] = std::pow(10.0f, -3.0f * fdnBase[j] / decay);
        }
    }
    const float depth = 0.0009f * mod * sampleRate;
    // Without modulation the sine adds a zero to a positive length: it need not run.
    float swing[kLines] = {};
    if (depth != 0.0f)
        for (int32_t j = 0; j < kLines; ++j)
            swing[j] = std::sin(kTwoPi * ((j % 2 == 0 ? lfoPhaseFast : lfoPhase) + static_cast<float>(j) / 8.0f));
    for (int32_t j = 0; j < kLines; ++j) {
        float target = fdnBase[j] * sampleRate;
        if (depth != 0.0f) target = target + swing[j] * depth;
        fdnTarget[j] = std::clamp(target, 2.0f, longest);
    }

    if (damp != lastDamp) {
        lastDamp = damp;
        const float cutoff = 20000.0f * std::pow(0.075f, damp);
        dampCoef = cutoff > 0.45f * sampleRate ? 0.0f : poleFromFrequency(cutoff, sampleRate);
    }
    if (loCut != lastLoCut) {
        lastLoCut = loCut;
        loCutPole = poleFromFrequency(loCut, sampleRate);
    }
    preDelayTarget = std::max(2.0f, preDelaySeconds * sampleRate);

    if (springActive) spring.setParams(size, decay, damp, mod, interval);

    if (!initialised) {
        initialised = true;
        for (int32_t k = 0; k < kDiffusionLines; ++k) diffusionDelay[k] = diffusionTarget[k];
        for (int32_t j = 0; j < kLines; ++j) fdnDelay[j] = fdnTarget[j];
        preDelay = preDelayTarget;
    }
    preDelaySettled = preDelay + (preDelayTarget - preDelay) * smoothing == preDelay;
    if (preDelaySettled && preDelay != preDelayWeighted) {
        preDelayWeighted = preDelay;
        preDelayWhole = static_cast<int32_t>(preDelay);
        const DelayLine::CubicWeights w = DelayLine::cubicWeights(preDelay - static_cast<float>(preDelayWhole));
        const float taps[4] = {w.a, w.b, w.c, w.e};
        for (int32_t m = 0; m < 4; ++m) std::fill_n(preDelayWeight[m], 8, taps[m]);
    }
    // The diffusion lengths glide toward targets that hold until the next set-up: once a
    // step moves none of them, the samples until then need not step them. Lengths that
    // have settled stay so while their targets hold.
    if (diffusionSettled && !sizeMoved) return;
    diffusionSettled = true;
    for (int32_t k = 0; k < kDiffusionLines && diffusionSettled; ++k)
        diffusionSettled = diffusionDelay[k] + (diffusionTarget[k] - diffusionDelay[k]) * smoothing ==
                           diffusionDelay[k];
    if (!diffusionSettled) return;
    // The settled lengths' taps and weights: they hold until the size moves.
    for (int32_t k = 0; k < kDiffusionLines; ++k) {
        const int32_t whole = static_cast<int32_t>(diffusionDelay[k]);
        diffusionReach[k] = whole + 2;
        // The pass's 1 / sqrt 8 goes into the weights too, ahead of the Hadamard sums.
        const DelayLine::CubicWeights w =
            DelayLine::cubicWeights(diffusionDelay[k] - static_cast<float>(whole), diffusionSign[k] * kInvSqrt8);
        const float taps[4] = {w.a, w.b, w.c, w.e};
        for (int32_t m = 0; m < 4; ++m) std::fill_n(diffusionWeight[k][m], 8, taps[m]);
    }
}

void Reverb::stepFreeze() {
    freeze += (freezeTarget - freeze) * freezeCoef;
    if (freezeTarget == 0.0f && freeze < kSilence) freeze = 0.0f;
}

void Reverb::stepCrossfade() {
    if (springType) {
        hallIn += (0.0f - hallIn) * typeCoef;
        hallOut += (0.0f - hallOut) * typeCoef;
        springIn += (1.0f - springIn) * typeCoef;
        springOut += (1.0f - springOut) * typeCoef;
        if (hallIn < kSilence) hallIn = hallOut = 0.0f;
    } else {
        springIn += (0.0f - springIn) * typeCoef;
        springOut += (0.0f - springOut) * typeCoef;
        hallIn += (1.0f - hallIn) * typeCoef;
        hallOut += (1.0f - hallOut) * typeCoef;
        if (springIn < kSilence) springIn = springOut = 0.0f;
    }
}

void Reverb::stepShimmerAmount() {
    const bool running = shimmerAmount > 0.0f;
    shimmerAmount += (shimmerTarget - shimmerAmount) * typeCoef;
    if (shimmerTarget == 0.0f && shimmerAmount < kSilence) {
        shimmerAmount = 0.0f;
        // The shifter stops; its filters start from rest when it comes back.
        if (running)
            for (int32_t c = 0; c < 2; ++c) shimmerBand[c] = shimmerLow[c] = shimmerFeedback[c] = 0.0f;
    }
}

namespace {
// Moves value n steps toward target by coefficient, as n samples of a one-pole glide do;
// nothing once a step no longer moves it.
void glide(float& value, float target, float coefficient, int32_t n) {
    if (value + (target - value) * coefficient == value) return;
    for (int32_t j = 0; j < n; ++j) value += (target - value) * coefficient;
}
}  // namespace

void Reverb::restQuiet(int32_t n) {
    if (springActive || springType || !hallActive || shimmerAmount != 0.0f || shimmerTarget != 0.0f ||
        hallIn < kSilence || springIn != 0.0f || springOut != 0.0f) {
        // Networks starting or stopping, the shimmer moving: sample by sample.
        for (int32_t j = 0; j < n; ++j) processAsleep(0.0f, 0.0f);
        return;
    }
    // The hall alone, fading in or settled: every ramp and glide moves on its own, so each
    // takes its n steps in one go.
    for (float& state : loCutState)
        if (state != 0.0f)
            for (int32_t j = 0; j < n; ++j) state = 0.0f + (state - 0.0f) * loCutPole;
    glide(preDelay, preDelayTarget, smoothing, n);
    if (freeze != 0.0f || freezeTarget != 0.0f)
        for (int32_t j = 0; j < n; ++j) stepFreeze();
    glide(hallIn, 1.0f, typeCoef, n);
    glide(hallOut, 1.0f, typeCoef, n);
    // Settled lengths are not moved by a step.
    if (!diffusionSettled)
        for (int32_t k = 0; k < kDiffusionLines; ++k) glide(diffusionDelay[k], diffusionTarget[k], smoothing, n);
    glideLines(n);
    hallSilence = 0;
}

namespace {
// n glide steps of the eight feedback lengths side by side, in sets of W lanes.
template <int32_t W>
[[gnu::always_inline]] inline void glideLanes(float* delays, const float* targets, float coefficient, int32_t n) {
    constexpr int32_t kSets = Reverb::kLines / W;
    Lanes<W> delay[kSets], target[kSets];
    for (int32_t h = 0; h < kSets; ++h) {
        load(delay[h], delays + W * h);
        load(target[h], targets + W * h);
    }
#pragma GCC unroll 4
    for (int32_t j = 0; j < n; ++j)
        for (int32_t h = 0; h < kSets; ++h) delay[h] += (target[h] - delay[h]) * coefficient;
    for (int32_t h = 0; h < kSets; ++h) store(delays + W * h, delay[h]);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void glideEight(float* delays, const float* targets, float coefficient, int32_t n) {
    glideLanes<8>(delays, targets, coefficient, n);
}
#endif
}  // namespace

void Reverb::glideLines(int32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (laneWidth() == 8) {
        glideEight(fdnDelay, fdnTarget, smoothing, n);
        return;
    }
#endif
    glideLanes<4>(fdnDelay, fdnTarget, smoothing, n);
}

void Reverb::processAsleep(float a, float b) {
    // Nothing sounds: the ramps, glides and counters move on exactly as if the networks
    // ran on silence, so that they wake in the state they would have had.
    loCutState[0] = a + (loCutState[0] - a) * loCutPole;
    loCutState[1] = b + (loCutState[1] - b) * loCutPole;
    preDelay += (preDelayTarget - preDelay) * smoothing;
    stepFreeze();
    stepCrossfade();

    if (springActive) {
        spring.glide();
        if (springType) {
            springSilence = 0;
        } else if (++springSilence > silenceHold) {
            springActive = false;
            springSilence = 0;
            spring.reset();
        }
    }
    if (hallActive) {
        stepShimmerAmount();
        for (int32_t k = 0; k < kDiffusionLines; ++k)
            diffusionDelay[k] += (diffusionTarget[k] - diffusionDelay[k]) * smoothing;
        for (int32_t j = 0; j < kLines; ++j) fdnDelay[j] += (fdnTarget[j] - fdnDelay[j]) * smoothing;
        if (shimmerAmount > 0.0f) {
            for (ReverbDelay& channel : shimmer) channel.advance();
        }
        if (!springType) {
            hallSilence = 0;
        } else if (++hallSilence > silenceHold) {
            hallActive = false;
            hallSilence = 0;
        }
    }
}

void Reverb::process(float a, float b, float& outLeft, float& outRight) {
    if (asleep) {
        if (heard || std::fabs(a) + std::fabs(b) >= kSilence) {
            asleep = false;
            quietCount = 0;
        } else {
            processAsleep(a, b);
            outLeft = outRight = 0.0f;
            return;
        }
    }

    // Input low cut (one-pole high-pass), then the pre-delay.
    loCutState[0] = a + (loCutState[0] - a) * loCutPole;
    loCutState[1] = b + (loCutState[1] - b) * loCutPole;
    preDelayLines[0].write(a - loCutState[0]);
    preDelayLines[1].write(b - loCutState[1]);
    preDelay += (preDelayTarget - preDelay) * smoothing;
    float u, v;
    if (preDelaySettled) {
        const DelayLine::CubicWeights w = singleWeights(preDelayWeight);
        u = preDelayLines[0].readWeighted(preDelayWhole, w);
        v = preDelayLines[1].readWeighted(preDelayWhole, w);
    } else {
        u = preDelayLines[0].read(preDelay);
        v = preDelayLines[1].read(preDelay);
    }

    stepFreeze();
    const float t = 1.0f - freeze;
    stepCrossfade();

    float left = 0.0f;
    float right = 0.0f;
    bool quiet = !heard && std::fabs(a) + std::fabs(b) < kSilence;

    if (springActive) {
        float sL, sR;
        spring.process((u + v) * 0.5f * springIn * t, freeze, sL, sR);
        left += sL * springOut;
        right += sR * springOut;
        const bool silent = std::fabs(sL) + std::fabs(sR) < kSilence;
        quiet = quiet && silent;
        if (!springType && silent) {
            if (++springSilence > silenceHold) {
                springActive = false;
                springSilence = 0;
                spring.reset();
            }
        } else {
            springSilence = 0;
        }
    }

    if (hallActive) {
        stepShimmerAmount();
        const float inL = u * 0.5f * hallIn * t + shimmerFeedback[0];
        const float inR = v * 0.5f * hallIn * t + shimmerFeedback[1];
        float x[kLines] = {inL, inR, inL, inR, inL, inR, inL, inR};

        // Diffusion: each pass delays, flips signs, permutes and mixes the eight signals.
        for (int32_t p = 0; p < kPasses; ++p) {
            float y[kLines];
            for (int32_t i = 0; i < kLines; ++i) {
                const int32_t k = kLines * p + i;
                diffusionLines[k].write(x[i]);
                if (diffusionSettled) {
                    y[diffusionPerm[k]] =
                        diffusionLines[k].readWeighted(diffusionReach[k] - 2, singleWeights(diffusionWeight[k]));
                } else {
                    diffusionDelay[k] += (diffusionTarget[k] - diffusionDelay[k]) * smoothing;
                    y[diffusionPerm[k]] = diffusionLines[k].read(diffusionDelay[k]) * diffusionSign[k];
                }
            }
            hadamard8(y);
            // Settled reads come scaled by 1 / sqrt 8 already.
            const float scale = diffusionSettled ? 1.0f : kInvSqrt8;
            for (int32_t i = 0; i < kLines; ++i) x[i] = y[i] * scale;
        }

        // Feedback network: damped, gain-scaled line outputs mixed by a Householder
        // reflection (I - 2/8 of the all-ones matrix), plus the diffused input.
        float o[kLines];
        const float damping = dampCoef * t;
        for (int32_t j = 0; j < kLines; ++j) {
            fdnDelay[j] += (fdnTarget[j] - fdnDelay[j]) * smoothing;
            const float r = fdnLines[j].read(fdnDelay[j]) + kDenormalGuard;
            fdnDamp[j] = r + (fdnDamp[j] - r) * damping;
            o[j] = fdnDamp[j] * (fdnGain[j] + (kFrozenGain - fdnGain[j]) * freeze);
        }
        const float mean = 0.25f * (o[0] + o[1] + o[2] + o[3] + o[4] + o[5] + o[6] + o[7]);
        for (int32_t j = 0; j < kLines; ++j) fdnLines[j].write(x[j] + o[j] - mean);

        const float hL = o[0] + o[2] + o[4] + o[6];
        const float hR = o[1] + o[3] + o[5] + o[7];
        left += kHallOutput * hallOut * hL;
        right += kHallOutput * hallOut * hR;

        // Shimmer: the transposed, band-limited and softly limited hall output returns to
        // the hall input. The shifters' lines always hold the latest output, so a shimmer
        // that starts again never replays old sound.
        shimmer[0].write(hL);
        shimmer[1].write(hR);
        if (shimmerAmount > 0.0f) {
            for (int32_t c = 0; c < 2; ++c) {
                const float y = shimmer[c].read();
                shimmerLow[c] = y + (shimmerLow[c] - y) * shimmerLowPole;
                const float h = y - shimmerLow[c];
                shimmerBand[c] = h + (shimmerBand[c] - h) * shimmerBandPole;
                shimmerFeedback[c] = shimmerBand[c] / (std::fabs(shimmerBand[c]) + 1.0f) * shimmerAmount * t;
            }
        } else {
            shimmerFeedback[0] = shimmerFeedback[1] = 0.0f;
        }

        const bool silent = std::fabs(hL) + std::fabs(hR) < kSilence;
        quiet = quiet && silent;
        if (springType && silent) {
            if (++hallSilence > silenceHold) {
                hallActive = false;
                hallSilence = 0;
            }
        } else {
            hallSilence = 0;
        }
    }

    if (quiet) {
        if (++quietCount > quietHold) asleep = true;
    } else {
        quietCount = 0;
    }

    outLeft = left;
    outRight = right;
}

namespace {
// The Catmull-Rom reads of n samples lane by lane, from taps a (newest) to e (oldest) of
// each sample, the taps of sample j at index j.
template <int32_t W>
[[gnu::always_inline]] inline void cubicLanes(const float* a, const float* b, const float* c, const float* e,
                                              const float* t, float* out, int32_t n) {
    const int32_t vectors = n / W * W;
    for (int32_t j = 0; j < vectors; j += W) {
        Lanes<W> va, vb, vc, ve, vt;
        load(va, a + j);
        load(vb, b + j);
        load(vc, c + j);
        load(ve, e + j);
        load(vt, t + j);
        Lanes<W> y;
        DelayLine::cubic(va, vb, vc, ve, vt, y);
        store(out + j, y);
    }
    for (int32_t j = vectors; j < n; ++j) DelayLine::cubic(a[j], b[j], c[j], e[j], t[j], out[j]);
}

// out[j] = line.read(delay[j]) as it read at sample j of a block, where newest is the
// slot of the newest sample at sample 0 and each sample moves it one on. The caller makes
// sure that no read reaches a slot the block has written since its sample.
template <int32_t W>
[[gnu::always_inline]] inline void readBlock(const DelayLine& line, int32_t newest, const float* delay, float* out,
                                             int32_t n) {
    const float* data = line.buffer.data();
    const int32_t mask = line.mask;
    const int32_t first = static_cast<int32_t>(delay[0]);
    const int32_t vectors = n / W * W;
    int32_t whole[Reverb::kBlock];
    float t[Reverb::kBlock];
    IntLanes<W> moved = {};
    for (int32_t j = 0; j < vectors; j += W) {
        Lanes<W> d;
        load(d, delay + j);
        const IntLanes<W> i = __builtin_convertvector(d, IntLanes<W>);
        store(t + j, d - __builtin_convertvector(i, Lanes<W>));
        std::memcpy(whole + j, &i, sizeof i);
        moved |= i ^ first;
    }
    int32_t anyMoved = 0;
    for (int32_t l = 0; l < W; ++l) anyMoved |= moved[l];
    for (int32_t j = vectors; j < n; ++j) {
        whole[j] = static_cast<int32_t>(delay[j]);
        t[j] = delay[j] - static_cast<float>(whole[j]);
        anyMoved |= whole[j] ^ first;
    }
    // One whole delay through the block: the taps of successive samples are successive
    // slots, read straight from the buffer where they do not wrap.
    const int32_t oldest = (newest - first - 2) & mask;
    if (anyMoved == 0 && oldest + n + 3 <= line.size()) {
        const float* e = data + oldest;
        cubicLanes<W>(e + 3, e + 2, e + 1, e, t, out, n);
        return;
    }
    float a[Reverb::kBlock], b[Reverb::kBlock], c[Reverb::kBlock], e[Reverb::kBlock];
    for (int32_t j = 0; j < n; ++j) {
        const int32_t tap = newest + j - whole[j];
        a[j] = data[(tap + 1) & mask];
        b[j] = data[tap & mask];
        c[j] = data[(tap - 1) & mask];
        e[j] = data[(tap - 2) & mask];
    }
    cubicLanes<W>(a, b, c, e, t, out, n);
}

// readBlock for a delay that holds through the block.
template <int32_t W>
[[gnu::always_inline]] inline void readHeld(const DelayLine& line, int32_t newest, float delay, float* out,
                                            int32_t n) {
    const int32_t whole = static_cast<int32_t>(delay);
    const int32_t oldest = (newest - whole - 2) & line.mask;
    float held[Reverb::kBlock];
    if (oldest + n + 3 > line.size()) {
        std::fill(held, held + n, delay);
        readBlock<W>(line, newest, held, out, n);
        return;
    }
    std::fill(held, held + n, delay - static_cast<float>(whole));
    const float* e = line.buffer.data() + oldest;
    cubicLanes<W>(e + 3, e + 2, e + 1, e, held, out, n);
}

// The weighted read of successive samples from the taps at e on (the oldest first), as
// many as V holds, by weights as Reverb keeps them, each repeated across eight lanes.
template <typename V>
[[gnu::always_inline]] inline void weightedTaps(const float* e, const float (*weights)[8], V& out) {
    V a, b, c, d, wa, wb, wc, wd;
    load(a, e + 3);
    load(b, e + 2);
    load(c, e + 1);
    load(d, e);
    load(wa, weights[0]);
    load(wb, weights[1]);
    load(wc, weights[2]);
    load(wd, weights[3]);
    DelayLine::weighted(a, b, c, d, wa, wb, wc, wd, out);
}

// out[j] = line.readWeighted(whole, weights) as it read at sample j of a block, newest as
// for readBlock.
template <int32_t W>
[[gnu::always_inline]] inline void readWeightedBlock(const DelayLine& line, int32_t newest, int32_t whole,
                                                     const float (*weights)[8], float* out, int32_t n) {
    const int32_t oldest = (newest - whole - 2) & line.mask;
    const float* data = line.buffer.data();
    float taps[Reverb::kBlock + 3];
    const float* e = data + oldest;
    if (oldest + n + 3 > line.size()) {
        for (int32_t j = 0; j < n + 3; ++j) taps[j] = data[(oldest + j) & line.mask];
        e = taps;
    }
    const int32_t vectors = n / W * W;
    for (int32_t j = 0; j < vectors; j += W) {
        Lanes<W> y;
        weightedTaps(e + j, weights, y);
        store(out + j, y);
    }
    for (int32_t j = vectors; j < n; ++j) weightedTaps(e + j, weights, out[j]);
}

// The lanes of V hold successive samples of a block: W of them, or one for a single float.
template <typename V>
constexpr int32_t widthOf = static_cast<int32_t>(sizeof(V) / sizeof(float));

// x in every lane: x - 0 is x exactly, the sign of a zero included.
template <typename V>
[[gnu::always_inline]] inline void splat(V& v, float x) {
    v = x - V{};
}

// The diffusion lines over a block through which their lengths hold. They are all of one
// size and written in step, so they share the write slot: sample j of line k writes slot
// write + j and reads its four taps from slot read[k] + j (the oldest) on, weighted by
// diffusionWeight[k]. Where a run passes the end of a buffer, the block's reads and writes
// go slot by slot.
struct SteadyDiffusion {
    int32_t write;
    int32_t read[Reverb::kDiffusionLines];
    bool writeWraps;
    int32_t size;  // of every line
};

// Writes the samples from j0 on, as many as V holds.
template <bool Wraps, typename V>
[[gnu::always_inline]] inline void writeChunk(DelayLine& line, const SteadyDiffusion& s, int32_t j0, const V& x) {
    float* data = line.buffer.data();
    if (!Wraps || !s.writeWraps) {
        store(data + s.write + j0, x);
    } else {
        float v[widthOf<V>];
        store(v, x);
        for (int32_t l = 0; l < widthOf<V>; ++l) data[(s.write + j0 + l) & line.mask] = v[l];
    }
}

// The settled reads of the samples from j0 on of line k, through its tap weights (its
// sign included), as process() reads them.
template <int32_t K, bool Wraps, typename V>
[[gnu::always_inline]] inline void readChunk(const Reverb& r, const SteadyDiffusion& s, int32_t j0, V& out) {
    const DelayLine& line = r.diffusionLines[K];
    float taps[widthOf<V> + 3];
    const float* e = taps;
    const float* data = line.buffer.data();
    if (!Wraps || s.read[K] + j0 + widthOf<V> + 3 <= s.size) {
        e = data + s.read[K] + j0;
    } else {
        for (int32_t l = 0; l < widthOf<V> + 3; ++l) taps[l] = data[(s.read[K] + j0 + l) & line.mask];
    }
    weightedTaps(e, r.diffusionWeight[K], out);
}

// The line of pass P whose output goes to position O.
constexpr int32_t diffusionInput(int32_t p, int32_t o) {
    int32_t i = 0;
    while (diffusionOutput(p, i) != o) ++i;
    return i;
}

// Output O of pass P before the Hadamard: the read of the line that sends its output there.
template <int32_t P, int32_t O, bool Wraps, typename V>
[[gnu::always_inline]] inline void passRead(const Reverb& r, const SteadyDiffusion& s, int32_t j0, V& out) {
    readChunk<Reverb::kLines * P + diffusionInput(P, O), Wraps>(r, s, j0, out);
}

// a, b to a + b, a - b: one butterfly of the Hadamard transform.
template <typename V>
[[gnu::always_inline]] inline void butterfly(V& a, V& b) {
    const V sum = a + b;
    b = a - b;
    a = sum;
}

// One diffusion pass P over the samples from j0 on, its lines already written: the reads
// in the order of their outputs, each butterfly as soon as both its inputs are there, so
// that few signals are held at once; each output is handed on as soon as it is done (the
// weights carry the pass's 1 / sqrt 8). These are the butterflies of hadamard8, on the
// same operands.
template <int32_t P, bool Wraps, typename V, typename To>
[[gnu::always_inline]] inline void diffusePass(const Reverb& r, const SteadyDiffusion& s, int32_t j0, To to) {
    V y0;
    passRead<P, 0, Wraps>(r, s, j0, y0);
    V y1;
    passRead<P, 1, Wraps>(r, s, j0, y1);
    butterfly(y0, y1);
    V y2;
    passRead<P, 2, Wraps>(r, s, j0, y2);
    V y3;
    passRead<P, 3, Wraps>(r, s, j0, y3);
    butterfly(y2, y3);
    butterfly(y0, y2);
    butterfly(y1, y3);
    V y4;
    passRead<P, 4, Wraps>(r, s, j0, y4);
    V y5;
    passRead<P, 5, Wraps>(r, s, j0, y5);
    butterfly(y4, y5);
    V y6;
    passRead<P, 6, Wraps>(r, s, j0, y6);
    V y7;
    passRead<P, 7, Wraps>(r, s, j0, y7);
    butterfly(y6, y7);
    butterfly(y4, y6);
    butterfly(y5, y7);
    butterfly(y0, y4);
    to(0, y0);
    to(4, y4);
    butterfly(y1, y5);
    to(1, y1);
    to(5, y5);
    butterfly(y2, y6);
    to(2, y2);
    to(6, y6);
    butterfly(y3, y7);
    to(3, y3);
    to(7, y7);
}

// The four diffusion passes over the samples from j0 on, as many as V holds, while the
// lengths hold; x holds the input (lines 0 and 1) and takes the output. Each pass's lines
// take their chunk before that pass reads them, so each is written up to a sample before
// that sample reads it: every delay is at least 2 samples and 68 short of the line's size.
template <bool Wraps, typename V>
[[gnu::always_inline]] inline void diffuseChunk(Reverb& r, const SteadyDiffusion& s, float (*x)[Reverb::kBlock],
                                                int32_t j0) {
    V in[2];
    load(in[0], x[0] + j0);
    load(in[1], x[1] + j0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < Reverb::kLines; ++i) writeChunk<Wraps>(r.diffusionLines[i], s, j0, in[i % 2]);
    const auto into = [&](int32_t p) {
        return [&r, &s, j0, p](int32_t i, const V& v) {
            writeChunk<Wraps>(r.diffusionLines[Reverb::kLines * p + i], s, j0, v);
        };
    };
    diffusePass<0, Wraps, V>(r, s, j0, into(1));
    diffusePass<1, Wraps, V>(r, s, j0, into(2));
    diffusePass<2, Wraps, V>(r, s, j0, into(3));
    diffusePass<3, Wraps, V>(r, s, j0, [x, j0](int32_t i, const V& v) { store(x[i] + j0, v); });
}

// The diffusion over a block of n samples while the lengths hold, W samples at a time.
template <int32_t W, bool Wraps>
[[gnu::always_inline]] inline void diffuseSteady(Reverb& r, const SteadyDiffusion& s, float (*x)[Reverb::kBlock],
                                                 int32_t n) {
    const int32_t vectors = n / W * W;
    // A whole block unrolls, so that each chunk's slots are known offsets.
#pragma GCC unroll 4
    for (int32_t j = 0; j < vectors; j += W) diffuseChunk<Wraps, Lanes<W>>(r, s, x, j);
    for (int32_t j = vectors; j < n; ++j) diffuseChunk<Wraps, float>(r, s, x, j);
}

// Runs of n samples (a multiple of W) of eight lines turned between the two layouts:
// in[j][k] (sample-major) to out[k][j] (line-major), and back by the other overload.
template <int32_t W>
[[gnu::always_inline]] inline void transposeRuns(const float (*in)[Reverb::kLines], float (*out)[Reverb::kBlock],
                                                 int32_t n) {
    for (int32_t j = 0; j < n; j += W) {
        for (int32_t g = 0; g < Reverb::kLines; g += W) {
            Lanes<W> rows[W], columns[W];
#pragma GCC unroll 8
            for (int32_t r = 0; r < W; ++r) load(rows[r], in[j + r] + g);
            transposeLanes<W>(rows, columns);
#pragma GCC unroll 8
            for (int32_t c = 0; c < W; ++c) store(out[g + c] + j, columns[c]);
        }
    }
}
template <int32_t W>
[[gnu::always_inline]] inline void transposeRuns(const float (*in)[Reverb::kBlock], float (*out)[Reverb::kLines],
                                                 int32_t n) {
    for (int32_t j = 0; j < n; j += W) {
        for (int32_t g = 0; g < Reverb::kLines; g += W) {
            Lanes<W> rows[W], columns[W];
#pragma GCC unroll 8
            for (int32_t r = 0; r < W; ++r) load(rows[r], in[g + r] + j);
            transposeLanes<W>(rows, columns);
#pragma GCC unroll 8
            for (int32_t c = 0; c < W; ++c) store(out[j + c] + g, columns[c]);
        }
    }
}

// n steps of a one-pole glide, each value kept.
[[gnu::always_inline]] inline void glideBlock(float& value, float target, float coefficient, float* out, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        value += (target - value) * coefficient;
        out[j] = value;
    }
}
}  // namespace

bool Reverb::hallRunsAlone(int32_t n) const {
    return initialised && !asleep && hallActive && !springActive && !springType && shimmerAmount == 0.0f &&
           shimmerTarget == 0.0f && (heard || quietCount + n <= quietHold);
}

void Reverb::processBlock(const float* left, const float* right, float* outLeft, float* outRight, float* freezeOut,
                          int32_t n) {
    for (int32_t done = 0; done < n;) {
        const int32_t m = std::min(kBlock, n - done);
        if (hallRunsAlone(m)) {
            hallBlock(left + done, right + done, outLeft + done, outRight + done, freezeOut + done, m);
        } else {
            // Networks starting or stopping, the shimmer, the spring, sleep: sample by sample.
            for (int32_t j = done; j < done + m; ++j) {
                process(left[j], right[j], outLeft[j], outRight[j]);
                freezeOut[j] = freeze;
            }
        }
        done += m;
    }
}

// The hall over a block in W lanes; a whole block has loops of a fixed length, which the
// compiler unrolls. Always inlined into the kernels below, each compiled for its width.
template <int32_t W, typename Count>
[[gnu::always_inline]] inline void Reverb::runHall(const float* left, const float* right, float* outLeft,
                                                   float* outRight, float* freezeOut, Count count) {
    const int32_t n = count;
    // Input low cut and the per-sample ramps, each a short recurrence.
    float cut[2][kBlock], freezeAt[kBlock], thaw[kBlock], hallInAt[kBlock], damping[kBlock], outGain[kBlock];
    // Four samples at a time, the two channels side by side in the low two lanes; the
    // upper lanes carry values no one reads.
    const int32_t fours = n / 4 * 4;
    if (fours > 0) {
        Lanes<4> state = {loCutState[0], loCutState[1], 0.0f, 0.0f}, pole;
        splat(pole, loCutPole);
        for (int32_t j = 0; j < fours; j += 4) {
            Lanes<4> l, r;
            load(l, left + j);
            load(r, right + j);
            const Lanes<4> in[2] = {__builtin_shufflevector(l, r, 0, 4, 1, 5),
                                    __builtin_shufflevector(l, r, 2, 6, 3, 7)};
            Lanes<4> out[2];
            for (int32_t h = 0; h < 2; ++h) {
                const Lanes<4> first = in[h];
                const Lanes<4> second = __builtin_shufflevector(first, first, 2, 3, 2, 3);
                state = first + (state - first) * pole;
                const Lanes<4> was = state;
                state = second + (state - second) * pole;
                out[h] = first - __builtin_shufflevector(was, state, 0, 1, 4, 5);
            }
            store(cut[0] + j, __builtin_shufflevector(out[0], out[1], 0, 2, 4, 6));
            store(cut[1] + j, __builtin_shufflevector(out[0], out[1], 1, 3, 5, 7));
        }
        loCutState[0] = state[0];
        loCutState[1] = state[1];
    }
    for (int32_t j = fours; j < n; ++j) {
        const float a = left[j];
        const float b = right[j];
        loCutState[0] = a + (loCutState[0] - a) * loCutPole;
        loCutState[1] = b + (loCutState[1] - b) * loCutPole;
        cut[0][j] = a - loCutState[0];
        cut[1][j] = b - loCutState[1];
    }
    // Once a step leaves the freeze and cross-fade ramps where they are, every later step
    // does too: the rest of the block holds their values. Without freeze and with the hall
    // fully in, no step moves them.
    const bool atRest = freeze == 0.0f && freezeTarget == 0.0f && hallIn == 1.0f && hallOut == 1.0f &&
                        springIn == 0.0f && springOut == 0.0f;
    int32_t ramping = 0;
    for (bool held = false; ramping < n && !held; ++ramping) {
        if (atRest) {
            held = true;
        } else {
            const float was[5] = {freeze, hallIn, hallOut, springIn, springOut};
            stepFreeze();
            stepCrossfade();
            held = was[0] == freeze && was[1] == hallIn && was[2] == hallOut && was[3] == springIn &&
                   was[4] == springOut;
        }
        const float t = 1.0f - freeze;
        freezeAt[ramping] = freezeOut[ramping] = freeze;
        thaw[ramping] = t;
        hallInAt[ramping] = hallIn;
        damping[ramping] = dampCoef * t;
        outGain[ramping] = kHallOutput * hallOut;
    }
    // Usually they held from the first step on: the block is filled from 0, whole vectors
    // of one value.
    const int32_t held = ramping - 1;
    const bool rampsHeld = held == 0;  // every sample has the ramps' values of the first
    if (rampsHeld) {
        Lanes<W> f, t, g, d, o;
        splat(f, freezeAt[0]);
        splat(t, thaw[0]);
        splat(g, hallInAt[0]);
        splat(d, damping[0]);
        splat(o, outGain[0]);
        const int32_t vectors = n / W * W;
        for (int32_t j = 0; j < vectors; j += W) {
            store(freezeAt + j, f);
            store(freezeOut + j, f);
            store(thaw + j, t);
            store(hallInAt + j, g);
            store(damping + j, d);
            store(outGain + j, o);
        }
        for (int32_t j = vectors; j < n; ++j) {
            freezeAt[j] = freezeOut[j] = freezeAt[0];
            thaw[j] = thaw[0];
            hallInAt[j] = hallInAt[0];
            damping[j] = damping[0];
            outGain[j] = outGain[0];
        }
    } else {
        for (int32_t j = ramping; j < n; ++j) {
            freezeAt[j] = freezeOut[j] = freezeAt[held];
            thaw[j] = thaw[held];
            hallInAt[j] = hallInAt[held];
            damping[j] = damping[held];
            outGain[j] = outGain[held];
        }
    }

    // Every delay is at least 2 samples, so a sample's read reaches only samples written
    // before it: a line can take the whole block before it is read, where its longest read
    // does not reach the slots the block writes after it (the diffusion lines are 68
    // samples longer than their longest delay; the pre-delay is checked).
    float delays[kLines][kBlock];
    const bool preDelayHolds = preDelay + (preDelayTarget - preDelay) * smoothing == preDelay;
    // Settled at set-up, it is read through its weights, as process() reads it.
    if (preDelayHolds)
        std::fill(delays[0], delays[0] + n, preDelay);
    else
        glideBlock(preDelay, preDelayTarget, smoothing, delays[0], n);
    const int32_t longestPreDelay = preDelaySettled ? preDelayWhole
                                                    : static_cast<int32_t>(std::max(delays[0][0], delays[0][n - 1]));
    const bool preDelayFits = longestPreDelay + n + 3 <= preDelayLines[0].size();
    float x[kLines][kBlock];
    for (int32_t c = 0; c < 2; ++c) {
        DelayLine& line = preDelayLines[c];
        if (preDelayFits) {
            const int32_t newest = line.position;
            line.writeBlock(cut[c], n);
            if (preDelaySettled)
                readWeightedBlock<W>(line, newest, preDelayWhole, preDelayWeight, x[c], n);
            else if (preDelayHolds)
                readHeld<W>(line, newest, preDelay, x[c], n);
            else
                readBlock<W>(line, newest, delays[0], x[c], n);
        } else {
            for (int32_t j = 0; j < n; ++j) {
                line.write(cut[c][j]);
                x[c][j] = preDelaySettled ? line.readWeighted(preDelayWhole, singleWeights(preDelayWeight))
                                          : line.read(delays[0][j]);
            }
        }
        // The first sample takes the shimmer's last feedback; while the shimmer does not
        // run that is 0 after every sample.
        const int32_t vectors = n / W * W;
        for (int32_t j = 0; j < vectors; j += W) {
            Lanes<W> v, gain, t, feedback = {};
            if (j == 0) feedback[0] = shimmerFeedback[c];
            load(v, x[c] + j);
            load(gain, hallInAt + j);
            load(t, thaw + j);
            store(x[c] + j, v * 0.5f * gain * t + feedback);
        }
        for (int32_t j = vectors; j < n; ++j)
            x[c][j] = x[c][j] * 0.5f * hallInAt[j] * thaw[j] + (j == 0 ? shimmerFeedback[c] : 0.0f);
    }
    shimmerFeedback[0] = shimmerFeedback[1] = 0.0f;
    shimmerAmount = 0.0f;

    if (diffusionSettled) {
        // The lengths hold: the four passes run chunk by chunk with their signals in
        // registers, each line written up to a sample before that sample reads it.
        SteadyDiffusion steady;
        const DelayLine& first = diffusionLines[0];
        steady.write = first.position;
        steady.size = first.size();
        steady.writeWraps = first.position + n > first.size();
        const int32_t lastRead = first.size() - n - 3;  // the last oldest tap whose run does not wrap
        int32_t readWraps = 0;
        for (int32_t k = 0; k < kDiffusionLines; ++k) {
            steady.read[k] = (first.position - diffusionReach[k]) & first.mask;
            readWraps |= steady.read[k] > lastRead ? 1 : 0;
        }
        if (steady.writeWraps || readWraps != 0)
            diffuseSteady<W, true>(*this, steady, x, n);
        else
            diffuseSteady<W, false>(*this, steady, x, n);
        const int32_t next = (first.position + n) & first.mask;
#pragma GCC unroll 32
        for (DelayLine& line : diffusionLines) line.position = next;
    } else {
        for (int32_t i = 2; i < kLines; ++i) std::copy(x[i % 2], x[i % 2] + n, x[i]);
    }
    // Diffusion, pass by pass over the block.
    for (int32_t p = 0; p < kPasses && !diffusionSettled; ++p) {
        float y[kLines][kBlock];
        for (int32_t i = 0; i < kLines; ++i) {
            const int32_t k = kLines * p + i;
            DelayLine& line = diffusionLines[k];
            const int32_t newest = line.position;
            line.writeBlock(x[i], n);
            float* out = y[diffusionPerm[k]];
            glideBlock(diffusionDelay[k], diffusionTarget[k], smoothing, delays[i], n);
            readBlock<W>(line, newest, delays[i], out, n);
            const float sign = diffusionSign[k];
            for (int32_t j = 0; j < n; ++j) out[j] *= sign;
        }
        for (int32_t h = 1; h < kLines; h <<= 1) {
            for (int32_t i = 0; i < kLines; i += 2 * h) {
                for (int32_t q = i; q < i + h; ++q) {
                    float* first = y[q];
                    float* second = y[q + h];
                    for (int32_t j = 0; j < n; ++j) {
                        const float a = first[j];
                        const float b = second[j];
                        first[j] = a + b;
                        second[j] = a - b;
                    }
                }
            }
        }
        for (int32_t i = 0; i < kLines; ++i) {
            const float* in = y[i];
            float* out = x[i];
            for (int32_t j = 0; j < n; ++j) out[j] = in[j] * kInvSqrt8;
        }
    }

    // Feedback network. Its lines are normally far longer than a block, so the block's
    // reads come before its writes; where one is too short, each sample reads and writes
    // in turn. The glides and the damping are recurrences along time, run with the eight
    // lines side by side in lanes; the reads, the mix and the writes run with time in lanes.
    constexpr int32_t kGroups = kLines / W;
    float lengthAt[kBlock][kLines], fractionAt[kBlock][kLines];
    Lanes<W> length[kGroups], lengthTarget[kGroups], shortest[kGroups], longest[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        load(length[g], fdnDelay + W * g);
        load(lengthTarget[g], fdnTarget + W * g);
        shortest[g] = longest[g] = length[g];
    }
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t g = 0; g < kGroups; ++g) {
            length[g] += (lengthTarget[g] - length[g]) * smoothing;
            const IntLanes<W> whole = __builtin_convertvector(length[g], IntLanes<W>);
            store(lengthAt[j] + W * g, length[g]);
            store(fractionAt[j] + W * g, length[g] - __builtin_convertvector(whole, Lanes<W>));
            if (j == 0) shortest[g] = longest[g] = length[g];
        }
    }
    // A glide toward a target that holds moves one way and never past it (each step adds
    // a small fraction of the rest of the way, rounded): its extremes are its first and
    // last lengths.
    for (int32_t g = 0; g < kGroups; ++g) {
        store(fdnDelay + W * g, length[g]);
        const Lanes<W> first = shortest[g];
        shortest[g] = first < length[g] ? first : length[g];
        longest[g] = first > length[g] ? first : length[g];
    }
    // A line's whole delay moved in the block where its shortest and longest lengths have
    // different whole parts. A line is too short to read before the block's writes where
    // some sample j has a length below j + 1: none is where every length is at least n.
    int32_t firstWhole[kLines], moved[kLines];
    int32_t anyShort = 0;
    for (int32_t g = 0; g < kGroups; ++g) {
        const IntLanes<W> low = __builtin_convertvector(shortest[g], IntLanes<W>);
        const IntLanes<W> high = __builtin_convertvector(longest[g], IntLanes<W>);
        const auto brief = shortest[g] < static_cast<float>(n);
        for (int32_t l = 0; l < W; ++l) {
            moved[W * g + l] = low[l] ^ high[l];
            anyShort |= brief[l];
        }
    }
    for (int32_t k = 0; k < kLines; ++k) firstWhole[k] = static_cast<int32_t>(lengthAt[0][k]);
    if (anyShort != 0) {
        anyShort = 0;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < kLines; ++k) anyShort |= lengthAt[j][k] < static_cast<float>(j + 1) ? 1 : 0;
    }

    float o[kLines][kBlock];
    float hallL[kBlock], hallR[kBlock];
    if (anyShort == 0 && n % W == 0) {
        float fraction[kLines][kBlock];
        transposeRuns<W>(fractionAt, fraction, n);
        // The lines are all of one size and written in step, so they share the write slot;
        // it and their buffers are taken once, not again after every store.
        const int32_t position = fdnLines[0].position;
        const int32_t mask = fdnLines[0].mask;
        float* data[kLines];
        for (int32_t k = 0; k < kLines; ++k) data[k] = fdnLines[k].buffer.data();
        for (int32_t k = 0; k < kLines; ++k) {
            const int32_t oldest = (position - firstWhole[k] - 3) & mask;
            if (moved[k] == 0 && oldest + n + 3 <= mask + 1) {
                const float* e = data[k] + oldest;
                cubicLanes<W>(e + 3, e + 2, e + 1, e, fraction[k], o[k], n);
            } else {
                float delay[kBlock];
                for (int32_t j = 0; j < n; ++j) delay[j] = lengthAt[j][k];
                readBlock<W>(fdnLines[k], position - 1, delay, o[k], n);
            }
        }
        // Damping, a recurrence per line; then the gain that freeze raises.
        float read[kBlock][kLines];
        transposeRuns<W>(o, read, n);
        Lanes<W> state[kGroups], gain[kGroups];
        for (int32_t g = 0; g < kGroups; ++g) {
            load(state[g], fdnDamp + W * g);
            load(gain[g], fdnGain + W * g);
        }
        if (rampsHeld) {
            // Freeze held through the block: one gain per line.
            Lanes<W> mix[kGroups];
            for (int32_t g = 0; g < kGroups; ++g) mix[g] = gain[g] + (kFrozenGain - gain[g]) * freezeAt[0];
            const float pole = damping[0];
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t g = 0; g < kGroups; ++g) {
                    Lanes<W> v;
                    load(v, read[j] + W * g);
                    v = v + kDenormalGuard;
                    state[g] = v + (state[g] - v) * pole;
                    store(read[j] + W * g, state[g] * mix[g]);
                }
            }
        } else {
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t g = 0; g < kGroups; ++g) {
                    Lanes<W> v;
                    load(v, read[j] + W * g);
                    v = v + kDenormalGuard;
                    state[g] = v + (state[g] - v) * damping[j];
                    store(read[j] + W * g, state[g] * (gain[g] + (kFrozenGain - gain[g]) * freezeAt[j]));
                }
            }
        }
        for (int32_t g = 0; g < kGroups; ++g) store(fdnDamp + W * g, state[g]);
        transposeRuns<W>(read, o, n);

        float mean[kBlock];
        for (int32_t j = 0; j < n; ++j)
            mean[j] = 0.25f * (o[0][j] + o[1][j] + o[2][j] + o[3][j] + o[4][j] + o[5][j] + o[6][j] + o[7][j]);
        if (position + n <= mask + 1) {
            for (int32_t k = 0; k < kLines; ++k) {
                float* to = data[k] + position;
                for (int32_t j = 0; j < n; j += W) {
                    Lanes<W> a, b, c;
                    load(a, x[k] + j);
                    load(b, o[k] + j);
                    load(c, mean + j);
                    store(to + j, a + b - c);
                }
            }
            const int32_t next = (position + n) & mask;
            for (DelayLine& line : fdnLines) line.position = next;
        } else {
            for (int32_t k = 0; k < kLines; ++k) {
                float w[kBlock];
                for (int32_t j = 0; j < n; ++j) w[j] = x[k][j] + o[k][j] - mean[j];
                fdnLines[k].writeBlock(w, n);
            }
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t k = 0; k < kLines; ++k) {
                const float r = fdnLines[k].read(lengthAt[j][k]) + kDenormalGuard;
                fdnDamp[k] = r + (fdnDamp[k] - r) * damping[j];
                o[k][j] = fdnDamp[k] * (fdnGain[k] + (kFrozenGain - fdnGain[k]) * freezeAt[j]);
            }
            const float mean =
                0.25f * (o[0][j] + o[1][j] + o[2][j] + o[3][j] + o[4][j] + o[5][j] + o[6][j] + o[7][j]);
            for (int32_t k = 0; k < kLines; ++k) fdnLines[k].write(x[k][j] + o[k][j] - mean);
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        hallL[j] = o[0][j] + o[2][j] + o[4][j] + o[6][j];
        hallR[j] = o[1][j] + o[3][j] + o[5][j] + o[7][j];
        outLeft[j] = 0.0f + outGain[j] * hallL[j];
        outRight[j] = 0.0f + outGain[j] * hallR[j];
    }

    // The shifters' lines hold the latest output even while the shimmer is off.
    shimmer[0].line.writeBlock(hallL, n);
    shimmer[1].line.writeBlock(hallR, n);

    hallSilence = 0;
    const int32_t last = n - 1;
    if (heard || std::fabs(left[last]) + std::fabs(right[last]) >= kSilence ||
        std::fabs(hallL[last]) + std::fabs(hallR[last]) >= kSilence) {
        // Heard, or the last sample is not quiet: the count starts again after it.
        quietCount = 0;
    } else {
        // Each sample that is not quiet restarts the count.
        int32_t loud = -1;
        const int32_t vectors = n / W * W;
        if (vectors > 0) {
            // Lane l keeps the last loud sample among those it saw.
            IntLanes<W> last, at;
            for (int32_t l = 0; l < W; ++l) {
                last[l] = -1;
                at[l] = l;
            }
            for (int32_t j = 0; j < vectors; j += W, at += W) {
                Lanes<W> a, b, c, d;
                load(a, left + j);
                load(b, right + j);
                load(c, hallL + j);
                load(d, hallR + j);
                absLanes<W>(a, a);
                absLanes<W>(b, b);
                absLanes<W>(c, c);
                absLanes<W>(d, d);
                const IntLanes<W> quiet = (a + b < kSilence) & (c + d < kSilence);
                last = quiet != 0 ? last : at;
            }
            for (int32_t l = 0; l < W; ++l) loud = std::max(loud, last[l]);
        }
        for (int32_t j = vectors; j < n; ++j) {
            const bool quiet = std::fabs(left[j]) + std::fabs(right[j]) < kSilence &&
                               std::fabs(hallL[j]) + std::fabs(hallR[j]) < kSilence;
            loud = quiet ? loud : j;
        }
        quietCount = loud < 0 ? quietCount + n : n - 1 - loud;
    }
}

// The hall kernels: four lanes, and eight lanes compiled for processors with AVX2 (no
// FMA, so every lane computes what the four-lane form computes), chosen once.
struct ReverbHall {
    using Whole = std::integral_constant<int32_t, Reverb::kBlock>;
    static void four(Reverb& r, const float* left, const float* right, float* outLeft, float* outRight,
                     float* freezeOut, int32_t n) {
        if (n == Reverb::kBlock)
            r.runHall<4>(left, right, outLeft, outRight, freezeOut, Whole{});
        else
            r.runHall<4>(left, right, outLeft, outRight, freezeOut, n);
    }
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) static void eight(Reverb& r, const float* left, const float* right,
                                                      float* outLeft, float* outRight, float* freezeOut) {
        r.runHall<8>(left, right, outLeft, outRight, freezeOut, Whole{});
    }
#endif
};

void Reverb::hallBlock(const float* left, const float* right, float* outLeft, float* outRight, float* freezeOut,
                       int32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (laneWidth() == 8 && n == kBlock) {
        ReverbHall::eight(*this, left, right, outLeft, outRight, freezeOut);
        return;
    }
#endif
    ReverbHall::four(*this, left, right, outLeft, outRight, freezeOut, n);
}

}  // namespace velquorin
