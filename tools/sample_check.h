#pragma once
// What a factory sample file is checked for: the pitch of its steady part, as the engine's
// own pitch detector hears it.

#include <cstddef>

namespace velquorin::tools {

// The median of the engine's pitch detector over ten windows 100 ms apart, from 50 ms
// after the start, taken only where the sound is within 30 dB of its loudest window (the
// attack's noise and the fading tail would mislead it). 0 when no window has a pitch.
float steadyPitch(const float* mono, size_t frames, float sampleRate);

}  // namespace velquorin::tools
