#pragma once
// Reading a parameter's plain value as the engine uses it: a toggle is on above one half,
// a choice is the whole part of its value (the registry keeps both on whole numbers).

#include <cstdint>

namespace velquorin {

inline bool isOn(float value) { return value > 0.5f; }
inline int32_t choice(float value) { return static_cast<int32_t>(value); }

}  // namespace velquorin
