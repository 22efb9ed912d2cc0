#pragma once
// Pink noise from white: three one-pole low-passes in parallel whose summed response
// falls by about 3 dB per octave across the audio band, plus a little of the white input
// for the top octave. Each user scales the sum to its own level.

namespace velquorin {

// One sample; p holds the filter's three states.
inline float pinkFilter(float* p, float white) {
    p[0] = 0.99765f * p[0] + 0.099046f * white;
    p[1] = 0.963f * p[1] + 0.2965164f * white;
    p[2] = 0.57f * p[2] + 1.0526913f * white;
    return p[0] + p[1] + p[2] + 0.1848f * white;
}

}  // namespace velquorin
