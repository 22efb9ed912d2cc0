/*
 * Builds WAV files byte by byte in memory and follows them through the user wavetable code:
 * parsing into samples and a cycle length, turning cycles into band-limited frames with previews,
 * the one-call entry points, and playback through an Engine. The fixtures nest: encoders produce
 * chunk bodies, riff joins them into a file, and read hands it to the parser. Harmonics often
 * serve as identity tags, so a spectrum tells which cycle a frame or a rendered note came from.
 * Tests share only constants and helpers and need no particular order.
 */
#include "engine/sources/wave/user_wavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/dsp/fft.h"
#include "engine/params/param_index.h"
#include "tests/support/dft.h"

namespace velquorin {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// These messages are compared word for word, so a change of wording in the reader has to be
// repeated here.
const std::string kNotWav = "Not a WAV file.";
const std::string kNoSound = "The WAV file has no sound in it.";
const std::string kUnreadable = "This kind of WAV file cannot be read: use 8, 16, 24 or 32-bit PCM, or 32-bit float.";
const std::string kNoCycles = "No cycles of a usable length were found in the file.";

// ---- WAV fixtures ----

void put16(Bytes& b, uint32_t v) {
    // Low byte first, as WAV is little-endian, whatever the host's order: 0xFFFE is stored as FE
    // FF.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies exactly four characters and no terminator, so a shorter name must bring its own trailing
// space, as "fmt " does.
void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// The id is a borrowed pointer, here to string literals. The body excludes the pad byte, which
// riff adds.
struct Chunk {
    const char* id;
    Bytes body;
    std::optional<uint32_t> statedSize = {};  // a size that disagrees with the body
};

// RIFF file of the chunks, each padded to an even length.
Bytes riff(const std::vector<Chunk>& chunks, const char* magic = "RIFF", const char* form = "WAVE") {
    // The file header takes 12 bytes and each chunk header 8. With a 16-byte format chunk the
    // samples start at 12 + 8 + 16 + 8 = 44, so the 43-byte case cuts off the last byte of the
    // data chunk's size.
    Bytes b;
    putId(b, magic);
    put32(b, 0);  // the RIFF size is not read
    putId(b, form);
    for (const Chunk& c : chunks) {
        putId(b, c.id);
        // Only the stated number changes; the body is still written in full. Stating 8192 over
        // 4096 bytes therefore makes a chunk that claims to run past the end of the file.
        put32(b, c.statedSize.value_or(static_cast<uint32_t>(c.body.size())));
        b.insert(b.end(), c.body.begin(), c.body.end());
        // The pad depends on the real body and is not counted in the stated size: a 3-byte body is
        // stated as 3 but occupies 4 bytes. A reader that skips only the stated size lands one
        // byte early.
        if (c.body.size() % 2 == 1) b.push_back(0);
    }
    return b;
}

// Sixteen bytes in the fixed order of the format chunk. The tags passed in are 1 for integer PCM,
// 3 for float and 2 for a compressed kind. SampleFormatsReadTheFirstChannel reads the channel
// count back from bytes 2 and 3, so the order matters there too.
Bytes fmtBody(uint32_t tag, uint32_t channels, uint32_t bits) {
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, 48000);
    put32(b, 48000 * channels * bits / 8);
    // The integer division rounds down, so odd depths give a frame size that does not hold a
    // sample: 12-bit mono gives 1 byte and 4-bit mono gives 0.
    put16(b, channels * bits / 8);
    put16(b, bits);
    return b;
}

// Extensible format: the real tag is the start of the sub-format identifier.
Bytes extensibleBody(uint32_t subTag, uint32_t channels, uint32_t bits) {
    Bytes b = fmtBody(0xFFFE, channels, bits);
    // 22 counts the bytes that follow this field: 2 for the bits, 4 for the zero word and 16 for
    // the identifier, of which subTag is the first 2. The identifier starts at 16 + 2 + 2 + 4 =
    // 24, which is why a prefix of 24 bytes is a format without its sub-format.
    put16(b, 22);
    put16(b, bits);
    put32(b, 0);
    put16(b, subTag);
    const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + 14);
    return b;
}

Bytes pcm16(const std::vector<float>& x) {
    Bytes b;
    for (float v : x) {
        // The upper limit keeps full scale in range: 0.99997 * 32768 rounds to 32767, while 1.0
        // would give 32768 and wrap to -32768 in the 16-bit cast. The lower limit needs no margin,
        // as -1.0 is exactly -32768.
        const long q = std::lround(std::clamp(v, -1.0f, 0.99997f) * 32768.0f);
        put16(b, static_cast<uint16_t>(static_cast<int16_t>(q)));
    }
    return b;
}

// Mono 16-bit file of the samples, with optional chunks before the data.
Bytes mono16(const std::vector<float>& x, std::vector<Chunk> before = {}) {
    // The format goes in front and the data at the back, so extra chunks always sit between them.
    // The list is taken by value, so the caller's copy is not changed.
    before.insert(before.begin(), Chunk{"fmt ", fmtBody(1, 1, 16)});
    before.push_back(Chunk{"data", pcm16(x)});
    return riff(before);
}

