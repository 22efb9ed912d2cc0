#include "engine/sources/sample/sample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "engine/dsp/decimation.h"
#include "engine/dsp/pitch_analysis.h"

namespace velquorin {
namespace {

constexpr float kSilentPeak = 1e-6f;
constexpr double kSilentBlockMeanSquare = 1e-6;
constexpr double kSilentBlockLevel = -6.907755374908447;  // ln 0.001, as a float
constexpr int64_t kPitchWindow = 4096;
constexpr int64_t kPitchHop = 2048;
constexpr int64_t kPitchLength = 8192;

// Frames that a float product of the rate gives, without overflowing the conversion:
// min(limit, trunc(value)), at least 0.
int64_t truncatedCount(float value, int64_t limit) {
    if (!(value >= 0.0f)) return 0;
    if (static_cast<double>(value) >= static_cast<double>(limit)) return limit;
    return static_cast<int64_t>(value);
}

std::vector<float> withGuards(const std::vector<float>& samples) {
    std::vector<float> stored(samples.size() + Sample::kGuardBefore + Sample::kGuardAfter, 0.0f);
    std::copy(samples.begin(), samples.end(), stored.begin() + Sample::kGuardBefore);
    return stored;
}

std::shared_ptr<const Sample> build(const float* const* channelData, int32_t channelCount, int32_t frameCount,
                                    float sampleRate, std::string_view fileName) {
    const int32_t channels = std::min(channelCount, Sample::kMaxChannels);
    for (int32_t c = 0; c < channels; ++c) {
        if (channelData[c] == nullptr) return nullptr;
    }
    const int64_t n = truncatedCount(sampleRate * Sample::kMaxSeconds, frameCount);
    const std::size_t frames = static_cast<std::size_t>(n);

    // Decoders can deliver NaN or infinite values (float files store them as they are).
    // They become silence here, so they can neither reach the voices' feedback paths nor
    // turn the whole sample to zeros through an infinite peak.
    std::array<std::vector<float>, Sample::kMaxChannels> data;
    float peak = 0.0f;
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float>& d = data[static_cast<std::size_t>(c)];
        d.assign(channelData[c], channelData[c] + frames);
        for (float& x : d) {
            if (!std::isfinite(x)) x = 0.0f;
            peak = std::max(peak, std::abs(x));
        }
    }
    if (peak < kSilentPeak) return nullptr;

    auto sample = std::make_shared<Sample>();
    sample->frames = static_cast<int32_t>(n);
    sample->channels = channels;
    sample->sampleRate = sampleRate;

    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float>& d = data[static_cast<std::size_t>(c)];
        // Divided, not multiplied by the reciprocal: near the largest float the
        // reciprocal is a denormal with few bits, and a product with it can pass 1.
        for (float& x : d) x /= peak;
        for (int32_t k = 0; k < Sample::kLevels; ++k) {
            sample->levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = withGuards(d);
            if (k + 1 < Sample::kLevels) d = decimateByTwo(d, static_cast<int32_t>(d.size()));
        }
    }

    // Level table over blocks of 10 ms of level 0.
    const int64_t block =
        std::max<int64_t>(1, truncatedCount(sampleRate * 0.01f, std::numeric_limits<int32_t>::max()));
    sample->levelBlock = static_cast<int32_t>(block);
    const int64_t blocks = (n - 1 + block) / block;
    sample->levelTable.assign(static_cast<std::size_t>(blocks) + 1, 0.0);
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t begin = b * block;
        const int64_t end = std::min(begin + block, n);
        double sum = 0.0;
        for (int32_t c = 0; c < channels; ++c) {
            const float* level = sample->levels[0][static_cast<std::size_t>(c)].data() + Sample::kGuardBefore;
            for (int64_t j = begin; j < end; ++j) sum += static_cast<double>(level[j]) * level[j];
        }
        const double meanSquare = sum / (static_cast<double>(end - begin) * channels);
        const double level = meanSquare > kSilentBlockMeanSquare ? 0.5 * std::log(meanSquare) : kSilentBlockLevel;
        sample->levelTable[static_cast<std::size_t>(b) + 1] = sample->levelTable[static_cast<std::size_t>(b)] + level;
    }

    // Root pitch: a note in the name wins; otherwise measure the loudest stretch.
    const int32_t note = noteFromFileName(fileName);
    if (note >= 0) {
        sample->rootFrequency = 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f);
        return sample;
    }
    std::vector<float> mono(frames);
    const float* left = sample->levels[0][0].data() + Sample::kGuardBefore;
    if (channels == 2) {
        const float* right = sample->levels[0][1].data() + Sample::kGuardBefore;
        for (std::size_t j = 0; j < frames; ++j) mono[j] = (left[j] + right[j]) * 0.5f;
    } else {
        std::copy(left, left + frames, mono.begin());
    }
    auto energy = [&](int64_t start, int64_t length) {
        double sum = 0.0;
        for (int64_t j = start; j < start + length; ++j) {
            const double x = mono[static_cast<std::size_t>(j)];
            sum += x * x;
        }
        return sum;
    };
    int64_t start = 0;
    double loudest = energy(0, std::min(kPitchWindow, n));
    for (int64_t s = kPitchHop; s + kPitchWindow <= n; s += kPitchHop) {
        const double e = energy(s, kPitchWindow);
        if (e > loudest) {  // ties keep the earliest window
            loudest = e;
            start = s;
        }
    }
    const int32_t length = static_cast<int32_t>(std::min(n - start, kPitchLength));
    const float measured = detectPitch(mono.data() + start, length, sampleRate);
    sample->rootFrequency = measured > 0.0f ? measured : Sample::kDefaultRootFrequency;
    return sample;
}

}  // namespace

std::shared_ptr<const Sample> Sample::create(const float* const* channelData, int32_t channelCount,
                                             int32_t frameCount, float sampleRate, std::string_view fileName) {
    // A rate that is not finite would make every later product of it meaningless.
    if (channelData == nullptr || channelCount < 1 || frameCount < kMinFrames || !std::isfinite(sampleRate) ||
        sampleRate < kMinSampleRate) {
        return nullptr;
    }
    try {
        return build(channelData, channelCount, frameCount, sampleRate, fileName);
    } catch (const std::bad_alloc&) {
        return nullptr;  // too large to hold: refused like any other unusable input
    }
}

float Sample::meanLevel(double from, double to) const {
    const int64_t blocks = static_cast<int64_t>(levelTable.size()) - 1;
    if (blocks < 1 || levelBlock < 1) return 0.0f;
    // Positions are clamped as doubles first, so no conversion can overflow.
    const double first = std::trunc(from / levelBlock);
    int64_t i0 = 0;
    if (first >= static_cast<double>(blocks)) {
        i0 = blocks - 1;
    } else if (first > 0.0) {
        i0 = static_cast<int64_t>(first);
    }
    const double last = std::ceil(to / levelBlock);
    int64_t i1 = 0;
    if (last >= static_cast<double>(blocks)) {
        i1 = blocks;
    } else if (last > 0.0) {
        i1 = static_cast<int64_t>(last);
    }
    if (i1 <= i0) i1 = i0 + 1;
    const double sum = levelTable[static_cast<std::size_t>(i1)] - levelTable[static_cast<std::size_t>(i0)];
    return static_cast<float>(sum / static_cast<double>(i1 - i0));
}

}  // namespace velquorin
