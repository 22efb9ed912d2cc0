#include "engine/sources/fm/fm_operator_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/dsp/cycle_lookup.h"
#include "engine/dsp/cycle_lookup_lanes.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {
namespace {

// The mod-wheel destination choices that reach the FM knobs: "FM carrier ratio" is 4,
// then the other seven in FmKnob order.
constexpr int32_t kModDestFmFirst = 4;

constexpr float kLn1000 = 6.9078f;  // a 60 dB fall over the stated time

}  // namespace

float fmRatio(float knob, bool harmonic) {
    const float r = std::exp2(5.0f * std::clamp(knob, 0.0f, 1.0f)) * 0.5f;
    if (!harmonic) return r;
    if (r < 0.75f) return 0.5f;
    return std::round(r);
}

void FmOperatorSet::setup(int32_t algorithmIndex, int32_t ratioMode, float velocityDepthOfModulators,
                          bool ownCarrierEnv, const float (&knobs)[kFmKnobCount], float sampleRate) {
    algorithm = std::clamp(algorithmIndex, 0, kFmAlgorithmCount - 1);
    fixed = ratioMode == kFmRatioFixed;
    ownCarrierEnvelope = ownCarrierEnv;
    const FmAlgorithm& a = kFmAlgorithms[algorithm];

    float fc = 0.0f;
    float fm = 0.0f;
    if (fixed) {
        fc = std::pow(10000.0f, std::clamp(knobs[kFmKnobCarrierRatio], 0.0f, 1.0f));
        fm = std::pow(10000.0f, std::clamp(knobs[kFmKnobModRatio], 0.0f, 1.0f));
    } else {
        const bool snap = ratioMode == kFmRatioHarmonic;
        fc = fmRatio(knobs[kFmKnobCarrierRatio], snap);
        fm = fmRatio(knobs[kFmKnobModRatio], snap);
    }
    const float index = knobs[kFmKnobIndex];
    const float depth = 2.0f * index * index;
    const float harmonics = knobs[kFmKnobHarmonics];
    const float cents = 15.0f * knobs[kFmKnobDetune];
    const float mix = knobs[kFmKnobMix];
    // The knob has no lower clamp; a negative base would make the power NaN.
    feedback = 0.8f * std::pow(std::max(0.0f, knobs[kFmKnobFeedback]), 1.3f);

    const int32_t carrierCount = std::popcount(static_cast<unsigned>(a.carriers));
    const int32_t modulatorCount = kFmOperators - carrierCount;
    int32_t carrierPosition = 0;
    int32_t modulatorPosition = 0;
    for (int32_t i = 0; i < kFmOperators; ++i) {
        const bool carrier = (a.carriers >> i) & 1u;
        const int32_t k = carrier ? carrierPosition++ : modulatorPosition++;
        const int32_t n = carrier ? carrierCount : modulatorCount;
        // Members of a group are detuned alternately up and down; the last of an odd
        // group stays in tune.
        float offset = 0.0f;
        if (n >= 2 && !(n % 2 == 1 && k == n - 1)) offset = (k % 2 == 0) ? cents : -cents;
        const float detune = std::exp2(offset / 1200.0f);
        if (carrier) {
            frequency[i] = a.ratios[i] * fc * detune;
            if (carrierCount < 2) {
                amount[i] = 1.0f;
            } else {
                amount[i] = (k == 0) ? std::min(1.0f, 2.0f * (1.0f - mix)) : std::min(1.0f, 2.0f * mix);
            }
            keyScaling[i] = 0.0f;
            velocityDepth[i] = 0.0f;
        } else {
            frequency[i] = (harmonics * kFmHarmonicOffsets[i] + 1.0f) * a.ratios[i] * fm * detune;
            amount[i] = depth * a.levels[i];
            keyScaling[i] = 0.5f;
            velocityDepth[i] = velocityDepthOfModulators;
        }
    }

    // Carriers at one table ratio add in amplitude, carriers at different ratios in power.
    float total = 0.0f;
    bool grouped[kFmOperators] = {};
    for (int32_t i = 0; i < kFmOperators; ++i) {
        if (!((a.carriers >> i) & 1u) || grouped[i]) continue;
        float sum = 0.0f;
        for (int32_t j = i; j < kFmOperators; ++j) {
            if (((a.carriers >> j) & 1u) && !grouped[j] && a.ratios[j] == a.ratios[i]) {
                grouped[j] = true;
                sum += amount[j];
            }
        }
        total += sum * sum;
    }
    const float norm = std::sqrt(total);
    if (norm > 1e-6f) {
        for (int32_t i = 0; i < kFmOperators; ++i) {
            if ((a.carriers >> i) & 1u) amount[i] /= norm;
        }
    }

    const float envelopeKnob = knobs[kFmKnobModEnv];
    const float time = 0.02f * std::pow(500.0f, envelopeKnob);  // 0.02 s to 10 s
    modAttackRate = 1.0f / (0.001f * sampleRate);
    modDecayCoef = std::exp(-kLn1000 / (time * sampleRate));
    modSustain = 0.4f * envelopeKnob;
    carrierAttackRate = 1.0f / (0.002f * sampleRate);
    carrierDecayCoef = std::exp(-kLn1000 / (1.5f * time * sampleRate));
    releaseCoef = std::exp(-kLn1000 / (0.3f * sampleRate));
}