// With every sample zero, only the number of frames can influence the cycle length that is chosen.
Bytes silentFrames(std::size_t frames) { return mono16(std::vector<float>(frames, 0.0f)); }

// n must not exceed b.size(), or the end iterator would lie outside the vector.
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// No terminating zero is added, so nothing in the body itself marks the end of a number such as
// "<!>256".
Bytes clm(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes repeated(const Bytes& frame, std::size_t count) {
    Bytes b;
    for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

Bytes floatBytes(float f) {
    uint32_t u;
    // Copies the bit pattern instead of converting the value, so NaN and infinities reach the file
    // as they are.
    std::memcpy(&u, &f, sizeof u);
    Bytes b;
    put32(b, u);
    return b;
}

struct ReadResult {
    bool ok;
    std::vector<float> samples;
    int32_t cycleLength;
    std::string error;
};

ReadResult read(const Bytes& file) {
    // The braces zero the result, so cycleLength has a defined value even when the reader refuses
    // a file without setting it.
    ReadResult r{};
    r.ok = readWavCycles(file.data(), file.size(), r.samples, r.cycleLength, r.error);
    return r;
}

// ---- reading ----

TEST(ReadWavCycles, SizesMarkersAndStructure) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t cycleLength;  // 0: refused with `error`
        std::size_t samples;
        std::string error;
    };
    // 2048 samples are 4096 bytes of data. The stereo row uses 4-byte frames plus 2 bytes, and
    // those 2 left-over bytes must not become a frame.
    const Bytes silent2048 = pcm16(std::vector<float>(2048, 0.0f));
    const Bytes fmt16 = fmtBody(1, 1, 16);
    // 4096 and 16384 both divide by 2048 and by 256, yet the first must give 2048 and the second
    // 256. The marker rows separate two outcomes: a marker that is zero, negative, above the frame
    // count or not a number is ignored and the frame count decides, while a valid but too short
    // one, 8, refuses the file. In the huge-chunk row the size is close to the 32-bit limit, so a
    // position computed in 32 bits would wrap; the reader must stop there and find no sound.
    const Case cases[] = {
        // Cycle length from the number of frames.
        {"2048 frames: one cycle", silentFrames(2048), 2048, 2048, ""},
        {"16384 frames: 256-sample cycles", silentFrames(16384), 256, 16384, ""},
        {"4096 frames", silentFrames(4096), 2048, 4096, ""},
        {"512 frames", silentFrames(512), 256, 512, ""},
        {"600 frames: one cycle", silentFrames(600), 600, 600, ""},
        {"16 frames: shortest cycle", silentFrames(16), 16, 16, ""},
        {"8191 frames: longest odd cycle", silentFrames(8191), 8191, 8191, ""},
        {"10 frames", silentFrames(10), 0, 0, kNoCycles},
        {"10000 frames", silentFrames(10000), 0, 0, kNoCycles},
        {"8193 frames", silentFrames(8193), 0, 0, kNoCycles},
        // The "clm " marker.
        {"marker 600", mono16(std::vector<float>(6000), {{"clm ", clm("<!>600 0000000000")}}), 600, 6000, ""},
        {"marker after text, spaces and sign",
         mono16(std::vector<float>(4096), {{"clm ", clm("table <!>  +512xyz")}}), 512, 4096, ""},
        {"marker 0 falls back", mono16(std::vector<float>(6000), {{"clm ", clm("<!>0")}}), 6000, 6000, ""},
        {"marker above the frames falls back", mono16(std::vector<float>(4096), {{"clm ", clm("<!>9000")}}), 2048,
         4096, ""},
        {"negative marker falls back", mono16(std::vector<float>(4096), {{"clm ", clm("<!>-256")}}), 2048, 4096, ""},
        {"marker of endless digits falls back",
         mono16(std::vector<float>(4096), {{"clm ", clm("<!>99999999999999999999999999999999")}}), 2048, 4096, ""},
        {"marker without digits falls back", mono16(std::vector<float>(4096), {{"clm ", clm("<!>abc")}}), 2048, 4096,
         ""},
        {"text without a marker", mono16(std::vector<float>(6000), {{"clm ", clm("600")}}), 6000, 6000, ""},
        {"marker too short to use", mono16(std::vector<float>(4096), {{"clm ", clm("<!>8")}}), 0, 0, kNoCycles},
        {"marker after the data", riff({{"fmt ", fmt16}, {"data", silent2048}, {"clm ", clm("<!>256")}}), 256, 2048,
         ""},
        // Chunk walk.
        {"odd chunk with its pad byte", mono16(std::vector<float>(2048), {{"junk", Bytes{1, 2, 3}}}), 2048, 2048, ""},
        {"later data chunk replaces the first",
         riff({{"fmt ", fmt16}, {"data", pcm16(std::vector<float>(600))}, {"data", silent2048}}), 2048, 2048, ""},
        {"later format replaces the first", riff({{"fmt ", fmtBody(2, 1, 4)}, {"fmt ", fmt16}, {"data", silent2048}}),
         2048, 2048, ""},
        {"short format chunk is not read", riff({{"fmt ", fmt16}, {"fmt ", Bytes(15, 0)}, {"data", silent2048}}),
         2048, 2048, ""},
        {"data stated longer than the file", riff({{"fmt ", fmt16}, {"data", silent2048, 8192}}), 2048, 2048, ""},
        {"partial frame at the end", riff({{"fmt ", fmtBody(1, 2, 16)}, {"data", Bytes(2048 * 4 + 2, 0)}}), 2048,
         2048, ""},
        // Refusals.
        {"43 bytes", prefix(riff({{"fmt ", fmt16}, {"data", silent2048}}), 43), 0, 0, kNotWav},
        {"empty", Bytes{}, 0, 0, kNotWav},
        {"not RIFF", riff({{"fmt ", fmt16}, {"data", silent2048}}, "RIFX"), 0, 0, kNotWav},
        {"not WAVE", riff({{"fmt ", fmt16}, {"data", silent2048}}, "RIFF", "AVI "), 0, 0, kNotWav},
        {"no data chunk", riff({{"fmt ", fmt16}, {"junk", Bytes(64, 0)}}), 0, 0, kNoSound},
        {"no format chunk", riff({{"junk", Bytes(16, 0)}, {"data", silent2048}}), 0, 0, kNoSound},
        {"format chunk too short", riff({{"fmt ", prefix(fmt16, 14)}, {"data", silent2048}}), 0, 0, kNoSound},
        {"no channels", riff({{"fmt ", fmtBody(1, 0, 16)}, {"data", silent2048}}), 0, 0, kNoSound},
        {"data shorter than one frame", riff({{"fmt ", fmt16}, {"data", Bytes{0}}}), 0, 0, kNoSound},
        {"empty data", riff({{"fmt ", fmtBody(1, 2, 24)}, {"data", Bytes(5, 0)}}), 0, 0, kNoSound},
        {"huge chunk hides the rest",
         riff({{"junk", Bytes(8, 0), 0xFFFFFFF0u}, {"fmt ", fmt16}, {"data", silent2048}}), 0, 0, kNoSound},
        {"12-bit PCM", riff({{"fmt ", fmtBody(1, 1, 12)}, {"data", silent2048}}), 0, 0, kUnreadable},
        {"64-bit float", riff({{"fmt ", fmtBody(3, 1, 64)}, {"data", Bytes(2048 * 8, 0)}}), 0, 0, kUnreadable},
        {"16-bit float", riff({{"fmt ", fmtBody(3, 1, 16)}, {"data", silent2048}}), 0, 0, kUnreadable},
        {"compressed", riff({{"fmt ", fmtBody(2, 1, 16)}, {"data", silent2048}}), 0, 0, kUnreadable},
        {"extensible of a compressed kind", riff({{"fmt ", extensibleBody(2, 1, 16)}, {"data", silent2048}}), 0, 0,
         kUnreadable},
        {"extensible without its sub-format",
         riff({{"fmt ", prefix(extensibleBody(1, 1, 16), 24)}, {"data", silent2048}}), 0, 0, kUnreadable},
    };
    for (const Case& c : cases) {
        const ReadResult r = read(c.file);
        // An accepted file has its length and sample count checked but not its error text; a
        // refused one has only its message checked.
        if (c.cycleLength > 0) {
            EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
            EXPECT_EQ(r.cycleLength, c.cycleLength) << c.name;
            EXPECT_EQ(r.samples.size(), c.samples) << c.name;
        } else {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.error, c.error) << c.name;
        }
    }
}

