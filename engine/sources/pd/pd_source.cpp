#include "engine/sources/pd/pd_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/dsp/cycle_lookup_lanes.h"
#include "engine/dsp/lanes.h"
#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_tables.h"

namespace velquorin {

namespace {

// What a sample's shapers are set up from: the amount, resonance and skew after the
// envelope and the velocity.
struct SetInputs {
    float amount, resonance, skew;
};

// One sample's amount envelope and smoothers; returns the shapers' inputs.
inline SetInputs stepInputs(PdSource& source, const PdParams& params, bool gate, float velocity) {
    // Amount envelope; the gate is looked at before the step.
    if (!gate) source.stage = kPdStageRelease;
    switch (source.stage) {
        case kPdStageAttack:
            source.envelope += params.attackRate;
            if (source.envelope >= 1.0f) {
                source.envelope = 1.0f;
                source.stage = kPdStageDecay;
            }
            break;
        case kPdStageDecay:
            source.envelope = params.sustain + (source.envelope - params.sustain) * params.decayCoef;
            break;
        default:
            source.envelope *= params.releaseCoef;
            break;
    }

    source.amount += (params.amountTarget - source.amount) * params.smoothing;
    source.resonance += (params.resonanceTarget - source.resonance) * params.smoothing;
    source.skew += (params.skewTarget - source.skew) * params.smoothing;

    const float effectiveAmount = (1.0f - params.velocityDepth + velocity * params.velocityDepth) *
                                  (source.amount + source.envelope * params.envDepth);
    float effectiveResonance = source.resonance;
    if (params.resEnvDepth != 0.0f) effectiveResonance *= std::exp2(4.0f * params.resEnvDepth * source.envelope);
    effectiveResonance = std::clamp(effectiveResonance, 1.0f, 16.0f);
    return {effectiveAmount, effectiveResonance, source.skew};
}

// Whether a shaper set was set up from these inputs.
inline bool setUpFrom(const PdSource::ShaperSet& set, const PdParams& params, const SetInputs& in, float increment) {
    return set.shape == params.shape && set.secondShape == params.secondShape && set.amount == in.amount &&
           set.resonance == in.resonance && set.skew == in.skew && set.increment == increment;
}

// Sets the shapers and their normalization up from the inputs.
inline void setUp(PdSource::ShaperSet& set, const PdParams& params, const PdTables& tables, const SetInputs& in,
                  float increment) {
    set.shape = params.shape;
    set.secondShape = params.secondShape;
    set.amount = in.amount;
    set.resonance = in.resonance;
    set.skew = in.skew;
    set.increment = increment;
    set.first.set(params.shape, in.amount, in.resonance, in.skew, increment);
    set.dc1 = 0.0f;
    set.gain1 = 1.0f;
    tables.normalization(params.shape, set.first, set.dc1, set.gain1);
    set.dc2 = 0.0f;
    set.gain2 = 1.0f;
    if (params.secondShape >= 0) {
        set.second.set(params.secondShape, in.amount, in.resonance, in.skew, increment);
        tables.normalization(params.secondShape, set.second, set.dc2, set.gain2);
    }
}

// One sample's envelope and smoothers, and the shapers set up again when their inputs
// moved. Returns whether they were.
inline bool stepControls(PdSource& source, const PdParams& params, const PdTables& tables, float increment, bool gate,
                         float velocity) {
    const SetInputs in = stepInputs(source, params, gate, velocity);
    if (setUpFrom(source.shapers, params, in, increment)) return false;
    setUp(source.shapers, params, tables, in, increment);
    return true;
}

// Where the sample's first sub-sample is in the bent cycle: eight samples ahead to make up
// for the delay of the two half-band stages; the quarter-cycle offset sets where each bent
// cycle begins against the oscillator.
inline float basePhase(float phase, float increment) {
    float base = phase + 8.0f * increment + 0.75f;
    base -= std::floor(base);
    if (!(base < 1.0f)) base = 0.0f;
    return base;
}

// The envelope, its stage and the smoothed values, bit for bit.
struct Controls {
    uint32_t envelope, amount, resonance, skew;
    int32_t stage;

