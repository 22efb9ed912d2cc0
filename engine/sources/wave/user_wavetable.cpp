#include "engine/sources/wave/user_wavetable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velquorin {
namespace {

constexpr char kNotWav[] = "Not a WAV file.";
constexpr char kNoSound[] = "The WAV file has no sound in it.";
constexpr char kUnreadable[] = "This kind of WAV file cannot be read: use 8, 16, 24 or 32-bit PCM, or 32-bit float.";
constexpr char kNoCycles[] = "No cycles of a usable length were found in the file.";

constexpr std::size_t kMinFileBytes = 44;
constexpr int64_t kMinCycle = 16;
constexpr int64_t kMaxCycle = 8192;
constexpr float kSilentPeak = 1e-6f;
constexpr int32_t kPreviewLevel = 4;
constexpr int32_t kPreviewStep = kWaveLength / UserWavetable::kPreviewLength;  // 32
// A cycle marker's number stops growing here: far above any cycle length or sample
// count a file in memory can have, and far below overflow.
constexpr int64_t kMarkerCap = int64_t{1} << 40;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool hasId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number right after the first "<!>" of a "clm " chunk's text: optional white space
// and sign, then digits up to the first other character (none gives 0). False when the
// text has no marker.
bool readCycleMarker(const uint8_t* body, std::size_t size, int64_t& value) {
    if (size < 3) return false;
    std::size_t at = 0;
    while (at + 3 <= size && std::memcmp(body + at, "<!>", 3) != 0) ++at;
    if (at + 3 > size) return false;
    std::size_t p = at + 3;
    while (p < size && isSpace(body[p])) ++p;
    bool negative = false;
    if (p < size && (body[p] == '+' || body[p] == '-')) {
        negative = body[p] == '-';
        ++p;
    }
    int64_t n = 0;
    for (; p < size && body[p] >= '0' && body[p] <= '9'; ++p) n = std::min(kMarkerCap, n * 10 + (body[p] - '0'));
    value = negative ? -n : n;
    return true;
}

// The first channel of one sample frame as a float in -1..1 (float files as stored).
float readFirstChannel(const uint8_t* p, uint32_t bits, bool isFloat) {
    switch (bits) {
        case 8:
            return static_cast<float>(static_cast<int32_t>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<float>(static_cast<int16_t>(readU16(p))) / 32768.0f;
        case 24: {
            int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        default: {
            const uint32_t u = readU32(p);
            if (isFloat) {
                float f;
                std::memcpy(&f, &u, sizeof f);
                return f;
            }
            return static_cast<float>(static_cast<int32_t>(u)) / 2147483648.0f;
        }
    }
}

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Cycle c of n spread evenly over 0..last: lround(last * c / (n - 1)), halves away from zero.
std::size_t spread(std::size_t last, int32_t c, int32_t n) {
    if (n < 2) return 0;
    const long r = std::lround(static_cast<double>(last) * c / (n - 1));
    return std::min(last, static_cast<std::size_t>(std::max(0L, r)));
}

// A power of two that brings the largest finite sample within -1..1 (1 when it is
// already there). Multiplying by it is exact, so the table comes out as it would without
// it; but the differences of neighbouring samples and the band-limited levels of a file
// holding values near the largest float can no longer overflow to infinity.
float inputScale(std::span<const float> samples) {
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(finiteOrZero(v)));
    if (!(peak > 1.0f)) return 1.0f;
    return std::ldexp(1.0f, -std::ilogb(peak) - 1);
}

}  // namespace

bool readWavCycles(const uint8_t* bytes, std::size_t count, std::vector<float>& samples, int32_t& cycleLength,
                   std::string& error) {
    samples.clear();
    cycleLength = 0;
    if (bytes == nullptr || count < kMinFileBytes || !hasId(bytes, "RIFF") || !hasId(bytes + 8, "WAVE")) {
        error = kNotWav;
        return false;
    }

    uint32_t channels = 0, tag = 0, bits = 0;
    bool haveMarker = false;
    int64_t marker = 0;
    bool haveData = false;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;

    // Offsets stay 64-bit and within the buffer, whatever sizes the chunks state.
    uint64_t pos = 12;
    while (count - pos >= 8) {
        const uint8_t* header = bytes + pos;
        const uint64_t stated = readU32(header + 4);
        const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(stated, count - pos - 8));
        const uint8_t* body = header + 8;
        if (hasId(header, "fmt ")) {
            if (size >= 16) {
                tag = readU16(body);
                channels = readU16(body + 2);
                bits = readU16(body + 14);
                if (tag == 0xFFFE && size >= 26) tag = readU16(body + 24);
            }
        } else if (hasId(header, "clm ")) {
            int64_t value = 0;
            if (readCycleMarker(body, size, value)) {
                haveMarker = true;
                marker = value;
            }
        } else if (hasId(header, "data")) {
            haveData = true;
            data = body;
            dataSize = size;
        }
        const uint64_t next = 8 + stated + (stated & 1);
        if (next > count - pos) break;
        pos += next;
    }

    if (!haveData || channels < 1) {
        error = kNoSound;
        return false;
    }
    const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool isFloat = tag == 3 && bits == 32;
    if (!pcm && !isFloat) {
        error = kUnreadable;
        return false;
    }

    const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
    const std::size_t frames = dataSize / frameBytes;
    // A data chunk without a single whole sample frame holds nothing to play.
    if (frames == 0) {
        error = kNoSound;
        return false;
    }