void FmOperatorSet::setupFromParams(const float* values, int32_t slot, float modWheel, float sampleRate) {
    auto value = [&](int32_t offset) { return values[param::sourceParam(slot, offset)]; };
    const int32_t destination = choice(values[param::modDest]);
    float knobs[kFmKnobCount];
    for (int32_t k = 0; k < kFmKnobCount; ++k) {
        float knob = value(param::src::FmCarrier + k);
        if (destination == kModDestFmFirst + k) knob += modWheel;
        knobs[k] = std::min(1.0f, knob);
    }
    const int32_t velocityChoice = std::clamp(choice(value(param::src::FmVelocity)), 0, 3);
    setup(choice(value(param::src::FmAlgorithm)), choice(value(param::src::FmRatioMode)),
          kFmVelocityDepth[velocityChoice], isOn(value(param::src::FmCarrierEnv)), knobs, sampleRate);
}

void FmOperatorSet::update(FmVoiceState& state, float sourceIncrement, float pitch, float velocity,
                           float sampleRate) const {
    const float keyScale = pitch > 60.0f ? (pitch - 60.0f) / 12.0f : 0.0f;
    for (int32_t i = 0; i < kFmOperators; ++i) {
        const float inc = fixed ? frequency[i] / sampleRate : sourceIncrement * frequency[i];
        state.increment[i] = std::min(0.45f, inc);
        if (inc > 0.45f) {
            state.level[i] = 0.0f;  // an operator at or above 0.45 x the sample rate falls silent
        } else {
            state.level[i] = amount[i] * std::exp2(-keyScaling[i] * keyScale) *
                             (1.0f - velocityDepth[i] + velocity * velocityDepth[i]);
        }
    }
}