    explicit Controls(const PdSource& s)
        : envelope(std::bit_cast<uint32_t>(s.envelope)),
          amount(std::bit_cast<uint32_t>(s.amount)),
          resonance(std::bit_cast<uint32_t>(s.resonance)),
          skew(std::bit_cast<uint32_t>(s.skew)),
          stage(s.stage) {}
    bool operator==(const Controls&) const = default;
};

// Whether the sub-sample at e starts a new cycle, which switches between the two shapes.
inline void followCycle(PdSource& source, float e) {
    if (source.lastPhase > e) source.useSecondShape = !source.useSecondShape;
    source.lastPhase = e;
}

}  // namespace

void PdSource::start(const PdParams& params, bool wasFree) {
    stage = kPdStageAttack;
    if (!wasFree) return;
    envelope = 0.0f;
    amount = params.amountTarget;
    resonance = params.resonanceTarget;
    skew = params.skewTarget;
    firstStage.reset();
    std::fill(std::begin(secondHistory), std::end(secondHistory), 0.0f);
    secondIndex = 0;
    useSecondShape = false;
    lastPhase = -1.0f;
}

float PdSource::tick(const PdParams& params, const PdTables& tables, float phase, float increment, bool gate,
                     float velocity) {
    stepControls(*this, params, tables, increment, gate, velocity);
    const ShaperSet& set = shapers;
    const bool hasSecond = params.secondShape >= 0;
    const PdShaper& first = set.first;
    const PdShaper& second = set.second;
    const float dc1 = set.dc1, gain1 = set.gain1, dc2 = set.dc2, gain2 = set.gain2;

    const float base = basePhase(phase, increment);
    float sub[4];
    for (int32_t i = 0; i < 4; ++i) {
        float e = base + 0.25f * static_cast<float>(i) * increment;
        if (e >= 1.0f) e -= 1.0f;
        followCycle(*this, e);
        const bool useSecond = useSecondShape && hasSecond;
        const PdShaper& shaper = useSecond ? second : first;
        const int32_t shape = useSecond ? params.secondShape : params.shape;
        const float p = e < shaper.skewPoint ? e * shaper.skewSlopeLow
                                             : (e - shaper.skewPoint) * shaper.skewSlopeHigh + 0.5f;
        sub[i] = (shaper.evaluate(tables.sine, shape, p) - (useSecond ? dc2 : dc1)) * (useSecond ? gain2 : gain1);
    }

    const float y0 = firstStage.process(tables.halfbandShort, sub[0], sub[1]);
    const float y1 = firstStage.process(tables.halfbandShort, sub[2], sub[3]);

    secondIndex = (secondIndex + 31) & 31;
    secondHistory[secondIndex] = secondHistory[secondIndex + 32] = y0;
    secondIndex = (secondIndex + 31) & 31;
    secondHistory[secondIndex] = secondHistory[secondIndex + 32] = y1;
    // Half-band kernel: beside the centre only the odd offsets are non-zero.
    const float* h = secondHistory + secondIndex;
    const float* k = tables.halfbandLong;
    float out = k[15] * h[15];
    for (int32_t j = 1; j <= 15; j += 2) out += k[15 + j] * (h[15 + j] + h[15 - j]);
    return out;
}

#if defined(__SSE2__)

namespace {

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The shaper constants of four samples, one sample per lane, with the DC offset and gain.
struct ShaperGroup {
    __m128 skewPoint, skewSlopeLow, skewSlopeHigh, knee, kneeSlopeLow, kneeSlopeHigh, pulseWidth, pulseSlope,
        halfWidth, halfSlope, doubleRate, resonanceRatio, sineMix, dc, gain;
};

// PdShaper::set and update, then PdTables::normalization, for four samples side by side.
// Every step is the scalar one: std::min(a, b) is _mm_min_ps(b, a) and std::max(a, b) is
// _mm_max_ps(b, a), which keep the scalar forms' answers for a NaN too.
inline void setGroup(ShaperGroup& g, const PdTables& tables, int32_t shape, __m128 amountIn, __m128 resonanceIn,
                     __m128 skew, float increment) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 a = _mm_and_ps(_mm_cmpgt_ps(amountIn, zero), _mm_min_ps(one, amountIn));
    const __m128 s = _mm_mul_ps(_mm_set1_ps(0.4f), skew);
    const __m128 c = _mm_add_ps(_mm_mul_ps(s, a), half);
    const __m128 h =
        _mm_div_ps(_mm_set1_ps(increment), _mm_mul_ps(_mm_set1_ps(2.0f), _mm_min_ps(_mm_sub_ps(one, c), c)));
    const __m128 l = _mm_max_ps(_mm_mul_ps(_mm_set1_ps(2.5f), h), _mm_set1_ps(0.01f));
    const __m128 twoL = _mm_mul_ps(_mm_set1_ps(2.0f), l);
    bool limited = true;
    __m128 limit = one;
    switch (shape) {
        case kPdShapeSaw:
        case kPdShapeSquare:
            limit = _mm_sub_ps(one, twoL);
            break;
        case kPdShapePulse:
            limit = _mm_div_ps(_mm_sub_ps(one, twoL), _mm_set1_ps(0.8f));
            break;
        case kPdShapeSawPulse:
            limit = _mm_sub_ps(
                one,
                _mm_mul_ps(_mm_sub_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(16.0f), l), one)), one), half));
            break;
        default:
            limited = false;  // a limit of 1, which the amount never exceeds
            break;
    }
    if (limited) a = select(_mm_cmpgt_ps(a, limit), _mm_max_ps(zero, limit), a);
    __m128 r = _mm_max_ps(resonanceIn, one);
    r = select(_mm_cmpgt_ps(_mm_mul_ps(r, h), _mm_set1_ps(0.25f)), _mm_max_ps(one, _mm_div_ps(_mm_set1_ps(0.25f), h)),
               r);
    const __m128 skewPoint = _mm_add_ps(_mm_mul_ps(s, a), half);

    g.skewPoint = skewPoint;
    g.knee = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(one, a), half), _mm_set1_ps(1e-4f));
    g.kneeSlopeLow = _mm_div_ps(half, g.knee);
    g.kneeSlopeHigh = _mm_div_ps(half, _mm_sub_ps(one, g.knee));
    g.pulseWidth = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.8f), a));
    g.pulseSlope = _mm_div_ps(one, g.pulseWidth);
    g.halfWidth = _mm_sub_ps(one, _mm_mul_ps(half, a));
    g.halfSlope = _mm_div_ps(one, g.halfWidth);
    g.doubleRate = _mm_add_ps(one, a);
    g.resonanceRatio = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(r, one), a), one);
    g.sineMix = _mm_min_ps(_mm_mul_ps(_mm_set1_ps(3.0f), a), one);
    g.skewSlopeLow = _mm_div_ps(half, skewPoint);
    g.skewSlopeHigh = _mm_div_ps(half, _mm_sub_ps(one, skewPoint));

    // The statistics of each lane's grid cell: four records per lane, turned into one
    // vector per statistic.
    const __m128 amountPos = _mm_mul_ps(_mm_set1_ps(64.0f), a);
    alignas(16) int32_t ai[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ai), _mm_cvttps_epi32(amountPos));
    for (int32_t& i : ai) i = std::min(63, i);
    const __m128 t = _mm_sub_ps(amountPos, _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(ai))));
    auto rows = [](const float* r0, const float* r1, const float* r2, const float* r3, __m128* q) {
        q[0] = _mm_loadu_ps(r0);
        q[1] = _mm_loadu_ps(r1);
        q[2] = _mm_loadu_ps(r2);
        q[3] = _mm_loadu_ps(r3);
        _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
    };
    __m128 stats[kPdStatCount];
    if (shape < kPdPlainShapes) {
        const auto& table = tables.shapeStats[shape];
        __m128 s0[4], s1[4];
        rows(table[ai[0]], table[ai[1]], table[ai[2]], table[ai[3]], s0);
        rows(table[ai[0] + 1], table[ai[1] + 1], table[ai[2] + 1], table[ai[3] + 1], s1);
        for (int32_t q = 0; q < kPdStatCount; ++q)
            stats[q] = _mm_add_ps(s0[q], _mm_mul_ps(_mm_sub_ps(s1[q], s0[q]), t));
    } else {
        const __m128 resonancePos = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(r, one));
        alignas(16) int32_t ki[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ki), _mm_cvttps_epi32(resonancePos));
        for (int32_t& k : ki) k = std::min(29, k);
        const __m128 u =
            _mm_sub_ps(resonancePos, _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(ki))));
        const auto& table = tables.resoStats[shape - kPdPlainShapes];
        __m128 t00[4], t10[4], t01[4], t11[4];
        rows(table[ai[0]][ki[0]], table[ai[1]][ki[1]], table[ai[2]][ki[2]], table[ai[3]][ki[3]], t00);
        rows(table[ai[0] + 1][ki[0]], table[ai[1] + 1][ki[1]], table[ai[2] + 1][ki[2]], table[ai[3] + 1][ki[3]], t10);
        rows(table[ai[0]][ki[0] + 1], table[ai[1]][ki[1] + 1], table[ai[2]][ki[2] + 1], table[ai[3]][ki[3] + 1], t01);
        rows(table[ai[0] + 1][ki[0] + 1], table[ai[1] + 1][ki[1] + 1], table[ai[2] + 1][ki[2] + 1],
             table[ai[3] + 1][ki[3] + 1], t11);
        for (int32_t q = 0; q < kPdStatCount; ++q) {
            const __m128 low = _mm_add_ps(t00[q], _mm_mul_ps(_mm_sub_ps(t10[q], t00[q]), t));
            const __m128 high = _mm_add_ps(t01[q], _mm_mul_ps(_mm_sub_ps(t11[q], t01[q]), t));
            stats[q] = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(high, low), u));
        }
    }
    const __m128 rest = _mm_sub_ps(one, skewPoint);
    const __m128 mean = _mm_add_ps(_mm_mul_ps(skewPoint, stats[kPdMean1]), _mm_mul_ps(rest, stats[kPdMean2]));
    const __m128 variance = _mm_max_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(skewPoint, stats[kPdMeanSquare1]), _mm_mul_ps(rest, stats[kPdMeanSquare2])),
                   _mm_mul_ps(mean, mean)),
        _mm_set1_ps(0.01f));
    g.dc = mean;
    g.gain = _mm_div_ps(_mm_set1_ps(0.70710677f), _mm_sqrt_ps(variance));
}

