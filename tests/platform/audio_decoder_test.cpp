/*
 * Runs decodeWithMediaFoundation on files written for each test, or on compressed fixtures
 * prepared beforehand, and checks samples, rate and error text. The decode helper gathers the
 * function's output parameters into one Decoded value, which the tests then inspect. Uncompressed
 * input is generated by numberedPcm16, and numberedValue gives the sample expected at a frame and
 * channel, so misplaced frames or swapped channels show up. Fixture tests compare lengths and
 * loudness instead, and skip when the fixture folder is not available.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio_decoder.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/wav_bytes.h"

namespace velquorin {
namespace {

using test::TempFolder;

struct Decoded {
    bool ok = false;
    std::vector<std::vector<float>> channels;
    // Starts at a value that no successful decode reports, so a test can see whether a failed call
    // wrote to it.
    float rate = -1.0f;
    std::string error;
};

Decoded decode(const std::string& path, double maxSeconds = 60.0) {
    Decoded d;
    d.ok = decodeWithMediaFoundation(path, maxSeconds, d.channels, d.rate, d.error);
    return d;
}

TEST(AudioDecoder, KeepsTheFirstTwoChannelsAtTheFilesOwnRate) {
    TempFolder tmp;
    struct Case {
        uint16_t channels;
        uint32_t rate;
    };
    // One, two and six channels should give one, two and two: a mono file is not widened and a
    // surround file loses everything after its second channel.
    for (const Case c : {Case{1, 8000}, Case{2, 22050}, Case{6, 48000}}) {
        SCOPED_TRACE(c.channels);
        const uint32_t frames = 1000;
        const Decoded d = decode(tmp.write("in.wav", test::numberedPcm16(c.channels, c.rate, frames)));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.rate, static_cast<float>(c.rate));
        ASSERT_EQ(d.channels.size(), std::min<size_t>(c.channels, 2));
        for (size_t ch = 0; ch < d.channels.size(); ++ch) {
            ASSERT_EQ(d.channels[ch].size(), frames);
            // Steps of 97 sample frames 0, 97 and so on up to 970, which spreads eleven checks
            // over the thousand frames. Values are compared exactly, without a tolerance.
            for (uint32_t f = 0; f < frames; f += 97) {
                EXPECT_EQ(d.channels[ch][f], test::numberedValue(f, static_cast<uint16_t>(ch))) << "frame " << f;
            }
        }
    }
}

TEST(AudioDecoder, StopsAtTheGivenNumberOfSeconds) {
    TempFolder tmp;
    // 90 s of stereo at 44100 Hz.
    const std::string path = tmp.write("long.wav", test::numberedPcm16(2, 44100, 44100 * 90));
    const Decoded capped = decode(path, 60.0);
    ASSERT_TRUE(capped.ok) << capped.error;
    ASSERT_EQ(capped.channels.size(), 2u);
    EXPECT_EQ(capped.channels[0].size(), 44100u * 60);
    EXPECT_EQ(capped.channels[1].size(), 44100u * 60);
    // The last kept frame has index 2,645,999. Checking its value shows that the tail was cut and
    // that no earlier frames were dropped to reach the right length.
    EXPECT_EQ(capped.channels[1].back(), test::numberedValue(44100 * 60 - 1, 1));

    // A limit that falls inside a decoded packet cuts exactly there.
    const Decoded shortCut = decode(path, 0.0123);
    ASSERT_TRUE(shortCut.ok);
    // 44100 * 0.0123 is about 542.43, and the cast drops the fraction, so 542 whole frames are
    // expected.
    EXPECT_EQ(shortCut.channels[0].size(), static_cast<size_t>(44100 * 0.0123));

    // A limit that leaves no frames at all, or makes no sense, decodes nothing.
    for (const double bad : {0.0, -1.0, std::nan("")}) {
        const Decoded none = decode(path, bad);
        EXPECT_FALSE(none.ok);
        EXPECT_EQ(none.error, "The file holds no audio.");
    }
}

TEST(AudioDecoder, RefusesWithTheTextThatSaysWhy) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp.path() / "folder.wav");
    const std::string fifo = tmp.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* error;
    };
    // The texts separate three outcomes: a path that does not open as audio, a file that yields no
    // audio, and a format that is not accepted. The last two rows are well-formed WAV data, so
    // they have to get past the first message.
    const Case cases[] = {
        {"missing file", tmp.file("missing.wav"), "The file could not be opened as audio."},
        {"empty path", "", "The file could not be opened as audio."},
        {"text file", tmp.write("notes.mp3", std::string(4000, 'x') + "\nhello\n"),
         "The file could not be opened as audio."},
        {"folder", tmp.file("folder.wav"), "The file could not be opened as audio."},
        {"pipe (would block)", fifo, "The file could not be opened as audio."},
        {"3 frames", tmp.write("short.wav", test::numberedPcm16(2, 44100, 3)), "The file holds no audio."},
        {"800 Hz", tmp.write("slow.wav", test::numberedPcm16(1, 800, 1000)),
         "The file's audio format could not be read."},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.path);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error, c.error) << c.what;
        EXPECT_EQ(d.rate, -1.0f) << c.what << ": the rate is set only on success";
    }
}

TEST(AudioDecoder, OpensLocalFilesOnlyNeverUrlProtocols) {
    TempFolder tmp;
    const std::vector<uint8_t> wav = test::numberedPcm16(1, 44100, 100);
    // The combined and prefixed names below point at this decodable file, so a decoder that
    // honoured the prefix would succeed and fail the test.
    const std::string real = tmp.write("real.wav", wav);

    // Protocol-looking texts name no file here, so nothing opens; none of them may reach
    // the network, another file or a subprocess.
    for (const std::string& url : std::vector<std::string>{
             "http://127.0.0.1:9/x.wav", "https://example.invalid/x.mp3", "concat:" + real + "|" + real,
             "subfile,,start,0,end,0,,:" + real, "pipe:0", "data:audio/wav;base64,UklGRg==", "file:" + real}) {
        const Decoded d = decode(url);
        EXPECT_FALSE(d.ok) << url;
        EXPECT_EQ(d.error, "The file could not be opened as audio.") << url;
    }

    // Files whose names look like protocols or patterns open as the plain files they are.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Relative names are needed because the prefix must stand at the very start of the text;
    // behind a folder path it would no longer look like a protocol. The working directory belongs
    // to the whole process, so it is put back after the loop, and the loop uses EXPECT rather than
    // ASSERT so that a failure cannot skip that step.
    std::filesystem::current_path(tmp.path());
    for (const std::string name : {"concat:real.wav", "http:x.wav", "a%d.wav", "x|y.wav"}) {
        tmp.write(name, wav);
        const Decoded relative = decode(name);
        EXPECT_TRUE(relative.ok) << name << ": " << relative.error;
        const Decoded absolute = decode(tmp.file(name));
        EXPECT_TRUE(absolute.ok) << name << ": " << absolute.error;
        // A failed decode may leave no channels, and indexing the first one would then be
        // undefined.
        if (relative.ok) {
            EXPECT_EQ(relative.channels[0].size(), 100u);
        }
    }
    std::filesystem::current_path(cwd);
}

TEST(AudioDecoder, NonFiniteSamplesBecomeSilence) {
    TempFolder tmp;
    const float values[] = {0.5f, std::nanf(""), INFINITY, -INFINITY, -0.25f, 0.125f};
    std::vector<uint8_t> raw(sizeof values);
    std::memcpy(raw.data(), values, sizeof values);
    // Format 3 with 32 bits is WAV's floating-point encoding, which can carry NaN and infinities;
    // integer PCM could not.
    const Decoded d = decode(tmp.write("f.wav", test::wavFile(3, 1, 44100, 32, raw)));
    ASSERT_TRUE(d.ok) << d.error;
    // NaN is unequal even to itself, so this comparison can pass only if it was replaced. The
    // ordinary values on both sides show that the bad samples were zeroed in place, not removed.
    EXPECT_EQ(d.channels[0], (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, -0.25f, 0.125f}));
}

// Compressed files made by the ffmpeg command-line tool in a set-up step; without the
// tool the cases are skipped.
std::filesystem::path fixtureFolder() {
    // An unset variable gives an empty path, which the tests below take as a reason to skip.
    const char* dir = std::getenv("VELQUORIN_AUDIO_FIXTURES");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

TEST(AudioDecoder, DecodesCompressedFormatsAtTheirOwnRate) {
    const std::filesystem::path dir = fixtureFolder();
    // One file stands for the whole set: if it exists but another fixture is missing, the test
    // fails instead of skipping.
    if (dir.empty() || !std::filesystem::exists(dir / "stereo-48000.flac")) {
        GTEST_SKIP() << "no compressed fixtures: the ffmpeg command-line tool is not installed";
    }
    struct Case {
        const char* file;
        size_t channels;
        float rate;
        size_t frames;
        size_t slack;  // lossy codecs add or drop frames at the edges
    };
    const Case cases[] = {
        {"stereo-48000.flac", 2, 48000.0f, 48000, 0}, {"six-32000.flac", 2, 32000.0f, 16000, 0},
        {"mono-22050.mp3", 1, 22050.0f, 22050, 1152}, {"stereo-44100.m4a", 2, 44100.0f, 44100, 2048},
        {"alac-44100.m4a", 2, 44100.0f, 44100, 0},    {"stereo-44100.wma", 2, 44100.0f, 44100, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = decode((dir / c.file).string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.rate, c.rate);
        ASSERT_EQ(d.channels.size(), c.channels);
        for (const auto& ch : d.channels) {
            // The slack is added to the decoded size because subtracting unsigned sizes could wrap
            // round. With zero slack the two checks demand an exact length; the MP3 may have from
            // 20898 to 23202 frames.
            EXPECT_GE(ch.size() + c.slack, c.frames);
            EXPECT_LE(ch.size(), c.frames + c.slack);
            // Every kept channel holds a 440 Hz sine at amplitude 1/8 (the six-channel file
            // has it in its first two channels only): its level survives every codec.
            double sum = 0.0;
            for (const float v : ch) sum += static_cast<double>(v) * v;
            const double rms = std::sqrt(sum / static_cast<double>(ch.size()));
            // A sine's RMS is its amplitude divided by the square root of two, here about 0.0884.
            // The tolerance accepts roughly 0.078 to 0.098, so a silent channel or one at double
            // level fails.
            EXPECT_NEAR(rms, 0.125 / std::sqrt(2.0), 0.01);
        }
    }
}

TEST(AudioDecoder, ATruncatedFileGivesWhatWasReadBeforeTheCut) {
    const std::filesystem::path dir = fixtureFolder();
    if (dir.empty() || !std::filesystem::exists(dir / "stereo-48000.flac")) {
        GTEST_SKIP() << "no compressed fixtures: the ffmpeg command-line tool is not installed";
    }
    std::ifstream in(dir / "stereo-48000.flac", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first 60 percent of the bytes. Multiplying first matters, because 6 / 10 on its
    // own is zero in integer arithmetic.
    bytes.resize(bytes.size() * 6 / 10);
    TempFolder tmp;
    const Decoded d = decode(tmp.write("cut.flac", bytes));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.channels.size(), 2u);
    // The bounds are wide, above 12000 and below 48000 frames, because the share of compressed
    // bytes kept does not map exactly to a share of frames.
    EXPECT_GT(d.channels[0].size(), 48000u / 4);
    EXPECT_LT(d.channels[0].size(), 48000u);
    EXPECT_EQ(d.channels[0].size(), d.channels[1].size());
}

}  // namespace
}  // namespace velquorin
