#pragma once
// The chorus effect. Stand-in until the effect is built: its wet output is silent.

#include <cstdint>

namespace velquorin {

class Chorus {
public:
    void prepare(float sampleRate) { (void)sampleRate; }
    void process(float left, float right, float& outLeft, float& outRight) {
        (void)left;
        (void)right;
        outLeft = 0.0f;
        outRight = 0.0f;
    }
};

}  // namespace velquorin