// A shaper's constants in all four lanes, with the DC offset and gain of its shape.
struct ShaperLanes {
    // Left unset: every use loads the lanes first.
    ShaperLanes() {}

    __m128 skewPoint, skewSlopeLow, skewSlopeHigh, knee, kneePlusHalf, kneeSlopeLow, kneeSlopeHigh, pulseWidth,
        pulseSlope, halfWidth, halfSlope, doubleRate, resonanceRatio, sineMix, dc, gain;
    int32_t shape;

    void load(const PdShaper& s, int32_t shapeIn, float dcIn, float gainIn) {
        skewPoint = _mm_set1_ps(s.skewPoint);
        skewSlopeLow = _mm_set1_ps(s.skewSlopeLow);
        skewSlopeHigh = _mm_set1_ps(s.skewSlopeHigh);
        knee = _mm_set1_ps(s.knee);
        kneePlusHalf = _mm_set1_ps(s.knee + 0.5f);
        kneeSlopeLow = _mm_set1_ps(s.kneeSlopeLow);
        kneeSlopeHigh = _mm_set1_ps(s.kneeSlopeHigh);
        pulseWidth = _mm_set1_ps(s.pulseWidth);
        pulseSlope = _mm_set1_ps(s.pulseSlope);
        halfWidth = _mm_set1_ps(s.halfWidth);
        halfSlope = _mm_set1_ps(s.halfSlope);
        doubleRate = _mm_set1_ps(s.doubleRate);
        resonanceRatio = _mm_set1_ps(s.resonanceRatio);
        sineMix = _mm_set1_ps(s.sineMix);
        dc = _mm_set1_ps(dcIn);
        gain = _mm_set1_ps(gainIn);
        shape = shapeIn;
    }

    // The constants of lane L of a group, in all four lanes.
    template <int32_t L>
    void loadLane(const ShaperGroup& g, int32_t shapeIn) {
        constexpr int32_t k = L * 0x55;
        skewPoint = _mm_shuffle_ps(g.skewPoint, g.skewPoint, k);
        skewSlopeLow = _mm_shuffle_ps(g.skewSlopeLow, g.skewSlopeLow, k);
        skewSlopeHigh = _mm_shuffle_ps(g.skewSlopeHigh, g.skewSlopeHigh, k);
        knee = _mm_shuffle_ps(g.knee, g.knee, k);
        kneePlusHalf = _mm_add_ps(knee, _mm_set1_ps(0.5f));
        kneeSlopeLow = _mm_shuffle_ps(g.kneeSlopeLow, g.kneeSlopeLow, k);
        kneeSlopeHigh = _mm_shuffle_ps(g.kneeSlopeHigh, g.kneeSlopeHigh, k);
        pulseWidth = _mm_shuffle_ps(g.pulseWidth, g.pulseWidth, k);
        pulseSlope = _mm_shuffle_ps(g.pulseSlope, g.pulseSlope, k);
        halfWidth = _mm_shuffle_ps(g.halfWidth, g.halfWidth, k);
        halfSlope = _mm_shuffle_ps(g.halfSlope, g.halfSlope, k);
        doubleRate = _mm_shuffle_ps(g.doubleRate, g.doubleRate, k);
        resonanceRatio = _mm_shuffle_ps(g.resonanceRatio, g.resonanceRatio, k);
        sineMix = _mm_shuffle_ps(g.sineMix, g.sineMix, k);
        dc = _mm_shuffle_ps(g.dc, g.dc, k);
        gain = _mm_shuffle_ps(g.gain, g.gain, k);
        shape = shapeIn;
    }

    void loadLane(const ShaperGroup& g, int32_t lane, int32_t shapeIn) {
        switch (lane) {
            case 0:
                loadLane<0>(g, shapeIn);
                break;
            case 1:
                loadLane<1>(g, shapeIn);
                break;
            case 2:
                loadLane<2>(g, shapeIn);
                break;
            default:
                loadLane<3>(g, shapeIn);
                break;
        }
    }
};


// cos(2 pi p) in each lane, from the sine cycle a quarter cycle on, as the shaper reads it.
inline __m128 cosineLanes(const float* sine, __m128 p) {
    return readCycleLanes(sine, _mm_add_ps(p, _mm_set1_ps(0.25f)));
}

// PdShaper::evaluate in each lane, its branches as selects.
inline __m128 evaluateLanes(const ShaperLanes& s, const float* sine, __m128 x) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    auto saw = [&](__m128 y) {
        const __m128 low = _mm_mul_ps(y, s.kneeSlopeLow);
        const __m128 high = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, s.knee), s.kneeSlopeHigh), half);
        return cosineLanes(sine, select(_mm_cmplt_ps(y, s.knee), low, high));
    };
    switch (s.shape) {
        case kPdShapeSaw:
            return saw(x);
        case kPdShapeSquare: {
            __m128 p = one;
            p = select(_mm_cmplt_ps(x, s.kneePlusHalf),
                       _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, half), s.kneeSlopeLow), half), p);
            p = select(_mm_cmplt_ps(x, half), half, p);
            p = select(_mm_cmplt_ps(x, s.knee), _mm_mul_ps(x, s.kneeSlopeLow), p);
            return cosineLanes(sine, p);
        }
        case kPdShapePulse:
            return select(_mm_cmplt_ps(x, s.pulseWidth), cosineLanes(sine, _mm_mul_ps(x, s.pulseSlope)), one);
        case kPdShapeDoubleSine: {
            const __m128 mirror = _mm_sub_ps(one, x);
            const __m128 nearer = select(_mm_cmplt_ps(mirror, x), mirror, x);  // std::min(x, 1 - x)
            return cosineLanes(sine, _mm_mul_ps(s.doubleRate, nearer));
        }
        case kPdShapeSawPulse:
            return select(_mm_cmpge_ps(x, s.halfWidth), one, saw(_mm_mul_ps(x, s.halfSlope)));
        default: {
            __m128 w;
            if (s.shape == kPdShapeReso1) {
                w = _mm_sub_ps(one, x);
            } else if (s.shape == kPdShapeReso2) {
                const __m128 d = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), one);
                w = _mm_sub_ps(one, _mm_andnot_ps(_mm_set1_ps(-0.0f), d));
            } else {
                w = select(_mm_cmpge_ps(x, half), _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(one, x)), one);
            }
            const __m128 base = cosineLanes(sine, x);
            const __m128 ring = cosineLanes(sine, _mm_mul_ps(x, s.resonanceRatio));
            const __m128 bent = _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(one, ring), w));
            return _mm_add_ps(base, _mm_mul_ps(s.sineMix, _mm_sub_ps(bent, base)));
        }
    }
}

