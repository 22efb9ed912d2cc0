/*
 * Builds the whole WAV image in memory, a 44-byte header followed by the samples, and then hands
 * it to the stream in one write. The sizes are worked out before the first byte is appended,
 * because the header states them ahead of the data.
 */
#include "tools/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace velquorin::tools {
namespace {

// Appends the low count bytes of v, least significant first, as RIFF expects: 0x1234 with count 2
// gives 34 12.
void putBytes(std::string& out, uint32_t v, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int32_t channels, uint32_t rate,
              WavFormat format) {
    const bool pcm = format == WavFormat::Pcm24;
    const uint32_t bytesPerSample = pcm ? 3 : 4;
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size()) * bytesPerSample;
    std::string bytes;
    bytes.reserve(44 + dataBytes);
    bytes += "RIFF";
    // 36 covers the header bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data chunk's header.
    putBytes(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    putBytes(bytes, 16, 4);
    putBytes(bytes, pcm ? 1 : 3, 2);  // PCM or IEEE float
    putBytes(bytes, static_cast<uint32_t>(channels), 2);
    putBytes(bytes, rate, 4);
    putBytes(bytes, rate * static_cast<uint32_t>(channels) * bytesPerSample, 4);
    putBytes(bytes, static_cast<uint32_t>(channels) * bytesPerSample, 2);
    putBytes(bytes, bytesPerSample * 8, 2);
    bytes += "data";
    putBytes(bytes, dataBytes, 4);
    for (float s : interleaved) {
        if (pcm) {
            const double scaled = std::round(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 8388607.0);
            // Going through int32_t keeps negatives in two's complement: -1.0 becomes -8388607,
            // stored as 01 00 80.
            putBytes(bytes, static_cast<uint32_t>(static_cast<int32_t>(scaled)), 3);
        } else {
            uint32_t bits;
            static_assert(sizeof bits == sizeof s);
            std::memcpy(&bits, &s, sizeof bits);
            putBytes(bytes, bits, 4);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace velquorin::tools
