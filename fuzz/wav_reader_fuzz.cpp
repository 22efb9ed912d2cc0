// The WAV readers on any bytes: the sample reader, and the wavetable reader with the
// table a source would play and the previews of an import. (What the sample reader
// gives is built into a sample by the sample import target.)

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sources/wave/user_wavetable.h"
#include "fuzz/fuzz_support.h"
#include "instance/audio_file.h"
#include "tests/platform/wav_bytes.h"

namespace velquorin::fuzz {

namespace {

// Bands kept below the full spectrum can peak above the full table, but only by the
// small factor of a partial Fourier sum.
constexpr float kLevelBound = 8.0f;

}  // namespace

void writeSeeds(const std::string& dir) {
    using namespace velquorin::test;
    std::vector<int16_t> sine(4096);
    // A period of 2048 over 4096 samples gives exactly two cycles, and a peak of 12000 stays well
    // inside 16 bits.
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int16_t>(12000 * std::sin(6.283185307 * i / 2048));
    writeSeed(dir, "pcm16-two-cycles.wav", wavFile(1, 1, 48000, 16, pcm16(sine)));
    writeSeed(dir, "pcm16-stereo.wav", numberedPcm16(2, 44100, 600));
    writeSeed(dir, "pcm16-four-channels.wav", numberedPcm16(4, 22050, 256));
    std::vector<uint8_t> bytes8(512), bytes24, bytes32, floats;
    for (size_t i = 0; i < 512; ++i) {
        // 8-bit WAV samples are unsigned with silence at 128, so this sine runs from 28 to 228.
        bytes8[i] = static_cast<uint8_t>(128 + 100 * std::sin(6.283185307 * i / 256));
        // The peak of 8000000 lies just under 8388607, the largest 24-bit value.
        const auto v = static_cast<int32_t>(8000000 * std::sin(6.283185307 * i / 256));
        // Low byte first. For a negative value the three lowest bytes are already its 24-bit two's
        // complement form.
        for (int b = 0; b < 3; ++b) bytes24.push_back(static_cast<uint8_t>(v >> (8 * b)));
        // Shifting by 8 bits gives the 24-bit value the same level at 32 bits. The cast comes
        // first so that the shift works on an unsigned number.
        putLe32(bytes32, static_cast<uint32_t>(v) << 8);
        const float f = static_cast<float>(std::sin(6.283185307 * i / 256));
        uint32_t u;
        std::memcpy(&u, &f, 4);
        putLe32(floats, u);
    }
    writeSeed(dir, "pcm8.wav", wavFile(1, 1, 8000, 8, bytes8));
    writeSeed(dir, "pcm24.wav", wavFile(1, 1, 96000, 24, bytes24));
    writeSeed(dir, "pcm32.wav", wavFile(1, 1, 48000, 32, bytes32));
    writeSeed(dir, "float32.wav", wavFile(3, 1, 48000, 32, floats));
    writeSeed(dir, "extensible-float.wav", riffFile({{"fmt ", fmtBody(3, 1, 48000, 32, true, 3)}, {"data", floats}}));
    writeSeed(dir, "extensible-pcm24.wav",
              riffFile({{"fmt ", fmtBody(1, 1, 48000, 24, true, 1)}, {"data", bytes24}}));
    // The marker carries the number 600 and the data below holds 1200 samples, twice that length.
    const std::string marker = "<!>600";
    writeSeed(dir, "cycle-marker.wav",
              riffFile({{"fmt ", fmtBody(1, 1, 48000, 16)},
                        {"clm ", std::vector<uint8_t>(marker.begin(), marker.end())},
                        {"data", pcm16(std::vector<int16_t>(1200, 1000))}}));
    // One cycle of the largest values a float holds.
    std::vector<uint8_t> huge;
    // The two patterns are the largest positive and the largest negative finite float. Being
    // finite, they are not replaced by zero as infinity is in readWav, yet later sums or scaling
    // of them can overflow.
    for (int i = 0; i < 2048; ++i) putLe32(huge, i < 1024 ? 0x7F7FFFFFu : 0xFF7FFFFFu);
    writeSeed(dir, "float-huge-square.wav", wavFile(3, 1, 48000, 32, huge));
    // Without a fmt chunk readWav falls back to 16-bit mono at 44100 Hz, so these 64 samples are
    // accepted.
    writeSeed(dir, "no-fmt.wav", riffFile({{"data", pcm16(std::vector<int16_t>(64, 100))}}));
}

}  // namespace velquorin::fuzz

// Every reader gets the same bytes on its own, so a refusal by one does not keep the others from
// being tried. Results are inspected only after a reader reports success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin;
    using namespace velquorin::fuzz;

    std::vector<float> samples;
    int32_t cycle = 0;
    std::string error;
    if (readWavCycles(data, size, samples, cycle, error)) {
        require(cycle >= 16 && cycle <= 8192, "cycle length");
        requireFinite(samples.data(), samples.size(), FLT_MAX, "wavetable samples");
    } else {
        require(!error.empty(), "a refusal names its reason");
    }

    std::string loadError;
    if (const auto table = loadUserWavetable(data, size, loadError)) {
        require(table->frameCount >= 1 && table->frameCount <= UserWavetable::kMaxFrames, "frame count");
        // All levels of all frames lie in one array. Its size is checked before the loop, whose
        // reads depend on it.
        require(table->data.size() == static_cast<size_t>(table->frameCount) * kFrameStride, "table size");
        for (int32_t f = 0; f < table->frameCount; ++f) {
            // Level 0 must stay within full scale, while the further levels are given the wider
            // kLevelBound.
            requireFinite(table->frame(f, 0), kWaveStride, 1.0f, "table level 0");
            for (int32_t k = 1; k < kWaveLevels; ++k)
                requireFinite(table->frame(f, k), kWaveStride, kLevelBound, "table level");
        }
    }

    std::vector<std::vector<int32_t>> previews;
    std::string previewError;
    if (previewWavetableFile(data, size, previews, previewError)) {
        require(previews.size() <= static_cast<size_t>(UserWavetable::kMaxPreviews), "preview count");
        // Preview points are whole numbers, with 100 standing for full scale.
        for (const auto& p : previews)
            for (int32_t v : p) require(v >= -100 && v <= 100, "file previews stay within full scale");
    }

    std::vector<std::vector<float>> channels;
    float rate = 0.0f;
    if (readWav(std::vector<uint8_t>(data, data + size), channels, rate)) {
        // The test for an empty list has to come first, because the following checks read
        // channels[0].
        require(!channels.empty() && channels.size() <= 2, "channel count");
        require(channels[0].size() >= 4, "at least four frames");
        for (const auto& c : channels) {
            require(c.size() == channels[0].size(), "channels of one length");
            // FLT_MAX as the bound asks only for finite values: readWav passes 32-bit float
            // samples on without clamping them to full scale.
            requireFinite(c.data(), c.size(), FLT_MAX, "decoded samples");
        }
        require(std::isfinite(rate) && rate > 0.0f, "rate");
    }
    return 0;
}