// The skew, the shape and the normalization of four sub-samples at cycle phases e.
inline __m128 shapeLanes(const ShaperLanes& s, const float* sine, __m128 e) {
    const __m128 low = _mm_mul_ps(e, s.skewSlopeLow);
    const __m128 high = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(e, s.skewPoint), s.skewSlopeHigh), _mm_set1_ps(0.5f));
    const __m128 p = select(_mm_cmplt_ps(e, s.skewPoint), low, high);
    return _mm_mul_ps(_mm_sub_ps(evaluateLanes(s, sine, p), s.dc), s.gain);
}

inline __m128 at(const float* p) { return _mm_loadu_ps(p); }

// A ring of N values kept twice in a row (ring[i] = ring[i + N]) given all N anew:
// ring[(start + k) % N] = values[k], k < N. values holds 3N floats, the N given first;
// the rest is scratch, so that the ring is one copy of a fixed length.
template <int32_t N>
inline void writeMirrored(float* ring, int32_t start, float* values) {
    std::memcpy(values + N, values, sizeof(float) * N);
    std::memcpy(values + 2 * N, values, sizeof(float) * N);
    std::memcpy(ring, values + N - start, sizeof(float) * 2 * N);
}

// What the shaping of a block's samples reads and keeps: the block's set-ups, the sample
// each sample plays the set-up of (from; -1 is the set the block starts with), and the
// lanes of each shape as last loaded.
struct Shaping {
    PdSource& source;
    const PdParams& params;
    const PdTables& tables;
    const ShaperGroup (&groups)[2][kPdBlockMax / 4];
    const int32_t* from;
    float increment;
    bool hasSecond;

    Shaping(PdSource& sourceIn, const PdParams& paramsIn, const PdTables& tablesIn,
            const ShaperGroup (&groupsIn)[2][kPdBlockMax / 4], const int32_t* fromIn, float incrementIn,
            bool hasSecondIn)
        : source(sourceIn),
          params(paramsIn),
          tables(tablesIn),
          groups(groupsIn),
          from(fromIn),
          increment(incrementIn),
          hasSecond(hasSecondIn) {}

    // Each shape's lanes are loaded when a sample first plays it after a set-up: in the
    // attack the set changes every sample, and a second shape that the sample does not
    // play (or that the slot does not have) needs no loading.
    ShaperLanes lanes[2];
    int32_t loaded[2] = {-2, -2};  // the sample whose set-up each holds

    const ShaperLanes& lanesFor(int32_t which, int32_t set) {
        if (loaded[which] != set) {
            const int32_t shape = which == 0 ? params.shape : params.secondShape;
            if (set >= 0) {
                lanes[which].loadLane(groups[which][set / 4], set % 4, shape);
            } else if (which == 0) {
                lanes[0].load(source.shapers.first, shape, source.shapers.dc1, source.shapers.gain1);
            } else {
                lanes[1].load(source.shapers.second, shape, source.shapers.dc2, source.shapers.gain2);
            }
            loaded[which] = set;
        }
        return lanes[which];
    }

