#pragma once
// One sample of the Wave source's shapes and of the Air source. The renderer runs them in
// loops chosen once per chunk; every form of the renderer uses these same functions, so
// they all compute the same values.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/cycle_lookup.h"
#include "engine/dsp/pink_filter.h"
#include "engine/params/wave_choices.h"
#include "engine/sources/wave/air_filter_state.h"
#include "engine/sources/wave/user_wavetable.h"

namespace velquorin {

// Level factor of a wave (by the wave for the three computed shapes, else 1).
inline float waveLevelTrim(int32_t wave) {
    switch (wave) {
        case kWaveSaw:
            return 1.0f;
        case kWaveSquare:
            return 0.7f;
        case kWaveTriangle:
            return 1.5f;
        default:
            return 1.0f;
    }
}

// The band-limiting residual at phase t for a step of dt cycles per sample.
inline float polyBlep(float t, float dt) {
    if (t < dt) {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

inline float sawWave(float p, float dt) { return 2.0f * p - 1.0f - polyBlep(p, dt); }

// A pulse of width w with its mean removed.
inline float squareWave(float p, float dt, float w) {
    float q = p - w;
    if (p < w) q += 1.0f;
    return (p < w ? 1.0f : -1.0f) + polyBlep(p, dt) - polyBlep(q, dt) - (2.0f * w - 1.0f);
}

inline float triangleWave(float p) { return 4.0f * std::fabs(p - 0.5f) - 1.0f; }

// Two frames of 2049 samples read at phase p and mixed by frameFrac.
inline float tableWave(const float* A, const float* B, float p, float frameFrac) {
    const float pos = 2048.0f * p;
    const int32_t idx = std::min(static_cast<int32_t>(pos), 2047);
    const float t = pos - static_cast<float>(idx);
    const float a = A[idx] + (A[idx + 1] - A[idx]) * t;
    const float b = B[idx] + (B[idx + 1] - B[idx]) * t;
    return a + (b - a) * frameFrac;
}

// The wavefolder: x through a sine of gain g and symmetry s, mixed in by m.
inline float foldWave(const float* sine, float x, float g, float s, float m) {
    const float folded = readCycle(sine, (s + x) * g / 4.0f) - readCycle(sine, s * g / 4.0f);
    return x + (folded - x) * m;
}

inline void advancePhase(float& phase, float dt) {
    phase += dt;
    if (phase >= 1.0f) phase -= 1.0f;
}

// Frame pair and mix for a position of 0..7: over the bank's 8 frames, or over the F
// frames of a user wavetable (frame 0 alone when F is 1).
inline void framePosition(float p7, const UserWavetable* user, int32_t& frame, float& frameFrac) {
    if (user == nullptr) {
        frame = std::min(6, static_cast<int32_t>(p7));
        frameFrac = p7 - static_cast<float>(frame);
        return;
    }
    const int32_t frames = user->frameCount;
    if (frames < 2) {
        frame = 0;
        frameFrac = 0.0f;
        return;
    }
    const float x = p7 / 7.0f * static_cast<float>(frames - 1);
    frame = x < static_cast<float>(frames - 1) ? static_cast<int32_t>(x) : frames - 2;
    frameFrac = x - static_cast<float>(frame);
}

// The user wavetable a source reads its frames from, if it plays one.
inline const UserWavetable* userTableOf(int32_t wave, const UserWavetable* table) {
    return wave == kWaveUser ? table : nullptr;
}

// One sample of an Air source of the given type from the voice's white noise.
template <int32_t Type>
inline float airSample(AirFilterState& s, float white) {
    if constexpr (Type == kAirPink) {
        const float x = pinkFilter(s.pink, white) * 0.5f;
        s.lowpass = x + (s.lowpass - x) * s.a;
        return x - s.lowpass;
    } else if constexpr (Type == kAirBreath) {
        const float gw = s.gw;
        const float a1 = 1.0f / ((gw + 0.3f) * gw + 1.0f);
        const float bp = a1 * s.s1 + gw * a1 * (white - s.s2);
        const float lp = s.s2 + gw * a1 * s.s1 + gw * gw * a1 * (white - s.s2);
        s.s1 = 2.0f * bp - s.s1;
        s.s2 = 2.0f * lp - s.s2;
        return 1.6f * bp;
    } else if constexpr (Type == kAirGrain) {
        s.phase += s.r;
        if (s.phase >= 1.0f) {
            s.phase -= 1.0f;
            s.held = white;
        }
        return 0.6f * s.held;
    } else {  // White: high-passed at the filter frequency
        s.lowpass = white + (s.lowpass - white) * s.a;
        return white - s.lowpass;
    }
}

inline float airSample(AirFilterState& s, int32_t type, float white) {
    switch (type) {
        case kAirPink:
            return airSample<kAirPink>(s, white);
        case kAirBreath:
            return airSample<kAirBreath>(s, white);
        case kAirGrain:
            return airSample<kAirGrain>(s, white);
        default:
            return airSample<kAirWhite>(s, white);
    }
}

// The voice's pink noise.
inline float pinkNoise(float* p, float white) { return pinkFilter(p, white) * 0.45f; }

}  // namespace velquorin
