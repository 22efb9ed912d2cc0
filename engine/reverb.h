#pragma once
// The hall, shimmer and spring reverb. Stand-in until the effect is built: its wet output is silent.

#include <cstdint>

namespace velquorin {

class Reverb {
public:
    void prepare(float sampleRate) { (void)sampleRate; }
    void process(float left, float right, float& outLeft, float& outRight) {
        (void)left;
        (void)right;
        outLeft = 0.0f;
        outRight = 0.0f;
    }
    // Smoothed freeze amount 0..1; the chain raises the dry gain toward 1 by it.
    float freezeAmount() const { return 0.0f; }
};

}  // namespace velquorin