    // The four sub-samples of sample j at oscillator phase p into row; p moves on by one
    // sample.
    [[gnu::always_inline]] void sample(float& p, float* row, int32_t j) {
        const __m128 offsets = _mm_setr_ps(0.0f, 0.25f, 0.5f, 0.75f);
        __m128 e = _mm_add_ps(_mm_set1_ps(basePhase(p, increment)), _mm_mul_ps(offsets, _mm_set1_ps(increment)));
        e = _mm_sub_ps(e, _mm_and_ps(_mm_cmpge_ps(e, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
        // A sub-sample below the one before it starts a new cycle; that is rare, so the
        // cycles are followed one sub-sample at a time only where one starts.
        const __m128 before =
            _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(e), 4)), _mm_set_ss(source.lastPhase));
        int32_t second = 0;  // bit i: sub-sample i plays the second shape
        if (_mm_movemask_ps(_mm_cmpgt_ps(before, e)) == 0) {
            source.lastPhase = _mm_cvtss_f32(_mm_shuffle_ps(e, e, 0xFF));
            if (source.useSecondShape && hasSecond) second = 15;
        } else {
            alignas(16) float phases[4];
            _mm_store_ps(phases, e);
            for (int32_t i = 0; i < 4; ++i) {
                followCycle(source, phases[i]);
                if (source.useSecondShape && hasSecond) second |= 1 << i;
            }
        }
        __m128 v;
        if (second == 0) {
            v = shapeLanes(lanesFor(0, from[j]), tables.sine, e);
        } else if (second == 15) {
            v = shapeLanes(lanesFor(1, from[j]), tables.sine, e);
        } else {
            const __m128 pick = _mm_castsi128_ps(_mm_cmpgt_epi32(
                _mm_and_si128(_mm_set1_epi32(second), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128()));
            v = select(pick, shapeLanes(lanesFor(1, from[j]), tables.sine, e),
                       shapeLanes(lanesFor(0, from[j]), tables.sine, e));
        }
        _mm_store_ps(row, v);
        p += increment;
        if (p >= 1.0f) p -= 1.0f;
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define VELQUORIN_PD_EIGHT 1
#define VELQUORIN_EIGHT __attribute__((target("avx2"), always_inline)) inline

// The eight-lane forms of the steps above, compiled for processors with AVX2 and only run
// where the processor has it: two samples' four sub-samples side by side, every lane
// computing what the four-lane form computes for it (plain multiplies and adds, the same
// compares and the same table reads).

VELQUORIN_EIGHT __m256 select8(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
VELQUORIN_EIGHT __m256 lt8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
VELQUORIN_EIGHT __m256 ge8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }

VELQUORIN_EIGHT __m256 cosine8(const float* sine, __m256 p) {
    return readCycleLanes8(sine, _mm256_add_ps(p, _mm256_set1_ps(0.25f)));
}

// The constants of two samples' shapers, the first sample's in the low four lanes.
struct ShaperEight {
    __m256 skewPoint, skewSlopeLow, skewSlopeHigh, knee, kneePlusHalf, kneeSlopeLow, kneeSlopeHigh, pulseWidth,
        pulseSlope, halfWidth, halfSlope, doubleRate, resonanceRatio, sineMix, dc, gain;
    int32_t shape;
};

VELQUORIN_EIGHT __m256 pairOf(__m128 x, __m256i pick) {
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(x), pick);
}

// Lanes l and l + 1 of a group: the constants of two consecutive samples set up together.
VELQUORIN_EIGHT void loadPair(ShaperEight& out, const ShaperGroup& g, int32_t l, int32_t shape) {
    const __m256i pick = _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1);
    out.skewPoint = pairOf(g.skewPoint, pick);
    out.skewSlopeLow = pairOf(g.skewSlopeLow, pick);
    out.skewSlopeHigh = pairOf(g.skewSlopeHigh, pick);
    out.knee = pairOf(g.knee, pick);
    out.kneePlusHalf = _mm256_add_ps(out.knee, _mm256_set1_ps(0.5f));
    out.kneeSlopeLow = pairOf(g.kneeSlopeLow, pick);
    out.kneeSlopeHigh = pairOf(g.kneeSlopeHigh, pick);
    out.pulseWidth = pairOf(g.pulseWidth, pick);
    out.pulseSlope = pairOf(g.pulseSlope, pick);
    out.halfWidth = pairOf(g.halfWidth, pick);
    out.halfSlope = pairOf(g.halfSlope, pick);
    out.doubleRate = pairOf(g.doubleRate, pick);
    out.resonanceRatio = pairOf(g.resonanceRatio, pick);
    out.sineMix = pairOf(g.sineMix, pick);
    out.dc = pairOf(g.dc, pick);
    out.gain = pairOf(g.gain, pick);
    out.shape = shape;
}

VELQUORIN_EIGHT void combine(ShaperEight& out, const ShaperLanes& low, const ShaperLanes& high) {
    out.skewPoint = _mm256_set_m128(high.skewPoint, low.skewPoint);
    out.skewSlopeLow = _mm256_set_m128(high.skewSlopeLow, low.skewSlopeLow);
    out.skewSlopeHigh = _mm256_set_m128(high.skewSlopeHigh, low.skewSlopeHigh);
    out.knee = _mm256_set_m128(high.knee, low.knee);
    out.kneePlusHalf = _mm256_set_m128(high.kneePlusHalf, low.kneePlusHalf);
    out.kneeSlopeLow = _mm256_set_m128(high.kneeSlopeLow, low.kneeSlopeLow);
    out.kneeSlopeHigh = _mm256_set_m128(high.kneeSlopeHigh, low.kneeSlopeHigh);
    out.pulseWidth = _mm256_set_m128(high.pulseWidth, low.pulseWidth);
    out.pulseSlope = _mm256_set_m128(high.pulseSlope, low.pulseSlope);
    out.halfWidth = _mm256_set_m128(high.halfWidth, low.halfWidth);
    out.halfSlope = _mm256_set_m128(high.halfSlope, low.halfSlope);
    out.doubleRate = _mm256_set_m128(high.doubleRate, low.doubleRate);
    out.resonanceRatio = _mm256_set_m128(high.resonanceRatio, low.resonanceRatio);
    out.sineMix = _mm256_set_m128(high.sineMix, low.sineMix);
    out.dc = _mm256_set_m128(high.dc, low.dc);
    out.gain = _mm256_set_m128(high.gain, low.gain);
    out.shape = low.shape;
}

// The low and high halves of v.
VELQUORIN_EIGHT void splitEight(__m128& low, __m128& high, __m256 v) {
    low = _mm256_castps256_ps128(v);
    high = _mm256_extractf128_ps(v, 1);
}

// setGroup for eight samples side by side, each lane computing what setGroup computes for
// it: the first four samples' set-ups into low, the next four's into high. The statistics
// are gathered, one instruction per statistic and grid corner.
__attribute__((target("avx2"))) void setGroupsEight(ShaperGroup& low, ShaperGroup& high, const PdTables& tables,
                                                    int32_t shape, const float* amounts, const float* resonances,
                                                    const float* skews, float increment) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 amountIn = _mm256_loadu_ps(amounts);
    __m256 a = _mm256_and_ps(_mm256_cmp_ps(amountIn, zero, _CMP_GT_OQ), _mm256_min_ps(one, amountIn));
    const __m256 s = _mm256_mul_ps(_mm256_set1_ps(0.4f), _mm256_loadu_ps(skews));
    const __m256 c = _mm256_add_ps(_mm256_mul_ps(s, a), half);
    const __m256 h = _mm256_div_ps(_mm256_set1_ps(increment),
                                   _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_min_ps(_mm256_sub_ps(one, c), c)));
    const __m256 l = _mm256_max_ps(_mm256_mul_ps(_mm256_set1_ps(2.5f), h), _mm256_set1_ps(0.01f));
    const __m256 twoL = _mm256_mul_ps(_mm256_set1_ps(2.0f), l);
    bool limited = true;
    __m256 limit = one;
    switch (shape) {
        case kPdShapeSaw:
        case kPdShapeSquare:
            limit = _mm256_sub_ps(one, twoL);
            break;
        case kPdShapePulse:
            limit = _mm256_div_ps(_mm256_sub_ps(one, twoL), _mm256_set1_ps(0.8f));
            break;
        case kPdShapeSawPulse:
            limit = _mm256_sub_ps(
                one,
                _mm256_mul_ps(
                    _mm256_sub_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(16.0f), l), one)), one),
                    half));
            break;
        default:
            limited = false;
            break;
    }
    if (limited) a = select8(_mm256_cmp_ps(a, limit, _CMP_GT_OQ), _mm256_max_ps(zero, limit), a);
    __m256 r = _mm256_max_ps(_mm256_loadu_ps(resonances), one);
    r = select8(_mm256_cmp_ps(_mm256_mul_ps(r, h), _mm256_set1_ps(0.25f), _CMP_GT_OQ),
                _mm256_max_ps(one, _mm256_div_ps(_mm256_set1_ps(0.25f), h)), r);
    const __m256 skewPoint = _mm256_add_ps(_mm256_mul_ps(s, a), half);

    const __m256 knee = _mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(one, a), half), _mm256_set1_ps(1e-4f));
    const __m256 pulseWidth = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.8f), a));
    const __m256 halfWidth = _mm256_sub_ps(one, _mm256_mul_ps(half, a));

    const __m256 amountPos = _mm256_mul_ps(_mm256_set1_ps(64.0f), a);
    const __m256i ai = _mm256_min_epi32(_mm256_cvttps_epi32(amountPos), _mm256_set1_epi32(63));
    const __m256 t = _mm256_sub_ps(amountPos, _mm256_cvtepi32_ps(ai));
    __m256 stats[kPdStatCount];
    if (shape < kPdPlainShapes) {
        const float* table = &tables.shapeStats[shape][0][0];
        const __m256i row = _mm256_slli_epi32(ai, 2);  // kPdStatCount floats a step
        for (int32_t q = 0; q < kPdStatCount; ++q) {
            const __m256i at0 = _mm256_add_epi32(row, _mm256_set1_epi32(q));
            const __m256 s0 = _mm256_i32gather_ps(table, at0, 4);
            const __m256 s1 = _mm256_i32gather_ps(table, _mm256_add_epi32(at0, _mm256_set1_epi32(kPdStatCount)), 4);
            stats[q] = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_sub_ps(s1, s0), t));
        }
    } else {
        const __m256 resonancePos = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(r, one));
        const __m256i ki = _mm256_min_epi32(_mm256_cvttps_epi32(resonancePos), _mm256_set1_epi32(29));
        const __m256 u = _mm256_sub_ps(resonancePos, _mm256_cvtepi32_ps(ki));
        const float* table = &tables.resoStats[shape - kPdPlainShapes][0][0][0];
        // (amount step x resonance steps + resonance step) x statistics
        const __m256i cell =
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ai, _mm256_set1_epi32(kPdResonanceSteps)), ki), 2);
        const __m256i nextAmount = _mm256_set1_epi32(kPdResonanceSteps * kPdStatCount);
        const __m256i nextResonance = _mm256_set1_epi32(kPdStatCount);
        for (int32_t q = 0; q < kPdStatCount; ++q) {
            const __m256i i00 = _mm256_add_epi32(cell, _mm256_set1_epi32(q));
            const __m256i i10 = _mm256_add_epi32(i00, nextAmount);
            const __m256 t00 = _mm256_i32gather_ps(table, i00, 4);
            const __m256 t10 = _mm256_i32gather_ps(table, i10, 4);
            const __m256 t01 = _mm256_i32gather_ps(table, _mm256_add_epi32(i00, nextResonance), 4);
            const __m256 t11 = _mm256_i32gather_ps(table, _mm256_add_epi32(i10, nextResonance), 4);
            const __m256 lowAmount = _mm256_add_ps(t00, _mm256_mul_ps(_mm256_sub_ps(t10, t00), t));
            const __m256 highAmount = _mm256_add_ps(t01, _mm256_mul_ps(_mm256_sub_ps(t11, t01), t));
            stats[q] = _mm256_add_ps(lowAmount, _mm256_mul_ps(_mm256_sub_ps(highAmount, lowAmount), u));
        }
    }
    const __m256 rest = _mm256_sub_ps(one, skewPoint);
    const __m256 mean =
        _mm256_add_ps(_mm256_mul_ps(skewPoint, stats[kPdMean1]), _mm256_mul_ps(rest, stats[kPdMean2]));
    const __m256 variance = _mm256_max_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(skewPoint, stats[kPdMeanSquare1]),
                                                                      _mm256_mul_ps(rest, stats[kPdMeanSquare2])),
                                                        _mm256_mul_ps(mean, mean)),
                                          _mm256_set1_ps(0.01f));

    splitEight(low.skewPoint, high.skewPoint, skewPoint);
    splitEight(low.knee, high.knee, knee);
    splitEight(low.kneeSlopeLow, high.kneeSlopeLow, _mm256_div_ps(half, knee));
    splitEight(low.kneeSlopeHigh, high.kneeSlopeHigh, _mm256_div_ps(half, _mm256_sub_ps(one, knee)));
    splitEight(low.pulseWidth, high.pulseWidth, pulseWidth);
    splitEight(low.pulseSlope, high.pulseSlope, _mm256_div_ps(one, pulseWidth));
    splitEight(low.halfWidth, high.halfWidth, halfWidth);
    splitEight(low.halfSlope, high.halfSlope, _mm256_div_ps(one, halfWidth));
    splitEight(low.doubleRate, high.doubleRate, _mm256_add_ps(one, a));
    splitEight(low.resonanceRatio, high.resonanceRatio, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r, one), a), one));
    splitEight(low.sineMix, high.sineMix, _mm256_min_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), a), one));
    splitEight(low.skewSlopeLow, high.skewSlopeLow, _mm256_div_ps(half, skewPoint));
    splitEight(low.skewSlopeHigh, high.skewSlopeHigh, _mm256_div_ps(half, _mm256_sub_ps(one, skewPoint)));
    splitEight(low.dc, high.dc, mean);
    splitEight(low.gain, high.gain, _mm256_div_ps(_mm256_set1_ps(0.70710677f), _mm256_sqrt_ps(variance)));
}

