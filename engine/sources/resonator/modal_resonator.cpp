#include "engine/sources/resonator/modal_resonator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dsp/float_lanes.h"
#include "engine/dsp/lanes.h"
#include "engine/dsp/pi.h"
#include "engine/sources/resonator/exciter.h"
#include "engine/sources/resonator/string_resonator.h"

namespace velquorin {

namespace {


constexpr float kMembraneRatios[kResonatorModes] = {1.0f,   1.593f, 2.136f, 2.296f, 2.653f, 2.918f, 3.156f, 3.501f,
                                                    3.6f,   3.649f, 4.06f,  4.154f, 4.23f,  4.601f, 4.832f, 4.903f,
                                                    5.131f, 5.412f, 5.495f, 5.54f,  5.651f, 5.977f, 6.163f, 6.209f,
                                                    6.528f, 6.606f, 6.748f, 6.854f, 6.99f,  7.143f, 7.244f, 7.452f};

constexpr float kBellRatios[kResonatorModes] = {0.5f,   1.0f,   1.183f, 1.506f, 2.0f,  2.514f, 2.662f, 3.011f,
                                                4.166f, 5.433f, 6.796f, 8.215f, 9.71f, 11.25f, 12.85f, 14.5f,
                                                16.2f,  17.95f, 19.75f, 21.6f,  23.5f, 25.45f, 27.45f, 29.5f,
                                                31.6f,  33.75f, 35.95f, 38.2f,  40.5f, 42.85f, 45.25f, 47.7f};

// Ratio of mode n (1..32) in partial set 0 harmonic, 1 stiff string, 2 bar, 3 membrane,
// 4 bell.
double partialRatio(int32_t set, int32_t n) {
    const double m = n;
    switch (set) {
        case 0:
            return m;
        case 1:
            return m * std::sqrt(1.0 + 0.0012 * m * m);
        case 2:
            return n == 1 ? 1.0 : (2.0 * m + 1.0) * (2.0 * m + 1.0) / 9.0 / 1.0073;
        case 3:
            return kMembraneRatios[n - 1];
        default:
            return kBellRatios[n - 1];
    }
}

}  // namespace

const float* bowCouplingTable() {
    static const std::array<float, kResonatorModes> table = [] {
        std::array<float, kResonatorModes> t{};
        for (int32_t i = 0; i < kResonatorModes; ++i) t[i] = static_cast<float>(std::pow(i + 1.0, -1.5));
        return t;
    }();
    return table.data();
}

void ModalResonator::setup(ResonatorParams& p, int32_t exciter, int32_t input, bool gate, float exAttack,
                           float exDecay, float exSustain, float colour, int32_t model, float structure, float bright,
                           float damping, float strike, bool bbd, float sampleRate, bool invert) {
    exciter = std::clamp(exciter, 0, kExciterCount - 1);
    model = model == kModelString ? kModelString : kModelModal;

    p.exciter = exciter;
    p.model = model;
    p.input = input;
    p.inputGate = gate;
    p.envelopeOn = exciter == kExciterNoise || exciter == kExciterBlow || exciter == kExciterParticle ||
                   exciter == kExciterBow || (input >= 0 && gate);
    p.bow = exciter == kExciterBow && input == kInputInternal;

    p.bowPressure = 4.0f * colour + 1.0f;
    p.attackRate = 1.0f / (exAttack * sampleRate);
    p.decayCoef = std::exp(-6.9078f / (exDecay * sampleRate));
    p.releaseCoef = p.decayCoef;  // the exciter releases with its decay time
    p.sustain = exSustain;
    p.colour = colour;
    p.colourCoef = exciterColourCoef(exciter, colour, sampleRate);
    p.malletWidth = 0.008f * std::pow(0.0375f, colour) * sampleRate;  // 8 ms down to 0.3 ms
    p.particleRate = 2.0f * std::pow(200.0f, colour) / sampleRate;    // 2 to 400 per second

    const bool continuous = p.envelopeOn || input >= 0;
    if (structure == p.lastStructure && bright == p.lastBright && damping == p.lastDamping &&
        strike == p.lastStrike && continuous == p.lastContinuous && sampleRate == p.lastSampleRate &&
        model == p.lastModel && bbd == p.bbd && invert == p.invert)
        return;

    p.serial += 1;
    p.lastStructure = structure;
    p.lastBright = bright;
    p.lastDamping = damping;
    p.lastStrike = strike;
    p.lastContinuous = continuous;
    p.lastSampleRate = sampleRate;
    p.lastModel = model;
    p.bbd = bbd;
    p.invert = invert;
    p.sampleRate = sampleRate;

    // Geometric blend between neighbouring partial sets: structure 0 harmonic, 0.25 stiff
    // string, 0.5 bar, 0.75 membrane, 1 bell.
    const double s = 4.0 * std::clamp(static_cast<double>(structure), 0.0, 1.0);
    const int32_t setA = s >= 4.0 ? 3 : static_cast<int32_t>(s);
    const double t = s - setA;

    const double decaySeconds = 20.0 * std::pow(0.0005, static_cast<double>(damping));  // 20 s .. 10 ms
    p.decaySamples = static_cast<float>(decaySeconds * sampleRate);
    p.bright = bright;
    p.structure = structure;
    p.strikePosition = 0.48f * strike + 0.02f;
    p.inputScale = continuous && decaySeconds > 0.1 ? static_cast<float>(std::sqrt(0.1 / decaySeconds)) : 1.0f;

    double weightSum = 0.0;
    double amplitudes[kResonatorModes];
    for (int32_t i = 0; i < kResonatorModes; ++i) {
        const int32_t n = i + 1;
        const double rA = partialRatio(setA, n);
        const double rB = partialRatio(setA + 1, n);
        const double ratio = rA * std::pow(rB / rA, t);
        p.ratios[i] = static_cast<float>(ratio);

        const double w = std::abs(std::sin(n * kPiDouble * p.strikePosition));
        const double d = std::max(0.003, decaySeconds * std::pow(std::max(1.0, ratio), -2.0 * (1.0 - bright)));
        p.decays[i] = static_cast<float>(d * sampleRate);
        // Long-ringing modes under a continuous exciter would pile up energy; scale them down.
        amplitudes[i] = continuous && d > 0.1 ? w * std::sqrt(0.1 / d) : w;
        weightSum += w * w;
    }
    const double norm = 0.5 / std::sqrt(std::max(1e-6, weightSum));
    for (int32_t i = 0; i < kResonatorModes; ++i) p.amplitudes[i] = static_cast<float>(amplitudes[i] * norm);
}

float ModalResonator::tanPi(float w) {
    const double x = kPiDouble * w;
    const double x2 = x * x;
    const double sine =
        x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0 * (1.0 - x2 / 110.0)))));
    const double cosine =
        1.0 -
        x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0 * (1.0 - x2 / 90.0 * (1.0 - x2 / 132.0)))));
    return static_cast<float>(sine / cosine);
}

