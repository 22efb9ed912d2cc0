#pragma once
// STAND-IN for the Instance's own state chunk, until the Instance saves and loads it: the
// chunk's layout with the parameter values only (magic "VELQ", version 1, the count, the
// plain values as 64-bit floats, then an empty tail). Loading reads chunks of that layout
// the way the full chunk is read: missing values take their defaults, extra ones are
// skipped, a tail is stepped over; it reports how many bytes it used.

#include <cstdint>
#include <vector>

#include "instance/instance.h"

namespace velquorin {

inline constexpr int32_t kStateMagic = 0x56454C51;  // "VELQ", first character in the high byte
inline constexpr int32_t kStateVersion = 1;

std::vector<uint8_t> saveParameterState(Instance::Host& host);
// 0 (and nothing changed) when the bytes do not begin with the magic.
uint64_t loadParameterState(Instance::Host& host, const uint8_t* bytes, uint64_t size);

}  // namespace velquorin
