#pragma once
// Writes interleaved float frames to a RIFF WAV file, as 32-bit float or 24-bit PCM.

#include <cstdint>
#include <string>
#include <vector>

namespace velquorin::tools {

enum class WavFormat { Float32, Pcm24 };

// False when the file cannot be written. Pcm24 clamps to -1..1 and rounds.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int32_t channels, uint32_t rate,
              WavFormat format);

}  // namespace velquorin::tools
