#pragma once
// The source choices the renderer and the control tick dispatch on: wave choices, source
// types and Air noise types, numbered as the parameters' labels.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kWaveSaw = 0;
inline constexpr int32_t kWaveSquare = 1;
inline constexpr int32_t kWaveTriangle = 2;
inline constexpr int32_t kWaveSine = 11;
inline constexpr int32_t kWaveNoise = 27;
inline constexpr int32_t kWavePinkNoise = 28;
inline constexpr int32_t kWaveUser = 39;
inline constexpr int32_t kWaveSample = 40;

// The bank table a wave choice reads, or -1 for the computed waves, the sine, the noises,
// the user wavetable and the sample.
constexpr int32_t bankTableOfWave(int32_t wave) {
    if (wave >= 3 && wave <= 10) return wave - 3;
    if (wave >= 12 && wave <= 26) return wave - 4;
    if (wave >= 29 && wave <= 38) return wave - 6;
    return -1;
}

inline constexpr int32_t kSourceWave = 0;
inline constexpr int32_t kSourceResonator = 1;
inline constexpr int32_t kSourceFm = 2;
inline constexpr int32_t kSourcePd = 3;
inline constexpr int32_t kSourceAir = 4;

inline constexpr int32_t kAirWhite = 0;
inline constexpr int32_t kAirPink = 1;
inline constexpr int32_t kAirBreath = 2;
inline constexpr int32_t kAirGrain = 3;

}  // namespace velquorin
