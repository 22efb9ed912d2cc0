#pragma once
// The binary plug-in state a host keeps for each instance, little-endian throughout:
//
//   offset 0          int32    magic: "VELQ" with 'V' in the high byte, so the chunk
//                              begins with the bytes "QLEV"
//   offset 4          int32    version, 1
//   offset 8          int32    count of the values that follow (kParamCount when written)
//   offset 12         float64  plain value of parameter 0, 1, ... (count of them)
//   12 + 8 x count    int32    byte length n of the tail text
//   16 + 8 x count    n bytes  compact JSON object: "macros", "mods", "preset",
//                              "samples", "tables" (keys in byte order), no terminator
//
// Instance::saveState writes it and Instance::loadState reads it (instance/instance.h).
// The chunk may be followed by other data (the VST3 wrapper appends a bypass flag), so
// a load reports exactly how many bytes it consumed.

#include <cstdint>

#include "engine/params/param_registry.h"

namespace velquorin {

inline constexpr uint32_t kStateMagic = 0x56454C51u;
inline constexpr int32_t kStateVersion = 1;
inline constexpr uint64_t kStateHeaderBytes = 12;  // magic, version, count
// Header and values of a chunk written with every parameter; the tail follows.
inline constexpr uint64_t kStateValuesEnd = kStateHeaderBytes + 8u * static_cast<uint64_t>(kParamCount);

}  // namespace velquorin
