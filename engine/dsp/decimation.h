#pragma once
// 2:1 low-pass decimation of a finished signal (not a stream), used to prepare the
// half- and quarter-rate copies of a sample.

#include <cstdint>
#include <vector>

namespace velquorin {

// (length + 1) / 2 samples: input sample 2i filtered by a 47-tap Blackman-windowed
// low-pass at 0.45 of the input's Nyquist frequency, with unity gain at DC and no delay.
// Samples outside 0..length - 1, and any the vector does not hold, count as zero.
std::vector<float> decimateByTwo(const std::vector<float>& input, int32_t length);

}  // namespace velquorin
