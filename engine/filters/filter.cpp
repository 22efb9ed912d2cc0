/*
 * Turns filter settings into coefficients and runs audio through them, one sample or one block at
 * a time. Coefficients sit in the Filter and serve all its channels, while each FilterChannel
 * holds the signal history that the tick functions advance. Set-up has to come first, because
 * ticking only reads the coefficients. There are three signal paths: an all-pass phase rotator, a
 * bank of three formants, and a state-variable stage whose outputs are mixed into the remaining
 * types. The pair functions join two filters in series or in parallel.
 */
#include "engine/filters/filter.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

// The damping constant used for Butterworth-like stages and shelves.
constexpr float kSqrt2 = 1.4142f;

// Damping of the three formant band-passes.
constexpr float kFormantDamping[3] = {1.0f / 7.0f, 1.0f / 9.0f, 1.0f / 10.0f};

// Coefficients of the two all-pass chains of the 90-degree phase-difference network.
constexpr float kChainCoefficients[2][4] = {
    {0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f},
    {0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f},
};

// x - floor(x) in 0..1: a value just below 0 would round up to exactly 1.
float fraction(float x) {
    // A NaN or infinite x gives a NaN here, which fails the test below and also returns 0.
    const float f = x - std::floor(x);
    return f < 1.0f ? f : 0.0f;
}

float clampUnit(float x) {
    // Written so that a NaN lands on 0.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// One second-order section of an all-pass chain: y = c (u + y[-2]) - u[-2].
float allPassSection(float* s, float c, float u) {
    // s holds u[-1], u[-2], y[-1], y[-2] in that order, so y has to be formed before the shifts
    // overwrite the two older values.
    const float y = c * (u + s[3]) - s[1];
    s[1] = s[0];
    s[0] = u;
    s[3] = s[2];
    s[2] = y;
    return y;
}

}  // namespace

float FilterSetUpShare::exp2Of(float x) {
    if (!octaves.same(x)) octavePower = std::exp2(x);
    return octavePower;
}

// The coefficients are computed first and then copied from this filter into the share's slot for
// the type, together with the inputs that produced them. A null share just skips the copy.
void Filter::setUpAfresh(const SetUp& inputs, FilterSetUpShare* share) {
    computeCoefficients(inputs.type, inputs.cutoffHz, inputs.resonance, inputs.position, inputs.ceilingHz,
                        inputs.sampleRate, inputs.voxMix);
    if (share != nullptr) {
        FilterSetUpShare::Coefficients& kept = share->byType[inputs.type];
        kept.inputs = inputs;
        copyFilterCoefficients(inputs.type, *this, kept);
    }
}

