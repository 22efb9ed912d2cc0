#pragma once
// Loading audio files into at most two channels of float at the file's own rate: WAV
// files through the program's own reader, everything else (and every WAV file it
// refuses) through the system decoder, limited to 60 seconds.

#include <cstdint>
#include <string>
#include <vector>

namespace velquorin {

// On success: 1 or 2 channels of the same length, at least 4 frames, and the rate. On
// failure `error` holds the system decoder's message.
bool loadAudioFile(const std::string& path, std::vector<std::vector<float>>& channels, float& sampleRate,
                   std::string& error);

// Reads a RIFF/WAVE file held in memory: 8-, 16-, 24- and 32-bit integer PCM and 32-bit
// float, the first two channels, at least 4 frames. Refuses silently (so that the
// system decoder may try) anything else. The bytes are untrusted: every read is bounds
// checked.
bool readWav(const std::vector<uint8_t>& bytes, std::vector<std::vector<float>>& channels, float& sampleRate);

}  // namespace velquorin
