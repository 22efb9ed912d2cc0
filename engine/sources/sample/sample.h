#pragma once
// A decoded recording prepared once for playback: normalized, stored at its own rate and
// at two further rates halved in turn, with a table of block levels and a root pitch.
// Built on the UI thread by Sample::create and never changed afterwards, so the audio
// thread reads it without locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/dsp/interpolation.h"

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
                                                int32_t frameCount, float sampleRate, std::string_view fileName);

    // Mean natural-log RMS level of the blocks covering level-0 positions from to to;
    // at least one block, clamped to the sample.
    float meanLevel(double from, double to) const;

    // One stored level as playback reads it: positions in level-0 frames are scaled to
    // the level and clamped into it.
    struct LevelReader {
        const float* first;   // channel 0, at the level's sample 0
        const float* second;  // channel 1, or channel 0 again for a one-channel sample
        double scale;         // level samples per level-0 frame
        double end;           // the level's last sample

        void read(double position, float& a, float& b) const {
            double p = position * scale;
            if (!(p > 0.0)) {
                p = 0.0;  // also catches a position that is not a number
            } else if (p > end) {
                p = end;
            }
            a = cubicInterpolate(first, p);
            b = cubicInterpolate(second, p);
        }
    };

    // The level that playback at rate level-0 frames per output sample reads: faster than
    // 1.5 the half-rate level, faster than 3 the quarter-rate one, so that the stored
    // low-passed copies stand in for filtering at playback time.
    LevelReader levelFor(float rate) const {
        const int32_t k = rate > 3.0f ? 2 : (rate > 1.5f ? 1 : 0);
        const int32_t size = (frames + (1 << k) - 1) >> k;
        const auto& level = levels[static_cast<std::size_t>(k)];
        const float* first = level[0].data() + kGuardBefore;
        const float* second = channels > 1 ? level[1].data() + kGuardBefore : first;
        return {first, second, 1.0 / static_cast<double>(1 << k), static_cast<double>(size - 1)};
    }

    // Stereo read at a fractional position in level-0 frames, from the level that the
    // rate picks: channel 0 into first, channel 1 into second (channel 0 again for a
    // one-channel sample). The guard zeros supply the neighbours at both ends.
    void readAt(double position, float rate, float& first, float& second) const {
        levelFor(rate).read(position, first, second);
    }
};

}  // namespace velquorin
