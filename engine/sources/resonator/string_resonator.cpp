#include "engine/sources/resonator/string_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/bbd_stage.h"
#include "engine/sources/resonator/exciter.h"
#include "engine/dsp/lcg.h"
#include "engine/dsp/pi.h"
#include "engine/dsp/saturation.h"

namespace velquorin {

namespace {


// Phase delay (samples) of the first-order all-pass (a + z^-1) / (1 + a z^-1) at w
// radians per sample, given sin w and cos w.
double allpassPhaseDelay(double a, double w, double sinW, double cosW) {
    double phase = std::atan2(-sinW, cosW + a) - std::atan2(-a * sinW, 1.0 + a * cosW);
    if (phase > 0.0) phase -= 2.0 * kPiDouble;
    return -phase / w;
}

// Phase delay of the one-pole low-pass y += (x - y)(1 - pole).
double onePoleDelay(double pole, double w) { return std::atan2(pole * std::sin(w), 1.0 - pole * std::cos(w)) / w; }

// The loop's fields of a Resonator, copied out for a block so that they stay in registers:
// the delay-line stores cannot be taken for writes to them.
struct StringLoop {
    float* line1;
    int32_t mask, writeIndex, loopDelay, pickupDelay;
    bool bbdOn;
    float allpassCoef, allpassX, allpassY, lowpassCoef, lowpassState;
    float bbdCoef, bbdState1, bbdState2, dcGain, dcPole, dcInput, dcState;
    float dispersion, dispX[4], dispY[4];
    uint32_t noiseRng;
    float noiseState, peak, loopGain, loopSign;

    explicit StringLoop(const Resonator& r)
        : line1(r.line1),
          mask(r.mask),
          writeIndex(r.writeIndex),
          loopDelay(r.loopDelay),
          pickupDelay(r.pickupDelay),
          bbdOn(r.bbdOn),
          allpassCoef(r.allpassCoef),
          allpassX(r.allpassX),
          allpassY(r.allpassY),
          lowpassCoef(r.lowpassCoef),
          lowpassState(r.lowpassState),
          bbdCoef(r.bbdCoef),
          bbdState1(r.bbdState1),
          bbdState2(r.bbdState2),
          dcGain(r.dcGain),
          dcPole(r.dcPole),
          dcInput(r.dcInput),
          dcState(r.dcState),
          dispersion(r.dispersion),
          noiseRng(r.noiseRng),
          noiseState(r.noiseState),
          peak(r.peak),
          loopGain(r.loopGain),
          loopSign(r.loopSign) {
        for (int32_t j = 0; j < 4; ++j) {
            dispX[j] = r.dispX[j];
            dispY[j] = r.dispY[j];
        }
    }