TEST(ReadWavCycles, SampleFormatsReadTheFirstChannel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Bytes format;
        Bytes first;  // the first channel's sample
        // Differs from the first sample so that mixing or a wrong stride shows: the stereo 16-bit
        // row holds 0.5 and -1.0, and an average would read -0.25.
        Bytes other;  // every other channel's sample
        // Compared exactly. 8-bit samples are unsigned around 128, so 255 gives (255 - 128) / 128;
        // wider ones are signed, so 24-bit 00 00 C0 is -4194304 / 8388608 = -0.5. Floats pass
        // through unclamped, but non-finite ones become 0.
        float expected;
    };
    const Case cases[] = {
        {"8-bit 0", fmtBody(1, 1, 8), {0x00}, {}, -1.0f},
        {"8-bit 128", fmtBody(1, 1, 8), {0x80}, {}, 0.0f},
        {"8-bit 255", fmtBody(1, 1, 8), {0xFF}, {}, 127.0f / 128.0f},
        {"16-bit lowest", fmtBody(1, 1, 16), {0x00, 0x80}, {}, -1.0f},
        {"16-bit highest", fmtBody(1, 1, 16), {0xFF, 0x7F}, {}, 32767.0f / 32768.0f},
        {"24-bit 00 00 80", fmtBody(1, 1, 24), {0x00, 0x00, 0x80}, {}, -1.0f},
        {"24-bit highest", fmtBody(1, 1, 24), {0xFF, 0xFF, 0x7F}, {}, 8388607.0f / 8388608.0f},
        {"24-bit negative", fmtBody(1, 1, 24), {0x00, 0x00, 0xC0}, {}, -0.5f},
        {"32-bit lowest", fmtBody(1, 1, 32), {0x00, 0x00, 0x00, 0x80}, {}, -1.0f},
        {"32-bit half", fmtBody(1, 1, 32), {0x00, 0x00, 0x00, 0x40}, {}, 0.5f},
        {"float", fmtBody(3, 1, 32), floatBytes(0.25f), {}, 0.25f},
        {"float above full scale", fmtBody(3, 1, 32), floatBytes(-3.5f), {}, -3.5f},
        {"float NaN", fmtBody(3, 1, 32), floatBytes(nan), {}, 0.0f},
        {"float infinity", fmtBody(3, 1, 32), floatBytes(inf), {}, 0.0f},
        {"float minus infinity", fmtBody(3, 1, 32), floatBytes(-inf), {}, 0.0f},
        {"stereo 16-bit", fmtBody(1, 2, 16), {0x00, 0x40}, {0x00, 0x80}, 0.5f},
        {"six-channel float", fmtBody(3, 6, 32), floatBytes(-0.75f), floatBytes(0.9f), -0.75f},
        {"extensible 24-bit PCM", extensibleBody(1, 1, 24), {0x00, 0x00, 0x40}, {}, 0.5f},
        {"extensible stereo float", extensibleBody(3, 2, 32), floatBytes(0.125f), floatBytes(nan), 0.125f},
    };
    for (const Case& c : cases) {
        // This works for extensible formats as well, since extensibleBody starts with the plain
        // fields.
        const uint32_t channels = c.format[2] | (c.format[3] << 8);
        Bytes frame = c.first;
        for (uint32_t ch = 1; ch < channels; ++ch) frame.insert(frame.end(), c.other.begin(), c.other.end());
        // 2048 frames give one cycle of 2048 for any format, so the cycle length also shows that
        // bytes were divided into frames correctly: six float channels make 24-byte frames and
        // 49152 bytes.
        const ReadResult r = read(riff({{"fmt ", c.format}, {"data", repeated(frame, 2048)}}));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        ASSERT_EQ(r.samples.size(), 2048u) << c.name;
        EXPECT_EQ(r.cycleLength, 2048) << c.name;
        for (float v : r.samples) ASSERT_EQ(v, c.expected) << c.name;
    }
}

