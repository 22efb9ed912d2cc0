#pragma once
// A decoded recording prepared once for playback: normalized, stored at its own rate and
// at two further rates halved in turn, with a table of block levels and a root pitch.
// Built on the UI thread by Sample::create and never changed afterwards, so the audio
// thread reads it without locks.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velquorin {

struct Sample {
    static constexpr int32_t kLevels = 3;
    static constexpr int32_t kMaxChannels = 2;
    static constexpr int32_t kGuardBefore = 2;  // zeros before each level's samples
    static constexpr int32_t kGuardAfter = 4;   // zeros after them
    static constexpr float kMaxSeconds = 60.0f;
    static constexpr float kMinSampleRate = 1000.0f;
    static constexpr int32_t kMinFrames = 4;
    static constexpr float kDefaultRootFrequency = 261.63f;  // middle C

    int32_t frames = 0;           // length after the 60-second cap
    int32_t channels = 1;         // 1 or 2
    float sampleRate = 48000.0f;  // the file's own rate; the sample is never resampled
    float rootFrequency = kDefaultRootFrequency;
    // levels[k][c]: channel c at 1 / 2^k of the rate, ceil(frames / 2^k) samples between
    // the guard zeros; sample i of a level sits at index i + kGuardBefore. A one-channel
    // sample leaves the channel-1 vectors empty.
    std::array<std::array<std::vector<float>, kMaxChannels>, kLevels> levels;
    int32_t levelBlock = 480;  // level-0 samples per block of the level table
    // Running sums of the blocks' natural-log RMS levels: entry 0 is 0, entry b + 1 adds
    // block b.
    std::vector<double> levelTable;

    // Builds a sample from per-channel arrays of frames floats (only the first two are
    // read) at sampleRate Hz; the root comes from a note in fileName (UTF-8) or is
    // measured. Empty when there is nothing to play: no channel data, fewer than 4 frames,
    // a rate below 1000 Hz (or not finite), or silence within the first 60 seconds.
    static std::shared_ptr<const Sample> create(const float* const* channelData, int32_t channelCount,
                                                int32_t frameCount, float sampleRate,
                                                std::string_view fileName);

    // Mean natural-log RMS level of the blocks covering level-0 positions from to to;
    // at least one block, clamped to the sample.
    float meanLevel(double from, double to) const;
};

}  // namespace velquorin