float FmOperatorSet::tick(FmVoiceState& state, const float* sine, bool gate) const {
    const FmAlgorithm& a = kFmAlgorithms[algorithm];
    float out[kFmOperators];
    float sum = 0.0f;
    // Operator 6 first: every modulator has a higher index than its targets.
    for (int32_t i = kFmOperators - 1; i >= 0; --i) {
        const bool carrier = (a.carriers >> i) & 1u;
        float envelope = 1.0f;
        if (!carrier || ownCarrierEnvelope) {
            if (!gate) state.stage[i] = kFmStageRelease;
            float e = state.envelope[i];
            switch (state.stage[i]) {
                case kFmStageAttack:
                    e += carrier ? carrierAttackRate : modAttackRate;
                    if (e >= 1.0f) {
                        e = 1.0f;
                        state.stage[i] = kFmStageDecay;
                    }
                    break;
                case kFmStageDecay: {
                    const float sustain = carrier ? 0.0f : modSustain;
                    e = sustain + (e - sustain) * (carrier ? carrierDecayCoef : modDecayCoef);
                    break;
                }
                default:
                    e *= releaseCoef;
                    break;
            }
            if (e < 1e-6f) e = 0.0f;
            state.envelope[i] = e;
            envelope = e;
        }

        float x = state.phase[i];
        for (unsigned m = a.mods[i]; m != 0; m &= m - 1) x += out[std::countr_zero(m)];
        const bool feedbackOperator = i == a.feedback;
        if (feedbackOperator) x += (state.feedbackHistory[0] + state.feedbackHistory[1]) * feedback * 0.5f;
        const float s = readCycle(sine, x);
        if (feedbackOperator) {
            state.feedbackHistory[1] = state.feedbackHistory[0];
            state.feedbackHistory[0] = s;
        }
        out[i] = s * state.level[i] * envelope;
        if (carrier) sum += out[i];

        float p = state.phase[i] + state.increment[i];
        if (p >= 1.0f) p -= 1.0f;
        state.phase[i] = p;
    }
    return sum;
}

}  // namespace velquorin