void ModalResonator::retune(Resonator& r, const ResonatorParams& p, float f) {
    if (r.silent) return;
    if (p.serial == r.lastSerial && std::abs(f - r.lastIncrement) <= 0.0006f * r.lastIncrement) return;
    r.lastIncrement = f;
    r.lastSerial = p.serial;

    if (p.model == kModelString) {
        StringResonator::setup(r, p, f);
        return;
    }

    tuneModes(r, p, f);
}

void ModalResonator::tuneModesPlain(Resonator& r, const ResonatorParams& p, float f) {
    r.modeCount = 0;
    for (int32_t i = 0; i < kResonatorModes; ++i) {
        const float w = f * p.ratios[i];
        // Modes are in rising order for every set; the first one too high ends the bank.
        if (!(w < 0.45f) || !(w > 0.0f)) break;
        const float g = tanPi(w);
        // 13.8156 = 2 ln 1000: the mode rings down 60 dB in its decay time.
        const float k = std::min(1.99f, 13.8156f / (2.0f * static_cast<float>(kPiDouble) * w * p.decays[i]));
        r.a1[i] = 1.0f / (1.0f + g * (g + k));
        r.a2[i] = g * r.a1[i];
        r.a3[i] = g * r.a2[i];
        // Dividing by 2g keeps a mode's level independent of its frequency.
        r.modeGain[i] = p.amplitudes[i] / (2.0f * g);
        r.modeCount += 1;
    }
}

