/*
 * Estimates the pitch of a mono recording by measuring the power of spaced windows first, then
 * running the pitch detector on those loud enough. Two passes are needed because the loudest
 * window is known only after all are measured.
 */
#include "tools/sample_check.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/pitch_analysis.h"

namespace velquorin::tools {

float steadyPitch(const float* mono, size_t frames, float sampleRate) {
    const size_t window = 4096;
    const size_t step = static_cast<size_t>(0.1f * sampleRate);
    const size_t first = static_cast<size_t>(0.05f * sampleRate);
    std::vector<std::pair<size_t, double>> windows;  // start, power
    double loudest = 0.0;
    const size_t last = first + 10 * step;  // ten windows: the first second holds the note
    // At 48000 Hz windows start at frame 2400 and every 4800 after. Under 6496 frames none fits
    // and the result is 0.
    for (size_t start = first; start + window <= frames && start < last; start += step) {
        double power = 0.0;
        for (size_t i = start; i < start + window; ++i) power += static_cast<double>(mono[i]) * mono[i];
        windows.emplace_back(start, power);
        loudest = std::max(loudest, power);
    }
    std::vector<float> found;
    for (const auto& [start, power] : windows) {
        if (power < loudest * 1e-3) continue;
        const float hz = detectPitch(mono + start, static_cast<int32_t>(window), sampleRate);
        if (hz > 0.0f) found.push_back(hz);
    }
    if (found.empty()) return 0.0f;
    // For an even count this picks the upper middle value, the third lowest of four.
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2), found.end());
    return found[found.size() / 2];
}

}  // namespace velquorin::tools
