/*
 * Turns audio files into one or two channels of float samples. loadAudioFile tries readWav on
 * names ending in .wav and hands every other file, and each one readWav refuses, to the system
 * decoder. readWav walks the RIFF chunks in file order, takes the format from the fmt chunks it
 * meets and decodes the first data chunk with what it knows by then, one sample at a time through
 * convertSample. Results leave through the reference arguments, which may already have been
 * changed when readWav returns false.
 */
#include "instance/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "instance/file_helpers.h"
#include "platform/audio_decoder.h"

namespace velquorin {
namespace {

constexpr double kDecoderSeconds = 60.0;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Little-endian reads; callers have checked that the bytes lie within the file.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit after moving up 24 bits.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Integer samples are divided by half their range, which gives -1 up to just under 1: in 16 bits,
// -32768 becomes -1 and 16384 becomes 0.5.
float convertSample(const uint8_t* p, uint16_t tag, size_t bytesPerSample) {
    switch (bytesPerSample) {
        case 1:
            // 8-bit samples are unsigned, so 128 is silence, 0 becomes -1 and 255 becomes about
            // 0.992.
            return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
        case 2:
            return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
        case 3: {
            int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            // Extends the sign of a 24-bit value by hand: the bytes FF FF FF read as 16777215, and
            // taking off 16777216 leaves -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        case 4: {
            const uint32_t bits = le32(p);
            if (tag == kTagFloat) {
                float v = 0.0f;
                std::memcpy(&v, &bits, sizeof v);
                // NaN or infinity would poison every later stage of the sound.
                return std::isfinite(v) ? v : 0.0f;
            }
            return static_cast<float>(static_cast<int32_t>(bits)) / 2147483648.0f;
        }
        default:
            return 0.0f;
    }
}

}  // namespace

bool readWav(const std::vector<uint8_t>& bytes, std::vector<std::vector<float>>& channels, float& sampleRate) {
    const size_t size = bytes.size();
    const uint8_t* data = bytes.data();
    // The size test stands first so that the two comparisons never read past a short buffer.
    if (size < 44 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return false;
    }
    // Defaults for a "data" chunk that comes without, or before, a "fmt " chunk.
    sampleRate = 44100.0f;
    uint16_t tag = kTagPcm;
    uint16_t bits = 16;
    uint16_t channelCount = 1;

    // Offsets stay within [12, size]; sizes from the file are added in 64 bits.
    uint64_t pos = 12;
    // The subtraction is unsigned, so pos <= size must be tested before it or a position past the
    // end would wrap to a huge remainder. Eight bytes are the chunk's name and length.
    while (pos <= size && size - pos >= 8) {
        const uint8_t* header = data + pos;
        const uint64_t bodySize = le32(header + 4);
        const uint64_t body = pos + 8;
        const auto fits = [&](uint64_t offset, uint64_t length) { return body + offset + length <= size; };

        if (std::memcmp(header, "fmt ", 4) == 0) {
            // Each field is taken as far as it lies within the file.
            if (fits(0, 2)) tag = le16(data + body);
            if (fits(2, 2)) channelCount = le16(data + body + 2);
            if (fits(4, 4)) sampleRate = static_cast<float>(le32(data + body + 4));
            if (fits(14, 2)) bits = le16(data + body + 14);
            // In the extensible form the real format tag is the first two bytes of the sub-format
            // at offset 24, so it replaces the placeholder tag read above.
            if (tag == kTagExtensible && fits(24, 2)) tag = le16(data + body + 24);
        } else if (std::memcmp(header, "data", 4) == 0) {
            const size_t bytesPerSample = bits / 8;
            // Samples wider than 4 bytes are left to the system decoder, which reads
            // them properly; a rate of 0 is no audio at all.
            if (bytesPerSample < 1 || bytesPerSample > 4 || channelCount < 1 ||
                (tag != kTagPcm && tag != kTagFloat) || !(sampleRate > 0.0f)) {
                return false;
            }
            // The declared length may run past the end of the file. With 1002 bytes left and 4000
            // declared, 1002 are used; 16-bit stereo then gives 250 frames, and the 2 odd bytes
            // are dropped.
            const uint64_t available = std::min<uint64_t>(bodySize, size - body);
            const uint64_t frameBytes = bytesPerSample * channelCount;
            const uint64_t frames = available / frameBytes;
            const size_t kept = std::min<size_t>(channelCount, 2);
            channels.assign(kept, std::vector<float>(static_cast<size_t>(frames), 0.0f));
            for (uint64_t f = 0; f < frames; ++f) {
                // Stepping by the full frame size passes over the third and later channels.
                const uint8_t* frame = data + body + f * frameBytes;
                for (size_t c = 0; c < kept; ++c) {
                    channels[c][f] = convertSample(frame + c * bytesPerSample, tag, bytesPerSample);
                }
            }
            return frames > 3;
        }
        // Chunks are padded to an even length, so a body of 5 bytes takes up 6. A length that
        // leads past the end simply stops the loop.
        pos = body + bodySize + (bodySize & 1);
    }
    return false;
}

bool loadAudioFile(const std::string& path, std::vector<std::vector<float>>& channels, float& sampleRate,
                   std::string& error) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Only A to Z are lowered, so .WAV matches whatever the locale is.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    // The file is read only when the extension matches. If it cannot be read, the bytes are empty,
    // readWav refuses them and the decoder is left to report the error.
    if (extension == ".wav" && readWav(readFileBytes(path), channels, sampleRate)) return true;
    return decodeWithMediaFoundation(path, kDecoderSeconds, channels, sampleRate, error);
}

}  // namespace velquorin