#if defined(__SSE2__)

namespace {

// tanPi of four values, in two pairs of doubles: the same series, the same divisions.
inline __m128 tanPiLanes(__m128 w) {
    auto pair = [](__m128d wd) {
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d x = _mm_mul_pd(_mm_set1_pd(kPiDouble), wd);
        const __m128d x2 = _mm_mul_pd(x, x);
        auto term = [&](double d, __m128d rest) {  // 1 - x2 / d * rest
            return _mm_sub_pd(one, _mm_mul_pd(_mm_div_pd(x2, _mm_set1_pd(d)), rest));
        };
        const __m128d sine = _mm_mul_pd(
            x, term(6.0, term(20.0, term(42.0, term(72.0, _mm_sub_pd(one, _mm_div_pd(x2, _mm_set1_pd(110.0))))))));
        const __m128d cosine = term(
            2.0, term(12.0, term(30.0, term(56.0, term(90.0, _mm_sub_pd(one, _mm_div_pd(x2, _mm_set1_pd(132.0))))))));
        return _mm_cvtpd_ps(_mm_div_pd(sine, cosine));
    };
    return _mm_movelh_ps(pair(_mm_cvtps_pd(w)), pair(_mm_cvtps_pd(_mm_movehl_ps(w, w))));
}

}  // namespace

#endif

void ModalResonator::tuneModes(Resonator& r, const ResonatorParams& p, float f) {
#if defined(__SSE2__)
    // The modes below the first one too high, then their filters four at a time.
    int32_t count = 0;
    while (count < kResonatorModes) {
        const float w = f * p.ratios[count];
        if (!(w < 0.45f) || !(w > 0.0f)) break;
        ++count;
    }
    r.modeCount = count;
    static_assert(kResonatorModes % 4 == 0);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int32_t i = 0; i < count; i += 4) {
        const __m128 w = _mm_mul_ps(_mm_set1_ps(f), _mm_loadu_ps(p.ratios + i));
        const __m128 g = tanPiLanes(w);
        const __m128 k =
            _mm_min_ps(_mm_div_ps(_mm_set1_ps(13.8156f),
                                  _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f * static_cast<float>(kPiDouble)), w),
                                             _mm_loadu_ps(p.decays + i))),
                       _mm_set1_ps(1.99f));
        const __m128 a1 = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(g, _mm_add_ps(g, k))));
        const __m128 a2 = _mm_mul_ps(g, a1);
        const __m128 a3 = _mm_mul_ps(g, a2);
        const __m128 gain = _mm_div_ps(_mm_loadu_ps(p.amplitudes + i), _mm_mul_ps(_mm_set1_ps(2.0f), g));
        alignas(16) float t[4][4];
        _mm_store_ps(t[0], a1);
        _mm_store_ps(t[1], a2);
        _mm_store_ps(t[2], a3);
        _mm_store_ps(t[3], gain);
        for (int32_t l = 0; l < std::min(4, count - i); ++l) {
            r.a1[i + l] = t[0][l];
            r.a2[i + l] = t[1][l];
            r.a3[i + l] = t[2][l];
            r.modeGain[i + l] = t[3][l];
        }
    }
#else
    tuneModesPlain(r, p, f);
#endif
}

