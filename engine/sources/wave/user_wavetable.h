#pragma once
// User wavetables: WAV files of single cycles laid end to end. The reader takes a file
// apart into its first channel and a cycle length; UserWavetable resamples up to 32 of
// the cycles to 2048 points and stores each at the 10 band-limited levels of the bank.
// Built on the UI thread and immutable afterwards, so the audio thread reads it through
// a raw pointer without locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/sources/wave/wavetable_bank.h"

namespace velquorin {

class UserWavetable {
public:
    static constexpr int32_t kMaxFrames = 32;
    static constexpr int32_t kMaxPreviews = 8;
    static constexpr int32_t kPreviewLength = 64;

    int32_t frameCount = 0;  // 1..32
    // Frame f, level k, sample i (0..2048) at (f * 10 + k) * 2049 + i; levels keep
    // harmonics 1..(512 >> k) and no DC, sample 2048 repeats sample 0. Level 0 peaks at 1
    // over all frames unless the table is silent.
    std::vector<float> data;
    // Up to 8 shapes of 64 values in hundredths of full scale, taken from level 4.
    std::vector<std::vector<int32_t>> previews;

    // Builds a table from samples holding whole cycles of cycleLength samples (a partial
    // last cycle is ignored); up to 32 frames spread evenly from the first to the last
    // cycle. Values that are not finite count as 0, and any finite value is taken, up to
    // the largest a float holds. Empty when there is no whole cycle, or when the table
    // would still hold a value that is not finite.
    static std::shared_ptr<const UserWavetable> fromCycles(std::span<const float> samples, int32_t cycleLength);

    // The 2049 floats of one level of one frame; the frame is clamped to the table, the
    // level (0..9) is the caller's to keep in range.
    const float* frame(int32_t frame, int32_t level) const {
        if (frame < 0) frame = 0;
        if (frame >= frameCount) frame = frameCount - 1;
        return data.data() +
               (static_cast<std::size_t>(frame) * kWaveLevels + static_cast<std::size_t>(level)) * kWaveStride;
    }
};

// Reads a WAV file held in memory: on success samples holds its first channel as floats
// and cycleLength is 16..8192; on failure error holds the reason, for the user.
bool readWavCycles(const uint8_t* bytes, std::size_t count, std::vector<float>& samples, int32_t& cycleLength,
                   std::string& error);

// readWavCycles, then UserWavetable::fromCycles. Empty on failure, with the reader's
// message in error (left as it was when the file held no whole cycle; the no-sound
// message when its cycles give no playable table).
std::shared_ptr<const UserWavetable> loadUserWavetable(const uint8_t* bytes, std::size_t count, std::string& error);

// For listing and importing: reads the file and takes up to 8 preview shapes straight
// from its samples, without building a table.
bool previewWavetableFile(const uint8_t* bytes, std::size_t count, std::vector<std::vector<int32_t>>& previews,
                          std::string& error);

}  // namespace velquorin
