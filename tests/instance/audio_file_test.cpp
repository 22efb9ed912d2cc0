/*
 * Checks the WAV reader, the loader that chooses between it and the system decoder, and the
 * helpers that read whole files and turn paths into UTF-8. Reader tests build their files in
 * memory and compare the decoded samples exactly, or damage a valid file one step at a time.
 * Loader tests write files into a temporary folder and tell the two readers apart by a file that
 * only one of them accepts. The reader refuses fewer than four frames, so test data stays at or
 * above that unless being too short is the point.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "instance/audio_file.h"
#include "instance/file_helpers.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/wav_bytes.h"

namespace velquorin {
namespace {

using test::fmtBody;
using test::putLe16;
using test::putLe32;
using test::riffFile;
using test::TempFolder;
using test::wavFile;

using Channels = std::vector<std::vector<float>>;

// Takes ints so that the tables can list raw bytes without casts; a value above 255 would keep
// only its low eight bits.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Copies the floats bit for bit, so NaN and infinity reach the reader unchanged. The bytes are in
// the little-endian order of WAV only when the tests run on a little-endian machine.
std::vector<uint8_t> floats(const std::vector<float>& values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Eight bytes a sample: readWav refuses this width, and loadAudioFile then leaves the file to the
// system decoder.
std::vector<uint8_t> doubles(const std::vector<double>& values) {
    std::vector<uint8_t> out(values.size() * 8);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Integer samples are divided by 2^(bits-1), so the lowest code gives exactly -1 and the highest
// stays just under 1. 8-bit samples are unsigned with their middle at 128: byte 64 gives (64 -
// 128) / 128 = -0.5.
TEST(ReadWav, ReadsEveryIntegerAndFloatLayout) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        float rate;
        Channels expected;
    };
    // In the stereo case the first four bytes are one frame: 00 80 is -32768, so left is -1, and
    // FF 7F is 32767, so right is 32767/32768. In the partial-frame case 18 bytes at 4 bytes a
    // frame make four frames, and the last two bytes are dropped.
    const Case cases[] = {
        {"8-bit unsigned mono",
         wavFile(1, 1, 8000, 8, bytesOf({0, 128, 255, 64, 192})),
         8000.0f,
         {{-1.0f, 0.0f, 127.0f / 128.0f, -0.5f, 0.5f}}},
        {"16-bit stereo",
         wavFile(1, 2, 44100, 16, bytesOf({0x00, 0x80, 0xFF, 0x7F, 0, 0, 0, 0x40, 0xFF, 0xFF, 0, 0xC0, 1, 0, 2, 0})),
         44100.0f,
         {{-1.0f, 0.0f, -1.0f / 32768.0f, 1.0f / 32768.0f}, {32767.0f / 32768.0f, 0.5f, -0.5f, 2.0f / 32768.0f}}},
        {"24-bit sign-extended",
         wavFile(1, 1, 96000, 24, bytesOf({0, 0, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0x40, 0, 0, 0})),
         96000.0f,
         {{-1.0f, 8388607.0f / 8388608.0f, -1.0f / 8388608.0f, 0.5f, 0.0f}}},
        {"32-bit integer",
         wavFile(1, 1, 48000, 32, bytesOf({0, 0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 1, 0, 0})),
         48000.0f,
         {{-1.0f, 0.5f, -0.5f, 256.0f / 2147483648.0f}}},
        {"32-bit float",
         wavFile(3, 1, 48000, 32, floats({0.25f, -1.5f, 0.0f, 1e-30f})),
         48000.0f,
         {{0.25f, -1.5f, 0.0f, 1e-30f}}},
        {"float tag with 16-bit samples reads integers",
         wavFile(3, 1, 44100, 16, test::pcm16({16384, -16384, 0, 1})),
         44100.0f,
         {{0.5f, -0.5f, 0.0f, 1.0f / 32768.0f}}},
        {"extensible float",
         riffFile({{"fmt ", fmtBody(0, 1, 44100, 32, true, 3)}, {"data", floats({0.5f, -0.5f, 0.75f, 1.0f})}}),
         44100.0f,
         {{0.5f, -0.5f, 0.75f, 1.0f}}},
        {"extensible 24-bit PCM",
         riffFile({{"fmt ", fmtBody(0, 1, 44100, 24, true, 1)},
                   {"data", bytesOf({0, 0, 0x40, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0x80})}}),
         44100.0f,
         {{0.5f, -0.5f, 0.0f, -1.0f}}},
        {"four channels keep the first two",
         wavFile(1, 4, 44100, 16, test::pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
         44100.0f,
         {{1 / 32768.0f, 5 / 32768.0f, 9 / 32768.0f, 13 / 32768.0f},
          {2 / 32768.0f, 6 / 32768.0f, 10 / 32768.0f, 14 / 32768.0f}}},
        {"no fmt chunk: 16-bit mono at 44100",
         riffFile({{"data", test::pcm16({16384, -16384, 8192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}),
         44100.0f,
         {{0.5f, -0.5f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"data before fmt uses the defaults",
         riffFile({{"data", test::pcm16({16384, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
                   {"fmt ", fmtBody(3, 2, 8000, 32)}}),
         44100.0f,
         {{0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"odd chunk is padded and skipped",
         riffFile(
             {{"LIST", bytesOf({1, 2, 3})}, {"fmt ", fmtBody(1, 1, 22050, 8)}, {"data", bytesOf({0, 64, 128, 192})}}),
         22050.0f,
         {{-1.0f, -0.5f, 0.0f, 0.5f}}},
        {"stated data size beyond the file",
         riffFile({{"fmt ", fmtBody(1, 1, 44100, 16)}, {"data", test::pcm16({1, 2, 3, 4, 5}), true, 0xFFFFFFFFu}}),
         44100.0f,
         {{1 / 32768.0f, 2 / 32768.0f, 3 / 32768.0f, 4 / 32768.0f, 5 / 32768.0f}}},
        {"partial last frame is dropped",
         wavFile(1, 2, 44100, 16, bytesOf({0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40})),
         44100.0f,
         {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0}}},
        {"non-finite floats become silence",
         wavFile(3, 1, 44100, 32, floats({std::nanf(""), INFINITY, -INFINITY, 0.5f})),
         44100.0f,
         {{0.0f, 0.0f, 0.0f, 0.5f}}},
    };
    for (const Case& c : cases) {
        Channels channels;
        float rate = 0.0f;
        // Stops at the first refused file, because the channels and the rate mean nothing after a
        // refusal.
        ASSERT_TRUE(readWav(c.file, channels, rate)) << c.what;
        EXPECT_EQ(rate, c.rate) << c.what;
        // Exact comparison works because dividing by a power of two loses nothing, and the
        // expected integers fit the 24-bit precision of a float.
        EXPECT_EQ(channels, c.expected) << c.what;
    }
}

TEST(ReadWav, RefusesWhatItCannotReadWithoutReadingOutOfBounds) {
    // Four frames are just enough to be accepted, so the files built from them are refused for
    // their header and not for their length.
    const std::vector<uint8_t> fourFrames = test::pcm16({1, 2, 3, 4});
    std::vector<uint8_t> shortHeader = wavFile(1, 1, 44100, 16, fourFrames);
    // One byte short of a plain header: 12 bytes for RIFF and WAVE, 24 for the fmt chunk and 8 for
    // the start of the data chunk make 44.
    shortHeader.resize(43);
    std::vector<uint8_t> notRiff = wavFile(1, 1, 44100, 16, fourFrames);
    notRiff[0] = 'X';
    std::vector<uint8_t> notWave = wavFile(1, 1, 44100, 16, fourFrames);
    // Byte 11 is the last letter of WAVE, so a check of the RIFF tag alone would let this file
    // through.
    notWave[11] = 'X';
    // A fmt chunk that claims more than the file holds, and nothing after it.
    std::vector<uint8_t> fmtCut = riffFile({{"fmt ", fmtBody(1, 1, 44100, 16), true, 0x7FFFFFF0u}});
    // The zeros bring the file from 36 to 56 bytes, past a plain 44-byte header, so its length
    // alone is no reason to refuse it.
    fmtCut.resize(fmtCut.size() + 20, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // Bodies of 64 samples are far above the four-frame minimum, so that the format field under
    // test decides the outcome. The 64-bit cases are refused here only by this reader.
    const Case cases[] = {
        {"empty", {}},
        {"shorter than a header", shortHeader},
        {"not RIFF", notRiff},
        {"not WAVE", notWave},
        {"3 frames", wavFile(1, 1, 44100, 16, test::pcm16({1, 2, 3}))},
        {"zero channels", wavFile(1, 0, 44100, 16, test::pcm16(std::vector<int16_t>(64, 1)))},
        {"zero bits", wavFile(1, 1, 44100, 0, test::pcm16(std::vector<int16_t>(64, 1)))},
        {"4 bits", wavFile(1, 1, 44100, 4, test::pcm16(std::vector<int16_t>(64, 1)))},
        {"64-bit float", wavFile(3, 1, 44100, 64, doubles({0.5, -0.5, 0.25, 0.125, 0.0}))},
        {"64-bit integer", wavFile(1, 1, 44100, 64, doubles({0.5, -0.5, 0.25, 0.125, 0.0}))},
        {"ADPCM tag", wavFile(2, 1, 44100, 16, test::pcm16(std::vector<int16_t>(64, 1)))},
        {"extensible with a non-PCM sub-format",
         riffFile({{"fmt ", fmtBody(0, 1, 44100, 16, true, 2)}, {"data", test::pcm16(std::vector<int16_t>(64, 1))}})},
        {"rate 0", wavFile(1, 1, 0, 16, test::pcm16(std::vector<int16_t>(64, 1)))},
        {"no data chunk", riffFile({{"fmt ", fmtBody(1, 1, 44100, 16)}, {"LIST", std::vector<uint8_t>(40, 0)}})},
        {"huge chunk skips past the end", riffFile({{"fmt ", fmtBody(1, 1, 44100, 16)},
                                                    {"JUNK", std::vector<uint8_t>(8, 0), true, 0xFFFFFFFFu},
                                                    {"data", test::pcm16(std::vector<int16_t>(64, 1))}})},
        {"fmt chunk larger than the file", fmtCut},
    };
    for (const Case& c : cases) {
        Channels channels;
        float rate = 0.0f;
        // Does not stop the loop, so one wrongly accepted file does not hide the result for the
        // others.
        EXPECT_FALSE(readWav(c.file, channels, rate)) << c.what;
    }
}

// Whatever a damaged file holds, the reader either refuses it or returns 1 or 2
// channels of the same length, at least 4 frames, with finite values in -1..1 (integer
// files) at the file's rate. The sanitizer build proves no read goes out of bounds.
void expectReadOrRefused(const std::vector<uint8_t>& file, const std::string& what) {
    Channels channels;
    float rate = 0.0f;
    // A refusal is a valid outcome for a damaged file, and what the outputs hold then is not
    // looked at.
    if (!readWav(file, channels, rate)) return;
    // A failed ASSERT returns from this helper only, so the caller goes on with the next damaged
    // file. It has to come before channels[0] is used.
    ASSERT_GE(channels.size(), 1u) << what;
    ASSERT_LE(channels.size(), 2u) << what;
    EXPECT_GE(channels[0].size(), 4u) << what;
    // For a mono file back() is channel 0 itself, so this compares lengths only when there are two
    // channels.
    EXPECT_EQ(channels.back().size(), channels[0].size()) << what;
    EXPECT_GT(rate, 0.0f) << what;
    for (const auto& ch : channels) {
        // Finite is all that can be asked of a float file, which may hold values beyond 1, such as
        // the -1.5 in the layout table.
        for (const float v : ch) ASSERT_TRUE(std::isfinite(v)) << what;
    }
}

TEST(ReadWav, SurvivesEveryTruncationAndSingleByteCorruption) {
    // The first seed has an odd-sized chunk to skip and ten 24-bit stereo frames (60 bytes at 6 a
    // frame); the second takes the extensible header and float samples. Between them the damage
    // reaches both ways of parsing.
    const std::vector<std::vector<uint8_t>> seeds = {
        riffFile({{"LIST", bytesOf({1, 2, 3})},
                  {"fmt ", fmtBody(1, 2, 44100, 24)},
                  {"data", std::vector<uint8_t>(60, 0x55)}}),
        riffFile({{"fmt ", fmtBody(0, 1, 48000, 32, true, 3)}, {"data", floats({0.5f, -0.5f, 0.25f, 1.0f, 0.0f})}}),
    };
    for (size_t s = 0; s < seeds.size(); ++s) {
        const std::vector<uint8_t>& seed = seeds[s];
        // The <= takes in both ends: the empty file and the undamaged seed.
        for (size_t len = 0; len <= seed.size(); ++len) {
            // Each cut is a vector of its own with just len bytes, so a read past the cut leaves
            // the allocation, where a sanitizer can notice it.
            expectReadOrRefused(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<long>(len)),
                                "seed " + std::to_string(s) + " cut at " + std::to_string(len));
        }
        for (size_t i = 0; i < seed.size(); ++i) {
            for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
                // A fresh copy each time keeps the damage to one byte; where the byte already has
                // this value, the intact seed is read again.
                std::vector<uint8_t> damaged = seed;
                damaged[i] = value;
                expectReadOrRefused(damaged, "seed " + std::to_string(s) + " byte " + std::to_string(i) + " = " +
                                                 std::to_string(value));
            }
        }
    }
}

struct Loaded {
    bool ok = false;
    Channels channels;
    // Starts at a rate that no file has, so a rate the loader never set cannot pass for a real
    // one.
    float rate = -1.0f;
    std::string error;
};

Loaded load(const std::string& path) {
    Loaded l;
    l.ok = loadAudioFile(path, l.channels, l.rate, l.error);
    return l;
}

// No "fmt " chunk: the own reader takes it as 16-bit mono at 44100 Hz, while the system
// decoder refuses it, so the result shows which reader a file went to.
std::vector<uint8_t> readableOnlyByOwnReader() {
    // The trailing zeros bring the file to 12 + 8 + 24 = 44 bytes, the length of a plain WAV
    // header.
    return riffFile({{"data", test::pcm16({16384, -16384, 8192, -8192, 0, 0, 0, 0, 0, 0, 0, 0})}});
}

TEST(LoadAudioFile, OnlyTheWavExtensionInAnyCaseGoesToTheOwnReader) {
    TempFolder tmp;
    for (const char* name : {"kick.wav", "kick.WAV", "kick.Wav"}) {
        const Loaded l = load(tmp.write(name, readableOnlyByOwnReader()));
        ASSERT_TRUE(l.ok) << name << ": " << l.error;
        EXPECT_EQ(l.rate, 44100.0f) << name;
        EXPECT_EQ(l.channels, (Channels{{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0, 0, 0, 0, 0}})) << name;
    }
    // Only the last extension counts, so kick.wav.mp3 is not a WAV name, and neither is a bare
    // "wav" without a dot.
    for (const char* name : {"kick.wave", "kick.flac", "kick", "kick.wav.mp3", "wav"}) {
        const Loaded l = load(tmp.write(name, readableOnlyByOwnReader()));
        EXPECT_FALSE(l.ok) << name;
        EXPECT_FALSE(l.error.empty()) << name << ": the system decoder's text";
    }
}

TEST(LoadAudioFile, WavFilesTheOwnReaderRefusesGoToTheSystemDecoder) {
    TempFolder tmp;
    // 3 frames: refused by both, with the decoder's text.
    const Loaded tooShort = load(tmp.write("short.wav", test::numberedPcm16(2, 44100, 3)));
    EXPECT_FALSE(tooShort.ok);
    EXPECT_EQ(tooShort.error, "The file holds no audio.");

    // 64-bit float: the decoder reads the real values instead of silence.
    const Loaded wide = load(
        tmp.write("wide.wav", wavFile(3, 2, 32000, 64, doubles({0.5, -0.25, 0.125, 1.0, -1.0, 0.0, 0.75, -0.75}))));
    ASSERT_TRUE(wide.ok) << wide.error;
    EXPECT_EQ(wide.rate, 32000.0f);
    // The samples are interleaved, so left takes entries 0, 2, 4 and 6 of the list and right the
    // others. All of them are exact in a float, so narrowing from double changes nothing.
    EXPECT_EQ(wide.channels, (Channels{{0.5f, 0.125f, -1.0f, 0.75f}, {-0.25f, 1.0f, 0.0f, -0.75f}}));

    // file() only names a path here and nothing is written to it, so the open itself fails.
    const Loaded missing = load(tmp.file("missing.wav"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "The file could not be opened as audio.");
    // 200 bytes are longer than any header needed, so it is the content that both readers turn
    // down.
    EXPECT_EQ(load(tmp.write("text.wav", std::string(200, 'x'))).error, "The file could not be opened as audio.");
}

TEST(LoadAudioFile, ReadsAStereoFileAtItsOwnRate) {
    TempFolder tmp;
    // The bytes are the same under both names, so the two readers must agree on rate, length and
    // values.
    for (const char* name : {"pad.wav", "pad.wave"}) {  // own reader, then system decoder
        const Loaded l = load(tmp.write(name, test::numberedPcm16(2, 22050, 1000)));
        ASSERT_TRUE(l.ok) << name << ": " << l.error;
        EXPECT_EQ(l.rate, 22050.0f);
        ASSERT_EQ(l.channels.size(), 2u);
        ASSERT_EQ(l.channels[1].size(), 1000u);
        // The last frame is the one that goes wrong first if a reader drops, repeats or shifts
        // frames.
        EXPECT_EQ(l.channels[0][999], test::numberedValue(999, 0)) << name;
        EXPECT_EQ(l.channels[1][999], test::numberedValue(999, 1)) << name;
    }
}

TEST(FileHelpers, ReadWholeFilesUnchanged) {
    TempFolder tmp;
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. The \r\n would show newline translation, and 0xFF, which is not UTF-8, would show any
    // re-encoding.
    const std::string content("line\r\nnext\n\0tail\xFF", 17);
    const std::string path = tmp.write("preset.json", content);
    EXPECT_EQ(readFileText(path), content);
    EXPECT_EQ(readFileBytes(path), std::vector<uint8_t>(content.begin(), content.end()));
    // An empty file reads the same as an unreadable one, so callers cannot tell the two apart by
    // the result.
    EXPECT_TRUE(readFileText(tmp.write("empty", std::string())).empty());

    // What cannot be read as a whole file reads as empty, without blocking.
    const std::string fifo = tmp.file("pipe");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a helper
    // that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {tmp.file("missing"), tmp.path().string(), fifo, std::string()}) {
        EXPECT_TRUE(readFileBytes(p).empty()) << p;
        EXPECT_TRUE(readFileText(p).empty()) << p;
    }
}

TEST(FileHelpers, PathsBecomeValidUtf8) {
    EXPECT_EQ(toUtf8(std::filesystem::path("/home/u/Samples/Pad \xC3\xA9t\xC3\xA9.wav")),
              "/home/u/Samples/Pad \xC3\xA9t\xC3\xA9.wav");
    // 0xFF and 0xFE never occur in UTF-8. Each becomes its own replacement character (EF BF BD),
    // and the valid x after them is kept.
    EXPECT_EQ(toUtf8(std::filesystem::path("/home/u/\xFF\xFEx.wav")), "/home/u/\xEF\xBF\xBD\xEF\xBF\xBDx.wav");
    EXPECT_EQ(toUtf8(std::filesystem::path()), "");
}

}  // namespace
}  // namespace velquorin