float ModalResonator::process(Resonator& r, float drive) {
    float sum = 0.0f;
    const int32_t n = r.modeCount;
    for (int32_t i = 0; i < n; ++i) {
        const float t = drive * r.modeGain[i] - r.ic2[i];
        const float bp = r.a1[i] * r.ic1[i] + r.a2[i] * t;
        const float lp = r.ic2[i] + r.a2[i] * r.ic1[i] + r.a3[i] * t;
        r.ic1[i] = 2.0f * bp - r.ic1[i];
        r.ic2[i] = 2.0f * lp - r.ic2[i];
        sum += bp;
    }
    return sum;
}

#if defined(__SSE2__)

namespace {

template <int32_t W>
using Modes = Lanes<W>;

// The first live (at most W) of W values at p, zeros in the other lanes; and back.
template <int32_t W>
__attribute__((always_inline)) inline void loadModes(Modes<W>& v, const float* p, int32_t live) {
    alignas(32) float t[W] = {};
    if (live == W)
        std::memcpy(t, p, sizeof(t));
    else
        for (int32_t l = 0; l < live; ++l) t[l] = p[l];
    std::memcpy(&v, t, sizeof(v));
}
template <int32_t W>
__attribute__((always_inline)) inline void storeModes(float* p, const Modes<W>& v, int32_t live) {
    if (live == W) {
        std::memcpy(p, &v, sizeof(v));
        return;
    }
    alignas(32) float t[W];
    std::memcpy(t, &v, sizeof(v));
    for (int32_t l = 0; l < live; ++l) p[l] = t[l];
}

// Modes g .. g + live - 1 (live at most W) side by side over the block. Their band-pass
// outputs are kept and then added to each sample's sum in mode order, as process adds
// them; lanes past the last mode compute zeros and are neither kept nor summed. Always
// inlined, so that the wide form is compiled for its processor where it is used.
template <int32_t W>
__attribute__((always_inline)) inline void modeGroup(Resonator& r, const float* drive, float* sum, int32_t n,
                                                     int32_t m, int32_t g, int32_t live) {
    Modes<W> a1, a2, a3, gain, ic1, ic2;
    loadModes<W>(a1, r.a1 + g, live);
    loadModes<W>(a2, r.a2 + g, live);
    loadModes<W>(a3, r.a3 + g, live);
    loadModes<W>(gain, r.modeGain + g, live);
    loadModes<W>(ic1, r.ic1 + g, live);
    loadModes<W>(ic2, r.ic2 + g, live);
    alignas(32) float bp[kResonatorBlockMax][W];
    for (int32_t j = 0; j < n; ++j) {
        const Modes<W> t = drive[j] * gain - ic2;  // the drive in every lane
        const Modes<W> b = a1 * ic1 + a2 * t;
        const Modes<W> lp = ic2 + a2 * ic1 + a3 * t;
        ic1 = 2.0f * b - ic1;
        ic2 = 2.0f * lp - ic2;
        std::memcpy(bp[j], &b, sizeof(b));
    }
    storeModes<W>(r.ic1 + g, ic1, live);
    storeModes<W>(r.ic2 + g, ic2, live);
    if constexpr (W == 8) {
        // Eight samples' outputs turned so that each row is one mode over eight samples.
        const int32_t m8 = (n + 7) & ~7;
        for (int32_t j = n; j < m8; ++j)
            for (int32_t l = 0; l < W; ++l) bp[j][l] = 0.0f;
        for (int32_t j = 0; j < m8; j += 8) {
            Modes<8> in[8], rows[8];
            std::memcpy(in, bp[j], sizeof(in));
            transposeLanes<8>(in, rows);  // rows[l]: mode g + l at j .. j + 7
            Modes<8> s;
            std::memcpy(&s, sum + j, sizeof(s));
            if (live == 8) {
                s = s + rows[0] + rows[1] + rows[2] + rows[3] + rows[4] + rows[5] + rows[6] + rows[7];
            } else {
                for (int32_t l = 0; l < live; ++l) s += rows[l];
            }
            std::memcpy(sum + j, &s, sizeof(s));
        }
        return;
    }
    for (int32_t j = n; j < m; ++j)
        for (int32_t l = 0; l < W; ++l) bp[j][l] = 0.0f;
    // Four modes at a time: four samples' outputs turned so that each row is one mode.
    for (int32_t q = 0; q < live; q += 4) {
        const int32_t rowsLive = std::min(4, live - q);
        for (int32_t j = 0; j < m; j += 4) {
            __m128 rows[4] = {_mm_load_ps(bp[j] + q), _mm_load_ps(bp[j + 1] + q), _mm_load_ps(bp[j + 2] + q),
                              _mm_load_ps(bp[j + 3] + q)};
            _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);  // rows[l]: mode g + q + l at j .. j + 3
            __m128 s = _mm_load_ps(sum + j);
            if (rowsLive == 4) {
                s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(s, rows[0]), rows[1]), rows[2]), rows[3]);
            } else {
                for (int32_t l = 0; l < rowsLive; ++l) s = _mm_add_ps(s, rows[l]);
            }
            _mm_store_ps(sum + j, s);
        }
    }
}

