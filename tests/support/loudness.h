#pragma once
// Loudness of rendered audio as broadcast meters measure it (ITU-R BS.1770): each channel
// K-weighted (a high shelf of about +4 dB above 1.5 kHz, then a high-pass near 38 Hz),
// mean squares summed over the channels, in LUFS = -0.691 + 10 log10(sum).

#include <vector>

namespace velquorin::test {

// The loudest momentary loudness: 400 ms windows stepped by 100 ms. Audio shorter than
// one window is measured as one window padded with silence. -inf for silence.
double maxMomentaryLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

// The two channels K-weighted (for tests that need the weighted signal itself).
std::vector<float> kWeighted(const std::vector<float>& x, double sampleRate);

}  // namespace velquorin::test