// Fills only the fields that newType uses: all-pass and vox return early and leave g, k and the
// mix gains as they were. The type member is not written here, yet the tick functions choose their
// path by it, so the two must agree.
void Filter::computeCoefficients(int32_t newType, float cutoffHz, float resonance, float position, float ceilingHz,
                                 float sampleRate, float newVoxMix) {
    if (newType == kFilterAllPass) {
        // Position counts in turns and wraps: 1.25 acts as 0.25, which gives cos 0 and sin 1.
        const float p = fraction(position);
        rotation.cos = std::cos(kTwoPi * p);
        rotation.sin = std::sin(kTwoPi * p);
        return;
    }
    if (newType == kFilterVox) {
        voxMix = clampUnit(newVoxMix);
        // Mirror below 0, fold above 1, then keep in 0..1.
        float v = position;
        // For example -0.3 becomes 0.3 and 1.2 becomes 0.8, while 2.5 folds to -0.5 and is then
        // clamped to 0.
        if (v < 0.0f) v = -v;
        if (v > 1.0f) v = 2.0f - v;
        v = clampUnit(v);
        const float w = 4.0f * v;
        // v = 0.6 gives w = 2.4, so row 2 blends 0.4 of the way to row 3. At v = 1, n stays 3 with
        // t = 1, which reaches the last row without reading past it.
        const int32_t n = w >= 4.0f ? 3 : static_cast<int32_t>(w);
        const float t = w - static_cast<float>(n);
        // One octave down at resonance 0, one up at 1.
        const float shift = std::exp2((resonance - 0.5f) * 24.0f / 12.0f);
        // Keeps the tangent's argument below a quarter turn, where it would blow up; at 48000 Hz
        // the limit is 21600 Hz.
        const float limit = 0.45f * sampleRate;
        for (int32_t j = 0; j < 3; ++j) {
            const float from = kVoxFormants[n][j];
            const float to = kVoxFormants[n + 1][j];
            float f = from * std::pow(to / from, t) * shift;  // geometric between vowels
            if (f > limit) f = limit;
            const float gw = std::tan(kPi * f / sampleRate);
            Formant& formant = formants[j];
            formant.damping = kFormantDamping[j];
            formant.a1 = 1.0f / ((gw + formant.damping) * gw + 1.0f);
            formant.a2 = formant.a1 * gw;
            formant.gain = kVoxGains[n][j] + (kVoxGains[n + 1][j] - kVoxGains[n][j]) * t;
            // Equals gw * a2, the same product that updateTerms forms for gga1.
            formant.a3 = formant.a2 * formant.a2 / formant.a1;
        }
        return;
    }

    // The lower bound wins: a ceiling below 20 is raised to 20 by the next line. The ceiling
    // itself must stay under half the sample rate, or the tangent below turns negative.
    float fc = cutoffHz < 20.0f ? 20.0f : (ceilingHz < cutoffHz ? ceilingHz : cutoffHz);
    if (!(fc >= 20.0f)) fc = 20.0f;  // a NaN cutoff
    const float r = clampUnit(resonance);
    // Damping runs from about 1.454 at resonance 0 down to 0.04 at 1; the small remainder keeps
    // the stage from ringing forever.
    k = (1.0f - r) * kSqrt2 + 0.04f;
    g = std::tan(kPi * fc / sampleRate);
    mixInput = 0.0f;
    mixBand = 0.0f;
    mixLow = 1.0f;
    // The resonance knob is a gain of -18 to +18 dB for the peak and shelves.
    const bool gainTypes = newType == kFilterPeak || newType == kFilterLowShelf || newType == kFilterHighShelf;
    // a is the square root of the linear gain, so a * a is the full gain: r = 1 gives a = 2.82 and
    // a * a = 7.94, or +18 dB. At r = 0.5, a is 1 and all three types pass the input unchanged.
    const float a = gainTypes ? std::pow(10.0f, (r - 0.5f) * 36.0f / 40.0f) : 1.0f;
    switch (newType) {
        case kFilterBandPass:
            // The band-pass output peaks at 1 / k, so scaling by k holds the peak at unity for any
            // resonance.
            mixBand = k;
            mixLow = 0.0f;
            break;
        case kFilterHighPass:
            mixInput = 1.0f;
            mixBand = -k;
            mixLow = -1.0f;
            break;
        case kFilterNotch:
            mixInput = 1.0f;
            mixBand = -k;
            mixLow = 0.0f;
            break;
        case kFilterPeak:
            k = 1.0f / (1.5f * a);
            mixInput = 1.0f;
            // At the centre the band output is x / k, so the sum is x * (1 + a * a - 1), the full
            // gain; far from it only x remains.
            mixBand = (a * a - 1.0f) * k;
            mixLow = 0.0f;
            break;
        case kFilterLowShelf:
            // Shifting g by the root of a puts half of the shelf's dB gain at the cutoff. It must
            // happen before updateTerms reads g.
            g /= std::sqrt(a);
            k = kSqrt2;
            mixInput = 1.0f;
            mixBand = (a - 1.0f) * kSqrt2;
            mixLow = a * a - 1.0f;
            break;
        case kFilterHighShelf:
            g *= std::sqrt(a);
            k = kSqrt2;
            // At low frequencies the low-pass equals x, so a * a + 1 - a * a leaves gain 1; at
            // high frequencies only a * a is left.
            mixInput = a * a;
            mixBand = (1.0f - a) * kSqrt2 * a;
            mixLow = 1.0f - a * a;
            break;
        default:  // the low-passes keep the plain low-pass mix
            break;
    }
    updateTerms();
}

