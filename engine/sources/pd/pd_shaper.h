#pragma once
// The phase bend of the phase-distortion source for one shape: limits the amount for
// the pitch, derives the knee, pulse and skew constants, and evaluates the bent cosine.

#include <cstdint>

namespace velquorin {

// Phase-distortion shapes ("Saw" .. "Reso 3").
inline constexpr int32_t kPdShapeSaw = 0;
inline constexpr int32_t kPdShapeSquare = 1;
inline constexpr int32_t kPdShapePulse = 2;
inline constexpr int32_t kPdShapeDoubleSine = 3;
inline constexpr int32_t kPdShapeSawPulse = 4;
inline constexpr int32_t kPdShapeReso1 = 5;
inline constexpr int32_t kPdShapeReso2 = 6;
inline constexpr int32_t kPdShapeReso3 = 7;
inline constexpr int32_t kPdShapeCount = 8;
inline constexpr int32_t kPdPlainShapes = 5;  // shapes 0-4 have no resonance

struct PdShaper {
    float amount = 0.0f;     // 0..1
    float resonance = 1.0f;  // 1..16
    float skewPoint = 0.5f;  // the skewed cycle's midpoint, 0.1..0.9
    float knee = 0.5f;
    float kneeSlopeLow = 1.0f;
    float kneeSlopeHigh = 1.0f;
    float pulseWidth = 1.0f;
    float pulseSlope = 1.0f;
    float halfWidth = 1.0f;
    float halfSlope = 1.0f;
    float doubleRate = 1.0f;
    float resonanceRatio = 1.0f;
    float sineMix = 0.0f;
    float skewSlopeLow = 1.0f;
    float skewSlopeHigh = 1.0f;

    // Sets amount, resonance and skew for a shape at a phase increment (cycles per
    // sample): the amount is limited so that no knee or edge gets narrower than about
    // 2.5 samples' worth of phase, and the resonance so that the resonant cosine moves
    // at most a quarter cycle per sample. Ends with update().
    void set(int32_t shape, float amountIn, float resonanceIn, float skew, float increment);

    // Derives every field after skewPoint from amount, resonance and skewPoint.
    void update();

    // The shape's value at phase 0..1 (after the skew), -1..1; sine is a 2049-point cycle.
    float evaluate(const float* sine, int32_t shape, float phase) const;
};

}  // namespace velquorin