    // Writes back what a block changes.
    void storeTo(Resonator& r) const {
        r.writeIndex = writeIndex;
        r.allpassX = allpassX;
        r.allpassY = allpassY;
        r.lowpassState = lowpassState;
        r.bbdState1 = bbdState1;
        r.bbdState2 = bbdState2;
        r.dcInput = dcInput;
        r.dcState = dcState;
        for (int32_t j = 0; j < 4; ++j) {
            r.dispX[j] = dispX[j];
            r.dispY[j] = dispY[j];
        }
        r.noiseRng = noiseRng;
        r.noiseState = noiseState;
        r.peak = peak;
    }
};

// The steps below run on a Resonator (one sample) or a StringLoop (a block).

// Steps shared by the driven and the bowed string: the fractional all-pass, the loop
// low-pass, the BBD colour and the dispersion, applied to the value x read from line 1.
template <class S>
inline float loopFilters(S& r, float x) {
    const float a = r.allpassCoef;
    float y = a * x + r.allpassX - a * r.allpassY;
    r.allpassX = x;
    r.allpassY = y;

    r.lowpassState += (y - r.lowpassState) * r.lowpassCoef;
    y = r.lowpassState;

    if (r.bbdOn) {
        r.bbdState1 += (y - r.bbdState1) * r.bbdCoef;
        r.bbdState2 += (r.bbdState1 - r.bbdState2) * r.bbdCoef;
        const float in = r.bbdState2;
        const float out = r.dcGain * (in - r.dcInput) + r.dcPole * r.dcState;
        r.dcInput = in;
        r.dcState = out;
        y = out;
    }

    const float k = r.dispersion;
    for (int32_t j = 0; j < 4; ++j) {
        const float out = k * y + r.dispX[j] - k * r.dispY[j];
        r.dispX[j] = y;
        r.dispY[j] = out;
        y = out;
    }
    return y;
}

// BBD saturation and hiss, the write position and the peak follower.
template <class S>
inline float finishSample(S& r, float out) {
    if (r.bbdOn) {
        r.noiseRng = lcgNext(r.noiseRng);
        r.noiseState += (lcgBipolar(r.noiseRng) - r.noiseState) * r.bbdCoef;
        out = softSaturate(out, 1.0f) + 0.0004f * r.noiseState;
    }
    r.writeIndex = (r.writeIndex + 1) & r.mask;
    const float level = std::abs(out);
    r.peak = level > r.peak ? level : r.peak * 0.9999f;
    return out;
}

// One sample of the string driven by drive, already scaled by the input gain.
template <class S>
inline float drivenSample(S& r, float drive) {
    const float x = r.line1[(r.writeIndex - r.loopDelay) & r.mask];
    const float y = loopFilters(r, x);
    const float fresh = y * r.loopGain * r.loopSign + drive;
    r.line1[r.writeIndex] = fresh;
    const float out = (fresh - r.line1[(r.writeIndex - r.pickupDelay) & r.mask]) * 0.5f;
    return finishSample(r, out);
}

inline float stringInputGain(const ResonatorParams& p) {
    return p.input >= 0 ? kStringSourceInputGain : kStringInputGains[p.exciter];
}

}  // namespace

float fractionalAllpassCoefBisected(double fraction, double w, double sinW, double cosW) {
    double lo = -0.999;
    double hi = 0.999;
    for (int32_t round = 0; round < kAllpassRounds; ++round) {
        const double mid = 0.5 * (lo + hi);
        if (allpassPhaseDelay(mid, w, sinW, cosW) > fraction)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<float>(0.5 * (lo + hi));
}

float fractionalAllpassCoef(double fraction, double w, double sinW, double cosW) {
    // The all-pass has phase delay d at w for a = sin((1 - d) w / 2) / sin((1 + d) w / 2).
    // The delay falls steadily as a rises (by at least 0.05 samples per unit of a for every
    // w up to 0.45 cycles per sample), so a round of the search whose midpoint lies more
    // than kMargin from that root has an outcome that rounding cannot change: its atan2
    // pair is needed only near the root. A root that the computed delays do not bracket
    // leaves the search as it is.
    constexpr double kMargin = 1e-7;
    const double half = 0.5 * (1.0 + fraction) * w;
    if (!(half > 1e-6 && half < kPiDouble - 1e-6)) return fractionalAllpassCoefBisected(fraction, w, sinW, cosW);
    const double root = std::sin(0.5 * (1.0 - fraction) * w) / std::sin(half);
    if (!(allpassPhaseDelay(root - kMargin, w, sinW, cosW) > fraction) ||
        allpassPhaseDelay(root + kMargin, w, sinW, cosW) > fraction)
        return fractionalAllpassCoefBisected(fraction, w, sinW, cosW);
    double lo = -0.999;
    double hi = 0.999;
    for (int32_t round = 0; round < kAllpassRounds; ++round) {
        const double mid = 0.5 * (lo + hi);
        bool longer;  // the delay at mid is more than fraction
        if (mid < root - kMargin)
            longer = true;
        else if (mid > root + kMargin)
            longer = false;
        else
            longer = allpassPhaseDelay(mid, w, sinW, cosW) > fraction;
        if (longer)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<float>(0.5 * (lo + hi));
}

int32_t stringLineLength(float sampleRate) {
    const double needed = static_cast<double>(sampleRate) / 27.5 + 8.0;
    int32_t m = 64;
    while (m < needed) m *= 2;
    return m;
}

void StringResonator::attach(Resonator& r, float* line1, float* line2, int32_t mask) {
    r.line1 = line1;
    r.line2 = line2;
    r.mask = mask;
    r.used = true;
    reset(r);
}

void StringResonator::reset(Resonator& r) {
    if (r.line1 && r.used) {
        const size_t bytes = static_cast<size_t>(r.mask + 1) * sizeof(float);
        std::memset(r.line1, 0, bytes);
        if (r.line2) std::memset(r.line2, 0, bytes);
    }
    r.used = false;
    r.allpassX = r.allpassY = 0.0f;
    r.lowpassState = 0.0f;
    for (int32_t j = 0; j < 4; ++j) r.dispX[j] = r.dispY[j] = 0.0f;
    r.bbdState1 = r.bbdState2 = 0.0f;
    r.noiseState = 0.0f;
    r.dcInput = r.dcState = 0.0f;
    r.peak = 0.0f;
}

void StringResonator::setup(Resonator& r, const ResonatorParams& p, float increment) {
    if (!r.line1) return;
    const double rate = p.sampleRate;
    // The control tick keeps increments within (0, 0.45]; hold anything else in range.
    const double f = std::isfinite(increment) ? std::clamp(static_cast<double>(increment), 1e-6, 0.45) : 0.01;
    const double w = 2.0 * kPiDouble * f;
    const double cosW = std::cos(w);
    const double sinW = std::sin(w);
    const double maxDelay = r.mask - 4;

    // An inverting half-length loop keeps the pitch and sounds only odd harmonics.
    double length = 1.0 / f;
    if (p.invert && !p.bow) {
        length *= 0.5;
        r.loopSign = -1.0f;
    } else {
        r.loopSign = 1.0f;
    }

    // Loop low-pass, 1.5 to 69 times the fundamental.
    const double c = std::exp2(5.5 * p.bright + 0.6) * f;
    r.lowpassCoef = c >= 0.4 ? 1.0f : static_cast<float>(1.0 - std::exp(-2.0 * kPiDouble * c));
    const double lpPole = 1.0 - r.lowpassCoef;
    const double lowpassDelay = onePoleDelay(lpPole, w);
    const double lowpassMagnitude = r.lowpassCoef / std::sqrt(1.0 - 2.0 * lpPole * cosW + lpPole * lpPole);

    // BBD colour: two one-pole low-passes and a DC blocker, whose delay and loss at the
    // fundamental are made up by the delay line and the loop gain.
    r.bbdOn = p.bbd;
    double bbdDelay = 0.0;
    double bbdMagnitude = 1.0;
    if (p.bbd) {
        r.bbdStages = 512.0f;
        BbdStage stage;
        stage.stages = r.bbdStages;
        bbdCutoff(stage, static_cast<float>(length), static_cast<float>(rate), 9000.0f);
        r.bbdCoef = stage.coefficient;
        const double dcPole = std::exp(-2.0 * kPiDouble * f / 64.0);
        r.dcPole = static_cast<float>(dcPole);
        r.dcGain = static_cast<float>((1.0 + dcPole) / 2.0);
        const double q = 1.0 - r.bbdCoef;
        bbdDelay =
            2.0 * onePoleDelay(q, w) - ((kPiDouble - w) / 2.0 - std::atan2(dcPole * sinW, 1.0 - dcPole * cosW)) / w;
        bbdMagnitude = r.dcGain * 2.0 * std::sin(w / 2.0) / std::sqrt(1.0 - 2.0 * dcPole * cosW + dcPole * dcPole) *
                       r.bbdCoef * r.bbdCoef / (1.0 - 2.0 * q * cosW + q * q);
    }

    double delay = length - lowpassDelay - bbdDelay;

    // Dispersion: four all-passes; their coefficient is relaxed until the loop still has
    // room for at least two samples of plain delay.
    double k = -0.85 * p.structure;
    double remaining;
    for (;;) {
        remaining = delay - 4.0 * allpassPhaseDelay(k, w, sinW, cosW);
        if (remaining >= 2.0 || k > -0.001) break;
        k *= 0.7;
    }
    r.dispersion = static_cast<float>(k);
    delay = std::clamp(remaining, 2.0, maxDelay);

    if (p.bow) {
        double bowDelay = std::floor((1.0 - p.strikePosition) * delay);
        bowDelay = std::min(bowDelay, std::floor(delay - 1.5));
        r.bowDelay = static_cast<int32_t>(std::max(1.0, bowDelay));
        delay -= r.bowDelay;
    }

    // At least one sample of line delay: a read at the write position would return the
    // sample written a whole line length ago.
    r.loopDelay = std::max(1, static_cast<int32_t>(std::floor(delay - 0.5)));
    r.allpassCoef = fractionalAllpassCoef(delay - r.loopDelay, w, sinW, cosW);

    double gain = std::exp(-6.9078 * length / p.decaySamples) / (lowpassMagnitude * bbdMagnitude);
    gain = std::min(gain, p.bbd ? 1.05 : 0.99995);
    r.loopGain = static_cast<float>(gain);

    r.pickupDelay = static_cast<int32_t>(std::clamp(length * p.strikePosition + 0.5, 1.0, maxDelay));
}

float StringResonator::tickDriven(Resonator& r, const ResonatorParams& p, float drive) {
    if (!r.line1) return 0.0f;
    r.used = true;
    return drivenSample(r, drive * p.inputScale * stringInputGain(p));
}

void StringResonator::tickDrivenBlock(Resonator& r, const ResonatorParams& p, const float* drive, float* out,
                                      int32_t n) {
    if (!r.line1) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    r.used = true;
    StringLoop s(r);
    const float scale = p.inputScale;
    const float gain = stringInputGain(p);
    for (int32_t j = 0; j < n; ++j) out[j] = drivenSample(s, drive[j] * scale * gain);
    s.storeTo(r);
}

float StringResonator::tick(Resonator& r, const ResonatorParams& p, float v) {
    if (!r.line1) return 0.0f;
    r.used = true;
    const float x = r.line1[(r.writeIndex - r.loopDelay) & r.mask];
    const float y = loopFilters(r, x);
    const float a = -y * r.loopGain;
    const float b = -r.line2[(r.writeIndex - r.bowDelay) & r.mask];
    const float u = v - (a + b);
    const float force = bowFriction(u, p.bowPressure) * u;
    r.line2[r.writeIndex] = a + force;
    r.line1[r.writeIndex] = b + force;
    return finishSample(r, 1.8f * x);
}

}  // namespace velquorin