// Must run after any change to g or k. The b terms share g but use fixed damping, and only the
// second LP 24 stage reads them.
void Filter::updateTerms() {
    a1 = 1.0f / ((g + k) * g + 1.0f);
    ga1 = g * a1;
    gga1 = g * ga1;
    b1 = 1.0f / ((g + kSqrt2) * g + 1.0f);
    gb1 = g * b1;
    ggb1 = g * gb1;
}

namespace {

// The all-pass network of one sample.
inline float allPassStep(const Filter& f, FilterChannel& s, float x) {
    // Both chains start from the same input and end about 90 degrees apart, so the weighted
    // difference below turns the phase of the whole signal by the set position.
    float y1 = x;
    float y2 = x;
    for (int32_t i = 0; i < 4; ++i) {
        y1 = allPassSection(s.allPass[0][i], kChainCoefficients[0][i], y1);
        y2 = allPassSection(s.allPass[1][i], kChainCoefficients[1][i], y2);
    }
    // The first chain is heard one sample late: that delay is part of the network.
    const float out = s.chain1Previous * f.rotation.cos - y2 * f.rotation.sin;
    s.chain1Previous = y1;
    return out;
}

// The three formants of one sample, before the dry/wet mix; v holds their states.
inline float voxStep(const Filter& f, float (&v)[3][2], float x) {
    float sum = 0.0f;
    for (int32_t j = 0; j < 3; ++j) {
        const Filter::Formant& fm = f.formants[j];
        // bp and lp both need the old states, so the states are updated only after both are known.
        // Multiplying bp by the damping levels its peak before the gain applies.
        const float bp = fm.a1 * v[j][0] + fm.a2 * (x - v[j][1]);
        const float lp = v[j][1] + fm.a2 * v[j][0] + fm.a3 * (x - v[j][1]);
        v[j][0] = 2.0f * bp - v[j][0];
        v[j][1] = 2.0f * lp - v[j][1];
        sum += bp * fm.damping * fm.gain;
    }
    return 4.0f * sum;
}

inline float voxMixed(const Filter& f, float x, float y) {
    // Returning y directly avoids the rounding of x + (y - x).
    if (f.voxMix >= 1.0f) return y;
    return x + (y - x) * f.voxMix;
}

// One state-variable stage: the band-pass and low-pass outputs of x.
inline void svfStage(float a1, float ga1, float gga1, float& s1, float& s2, float x, float& bp, float& lp) {
    // With g = k = 1 all three coefficients are 1/3, so x = 1 from rest gives bp = lp = 1/3 and
    // leaves both states at 2/3. Under a constant input, lp settles at x and bp at 0.
    const float v = x - s2;
    bp = a1 * s1 + ga1 * v;
    lp = s2 + ga1 * s1 + gga1 * v;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
}

// LP 24: a second, Butterworth-damped stage with the same cutoff.
inline float lp24Step(const Filter& f, float& s1, float& s2, float& s3, float& s4, float x) {
    float bp, lp, bp2, lp2;
    svfStage(f.a1, f.ga1, f.gga1, s1, s2, x, bp, lp);
    svfStage(f.b1, f.gb1, f.ggb1, s3, s4, lp, bp2, lp2);
    return lp2;
}

inline float mixStep(const Filter& f, float& s1, float& s2, float x) {
    float bp, lp;
    svfStage(f.a1, f.ga1, f.gga1, s1, s2, x, bp, lp);
    return f.mixInput * x + f.mixBand * bp + f.mixLow * lp;
}

}  // namespace

