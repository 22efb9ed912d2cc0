#pragma once
// One channel of the shimmer pitch shifter: two grains read from a short delay line, half
// a cycle apart, whose read delays sweep at the rate that transposes by a fixed ratio.
// Each grain is faded in and out by a raised cosine, so the jump of its delay is silent.

#include <cstdint>

#include "engine/dsp/delay_line.h"

namespace velquorin {

struct ReverbDelay {
    DelayLine line;               // the smallest power of two >= 0.05 x rate + 12
    float grainLength = 2400.0f;  // samples: 50 ms
    float phase = 0.0f;           // 0..1 through one grain
    float increment = 0.0f;       // phase step per sample: (1 - ratio) / grainLength

    // Sizes and clears the line for a sample rate; the grain restarts.
    void prepare(float sampleRate);
    // Sets the transposition ratio (2 for an octave up, 0.5 for an octave down).
    void setRatio(float ratio) { increment = (1.0f - ratio) / grainLength; }
    // Stores the next input sample.
    void write(float x) { line.write(x); }
    // Moves both grains one sample on without reading them.
    void advance();
    // Moves both grains one sample on and returns their cross-faded, transposed output.
    float read();
};

}  // namespace velquorin
