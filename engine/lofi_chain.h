#pragma once
// The lo-fi units (wow, flutter, crush, tape, vinyl) at their three places of the chain. Stand-in until the units are built: passes audio through unchanged.

#include <cstdint>

namespace velquorin {

class LofiChain {
public:
    void prepare(float sampleRate) { (void)sampleRate; }
    // Per-sample state of the units; runs once per output sample before the first place.
    void advance() {}
    // Runs the units whose bits are set in flags on the sample pair, in place.
    void process(float& left, float& right, uint32_t flags) {
        (void)left;
        (void)right;
        (void)flags;
    }
};

}  // namespace velquorin
