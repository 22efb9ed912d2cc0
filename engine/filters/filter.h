#pragma once
// The synthesizer's filter: a topology-preserving state-variable filter with ten types,
// an all-pass phase rotator and a three-formant vowel filter. Coefficients are set at
// control rate by setCoefficients, including the terms the per-sample update multiplies
// by, so that tick is a handful of multiply-adds per stage and never divides.

#include <cstdint>
#include <cstring>

#include "engine/dsp/last_inputs.h"

namespace velquorin {

// Filter types ("LP 24|LP 12|BP|HP|Notch|Peak|Low shelf|High shelf|All-pass|Vox").
inline constexpr int32_t kFilterLp24 = 0;
inline constexpr int32_t kFilterLp12 = 1;
inline constexpr int32_t kFilterBandPass = 2;
inline constexpr int32_t kFilterHighPass = 3;
inline constexpr int32_t kFilterNotch = 4;
inline constexpr int32_t kFilterPeak = 5;
inline constexpr int32_t kFilterLowShelf = 6;
inline constexpr int32_t kFilterHighShelf = 7;
inline constexpr int32_t kFilterAllPass = 8;
inline constexpr int32_t kFilterVox = 9;

// Formant frequencies (Hz) and gains of the vowels A, E, I, O, U at vowel positions
// 0, 0.25, 0.5, 0.75 and 1.
inline constexpr float kVoxFormants[5][3] = {{800.0f, 1150.0f, 2900.0f},
                                             {400.0f, 1900.0f, 2750.0f},
                                             {280.0f, 2200.0f, 2950.0f},
                                             {450.0f, 800.0f, 2830.0f},
                                             {325.0f, 700.0f, 2700.0f}};
inline constexpr float kVoxGains[5][3] = {
    {1.0f, 0.5f, 0.2f}, {1.0f, 0.3f, 0.22f}, {1.0f, 0.2f, 0.25f}, {1.0f, 0.4f, 0.1f}, {1.0f, 0.3f, 0.08f}};

// The highest cutoff any filter is given at this sample rate.
inline float filterCutoffCeiling(float sampleRate) {
    const float ceiling = 0.45f * sampleRate;
    return ceiling < 20000.0f ? ceiling : 20000.0f;
}

// The state of one channel of a filter.
struct FilterChannel {
    float s1 = 0.0f;  // first state-variable stage
    float s2 = 0.0f;
    float s3 = 0.0f;  // second stage (LP 24)
    float s4 = 0.0f;
    float vox[3][2] = {};         // the three formant band-passes
    float allPass[2][4][4] = {};  // per chain and section: input 1 and 2 back, output 1 and 2 back
    float chain1Previous = 0.0f;  // the first chain's output of the previous sample

    FilterChannel() = default;
    void reset() { *this = FilterChannel(); }
};

struct FilterSetUpShare;

struct Filter {
    struct Formant {
        float a1 = 0.0f;
        float a2 = 0.0f;
        float damping = 0.0f;
        float gain = 0.0f;
        float a3 = 0.0f;  // a2^2 / a1
    };
    struct Rotation {
        float cos = 1.0f;
        float sin = 0.0f;
    };

    int32_t type = kFilterLp24;
    bool bypass = true;     // passes its input unchanged until it is set up
    float g = 0.0f;         // tan(pi fc / sampleRate)
    float k = 1.4142f;      // damping
    float mixInput = 0.0f;  // output = mixInput x input + mixBand x band + mixLow x low
    float mixBand = 0.0f;
    float mixLow = 1.0f;
    Formant formants[3];
    float voxMix = 0.0f;  // Vox dry/wet 0..1
    Rotation rotation;    // All-pass rotation
    FilterChannel channels[2];
    // Per-tick terms of the state-variable update: a1 = 1 / ((g + k) g + 1), g a1, g^2 a1,
    // and the same for the LP 24 second stage with damping 1.4142.
    float a1 = 1.0f;
    float ga1 = 0.0f;
    float gga1 = 0.0f;
    float b1 = 1.0f;
    float gb1 = 0.0f;
    float ggb1 = 0.0f;
    // The inputs of the last setCoefficients: the same inputs give the same coefficients,
    // so a filter whose cutoff holds still costs nothing to set up.
    struct SetUp {
        int32_t type = -1;
        float cutoffHz = 0.0f, resonance = 0.0f, position = 0.0f, ceilingHz = 0.0f, sampleRate = 0.0f, voxMix = 0.0f;
    } lastSetUp;
    // The cutoff's octave offset at the last control update and its power of two: a cutoff
    // that holds still costs no exp2.
    LastInputs<1> lastOctaves;
    float lastOctavePower = 1.0f;