TEST(ReadWavCycles, TruncatedFilesNeverReadOutside) {
    // Every prefix of a good file, each in a buffer of exactly its size: refused with one
    // of the messages or read from the bytes that are there.
    std::vector<float> x(2048);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(kTwoPi * static_cast<double>(i) / 2048.0);
    // The 3-byte chunk brings a pad byte, so cuts also fall between a body and its padding.
    const Bytes good = mono16(x, {{"clm ", clm("<!>2048")}, {"junk", Bytes{7, 7, 7}}});
    const std::string messages[] = {kNotWav, kNoSound, kUnreadable, kNoCycles};
    for (std::size_t n = 0; n <= good.size(); ++n) {
        // The expectations cannot be relied on to notice a read past the end, which is undefined
        // behaviour; a memory checker can, because each prefix has its own buffer.
        const ReadResult r = read(prefix(good, n));
        if (r.ok) {
            // A cut inside the data leaves fewer frames than the marker asks for, so the reader
            // falls back to the frame count and the length varies with the cut. Only its lower
            // bound is therefore checked.
            EXPECT_GE(r.cycleLength, 16) << n;
            EXPECT_LE(r.samples.size(), 2048u) << n;
            // The tolerance covers 16-bit storage: rounding costs at most half of 1/32768, and the
            // clamped peak of the sine one whole step, about 3.1e-5.
            for (std::size_t i = 0; i < r.samples.size(); ++i) ASSERT_NEAR(r.samples[i], x[i], 1e-4) << n;
        } else {
            EXPECT_NE(std::find(std::begin(messages), std::end(messages), r.error), std::end(messages)) << n;
        }
    }
    // Without this the loop would also pass if every prefix, the whole file included, were
    // refused.
    EXPECT_TRUE(read(good).ok);
}

// ---- building tables ----