namespace velquorin {
namespace {

// One operator envelope over n samples from its stored level and stage; the gate has
// already moved the stage to release where it is off.
void envelopeBlock(float& level, int32_t& stage, float attackRate, float sustain, float decayCoef, float releaseCoef,
                   float* env, int32_t n) {
    float e = level;
    int32_t j = 0;
    if (stage == kFmStageAttack) {
        while (j < n) {
            e += attackRate;
            const bool top = e >= 1.0f;
            if (top) e = 1.0f;
            if (e < 1e-6f) e = 0.0f;
            env[j++] = e;
            if (top) {
                stage = kFmStageDecay;
                break;
            }
        }
    }
    // A step that gives back its own level (the sustain reached, or silence) gives it back
    // at every later sample too: the rest of the block holds it.
    auto hold = [&](float next) {
        const bool still = std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(e);
        e = next;
        env[j++] = e;
        if (!still) return false;
        for (; j < n; ++j) env[j] = e;
        return true;
    };
    if (stage == kFmStageDecay) {
        while (j < n) {
            float next = sustain + (e - sustain) * decayCoef;
            if (next < 1e-6f) next = 0.0f;
            if (hold(next)) break;
        }
    } else {
        while (j < n) {
            float next = e * releaseCoef;
            if (next < 1e-6f) next = 0.0f;
            if (hold(next)) break;
        }
    }
    level = e;
}

#if defined(__SSE2__)

struct FmBlock {
    alignas(32) float phase[kFmOperators][kFmBlockMax];
    alignas(32) float env[kFmOperators][kFmBlockMax];
    alignas(32) float out[kFmOperators][kFmBlockMax];
    alignas(32) float sine[kFmBlockMax];  // the feedback operator's sine values
    alignas(32) float sum[kFmBlockMax];
};

// Every operator's phase at each sample of the block, the six side by side in two vectors
// (operators 1-4, then 5 and 6), turned into one row per operator afterwards.
inline void phaseBlock(FmVoiceState& st, FmBlock& b, int32_t n, int32_t m) {
    alignas(16) float rows[2][kFmBlockMax][4];
    __m128 p[2] = {_mm_loadu_ps(st.phase), _mm_setr_ps(st.phase[4], st.phase[5], 0.0f, 0.0f)};
    const __m128 inc[2] = {_mm_loadu_ps(st.increment), _mm_setr_ps(st.increment[4], st.increment[5], 0.0f, 0.0f)};
    const __m128 one = _mm_set1_ps(1.0f);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t h = 0; h < 2; ++h) {
            _mm_store_ps(rows[h][j], p[h]);
            p[h] = _mm_add_ps(p[h], inc[h]);
            p[h] = _mm_sub_ps(p[h], _mm_and_ps(_mm_cmpge_ps(p[h], one), one));  // past 1: one cycle back
        }
    _mm_storeu_ps(st.phase, p[0]);
    alignas(16) float last[4];
    _mm_store_ps(last, p[1]);
    st.phase[4] = last[0];
    st.phase[5] = last[1];
    for (int32_t j = n; j < m; ++j)
        for (int32_t h = 0; h < 2; ++h) _mm_store_ps(rows[h][j], _mm_setzero_ps());
    for (int32_t j = 0; j < m; j += 4)
        for (int32_t h = 0; h < 2; ++h) {
            __m128 r0 = _mm_load_ps(rows[h][j]), r1 = _mm_load_ps(rows[h][j + 1]), r2 = _mm_load_ps(rows[h][j + 2]),
                   r3 = _mm_load_ps(rows[h][j + 3]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_store_ps(b.phase[4 * h] + j, r0);
            _mm_store_ps(b.phase[4 * h + 1] + j, r1);
            if (h == 1) continue;  // no operators 7 and 8
            _mm_store_ps(b.phase[4 * h + 2] + j, r2);
            _mm_store_ps(b.phase[4 * h + 3] + j, r3);
        }
}

// The feedback operator with feedback on, sample by sample: sine holds each sample's phase
// with its modulators and is given the sines, zeros past n up to m.
inline void feedbackSines(FmVoiceState& st, const float* table, float feedback, float* sine, int32_t n, int32_t m) {
    float h0 = st.feedbackHistory[0];
    float h1 = st.feedbackHistory[1];
    for (int32_t j = 0; j < n; ++j) {
        const float s = readCycle(table, sine[j] + (h0 + h1) * feedback * 0.5f);
        h1 = h0;
        h0 = s;
        sine[j] = s;
    }
    st.feedbackHistory[0] = h0;
    st.feedbackHistory[1] = h1;
    for (int32_t j = n; j < m; ++j) sine[j] = 0.0f;
}

// Operator I of layout A over the block: x = phase plus the modulators (in rising order)
// plus the feedback term, its sine, scaled by level and envelope, added to the sum when
// heard. Only the feedback operator with feedback on has to go sample by sample.
template <int32_t A, int32_t I>
__attribute__((always_inline)) inline void operatorBlock(const FmOperatorSet& set, FmVoiceState& st,
                                                         const float* table, FmBlock& b, int32_t n, int32_t m) {
    constexpr FmAlgorithm a = kFmAlgorithms[A];
    constexpr bool carrier = (a.carriers >> I) & 1u;
    constexpr bool feedbackOperator = I == a.feedback;
    const bool enveloped = !carrier || set.ownCarrierEnvelope;
    const __m128 level = _mm_set1_ps(st.level[I]);

    auto phaseAndModulators = [&](int32_t j) {
        __m128 x = _mm_load_ps(b.phase[I] + j);
        [&]<int32_t... M>(std::integer_sequence<int32_t, M...>) {
            ((x = ((a.mods[I] >> M) & 1u) ? _mm_add_ps(x, _mm_load_ps(b.out[M] + j)) : x), ...);
        }
        (std::make_integer_sequence<int32_t, kFmOperators>{});
        return x;
    };
    auto finish = [&](int32_t j, __m128 s) {
        __m128 y = _mm_mul_ps(s, level);
        if (enveloped) y = _mm_mul_ps(y, _mm_load_ps(b.env[I] + j));
        _mm_store_ps(b.out[I] + j, y);
        if constexpr (carrier) _mm_store_ps(b.sum + j, _mm_add_ps(_mm_load_ps(b.sum + j), y));
    };

    if (feedbackOperator && set.feedback != 0.0f) {
        for (int32_t j = 0; j < m; j += 4) _mm_store_ps(b.sine + j, phaseAndModulators(j));
        feedbackSines(st, table, set.feedback, b.sine, n, m);
        for (int32_t j = 0; j < m; j += 4) finish(j, _mm_load_ps(b.sine + j));
        return;
    }
    for (int32_t j = 0; j < m; j += 4) {
        const __m128 s = readCycleLanes(table, phaseAndModulators(j));
        if constexpr (feedbackOperator) _mm_store_ps(b.sine + j, s);
        finish(j, s);
    }
    // Feedback off: the term added to x is zero, and the history still follows the sine.
    if constexpr (feedbackOperator) {
        st.feedbackHistory[1] = n >= 2 ? b.sine[n - 2] : st.feedbackHistory[0];
        st.feedbackHistory[0] = b.sine[n - 1];
    }
}

// The phases and envelopes of the block and a cleared sum, up to m samples (n rounded up to
// the lane width): lanes past n compute from zeros and are never heard.
template <int32_t A>
void startBlock(const FmOperatorSet& set, FmVoiceState& st, FmBlock& b, bool gate, int32_t n, int32_t m) {
    constexpr FmAlgorithm a = kFmAlgorithms[A];
    phaseBlock(st, b, n, m);
    for (int32_t i = 0; i < kFmOperators; ++i) {
        const bool carrier = (a.carriers >> i) & 1u;
        if (carrier && !set.ownCarrierEnvelope) continue;
        if (!gate) st.stage[i] = kFmStageRelease;
        envelopeBlock(st.envelope[i], st.stage[i], carrier ? set.carrierAttackRate : set.modAttackRate,
                      carrier ? 0.0f : set.modSustain, carrier ? set.carrierDecayCoef : set.modDecayCoef,
                      set.releaseCoef, b.env[i], n);
        for (int32_t j = n; j < m; ++j) b.env[i][j] = 0.0f;
    }
    for (int32_t j = 0; j < m; ++j) b.sum[j] = 0.0f;
}

template <int32_t A>
void fmBlock(const FmOperatorSet& set, FmVoiceState& st, const float* table, bool gate, float* out, int32_t n) {
    FmBlock b;
    const int32_t m = (n + 3) & ~3;
    startBlock<A>(set, st, b, gate, n, m);
    // Operator 6 first, as in tick.
    [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
        (operatorBlock<A, kFmOperators - 1 - K>(set, st, table, b, n, m), ...);
    }
    (std::make_integer_sequence<int32_t, kFmOperators>{});
    for (int32_t j = 0; j < n; ++j) out[j] = b.sum[j];
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELQUORIN_FM_EIGHT 1
#define VELQUORIN_EIGHT __attribute__((target("avx2"), always_inline)) inline

// The eight-lane form of operatorBlock, compiled for processors with AVX2 and only run
// where the processor has it: eight samples at a time, each lane computing what the
// four-lane form computes for it (the modulators added in the same order, plain
// multiplies and adds).
template <int32_t A, int32_t I, int32_t M>
VELQUORIN_EIGHT void addModulator8(__m256& x, const FmBlock& b, int32_t j) {
    if constexpr ((kFmAlgorithms[A].mods[I] >> M) & 1u) x = _mm256_add_ps(x, _mm256_load_ps(b.out[M] + j));
}

template <int32_t A, int32_t I>
VELQUORIN_EIGHT __m256 phaseAndModulators8(const FmBlock& b, int32_t j) {
    __m256 x = _mm256_load_ps(b.phase[I] + j);
    addModulator8<A, I, 0>(x, b, j);
    addModulator8<A, I, 1>(x, b, j);
    addModulator8<A, I, 2>(x, b, j);
    addModulator8<A, I, 3>(x, b, j);
    addModulator8<A, I, 4>(x, b, j);
    addModulator8<A, I, 5>(x, b, j);
    return x;
}

template <int32_t A, int32_t I>
VELQUORIN_EIGHT void finish8(FmBlock& b, __m256 level, bool enveloped, int32_t j, __m256 s) {
    __m256 y = _mm256_mul_ps(s, level);
    if (enveloped) y = _mm256_mul_ps(y, _mm256_load_ps(b.env[I] + j));
    _mm256_store_ps(b.out[I] + j, y);
    if constexpr ((kFmAlgorithms[A].carriers >> I) & 1u)
        _mm256_store_ps(b.sum + j, _mm256_add_ps(_mm256_load_ps(b.sum + j), y));
}

template <int32_t A, int32_t I>
VELQUORIN_EIGHT void operatorBlock8(const FmOperatorSet& set, FmVoiceState& st, const float* table, FmBlock& b,
                                    int32_t n, int32_t m) {
    constexpr FmAlgorithm a = kFmAlgorithms[A];
    constexpr bool carrier = (a.carriers >> I) & 1u;
    constexpr bool feedbackOperator = I == a.feedback;
    const bool enveloped = !carrier || set.ownCarrierEnvelope;
    const __m256 level = _mm256_set1_ps(st.level[I]);
    if (feedbackOperator && set.feedback != 0.0f) {
        for (int32_t j = 0; j < m; j += 8) _mm256_store_ps(b.sine + j, phaseAndModulators8<A, I>(b, j));
        feedbackSines(st, table, set.feedback, b.sine, n, m);
        for (int32_t j = 0; j < m; j += 8) finish8<A, I>(b, level, enveloped, j, _mm256_load_ps(b.sine + j));
        return;
    }
    for (int32_t j = 0; j < m; j += 8) {
        const __m256 s = readCycleLanes8(table, phaseAndModulators8<A, I>(b, j));
        if constexpr (feedbackOperator) _mm256_store_ps(b.sine + j, s);
        finish8<A, I>(b, level, enveloped, j, s);
    }
    if constexpr (feedbackOperator) {
        st.feedbackHistory[1] = n >= 2 ? b.sine[n - 2] : st.feedbackHistory[0];
        st.feedbackHistory[0] = b.sine[n - 1];
    }
}

template <int32_t A>
__attribute__((target("avx2"))) void fmBlockEight(const FmOperatorSet& set, FmVoiceState& st, const float* table,
                                                  bool gate, float* out, int32_t n) {
    FmBlock b;
    const int32_t m = (n + 7) & ~7;
    startBlock<A>(set, st, b, gate, n, m);
    // Operator 6 first, as in tick.
    operatorBlock8<A, 5>(set, st, table, b, n, m);
    operatorBlock8<A, 4>(set, st, table, b, n, m);
    operatorBlock8<A, 3>(set, st, table, b, n, m);
    operatorBlock8<A, 2>(set, st, table, b, n, m);
    operatorBlock8<A, 1>(set, st, table, b, n, m);
    operatorBlock8<A, 0>(set, st, table, b, n, m);
    for (int32_t j = 0; j < n; ++j) out[j] = b.sum[j];
}
#endif

using FmBlockKernel = void (*)(const FmOperatorSet&, FmVoiceState&, const float*, bool, float*, int32_t);

constexpr auto kFmBlockKernels = []<int32_t... A>(std::integer_sequence<int32_t, A...>) {
    return std::array<FmBlockKernel, kFmAlgorithmCount>{&fmBlock<A>...};
}
(std::make_integer_sequence<int32_t, kFmAlgorithmCount>{});

#if defined(VELQUORIN_FM_EIGHT)
constexpr auto kFmBlockKernelsEight = []<int32_t... A>(std::integer_sequence<int32_t, A...>) {
    return std::array<FmBlockKernel, kFmAlgorithmCount>{&fmBlockEight<A>...};
}
(std::make_integer_sequence<int32_t, kFmAlgorithmCount>{});
#endif

#endif

}  // namespace

void FmOperatorSet::tickBlock(FmVoiceState& state, const float* sine, bool gate, float* out, int32_t n,
                              int32_t width) const {
    if (n <= 0) return;
#if defined(__SSE2__)
    const int32_t layout = std::clamp(algorithm, 0, kFmAlgorithmCount - 1);
#if defined(VELQUORIN_FM_EIGHT)
    if (width == 8 && laneWidth() == 8) {
        kFmBlockKernelsEight[layout](*this, state, sine, gate, out, n);
        return;
    }
#endif
    kFmBlockKernels[layout](*this, state, sine, gate, out, n);
#else
    (void)width;
    for (int32_t j = 0; j < n; ++j) out[j] = tick(state, sine, gate);
#endif
}

}  // namespace velquorin