// The saw's bent phase and its cosine.
VELQUORIN_EIGHT __m256 saw8(const ShaperEight& s, const float* sine, __m256 y) {
    const __m256 low = _mm256_mul_ps(y, s.kneeSlopeLow);
    const __m256 high = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, s.knee), s.kneeSlopeHigh), _mm256_set1_ps(0.5f));
    return cosine8(sine, select8(lt8(y, s.knee), low, high));
}

VELQUORIN_EIGHT __m256 evaluate8(const ShaperEight& s, const float* sine, __m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    switch (s.shape) {
        case kPdShapeSaw:
            return saw8(s, sine, x);
        case kPdShapeSquare: {
            __m256 p = one;
            p = select8(lt8(x, s.kneePlusHalf),
                        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, half), s.kneeSlopeLow), half), p);
            p = select8(lt8(x, half), half, p);
            p = select8(lt8(x, s.knee), _mm256_mul_ps(x, s.kneeSlopeLow), p);
            return cosine8(sine, p);
        }
        case kPdShapePulse:
            return select8(lt8(x, s.pulseWidth), cosine8(sine, _mm256_mul_ps(x, s.pulseSlope)), one);
        case kPdShapeDoubleSine: {
            const __m256 mirror = _mm256_sub_ps(one, x);
            const __m256 nearer = select8(lt8(mirror, x), mirror, x);  // std::min(x, 1 - x)
            return cosine8(sine, _mm256_mul_ps(s.doubleRate, nearer));
        }
        case kPdShapeSawPulse:
            return select8(ge8(x, s.halfWidth), one, saw8(s, sine, _mm256_mul_ps(x, s.halfSlope)));
        default: {
            __m256 w;
            if (s.shape == kPdShapeReso1) {
                w = _mm256_sub_ps(one, x);
            } else if (s.shape == kPdShapeReso2) {
                const __m256 d = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), x), one);
                w = _mm256_sub_ps(one, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d));
            } else {
                w = select8(ge8(x, half), _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(one, x)), one);
            }
            const __m256 base = cosine8(sine, x);
            const __m256 ring = cosine8(sine, _mm256_mul_ps(x, s.resonanceRatio));
            const __m256 bent = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_sub_ps(one, ring), w));
            return _mm256_add_ps(base, _mm256_mul_ps(s.sineMix, _mm256_sub_ps(bent, base)));
        }
    }
}

VELQUORIN_EIGHT __m256 shape8(const ShaperEight& s, const float* sine, __m256 e) {
    const __m256 low = _mm256_mul_ps(e, s.skewSlopeLow);
    const __m256 high =
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(e, s.skewPoint), s.skewSlopeHigh), _mm256_set1_ps(0.5f));
    const __m256 p = select8(lt8(e, s.skewPoint), low, high);
    return _mm256_mul_ps(_mm256_sub_ps(evaluate8(s, sine, p), s.dc), s.gain);
}