void modesFour(Resonator& r, const float* drive, float* sum, int32_t n, int32_t m) {
    for (int32_t g = 0; g < r.modeCount; g += 4) modeGroup<4>(r, drive, sum, n, m, g, std::min(4, r.modeCount - g));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELQUORIN_WIDE_MODES 1
// Eight modes at a time, compiled for processors with AVX2 and only called where the
// processor has it; plain multiplies and adds (no fused forms), so every lane computes the
// same values. A last group of four or fewer takes the narrow form.
__attribute__((target("avx2"))) void modesEight(Resonator& r, const float* drive, float* sum, int32_t n, int32_t m) {
    int32_t g = 0;
    for (; r.modeCount - g > 4; g += 8) modeGroup<8>(r, drive, sum, n, m, g, std::min(8, r.modeCount - g));
    if (g < r.modeCount) modeGroup<4>(r, drive, sum, n, m, g, r.modeCount - g);
}
#endif

}  // namespace

#endif

void ModalResonator::processBlock(Resonator& r, const float* drive, float* out, int32_t n) {
#if defined(__SSE2__)
    const int32_t m = (n + 3) & ~3;
    alignas(32) float sum[kResonatorBlockMax] = {};  // eight-sample runs of it for the wide form
#if defined(VELQUORIN_WIDE_MODES)
    if (laneWidth() == 8)
        modesEight(r, drive, sum, n, m);
    else
        modesFour(r, drive, sum, n, m);
#else
    modesFour(r, drive, sum, n, m);
#endif
    std::copy(sum, sum + n, out);
#else
    for (int32_t j = 0; j < n; ++j) out[j] = process(r, drive[j]);
#endif
}

float ModalResonator::processBowed(Resonator& r, const ResonatorParams& p, float v) {
    const float* coupling = bowCouplingTable();
    const float u = v - 0.5f * r.bowFeedback;
    const float force = 0.5f * bowFriction(u, p.bowPressure) * u;
    float sum = 0.0f;
    float coupled = 0.0f;
    const int32_t n = r.modeCount;
    for (int32_t i = 0; i < n; ++i) {
        const float t = force * r.modeGain[i] * coupling[i] - r.ic2[i];
        const float bp = r.a1[i] * r.ic1[i] + r.a2[i] * t;
        const float lp = r.ic2[i] + r.a2[i] * r.ic1[i] + r.a3[i] * t;
        r.ic1[i] = 2.0f * bp - r.ic1[i];
        r.ic2[i] = 2.0f * lp - r.ic2[i];
        sum += bp;
        coupled += bp * coupling[i];
    }
    r.bowFeedback = coupled;
    return 1.8f * sum;
}

}  // namespace velquorin
