#pragma once
// π for the whole program, in the precision of the code that uses it: float for the
// audio path, double for tables and designs computed once.

#include <numbers>

namespace velquorin {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kTwoPi = 2.0f * kPi;
inline constexpr double kPiDouble = std::numbers::pi;
inline constexpr double kTwoPiDouble = 2.0 * std::numbers::pi;

}  // namespace velquorin