    int64_t length;
    const auto total = static_cast<int64_t>(frames);
    if (haveMarker && marker >= 1 && marker <= total)
        length = marker;
    else if (total == 16384)
        length = 256;
    else if (total % 2048 == 0)
        length = 2048;
    else if (total % 256 == 0)
        length = 256;
    else
        length = total;
    if (length < kMinCycle || length > kMaxCycle) {
        error = kNoCycles;
        return false;
    }

    samples.resize(frames);
    for (std::size_t f = 0; f < frames; ++f)
        samples[f] = finiteOrZero(readFirstChannel(data + f * frameBytes, bits, isFloat));
    cycleLength = static_cast<int32_t>(length);
    return true;
}

std::shared_ptr<const UserWavetable> UserWavetable::fromCycles(std::span<const float> samples, int32_t cycleLength) {
    if (cycleLength < 1) return nullptr;
    const auto length = static_cast<std::size_t>(cycleLength);
    const std::size_t cycles = samples.size() / length;
    if (cycles < 1) return nullptr;

    auto table = std::make_shared<UserWavetable>();
    const auto n = static_cast<int32_t>(std::min<std::size_t>(cycles, kMaxFrames));
    table->frameCount = n;
    table->data.assign(static_cast<std::size_t>(n) * kFrameStride, 0.0f);

    const float scale = inputScale(samples);
    double cycle[kWaveLength];
    for (int32_t j = 0; j < n; ++j) {
        const float* x = samples.data() + spread(cycles - 1, j, n) * length;
        // Linear interpolation with wrap-around onto 2048 points.
        for (int32_t k = 0; k < kWaveLength; ++k) {
            const double pos = static_cast<double>(k) * static_cast<double>(length) / kWaveLength;
            const auto i = static_cast<std::size_t>(pos);
            const std::size_t i1 = (i + 1) % length;
            const float a = finiteOrZero(x[i]) * scale;
            const float b = finiteOrZero(x[i1]) * scale;
            cycle[k] = a + static_cast<double>(b - a) * (pos - static_cast<double>(i));
        }
        buildMipLevels(cycle, table->data.data() + static_cast<std::size_t>(j) * kFrameStride);
    }

    // Normalize so that the loudest level-0 sample of any frame is 1; a silent table stays
    // silent. A table with a value that is not finite cannot be played at all.
    float peak = kSilentPeak;
    for (int32_t j = 0; j < n; ++j) {
        const float* level0 = table->data.data() + static_cast<std::size_t>(j) * kFrameStride;
        for (int32_t i = 0; i < kWaveLength; ++i) peak = std::max(peak, std::fabs(level0[i]));
    }
    for (float& v : table->data) {
        v /= peak;
        if (!std::isfinite(v)) return nullptr;
    }

    const int32_t shown = std::min(n, kMaxPreviews);
    table->previews.resize(static_cast<std::size_t>(shown));
    for (int32_t j = 0; j < shown; ++j) {
        const auto f = static_cast<int32_t>(spread(static_cast<std::size_t>(n - 1), j, shown));
        const float* level = table->frame(f, kPreviewLevel);
        std::vector<int32_t>& preview = table->previews[static_cast<std::size_t>(j)];
        preview.resize(kPreviewLength);
        for (int32_t i = 0; i < kPreviewLength; ++i)
            preview[static_cast<std::size_t>(i)] =
                static_cast<int32_t>(std::lroundf(100.0f * level[i * kPreviewStep]));
    }
    return table;
}

std::shared_ptr<const UserWavetable> loadUserWavetable(const uint8_t* bytes, std::size_t count, std::string& error) {
    std::vector<float> samples;
    int32_t cycleLength = 0;
    if (!readWavCycles(bytes, count, samples, cycleLength, error)) return nullptr;
    auto table = UserWavetable::fromCycles(samples, cycleLength);
    // Whole cycles that still give no playable table hold nothing to play.
    if (!table && samples.size() >= static_cast<std::size_t>(cycleLength)) error = kNoSound;
    return table;
}

bool previewWavetableFile(const uint8_t* bytes, std::size_t count, std::vector<std::vector<int32_t>>& previews,
                          std::string& error) {
    std::vector<float> x;
    int32_t cycleLength = 0;
    if (!readWavCycles(bytes, count, x, cycleLength, error)) return false;

    const auto length = static_cast<std::size_t>(cycleLength);
    const std::size_t cycles = x.size() / length;
    const auto shown = static_cast<int32_t>(std::min<std::size_t>(cycles, UserWavetable::kMaxPreviews));
    float peak = kSilentPeak;
    for (float v : x) peak = std::max(peak, std::fabs(v));

    previews.clear();
    previews.resize(static_cast<std::size_t>(shown));
    for (int32_t i = 0; i < shown; ++i) {
        const std::size_t start = spread(cycles - 1, i, shown) * length;
        std::vector<int32_t>& preview = previews[static_cast<std::size_t>(i)];
        preview.resize(UserWavetable::kPreviewLength);
        for (int32_t j = 0; j < UserWavetable::kPreviewLength; ++j) {
            const std::size_t at = start + static_cast<std::size_t>(j) * length / UserWavetable::kPreviewLength;
            preview[static_cast<std::size_t>(j)] = static_cast<int32_t>(std::lroundf(x[at] / peak * 100.0f));
        }
    }
    return true;
}

}  // namespace velquorin