// Magnitudes of harmonics 0..1024 of one stored level.
std::vector<double> spectrumOf(const float* level) {
    // level must hold at least kFftSize values. The transform works in place and the input is
    // real, so the imaginary part starts at zero.
    double re[kFftSize], im[kFftSize];
    for (int n = 0; n < kFftSize; ++n) {
        re[n] = level[n];
        im[n] = 0.0;
    }
    fft2048(re, im);
    std::vector<double> m(kFftSize / 2 + 1);
    // For an unscaled transform, 2 / N makes a sine of amplitude a read as a. The two end bins
    // have no mirror image and read double, so a mean of 0.1 shows as 0.2 in bin 0.
    for (int h = 0; h <= kFftSize / 2; ++h)
        m[static_cast<std::size_t>(h)] = std::hypot(re[h], im[h]) * 2.0 / kFftSize;
    return m;
}

int strongestHarmonic(const float* level) {
    const std::vector<double> m = spectrumOf(level);
    // The index is the harmonic number itself. Ties go to the lowest, so a silent level returns 0.
    return static_cast<int>(std::max_element(m.begin(), m.end()) - m.begin());
}

TEST(UserWavetable, FramesAreSpreadFromTheFirstToTheLastCycle) {
    // Cycle c is harmonic c + 1, so each frame shows which cycle it was taken from.
    struct Case {
        int32_t cycles;
        int32_t cycleLength;
    };
    // 32 and 33 cycles lie on either side of the 32-frame limit, a single cycle has no spread to
    // compute, and lengths other than 2048 have to be resampled.
    const Case cases[] = {{1, 2048}, {2, 256}, {3, 600}, {32, 512}, {33, 512}, {64, 256}, {70, 512}};
    for (const Case& c : cases) {
        std::vector<float> x;
        for (int32_t cycle = 0; cycle < c.cycles; ++cycle)
            for (int32_t i = 0; i < c.cycleLength; ++i)
                x.push_back(static_cast<float>(0.5 * std::sin(kTwoPi * (cycle + 1) * i / c.cycleLength)));
        // It is louder than the 0.5 of the whole cycles, so if it counted towards the scale the
        // peak would end near 0.56 and the peak check would fail.
        x.push_back(0.9f);  // a partial last cycle is ignored
        const auto table = UserWavetable::fromCycles(x, c.cycleLength);
        ASSERT_TRUE(table) << c.cycles;
        const int32_t frames = std::min(c.cycles, 32);
        ASSERT_EQ(table->frameCount, frames);
        ASSERT_EQ(table->data.size(), static_cast<std::size_t>(frames) * kFrameStride);

        float peak = 0.0f;
        for (int32_t j = 0; j < frames; ++j) {
            // 70 cycles over 32 frames put frame 1 at 69 / 31 = 2.23, cycle 2, and frame 31 at
            // cycle 69. With 33 cycles, frames 15 and 16 take cycles 15 and 17, so cycle 16 is
            // left out. One frame would divide by zero and is handled apart.
            const long cycle = frames == 1 ? 0 : std::lround((c.cycles - 1.0) * j / (frames - 1.0));
            EXPECT_EQ(strongestHarmonic(table->frame(j, 0)), cycle + 1) << c.cycles << " cycles, frame " << j;
            for (int32_t i = 0; i < kWaveLength; ++i) peak = std::max(peak, std::fabs(table->frame(j, 0)[i]));
        }
        // The maximum runs over all the frames, so a single scale for the whole table meets it and
        // quieter frames may stay below 1.
        EXPECT_EQ(peak, 1.0f) << c.cycles;

        // Previews: level 4 of up to 8 frames spread over the table, in hundredths.
        const int32_t shown = std::min(frames, 8);
        ASSERT_EQ(table->previews.size(), static_cast<std::size_t>(shown));
        for (int32_t j = 0; j < shown; ++j) {
            // With 32 frames, preview 1 shows frame lround(31 / 7) = 4 and preview 7 shows the
            // last frame, 31.
            const long f = shown == 1 ? 0 : std::lround((frames - 1.0) * j / (shown - 1.0));
            // Level 4 holds harmonics up to 512 >> 4 = 32, the highest that 64 points per cycle
            // can represent, so taking every 32nd sample does not alias.
            const float* level4 = table->frame(static_cast<int32_t>(f), 4);
            ASSERT_EQ(table->previews[j].size(), 64u);
            for (int32_t i = 0; i < 64; ++i)
                EXPECT_EQ(table->previews[j][i], std::lroundf(100.0f * level4[32 * i])) << c.cycles << " " << j;
        }
    }
}