// The block's samples two at a time. A pair in which a cycle starts, and a last odd
// sample, go through the four-lane form.
__attribute__((target("avx2"))) void shapeEight(Shaping& c, float& p, float (*rows)[4], int32_t n) {
    const __m256 offsets = _mm256_setr_ps(0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f, 0.75f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const float increment = c.increment;
    ShaperEight eight[2];
    int32_t held[2][2] = {{-3, -3}, {-3, -3}};  // the two samples whose set-ups each holds
    int32_t j = 0;
    for (; j + 2 <= n; j += 2) {
        float q = p + increment;
        if (q >= 1.0f) q -= 1.0f;
        const float b0 = basePhase(p, increment);
        const float b1 = basePhase(q, increment);
        __m256 e = _mm256_add_ps(_mm256_setr_ps(b0, b0, b0, b0, b1, b1, b1, b1),
                                 _mm256_mul_ps(offsets, _mm256_set1_ps(increment)));
        e = _mm256_sub_ps(e, _mm256_and_ps(ge8(e, one), one));
        const __m256 before = _mm256_blend_ps(_mm256_permutevar8x32_ps(e, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
                                              _mm256_set1_ps(c.source.lastPhase), 1);
        if (_mm256_movemask_ps(_mm256_cmp_ps(before, e, _CMP_GT_OQ)) != 0) {
            c.sample(p, rows[j], j);
            c.sample(p, rows[j + 1], j + 1);
            continue;
        }
        c.source.lastPhase =
            _mm_cvtss_f32(_mm_shuffle_ps(_mm256_extractf128_ps(e, 1), _mm256_extractf128_ps(e, 1), 0xFF));
        const int32_t which = c.source.useSecondShape && c.hasSecond ? 1 : 0;
        const int32_t f0 = c.from[j], f1 = c.from[j + 1];
        if (held[which][0] != f0 || held[which][1] != f1) {
            // Both samples set up afresh: f0 is then the pair's own, even, sample, and both
            // are lanes of one group.
            if (f0 >= 0 && f1 == f0 + 1) {
                loadPair(eight[which], c.groups[which][f0 / 4], f0 % 4,
                         which == 0 ? c.params.shape : c.params.secondShape);
            } else {
                const ShaperLanes low = c.lanesFor(which, f0);
                combine(eight[which], low, c.lanesFor(which, f1));
            }
            held[which][0] = f0;
            held[which][1] = f1;
        }
        _mm256_store_ps(rows[j], shape8(eight[which], c.tables.sine, e));
        p = q + increment;
        if (p >= 1.0f) p -= 1.0f;
    }
    for (; j < n; ++j) c.sample(p, rows[j], j);
}
#endif

// The set-ups of each group of four samples that moves, side by side (out of line: most
// blocks have none).
[[gnu::noinline]] void setUpGroups(ShaperGroup (&groups)[2][kPdBlockMax / 4], const PdParams& params,
                                   const PdTables& tables, const SetInputs* inputs, const bool* moves,
                                   int32_t stepped, int32_t n, float increment, int32_t width) {
    const bool hasSecond = params.secondShape >= 0;
    const int32_t groupCount = (n + 3) / 4;
#if defined(VELQUORIN_PD_EIGHT)
    const bool eight = width == 8 && laneWidth() == 8;
    if (eight) {
        // Two groups at a time (the second computed even where it does not move: no sample
        // reads it then).
        static_assert(kPdBlockMax / 4 % 2 == 0);
        for (int32_t g = 0; g < groupCount; g += 2) {
            if (!moves[g] && !(g + 1 < groupCount && moves[g + 1])) continue;
            float amount[8], resonance[8], skew[8];
            for (int32_t l = 0; l < 8; ++l) {
                const SetInputs& in = inputs[std::min(4 * g + l, stepped - 1)];
                amount[l] = in.amount;
                resonance[l] = in.resonance;
                skew[l] = in.skew;
            }
            setGroupsEight(groups[0][g], groups[0][g + 1], tables, params.shape, amount, resonance, skew, increment);
            if (hasSecond)
                setGroupsEight(groups[1][g], groups[1][g + 1], tables, params.secondShape, amount, resonance, skew,
                               increment);
        }
    }
#else
    const bool eight = false;
#endif
    for (int32_t g = 0; g < groupCount && !eight; ++g) {
        if (!moves[g]) continue;
        alignas(16) float amount[4], resonance[4], skew[4];
        for (int32_t l = 0; l < 4; ++l) {
            const SetInputs& in = inputs[std::min(4 * g + l, stepped - 1)];
            amount[l] = in.amount;
            resonance[l] = in.resonance;
            skew[l] = in.skew;
        }
        const __m128 a = _mm_load_ps(amount), r = _mm_load_ps(resonance), k = _mm_load_ps(skew);
        setGroup(groups[0][g], tables, params.shape, a, r, k, increment);
        if (hasSecond) setGroup(groups[1][g], tables, params.secondShape, a, r, k, increment);
    }
}

}  // namespace

void PdSource::tickBlock(const PdParams& params, const PdTables& tables, float& phase, float increment, bool gate,
                         float velocity, float* out, int32_t n, int32_t width) {
    if (n <= 0) return;
    const int32_t m = (n + 3) & ~3;
    const bool hasSecond = params.secondShape >= 0;

    // The sub-samples of the block as four streams, sub-sample i of sample j at
    // sub[i][4 + j]; the four before the block come from the first stage's history.
    alignas(16) float sub[4][4 + kPdBlockMax];
    for (int32_t d = 0; d < 16; ++d) sub[3 - d % 4][4 - 1 - d / 4] = firstStage.history[firstStage.position + d];

    // The controls first, sample by sample: where the shapers' inputs move, the sample is
    // set up afresh, else it plays the set of the sample before it (from[j]; -1 is the set
    // the block starts with).
    SetInputs inputs[kPdBlockMax];
    int32_t from[kPdBlockMax];
    bool moves[kPdBlockMax / 4] = {};  // a sample of the group of four is set up afresh
    int32_t last = -1;
    int32_t stepped = 0;  // the samples whose controls were stepped; the rest hold them
    while (stepped < n) {
        const Controls before(*this);
        const SetInputs in = stepInputs(*this, params, gate, velocity);
        const bool changed = last < 0 ? !setUpFrom(shapers, params, in, increment)
                                      : !(in.amount == inputs[last].amount &&
                                          in.resonance == inputs[last].resonance && in.skew == inputs[last].skew);
        inputs[stepped] = in;
        if (changed) {
            last = stepped;
            moves[stepped / 4] = true;
        }
        from[stepped++] = last;
        // The controls' inputs hold for the whole block, so a step that left every control
        // as it was would leave it so at every later sample too.
        if (!changed && before == Controls(*this)) break;
    }
    for (int32_t j = stepped; j < n; ++j) from[j] = last;
    // The set-ups of each group of four samples that moves, side by side.
    ShaperGroup groups[2][kPdBlockMax / 4];
    bool anyMoves = false;
    for (const bool move : moves) anyMoves |= move;
    if (anyMoves) setUpGroups(groups, params, tables, inputs, moves, stepped, n, increment, width);
    alignas(32) float rows[kPdBlockMax][4];  // the sub-samples of sample j, before they are sorted into streams
    Shaping shaping(*this, params, tables, groups, from, increment, hasSecond);
#if defined(VELQUORIN_PD_EIGHT)
    if (width == 8 && laneWidth() == 8)
        shapeEight(shaping, phase, rows, n);
    else
#endif
        for (int32_t j = 0; j < n; ++j) shaping.sample(phase, rows[j], j);
    // The per-sample form leaves the last set-up in shapers.
    if (last >= 0) setUp(shapers, params, tables, inputs[last], increment);
    for (int32_t j = n; j < m; ++j) _mm_store_ps(rows[j], _mm_setzero_ps());
    for (int32_t j = 0; j < m; j += 4) {
        __m128 r0 = _mm_load_ps(rows[j]), r1 = _mm_load_ps(rows[j + 1]), r2 = _mm_load_ps(rows[j + 2]),
               r3 = _mm_load_ps(rows[j + 3]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(sub[0] + 4 + j, r0);
        _mm_store_ps(sub[1] + 4 + j, r1);
        _mm_store_ps(sub[2] + 4 + j, r2);
        _mm_store_ps(sub[3] + 4 + j, r3);
    }

    // First stage, 4x to 2x: y0 of each sample from its sub-samples 0 and 1, y1 from 2 and
    // 3, each sum in the order HalfbandDecimator::process takes it. Both go to the second
    // stage's streams at [16 + j]; the sixteen before the block come from its history.
    alignas(16) float y0[16 + kPdBlockMax];
    alignas(16) float y1[16 + kPdBlockMax];
    // Newest first in the history: y1 then y0 of the last sample, and so on back; the sums
    // reach 15 samples back into y1 and 7 into y0.
    const float* before = secondHistory + secondIndex;
    for (int32_t k = 0; k < 15; ++k) y1[15 - k] = before[2 * k];
    for (int32_t k = 0; k < 7; ++k) y0[15 - k] = before[2 * k + 1];
    {
        const float* k = tables.halfbandShort;
        const __m128 k5 = _mm_set1_ps(k[5]), k6 = _mm_set1_ps(k[6]), k8 = _mm_set1_ps(k[8]), k10 = _mm_set1_ps(k[10]);
        const float* s0 = sub[0] + 4;
        const float* s1 = sub[1] + 4;
        const float* s2 = sub[2] + 4;
        const float* s3 = sub[3] + 4;
        for (int32_t j = 0; j < m; j += 4) {
            __m128 a = _mm_mul_ps(k5, at(s0 + j - 1));
            a = _mm_add_ps(a, _mm_mul_ps(k6, _mm_add_ps(at(s3 + j - 2), at(s1 + j - 1))));
            a = _mm_add_ps(a, _mm_mul_ps(k8, _mm_add_ps(at(s1 + j - 2), at(s3 + j - 1))));
            a = _mm_add_ps(a, _mm_mul_ps(k10, _mm_add_ps(at(s3 + j - 3), at(s1 + j))));
            _mm_store_ps(y0 + 16 + j, a);
            __m128 b = _mm_mul_ps(k5, at(s2 + j - 1));
            b = _mm_add_ps(b, _mm_mul_ps(k6, _mm_add_ps(at(s1 + j - 1), at(s3 + j - 1))));
            b = _mm_add_ps(b, _mm_mul_ps(k8, _mm_add_ps(at(s3 + j - 2), at(s1 + j))));
            b = _mm_add_ps(b, _mm_mul_ps(k10, _mm_add_ps(at(s1 + j - 2), at(s3 + j))));
            _mm_store_ps(y1 + 16 + j, b);
        }
    }

    // Second stage, 2x to 1x, in the order of tick's sum.
    {
        const float* k = tables.halfbandLong;
        const __m128 centre = _mm_set1_ps(k[15]);
        alignas(16) float result[kPdBlockMax];
        for (int32_t j = 0; j < m; j += 4) {
            __m128 a = _mm_mul_ps(centre, at(y0 + 16 + j - 7));
            for (int32_t r = 0; r < 8; ++r)
                a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(k[16 + 2 * r]),
                                             _mm_add_ps(at(y1 + 16 + j - 8 - r), at(y1 + 16 + j - 7 + r))));
            _mm_store_ps(result + j, a);
        }
        std::copy(result, result + n, out);
    }

    // The two histories as n ticks would have left them: the newest sixteen sub-samples
    // (four samples' worth) and the newest 32 half-rate values (sixteen samples' worth).
    // Where the block refills a whole ring, the ring is written newest first from its new
    // start in runs.
    const int32_t firstPosition = (firstStage.position - 4 * n) & 15;
    if (n >= 4) {
        alignas(16) float newest[3 * 16];  // newest first: sample n - 1's sub-samples 3 .. 0, and so on
        for (int32_t q = 0; q < 4; ++q) {
            const __m128 r = _mm_load_ps(rows[n - 1 - q]);
            _mm_store_ps(newest + 4 * q, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)));
        }
        writeMirrored<16>(firstStage.history, firstPosition, newest);
    } else {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t slot = (firstStage.position - 1 - 4 * j - i) & 15;
                firstStage.history[slot] = firstStage.history[slot + 16] = sub[i][4 + j];
            }
    }
    firstStage.position = firstPosition;
    const int32_t secondStart = (secondIndex - 2 * n) & 31;
    if (n == 16) {
        alignas(16) float newest[3 * 32];  // newest first: y1 then y0 of sample 15, and so on
        for (int32_t q = 0; q < 16; q += 4) {
            const __m128 a = _mm_loadu_ps(y1 + 28 - q), b = _mm_loadu_ps(y0 + 28 - q);
            const __m128 ra = _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 rb = _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3));
            _mm_store_ps(newest + 2 * q, _mm_unpacklo_ps(ra, rb));
            _mm_store_ps(newest + 2 * q + 4, _mm_unpackhi_ps(ra, rb));
        }
        writeMirrored<32>(secondHistory, secondStart, newest);
    } else {
        for (int32_t j = 0; j < n; ++j) {
            const int32_t slot0 = (secondIndex - 1 - 2 * j) & 31;
            const int32_t slot1 = (secondIndex - 2 - 2 * j) & 31;
            secondHistory[slot0] = secondHistory[slot0 + 32] = y0[16 + j];
            secondHistory[slot1] = secondHistory[slot1 + 32] = y1[16 + j];
        }
    }
    secondIndex = secondStart;
}

#else

void PdSource::tickBlock(const PdParams& params, const PdTables& tables, float& phase, float increment, bool gate,
                         float velocity, float* out, int32_t n, int32_t width) {
    for (int32_t j = 0; j < n; ++j) {
        out[j] = tick(params, tables, phase, increment, gate, velocity);
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
    }
}

#endif

}  // namespace velquorin
