#include "engine/sources/pd/pd_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "engine/dsp/cycle_lookup_lanes.h"
#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_tables.h"

namespace velquorin {

namespace {

// One sample's amount envelope and smoothers, and the shapers set up again when their
// inputs moved. Returns whether they were.
inline bool stepControls(PdSource& source, const PdParams& params, const PdTables& tables, float increment, bool gate,
                         float velocity) {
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

    PdSource::ShaperSet& set = source.shapers;
    const float skew = source.skew;
    if (set.shape == params.shape && set.secondShape == params.secondShape && set.amount == effectiveAmount &&
        set.resonance == effectiveResonance && set.skew == skew && set.increment == increment)
        return false;
    set.shape = params.shape;
    set.secondShape = params.secondShape;
    set.amount = effectiveAmount;
    set.resonance = effectiveResonance;
    set.skew = skew;
    set.increment = increment;
    set.first.set(params.shape, effectiveAmount, effectiveResonance, skew, increment);
    set.dc1 = 0.0f;
    set.gain1 = 1.0f;
    tables.normalization(params.shape, set.first, set.dc1, set.gain1);
    set.dc2 = 0.0f;
    set.gain2 = 1.0f;
    if (params.secondShape >= 0) {
        set.second.set(params.secondShape, effectiveAmount, effectiveResonance, skew, increment);
        tables.normalization(params.secondShape, set.second, set.dc2, set.gain2);
    }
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

// A shaper's constants in all four lanes, with the DC offset and gain of its shape.
struct ShaperLanes {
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
};

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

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

}  // namespace

void PdSource::tickBlock(const PdParams& params, const PdTables& tables, float& phase, float increment, bool gate,
                         float velocity, float* out, int32_t n) {
    if (n <= 0) return;
    const int32_t m = (n + 3) & ~3;
    const bool hasSecond = params.secondShape >= 0;

    // The sub-samples of the block as four streams, sub-sample i of sample j at
    // sub[i][4 + j]; the four before the block come from the first stage's history.
    alignas(16) float sub[4][4 + kPdBlockMax];
    for (int32_t d = 0; d < 16; ++d) sub[3 - d % 4][4 - 1 - d / 4] = firstStage.history[firstStage.position + d];

    alignas(16) float rows[kPdBlockMax][4];  // the sub-samples of sample j, before they are sorted into streams
    // Each shape's lanes are loaded from the shaper set when a sample first plays it after
    // a set-up: in the attack the set changes every sample, and a second shape that the
    // sample does not play (or that the slot does not have) needs no loading.
    ShaperLanes lanes[2];
    bool stale[2] = {true, true};
    auto lanesFor = [&](int32_t which) -> const ShaperLanes& {
        if (stale[which]) {
            const ShaperSet& set = shapers;
            if (which == 0)
                lanes[0].load(set.first, params.shape, set.dc1, set.gain1);
            else
                lanes[1].load(set.second, params.secondShape, set.dc2, set.gain2);
            stale[which] = false;
        }
        return lanes[which];
    };
    const __m128 offsets = _mm_setr_ps(0.0f, 0.25f, 0.5f, 0.75f);
    float p = phase;
    bool settled = false;
    for (int32_t j = 0; j < n; ++j) {
        if (!settled) {
            const Controls before(*this);
            const bool changed = stepControls(*this, params, tables, increment, gate, velocity);
            if (changed) stale[0] = stale[1] = true;
            // The controls' inputs hold for the whole block, so a step that left every
            // control as it was would leave it so at every later sample too.
            settled = !changed && before == Controls(*this);
        }
        __m128 e = _mm_add_ps(_mm_set1_ps(basePhase(p, increment)), _mm_mul_ps(offsets, _mm_set1_ps(increment)));
        e = _mm_sub_ps(e, _mm_and_ps(_mm_cmpge_ps(e, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
        // A sub-sample below the one before it starts a new cycle; that is rare, so the
        // cycles are followed one sub-sample at a time only where one starts.
        const __m128 before =
            _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(e), 4)), _mm_set_ss(lastPhase));
        int32_t second = 0;  // bit i: sub-sample i plays the second shape
        if (_mm_movemask_ps(_mm_cmpgt_ps(before, e)) == 0) {
            lastPhase = _mm_cvtss_f32(_mm_shuffle_ps(e, e, 0xFF));
            if (useSecondShape && hasSecond) second = 15;
        } else {
            alignas(16) float phases[4];
            _mm_store_ps(phases, e);
            for (int32_t i = 0; i < 4; ++i) {
                followCycle(*this, phases[i]);
                if (useSecondShape && hasSecond) second |= 1 << i;
            }
        }
        __m128 v;
        if (second == 0) {
            v = shapeLanes(lanesFor(0), tables.sine, e);
        } else if (second == 15) {
            v = shapeLanes(lanesFor(1), tables.sine, e);
        } else {
            const __m128 pick = _mm_castsi128_ps(_mm_cmpgt_epi32(
                _mm_and_si128(_mm_set1_epi32(second), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128()));
            v = select(pick, shapeLanes(lanesFor(1), tables.sine, e), shapeLanes(lanesFor(0), tables.sine, e));
        }
        _mm_store_ps(rows[j], v);
        p += increment;
        if (p >= 1.0f) p -= 1.0f;
    }
    phase = p;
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
    for (int32_t j = std::max(0, n - 4); j < n; ++j)
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t slot = (firstStage.position - 1 - 4 * j - i) & 15;
            firstStage.history[slot] = firstStage.history[slot + 16] = sub[i][4 + j];
        }
    firstStage.position = (firstStage.position - 4 * n) & 15;
    for (int32_t j = std::max(0, n - 16); j < n; ++j) {
        const int32_t slot0 = (secondIndex - 1 - 2 * j) & 31;
        const int32_t slot1 = (secondIndex - 2 - 2 * j) & 31;
        secondHistory[slot0] = secondHistory[slot0 + 32] = y0[16 + j];
        secondHistory[slot1] = secondHistory[slot1 + 32] = y1[16 + j];
    }
    secondIndex = (secondIndex - 2 * n) & 31;
}

#else

void PdSource::tickBlock(const PdParams& params, const PdTables& tables, float& phase, float increment, bool gate,
                         float velocity, float* out, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        out[j] = tick(params, tables, phase, increment, gate, velocity);
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
    }
}

#endif

}  // namespace velquorin
