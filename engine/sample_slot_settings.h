#pragma once
// Sample playback settings of one active source, rebuilt at every control tick.

#include <cstdint>

namespace velquorin {

struct SampleSlotSettings {
    int32_t mode = 0;          // 0 One-shot, 1 Loop, 2 Grains
    float position = 0.0f;     // frame position / 7, 0..1
    float length = 1.0f;       // Length
    float grainLength = 0.0f;  // samples
    float grainSpacing = 0.0f; // samples between grains
    float spray = 0.0f;
    float grainGain = 1.0f;
};

}  // namespace velquorin
