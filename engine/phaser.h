#pragma once
// The stereo phaser. Stand-in until the effect is built: passes audio through unchanged.

#include <cstdint>

namespace velquorin {

class Phaser {
public:
    void prepare(float sampleRate) { (void)sampleRate; }
    float tick(int32_t channel, float input, float mix, float feedback) {
        (void)channel;
        (void)mix;
        (void)feedback;
        return input;
    }
};

}  // namespace velquorin