TEST(UserWavetable, LevelsAreBandLimitedWithoutDc) {
    // A naive saw with a DC offset, as one stored cycle and resampled from other lengths.
    for (const int32_t length : {2048, 1000, 4096}) {
        std::vector<float> x(static_cast<std::size_t>(length));
        // The ramp runs from -0.7 to just under 1.3, a mean of about 0.3. A saw contains every
        // harmonic, so both a missing one and a leaked one can be seen.
        for (int32_t i = 0; i < length; ++i) x[i] = 0.3f + 2.0f * static_cast<float>(i) / length - 1.0f;
        const auto table = UserWavetable::fromCycles(x, length);
        ASSERT_TRUE(table);
        const std::vector<double> full = spectrumOf(table->frame(0, 0));
        for (int k = 0; k < kWaveLevels; ++k) {
            const float* level = table->frame(0, k);
            // The extra sample repeats the first, so interpolation after sample 2047 can read its
            // right-hand neighbour without wrapping.
            EXPECT_EQ(level[2048], level[0]) << length << " level " << k;
            const std::vector<double> m = spectrumOf(level);
            // Each level halves the band: level 3 keeps harmonics 1 to 64 and level 9 only
            // harmonic 1.
            const int top = 512 >> k;
            EXPECT_LT(m[0], 1e-6) << length << " level " << k;
            for (int h = 1; h <= 1024; ++h) {
                if (h <= top)
                    ASSERT_NEAR(m[h], full[h], 1e-5) << length << " level " << k << " harmonic " << h;
                else
                    ASSERT_LT(m[h], 1e-6) << length << " level " << k << " harmonic " << h;
            }
            // At level 0 the comparison with full is a comparison with itself, so this is what
            // catches a band that was cut too early.
            EXPECT_GT(m[top], 1e-4) << length << " level " << k;
        }
    }
}

TEST(UserWavetable, ResampledCycleKeepsItsShape) {
    // 512 samples of harmonic 3, interpolated to 2048 points and normalized to peak 1.
    std::vector<float> x(512);
    for (int i = 0; i < 512; ++i) x[i] = static_cast<float>(0.25 * std::sin(kTwoPi * 3 * i / 512));
    const auto table = UserWavetable::fromCycles(x, 512);
    ASSERT_TRUE(table);
    const float* level0 = table->frame(0, 0);
    // Comparing sample by sample checks phase and sign as well, which a magnitude spectrum would
    // miss. The tolerance leaves room for interpolation error.
    for (int n = 0; n < kWaveLength; ++n) ASSERT_NEAR(level0[n], std::sin(kTwoPi * 3 * n / 2048), 2e-3) << n;
}

TEST(UserWavetable, SilenceAndNonFiniteValues) {
    // A silent file is not refused: its table is silent.
    const auto silent = UserWavetable::fromCycles(std::vector<float>(2048, 0.0f), 2048);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->frameCount, 1);
    // The peak is 0 here, so dividing by it would give NaN, which fails this comparison.
    for (float v : silent->data) ASSERT_EQ(v, 0.0f);
    ASSERT_EQ(silent->previews.size(), 1u);
    for (int32_t v : silent->previews[0]) EXPECT_EQ(v, 0);

    // NaN and infinities in decoded samples count as 0.
    std::vector<float> clean(4096);
    for (int i = 0; i < 4096; ++i) clean[i] = static_cast<float>(0.5 * std::sin(kTwoPi * 5 * i / 2048));
    std::vector<float> dirty = clean;
    // Four of the holes are the first and last samples of the two cycles, where a bad value could
    // spread through the wrap; 17 lies inside.
    const int holes[] = {0, 17, 2047, 2048, 4095};
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 5; ++i) {
        // Both copies are changed at the same places, one to a real zero and one to a bad value,
        // so equal tables mean the bad value was treated as 0.
        clean[holes[i]] = 0.0f;
        dirty[holes[i]] = bad[i];
    }
    const auto a = UserWavetable::fromCycles(clean, 2048);
    const auto b = UserWavetable::fromCycles(dirty, 2048);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(a->previews, b->previews);
    // Equality alone would accept the same infinity in both tables.
    for (float v : b->data) ASSERT_TRUE(std::isfinite(v));
}

// Loud float files give the table a quiet copy of them would give: the scale of the
// samples is divided out exactly, however close to the largest float they come, and
// nothing overflows on the way (a neighbour difference of 2 * 3e38 would).
TEST(UserWavetable, AnyFiniteScaleGivesTheSameTable) {
    std::vector<float> quiet(2 * 600);
    for (size_t i = 0; i < quiet.size(); ++i) {
        const double t = kTwoPi * static_cast<double>(i % 600) / 600.0;
        // The square part jumps by about 1.2 between neighbours, which makes the differences used
        // in resampling 600 samples to 2048 large.
        quiet[i] = static_cast<float>(0.6 * (std::sin(t) > 0 ? 1 : -1) + 0.3 * std::sin(7 * t));
    }
    const auto reference = UserWavetable::fromCycles(quiet, 600);
    ASSERT_TRUE(reference);
    for (const int exponent : {1, 20, 100, 127}) {
        SCOPED_TRACE(exponent);
        std::vector<float> loud = quiet;
        // A power of two changes only the exponent, so no sample is rounded and exact equality can
        // be demanded. The peak of 0.9 becomes about 1.5e38 at exponent 127, still below the
        // largest float.
        for (float& v : loud) v = std::ldexp(v, exponent);
        const auto table = UserWavetable::fromCycles(loud, 600);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->data, reference->data);
        EXPECT_EQ(table->previews, reference->previews);
    }
}

