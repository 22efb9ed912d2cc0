/*
 * Bends a phase and reads a cosine through it; at amount 0 each shape is the plain cosine. set
 * limits the inputs for the pitch, then update turns them into the slopes and widths that evaluate
 * reads without changing them. evaluate needs the shape that set was given, since the limits
 * differ by shape, and a phase the caller has already skewed.
 */
#include "engine/sources/pd/pd_shaper.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/cycle_lookup.h"

namespace velquorin {
namespace {

// cos(2 pi p), read from the sine cycle a quarter cycle on.
inline float cosine(const float* sine, float p) { return readCycle(sine, p + 0.25f); }

}  // namespace

void PdShaper::set(int32_t shape, float amountIn, float resonanceIn, float skew, float increment) {
    // 0..1; a NaN counts as 0, so the statistics tables are never indexed with it.
    float a = amountIn > 0.0f ? std::min(amountIn, 1.0f) : 0.0f;
    const float s = 0.4f * skew;
    // Taken at the amount before limiting: lowering it only moves the midpoint towards 0.5, so h
    // cannot come out too small.
    const float c = s * a + 0.5f;
    // Phase speed of the steeper half of the skewed cycle.
    const float h = increment / (2.0f * std::min(c, 1.0f - c));
    const float l = std::max(0.01f, 2.5f * h);
    float limit = 1.0f;
    switch (shape) {
        case kPdShapeSaw:
        case kPdShapeSquare:
            // Solves knee = (1 - a) / 2 = l for a; l = 0.1 gives 0.8.
            limit = 1.0f - 2.0f * l;
            break;
        case kPdShapePulse:
            limit = (1.0f - 2.0f * l) / 0.8f;
            break;
        case kPdShapeSawPulse:
            // The saw is squeezed into halfWidth, so this solves (1 - a / 2)(1 - a) / 2 = l; l =
            // 0.01 gives about 0.96.
            limit = 1.0f - (std::sqrt(16.0f * l + 1.0f) - 1.0f) * 0.5f;
            break;
        default:
            break;
    }
    // A limit below 0, at high increments, leaves the plain cosine.
    if (a > limit) a = std::max(limit, 0.0f);
    float r = std::max(1.0f, resonanceIn);
    if (r * h > 0.25f) r = std::max(0.25f / h, 1.0f);
    amount = a;
    resonance = r;
    skewPoint = s * a + 0.5f;
    update();
}

void PdShaper::update() {
    const float a = amount;
    // The floor keeps kneeSlopeLow finite at amount 1.
    knee = std::max(1e-4f, (1.0f - a) * 0.5f);
    kneeSlopeLow = 0.5f / knee;
    kneeSlopeHigh = 0.5f / (1.0f - knee);
    pulseWidth = 1.0f - 0.8f * a;
    pulseSlope = 1.0f / pulseWidth;
    halfWidth = 1.0f - 0.5f * a;
    halfSlope = 1.0f / halfWidth;
    doubleRate = 1.0f + a;
    resonanceRatio = (resonance - 1.0f) * a + 1.0f;
    sineMix = std::min(1.0f, 3.0f * a);
    skewSlopeLow = 0.5f / skewPoint;
    skewSlopeHigh = 0.5f / (1.0f - skewPoint);
}

float PdShaper::evaluate(const float* sine, int32_t shape, float x) const {
    auto saw = [&](float y) {
        const float p = y < knee ? y * kneeSlopeLow : (y - knee) * kneeSlopeHigh + 0.5f;
        return cosine(sine, p);
    };
    switch (shape) {
        case kPdShapeSaw:
            return saw(x);
        case kPdShapeSquare: {
            // The phase rests at 0.5 (output -1) and at 1 (output 1), with a ramp of length knee
            // before each.
            float p = 1.0f;
            if (x < knee) {
                p = x * kneeSlopeLow;
            } else if (x < 0.5f) {
                p = 0.5f;
            } else if (x < knee + 0.5f) {
                p = (x - 0.5f) * kneeSlopeLow + 0.5f;
            }
            return cosine(sine, p);
        }
        case kPdShapePulse:
            return x < pulseWidth ? cosine(sine, x * pulseSlope) : 1.0f;
        case kPdShapeDoubleSine:
            return cosine(sine, doubleRate * std::min(x, 1.0f - x));
        case kPdShapeSawPulse:
            return x >= halfWidth ? 1.0f : saw(x * halfSlope);
        default: {
            float w = 1.0f;
            if (shape == kPdShapeReso1) {
                w = 1.0f - x;
            } else if (shape == kPdShapeReso2) {
                w = 1.0f - std::abs(2.0f * x - 1.0f);
            } else if (x >= 0.5f) {
                w = 2.0f * (1.0f - x);
            }
            const float base = cosine(sine, x);
            const float ring = cosine(sine, x * resonanceRatio);
            // w is 0 at x = 1, so the ring, cut off mid-cycle, still ends at 1, where the next
            // cycle starts.
            return base + sineMix * ((1.0f - (1.0f - ring) * w) - base);
        }
    }
}

}  // namespace velquorin
