#pragma once
// The one random generator of the program: a 32-bit linear congruential generator.
// Every user owns its own state and starts it from a fixed seed, so output is repeatable.

#include <cstdint>

namespace velquorin {

inline constexpr uint32_t lcgNext(uint32_t x) { return x * 1664525u + 1013904223u; }
// Two steps at once (the composed multiplier and increment).
inline constexpr uint32_t lcgNext2(uint32_t x) { return x * 389569705u + 1196435762u; }
// A state read as a value in [0, 1).
inline constexpr float lcgUnit(uint32_t x) { return static_cast<float>(x >> 8) * (1.0f / 16777216.0f); }
// A state read as a signed 32-bit number, in [-1, 1).
inline constexpr float lcgBipolar(uint32_t x) {
    return static_cast<float>(static_cast<int32_t>(x)) * (1.0f / 2147483648.0f);
}

struct Lcg {
    uint32_t state = 1;

    constexpr uint32_t next() { return state = lcgNext(state); }
    constexpr float nextUnit() { return lcgUnit(next()); }
    constexpr float nextBipolar() { return lcgBipolar(next()); }
};

}  // namespace velquorin
