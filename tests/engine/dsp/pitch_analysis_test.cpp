#include "engine/dsp/pitch_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/lcg.h"

namespace velquorin {
namespace {

TEST(NoteFromFileName, NamesAndTheirNotes) {
    struct Case {
        const char* name;
        int32_t note;
    };
    const Case cases[] = {
        {"Piano C4.wav", 60},
        {"Bass_F#2.wav", 42},
        {"Pad A-1.wav", 9},
        {"Choir Bb3 loop.wav", 58},
        {"CELLO C3 A4.wav", 69},  // the last note wins
        {"PianoC4.wav", -1},      // a letter before the note letter
        {"C10.wav", -1},          // a second digit follows
        {"G9.wav", 127},
        {"G#9.wav", -1},   // 128
        {"Cb-1.wav", -1},  // -1
        {"Kick.wav", -1},
        {"Lead.C4", -1},  // the short extension is cut first
        {"Cb3.wav", 47},
        {"CB3.wav", -1},  // an upper-case B is no flat, and it does not start a word
        {"c4.wav", 60},
        {"Lead C4.flac", 60},
        {"Lead C4.backup", 60},  // too long for an extension: kept, and the dot ends the note's word
        {".C4", 60},             // a leading dot is no extension
        {"Strings-D#5", 75},
        {"Harp(E2)", 40},
        {"A", -1},
        {"", -1},
        {"Bell G3x.wav", -1},  // a letter follows the digit
        {"Bell G3_v2.wav", 55},
        {"\xC3\xA9"
         "C4.wav",
         60},  // bytes of a UTF-8 letter are not ASCII letters
    };
    for (const Case& c : cases) EXPECT_EQ(noteFromFileName(c.name), c.note) << '"' << c.name << '"';
}

std::vector<float> sine(double hz, double rate, int length, double amplitude = 1.0) {
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return x;
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

TEST(DetectPitch, SinesAcrossTheRange) {
    struct Case {
        double hz;
        float rate;
    };
    const Case cases[] = {{45.0, 44100.0f},   {55.0, 44100.0f},   {110.0, 48000.0f},
                          {261.63, 44100.0f}, {440.0, 44100.0f},  {880.0, 48000.0f},
                          {1760.0, 44100.0f}, {1900.0, 96000.0f}, {200.0, 8000.0f}};
    for (const Case& c : cases) {
        const std::vector<float> x = sine(c.hz, c.rate, 8192);
        const float f = detectPitch(x.data(), 8192, c.rate);
        EXPECT_NEAR(cents(f, c.hz), 0.0, 3.0) << c.hz << " Hz at " << c.rate;
    }
}

TEST(DetectPitch, NoPitchFound) {
    Lcg lcg{12345u};
    std::vector<float> noise(8192);
    for (float& x : noise) x = lcg.nextBipolar();
    EXPECT_EQ(detectPitch(noise.data(), 8192, 44100.0f), 0.0f) << "white noise";

    const std::vector<float> tone = sine(440.0, 44100.0, 8192);
    // The longest lag (rate / 40 = 1102) must leave a window of at least 256 samples.
    EXPECT_EQ(detectPitch(tone.data(), 1357, 44100.0f), 0.0f) << "one sample short";
    EXPECT_GT(detectPitch(tone.data(), 1358, 44100.0f), 0.0f) << "just long enough";
    EXPECT_EQ(detectPitch(tone.data(), 0, 44100.0f), 0.0f) << "empty";
    const std::vector<float> silence(8192, 0.0f);
    EXPECT_EQ(detectPitch(silence.data(), 8192, 44100.0f), 0.0f) << "silence";
    EXPECT_EQ(detectPitch(tone.data(), 8192, 0.0f), 0.0f) << "no rate";
    EXPECT_EQ(detectPitch(tone.data(), 8192, std::nanf("")), 0.0f) << "NaN rate";
    EXPECT_EQ(detectPitch(tone.data(), 8192, 1e30f), 0.0f) << "absurd rate";
}

// A sawtooth just above the top of the range at 96 kHz: the first lag searched (48) is
// already below the threshold, and the values around it run nearly straight, so an
// unchecked parabola puts the minimum far away (here near lag -41, a negative
// frequency). The refinement stays between the neighbouring lags.
TEST(DetectPitch, RefinementStaysNextToTheFoundLag) {
    const float rate = 96000.0f;
    for (double hz : {2041.6, 2043.5, 2045.3}) {
        std::vector<float> saw(8192);
        for (int i = 0; i < 8192; ++i) {
            const double phase = hz * i / rate;
            saw[static_cast<std::size_t>(i)] = static_cast<float>(2.0 * (phase - std::floor(phase)) - 1.0);
        }
        const float f = detectPitch(saw.data(), 8192, rate);
        EXPECT_GE(f, rate / 49.0f) << hz << " Hz";
        EXPECT_LE(f, rate / 47.0f) << hz << " Hz";
    }
}

}  // namespace
}  // namespace velquorin