TEST(UserWavetable, NoWholeCycleGivesNoTable) {
    EXPECT_FALSE(UserWavetable::fromCycles(std::vector<float>(2047, 0.5f), 2048));
    EXPECT_FALSE(UserWavetable::fromCycles(std::vector<float>{}, 256));
    // A zero or negative length has to be refused before the sample count is divided by it.
    EXPECT_FALSE(UserWavetable::fromCycles(std::vector<float>(4096, 0.5f), 0));
    EXPECT_FALSE(UserWavetable::fromCycles(std::vector<float>(4096, 0.5f), -256));
}

TEST(UserWavetable, FrameIndexIsClamped) {
    const auto table = UserWavetable::fromCycles(std::vector<float>(8 * 256, 0.25f), 256);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->frameCount, 8);
    // Only addresses are compared, so the constant content does not matter. Frames are clamped to
    // 0..7; the levels passed here are all in range.
    const float* base = table->data.data();
    EXPECT_EQ(table->frame(-3, 0), base);
    EXPECT_EQ(table->frame(40, 0), base + 7 * kFrameStride);
    EXPECT_EQ(table->frame(40, 9), base + 7 * kFrameStride + 9 * kWaveStride);
    EXPECT_EQ(table->frame(3, 2), base + 3 * kFrameStride + 2 * kWaveStride);
}

// ---- the entry points ----

TEST(UserWavetableFiles, LoadReadsAndBuilds) {
    std::vector<float> x(16384);
    for (int i = 0; i < 16384; ++i) x[i] = static_cast<float>(0.5 * std::sin(kTwoPi * i / 256));
    std::string error = "untouched";
    const Bytes file = mono16(x);
    const auto table = loadUserWavetable(file.data(), file.size(), error);
    ASSERT_TRUE(table);
    // 16384 samples are read as 64 cycles of 256, one sine period each, hence 32 frames of
    // harmonic 1. Read as 2048-sample cycles they would give 8 frames of harmonic 8.
    EXPECT_EQ(table->frameCount, 32);
    EXPECT_EQ(table->previews.size(), 8u);
    EXPECT_EQ(strongestHarmonic(table->frame(31, 0)), 1);
    // Success leaves the text alone, so callers must judge by the returned table and not by an
    // empty error.
    EXPECT_EQ(error, "untouched");

    const Bytes bad = riff({{"fmt ", fmtBody(1, 1, 12)}, {"data", Bytes(4096, 0)}});
    EXPECT_FALSE(loadUserWavetable(bad.data(), bad.size(), error));
    EXPECT_EQ(error, kUnreadable);
    EXPECT_FALSE(loadUserWavetable(nullptr, 0, error));
    EXPECT_EQ(error, kNotWav);
}

TEST(UserWavetableFiles, PreviewsComeStraightFromTheSamples) {
    // 64 cycles of 256 samples; cycle c holds the constant 0.5 (c + 1) / 64. The previews
    // show cycles lround(63 i / 7), scaled by the file's peak.
    std::vector<float> x;
    // Table levels carry no DC, so previews taken from a built table would be flat zero here.
    // Non-zero constants prove they come from the samples.
    for (int c = 0; c < 64; ++c) x.insert(x.end(), 256, 0.5f * static_cast<float>(c + 1) / 64.0f);
    // Starts filled so that the call must replace the old previews rather than add to them.
    std::vector<std::vector<int32_t>> previews = {{1, 2, 3}};
    std::string error;
    const Bytes file = mono16(x);
    ASSERT_TRUE(previewWavetableFile(file.data(), file.size(), previews, error));
    ASSERT_EQ(previews.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const long c = std::lround(63.0 * i / 7.0);
        ASSERT_EQ(previews[i].size(), 64u);
        // Preview 1 shows cycle 9, and 100 * 10 / 64 = 15.6 rounds to 16.
        for (int32_t v : previews[i]) EXPECT_EQ(v, std::lround(100.0 * (c + 1) / 64.0)) << i;
    }

    // One cycle: one preview, its 64 points taken every L / 64 samples.
    std::vector<float> ramp(600);
    for (int i = 0; i < 600; ++i) ramp[i] = static_cast<float>(i - 300) / 300.0f * 0.5f;
    const Bytes one = mono16(ramp);
    ASSERT_TRUE(previewWavetableFile(one.data(), one.size(), previews, error));
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0][0], -100);
    EXPECT_EQ(previews[0][32], 0);                                                  // sample 300
    // 63 * 600 / 64 = 590.6 is cut down to sample 590, whose 96.67 rounds to 97.
    EXPECT_EQ(previews[0][63], std::lroundf((590.0f - 300.0f) / 300.0f * 100.0f));  // sample 590

    const Bytes bad = silentFrames(10);
    EXPECT_FALSE(previewWavetableFile(bad.data(), bad.size(), previews, error));
    EXPECT_EQ(error, kNoCycles);
}

// ---- playing through the engine ----

constexpr int32_t kNote = 69;  // 440 Hz at 48 kHz: 44 cycles in 4800 samples

