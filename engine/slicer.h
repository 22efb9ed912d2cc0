#pragma once
// The sixteen-step slicer. Stand-in until the effect is built: unity gain.

#include <cstdint>

namespace velquorin {

class Slicer {
public:
    void prepare(float sampleRate) { (void)sampleRate; }
    // Gain of the next output sample.
    float nextGain() { return 1.0f; }
};

}  // namespace velquorin