// Outside the all-pass type, a bypassed filter still advances its states, so they follow the input
// and are current when bypass ends. The all-pass states stand still instead.
float Filter::tick(FilterChannel& s, float x) const {
    if (type == kFilterAllPass) return bypass ? x : allPassStep(*this, s, x);
    if (type == kFilterVox) {
        const float y = voxStep(*this, s.vox, x);
        return bypass ? x : voxMixed(*this, x, y);
    }
    const float y = type == kFilterLp24 ? lp24Step(*this, s.s1, s.s2, s.s3, s.s4, x) : mixStep(*this, s.s1, s.s2, x);
    return bypass ? x : y;
}

// Works in place and gives the same result as calling tick for each sample, so a change to one
// belongs in the other. States kept in locals are written back after the loop.
void Filter::tickBlock(FilterChannel& s, float* x, int32_t n) const {
    switch (type) {
        case kFilterAllPass:
            if (bypass) return;
            for (int32_t j = 0; j < n; ++j) x[j] = allPassStep(*this, s, x[j]);
            return;
        case kFilterVox: {
            float v[3][2];
            std::copy(&s.vox[0][0], &s.vox[0][0] + 6, &v[0][0]);
            for (int32_t j = 0; j < n; ++j) {
                const float y = voxStep(*this, v, x[j]);
                if (!bypass) x[j] = voxMixed(*this, x[j], y);
            }
            std::copy(&v[0][0], &v[0][0] + 6, &s.vox[0][0]);
            return;
        }
        case kFilterLp24: {
            // The states and coefficients live in registers over the block.
            float s1 = s.s1, s2 = s.s2, s3 = s.s3, s4 = s.s4;
            const float c1 = a1, c2 = ga1, c3 = gga1, d1 = b1, d2 = gb1, d3 = ggb1;
            for (int32_t j = 0; j < n; ++j) {
                float bp, lp, bp2, lp2;
                svfStage(c1, c2, c3, s1, s2, x[j], bp, lp);
                svfStage(d1, d2, d3, s3, s4, lp, bp2, lp2);
                if (!bypass) x[j] = lp2;
            }
            s.s1 = s1;
            s.s2 = s2;
            s.s3 = s3;
            s.s4 = s4;
            return;
        }
        default: {
            float s1 = s.s1, s2 = s.s2;
            const float c1 = a1, c2 = ga1, c3 = gga1, mi = mixInput, mb = mixBand, ml = mixLow;
            for (int32_t j = 0; j < n; ++j) {
                float bp, lp;
                svfStage(c1, c2, c3, s1, s2, x[j], bp, lp);
                if (!bypass) x[j] = mi * x[j] + mb * bp + ml * lp;
            }
            s.s1 = s1;
            s.s2 = s2;
            return;
        }
    }
}

// A bypassed filter drops out entirely: it is not ticked, and in parallel it adds no dry signal.
// Two active parallel filters are summed without scaling.
float FilterPair::process(Filter& a, Filter& b, bool parallel, int32_t channel, float x) {
    if (a.bypass) return b.bypass ? x : b.tick(b.channels[channel], x);
    const float ya = a.tick(a.channels[channel], x);
    if (b.bypass) return ya;
    return parallel ? ya + b.tick(b.channels[channel], x) : b.tick(b.channels[channel], ya);
}

void FilterPair::processBlock(Filter& a, Filter& b, bool parallel, int32_t channel, float* x, int32_t n) {
    if (a.bypass) {
        if (!b.bypass) b.tickBlock(b.channels[channel], x, n);
        return;
    }
    if (b.bypass) {
        a.tickBlock(a.channels[channel], x, n);
        return;
    }
    if (!parallel) {
        a.tickBlock(a.channels[channel], x, n);
        b.tickBlock(b.channels[channel], x, n);
        return;
    }
    // Filter a overwrites x, so b needs its own copy of the input. The buffer holds
    // kFilterBlockMax samples, which n must not exceed on this path.
    float yb[kFilterBlockMax];
    std::copy(x, x + n, yb);
    a.tickBlock(a.channels[channel], x, n);
    b.tickBlock(b.channels[channel], yb, n);
    for (int32_t j = 0; j < n; ++j) x[j] += yb[j];
}

}  // namespace velquorin