std::vector<float> renderUser(const UserWavetable* table, float wave, float position) {
    auto e = std::make_unique<Engine>();
    e->setParam(param::sourceParam(0, param::src::Wave), wave);
    e->setParam(param::sourceParam(0, param::src::Pos), position);
    // The slot takes a bare pointer, so the caller must keep the table alive for the whole render.
    // The engine is gone when this function returns.
    e->userWavetables[0].store(table);
    e->prepare(48000.0);
    e->noteOn(kNote, 1.0f);
    std::vector<float> left(9600), right(9600);
    // 9600 is 150 blocks of 64 exactly, so the last block does not run past the buffers.
    for (int32_t f = 0; f < 9600; f += 64) e->process(left.data() + f, right.data() + f, 64, 0);
    // Drops the first half so the start of the note is not measured. The 4800 samples left hold
    // whole cycles of 440 Hz and its multiples, which keeps one harmonic from leaking into
    // another's DFT bin.
    return std::vector<float>(left.begin() + 4800, left.end());
}

// A table loaded from a 16-bit file of 2048-sample cycles, cycle f of harmonic harmonics[f].
std::shared_ptr<const UserWavetable> harmonicTable(const std::vector<int>& harmonics) {
    std::vector<float> x;
    // No marker is written, so the reader infers the length. Keep the list shorter than eight:
    // eight cycles are 16384 samples, which it takes as 256-sample cycles.
    for (const int h : harmonics)
        for (int32_t i = 0; i < 2048; ++i) x.push_back(static_cast<float>(0.8 * std::sin(kTwoPi * h * i / 2048)));
    const Bytes file = mono16(x);
    std::string error;
    return loadUserWavetable(file.data(), file.size(), error);
}

TEST(UserWavetablePlayback, PositionMixesTheFrames) {
    struct Case {
        std::vector<int> harmonics;  // one frame each
        float position;
        // Position spans the gaps between frames: 0.25 over three frames is 0.25 * 2 = 0.5,
        // halfway between the first two, while over two frames it is a quarter of the way.
        double share[3];  // of harmonics 1, 2, 3 in the output
    };
    const Case cases[] = {
        {{1, 3}, 0.0f, {1.0, 0.0, 0.0}},     {{1, 3}, 1.0f, {0.0, 0.0, 1.0}},    {{1, 3}, 0.25f, {0.75, 0.0, 0.25}},
        {{1, 2, 3}, 0.25f, {0.5, 0.5, 0.0}}, {{1, 2, 3}, 0.5f, {0.0, 1.0, 0.0}}, {{1, 2, 3}, 1.0f, {0.0, 0.0, 1.0}},
    };
    for (const Case& c : cases) {
        const auto table = harmonicTable(c.harmonics);
        ASSERT_TRUE(table);
        const auto frames = static_cast<int32_t>(c.harmonics.size());
        ASSERT_EQ(table->frameCount, frames);
        const std::vector<float> out = renderUser(table.get(), 39.0f, c.position);
        double m[3], sum = 0.0;
        for (int h = 0; h < 3; ++h) sum += m[h] = test::dftMagnitude(out, 440.0 * (h + 1) / 48000.0);
        // The shares divide by the sum, which makes them independent of the engine's gain; this
        // keeps silence from being divided.
        ASSERT_GT(sum, 1.0) << frames << " frames at " << c.position;
        for (int h = 0; h < 3; ++h)
            EXPECT_NEAR(m[h] / sum, c.share[h], 0.01)
                << frames << " frames at " << c.position << ", harmonic " << h + 1;
    }
}

TEST(UserWavetablePlayback, OneFrameIgnoresThePositionAndNoTablePlaysTheSine) {
    const auto oneFrame = harmonicTable({2});
    ASSERT_TRUE(oneFrame);
    ASSERT_EQ(oneFrame->frameCount, 1);
    const std::vector<float> atStart = renderUser(oneFrame.get(), 39.0f, 0.0f);
    const std::vector<float> atEnd = renderUser(oneFrame.get(), 39.0f, 1.0f);
    // Two separate engines must give bit-identical output, so this also relies on rendering being
    // repeatable.
    EXPECT_EQ(atStart, atEnd);
    // The table's only harmonic is the second, so energy at 880 Hz and hardly any at 440 Hz shows
    // that the table was played and not the fallback sine.
    EXPECT_GT(test::dftMagnitude(atStart, 880.0 / 48000.0), 100.0 * test::dftMagnitude(atStart, 440.0 / 48000.0));

    // Without a table the user wave is the bank's sine, at any position.
    const std::vector<float> sine = renderUser(nullptr, 11.0f, 0.5f);
    EXPECT_EQ(renderUser(nullptr, 39.0f, 0.5f), sine);
    // Two silent renders would be equal too, so the sine must also be audible.
    EXPECT_GT(test::dftMagnitude(sine, 440.0 / 48000.0), 1.0);
}

}  // namespace
}  // namespace velquorin
