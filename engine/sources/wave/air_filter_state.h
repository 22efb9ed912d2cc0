#pragma once
// Filter of the Air source, per voice and source slot: three coefficients set by the
// control tick and the renderer's eight state values.

namespace velquorin {

struct AirFilterState {
    // Coefficients, from the filter frequency fc.
    float a = 0.0f;   // exp(-2 pi fc / sr), the one-pole of the high-pass
    float gw = 0.0f;  // tan(pi fc / sr), the band-pass's warped frequency
    float r = 0.0f;   // 2 fc / sr, the stepped noise's phase step
    // States.
    float lowpass = 0.0f;  // one-pole low-pass behind the high-pass
    float pink[3] = {};    // the source's own pink-noise filter
    float s1 = 0.0f;       // band-pass integrators
    float s2 = 0.0f;
    float phase = 0.0f;  // stepped noise phase 0..1
    float held = 0.0f;   // stepped noise value

    void clear() { *this = AirFilterState{}; }
};

}  // namespace velquorin
