#pragma once
// Builds RIFF/WAVE files in memory for tests, including malformed ones: every field
// can be set to any value, chunks can be added, left out or cut short.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velquorin::test {

inline void putLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct WavChunk {
    std::string id;  // four characters
    std::vector<uint8_t> body;
    bool sizeOverride = false;  // state `statedSize` instead of the body's length
    uint32_t statedSize = 0;
};

// A "fmt " chunk body: tag, channels, rate, bits; the extensible form adds the
// sub-format code at body offset 24.
inline std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                    bool extensible = false, uint16_t subFormat = 0) {
    std::vector<uint8_t> b;
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    putLe16(b, extensible ? 0xFFFE : tag);
    putLe16(b, channels);
    putLe32(b, rate);
    putLe32(b, rate * blockAlign);
    putLe16(b, blockAlign);
    putLe16(b, bits);
    if (extensible) {
        putLe16(b, 22);         // extension size
        putLe16(b, bits);       // valid bits
        putLe32(b, 0);          // channel mask
        putLe16(b, subFormat);  // first two bytes of the sub-format identifier
        static const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), rest, rest + 14);
    }
    return b;
}

inline std::vector<uint8_t> riffFile(const std::vector<WavChunk>& chunks) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const WavChunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        putLe32(out, c.sizeOverride ? c.statedSize : static_cast<uint32_t>(c.body.size()));
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 == 1) out.push_back(0);
    }
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riffSize, 4);  // little-endian host
    return out;
}

// A plain file: "fmt " then "data" holding `samples` (raw little-endian sample bytes).
inline std::vector<uint8_t> wavFile(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                    const std::vector<uint8_t>& samples) {
    return riffFile({{"fmt ", fmtBody(tag, channels, rate, bits)}, {"data", samples}});
}

// Interleaved 16-bit samples as raw bytes.
inline std::vector<uint8_t> pcm16(const std::vector<int16_t>& values) {
    std::vector<uint8_t> out;
    for (const int16_t v : values) putLe16(out, static_cast<uint16_t>(v));
    return out;
}

// A 16-bit file whose sample at (frame f, channel c) is f * 16 + c, so tests can tell
// which frame and channel each decoded value came from.
inline std::vector<uint8_t> numberedPcm16(uint16_t channels, uint32_t rate, uint32_t frames) {
    std::vector<int16_t> values;
    values.reserve(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) values.push_back(static_cast<int16_t>((f % 2000) * 16 + c));
    }
    return wavFile(1, channels, rate, 16, pcm16(values));
}

inline float numberedValue(uint32_t frame, uint16_t channel) {
    return static_cast<float>((frame % 2000) * 16 + channel) / 32768.0f;
}

}  // namespace velquorin::test
