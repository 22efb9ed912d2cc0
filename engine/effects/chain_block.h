#pragma once
// The longest run of samples the global chain computes stage by stage: one control
// interval. Block forms of the chain's units take at most this many samples.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kChainBlock = 16;

}  // namespace velquorin
