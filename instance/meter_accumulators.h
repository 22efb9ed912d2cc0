#pragma once
// Level-meter accumulators shared by the audio thread (which adds every block) and the
// UI thread (which takes and zeroes them). Each cell is changed by atomic
// read-modify-write only, so neither side ever waits for the other.

#include <atomic>
#include <cstdint>

namespace velquorin {

struct MeterReading {
    float peak[2] = {};        // left, right: largest absolute sample value
    float sumSquares[2] = {};  // left, right
    int32_t frames = 0;
};

struct MeterAccumulators {
    std::atomic<float> peak[2] = {};
    std::atomic<float> sumSquares[2] = {};
    std::atomic<int32_t> frameCount{0};

    // Audio thread: raises the peaks and adds the sums of squares of one block.
    void addBlock(const float* left, const float* right, int32_t frames);
    // UI thread: takes every cell by exchange with zero, the frame count first.
    MeterReading take();
};

}  // namespace velquorin