    // position is the vowel position (Vox) or the rotation phase (All-pass); voxMix is the
    // Vox dry/wet mix. Cutoffs are limited to 20 Hz .. ceilingHz. A filter whose g or k is
    // changed by hand needs updateTerms before it is ticked. With a FilterSetUpShare, a
    // set-up from the inputs another filter of this type was last set up from copies its
    // coefficients instead of computing them again.
    void setCoefficients(int32_t type, float cutoffHz, float resonance, float position, float ceilingHz,
                         float sampleRate, float voxMix, FilterSetUpShare* share = nullptr);

    // Recomputes the per-tick terms from g and k.
    void updateTerms();

    // What setCoefficients computes for inputs it has not kept.
    void computeCoefficients(int32_t type, float cutoffHz, float resonance, float position, float ceilingHz,
                             float sampleRate, float voxMix);
    // computeCoefficients from inputs, kept in the share where there is one.
    void setUpAfresh(const SetUp& inputs, FilterSetUpShare* share);

    float tick(FilterChannel& state, float x) const;
    // tick over n samples of x in place, the type chosen once for the block.
    void tickBlock(FilterChannel& state, float* x, int32_t n) const;
};

inline constexpr int32_t kFilterTypeCount = 10;

// The last set-up of each filter type, and the last power of two of a cutoff's octave
// offset, kept for the filters that one engine sets up one after another. The filters of
// the source slots of a patch often have the same settings, and voices started together
// have the same envelopes: their set-ups are computed once and copied. Every field is a
// pure function of the inputs kept beside it, compared bit for bit, so a copy is what
// computing them again would give.
struct FilterSetUpShare {
    struct Coefficients {
        Filter::SetUp inputs;
        float g = 0.0f, k = 0.0f, mixInput = 0.0f, mixBand = 0.0f, mixLow = 0.0f;
        float a1 = 0.0f, ga1 = 0.0f, gga1 = 0.0f, b1 = 0.0f, gb1 = 0.0f, ggb1 = 0.0f;
        Filter::Formant formants[3];
        float voxMix = 0.0f;
        Filter::Rotation rotation;
    };
    Coefficients byType[kFilterTypeCount];
    LastInputs<1> octaves;
    float octavePower = 1.0f;

    // std::exp2(octaves), computed only when the octaves differ from the last call's.
    float exp2Of(float octaves);
};

// What setCoefficients writes for a type, from a filter to a share and back.
template <typename From, typename To>
void copyFilterCoefficients(int32_t type, const From& from, To& to) {
    if (type == kFilterAllPass) {
        to.rotation = from.rotation;
        return;
    }
    if (type == kFilterVox) {
        to.voxMix = from.voxMix;
        for (int32_t j = 0; j < 3; ++j) to.formants[j] = from.formants[j];
        return;
    }
    to.g = from.g;
    to.k = from.k;
    to.mixInput = from.mixInput;
    to.mixBand = from.mixBand;
    to.mixLow = from.mixLow;
    to.a1 = from.a1;
    to.ga1 = from.ga1;
    to.gga1 = from.gga1;
    to.b1 = from.b1;
    to.gb1 = from.gb1;
    to.ggb1 = from.ggb1;
}

// Inline: it runs for every filter of every voice at each control tick, and most calls
// find their inputs kept.
inline void Filter::setCoefficients(int32_t newType, float cutoffHz, float resonance, float position, float ceilingHz,
                                    float sampleRate, float newVoxMix, FilterSetUpShare* share) {
    type = newType;
    const SetUp inputs{newType, cutoffHz, resonance, position, ceilingHz, sampleRate, newVoxMix};
    const SetUp& last = lastSetUp;
    if (last.type == inputs.type && last.cutoffHz == inputs.cutoffHz && last.resonance == inputs.resonance &&
        last.position == inputs.position && last.ceilingHz == inputs.ceilingHz &&
        last.sampleRate == inputs.sampleRate && last.voxMix == inputs.voxMix)
        return;
    lastSetUp = inputs;
    if (share != nullptr && newType >= 0 && newType < kFilterTypeCount) {
        // Bits, not ==: the kept coefficients are those of exactly these inputs.
        static_assert(sizeof(SetUp) == 7 * 4, "no padding between the inputs");
        const FilterSetUpShare::Coefficients& kept = share->byType[newType];
        if (std::memcmp(&kept.inputs, &inputs, sizeof inputs) == 0) {
            copyFilterCoefficients(newType, kept, *this);
            return;
        }
    } else {
        share = nullptr;
    }
    setUpAfresh(inputs, share);
}

// The most samples a block call takes at once (one control interval).
inline constexpr int32_t kFilterBlockMax = 16;

// A filter pair in series (b after a) or in parallel (a + b). A bypassed filter is
// skipped entirely: it is not ticked and contributes nothing of its own.
struct FilterPair {
    static float process(Filter& a, Filter& b, bool parallel, int32_t channel, float x);
    // process over n (at most kFilterBlockMax) samples of x in place.
    static void processBlock(Filter& a, Filter& b, bool parallel, int32_t channel, float* x, int32_t n);
};

}  // namespace velquorin
