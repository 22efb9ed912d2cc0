#include "engine/sources/sample/sample_player.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/sources/sample/grain_player.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_slot_settings.h"
#include "engine/sources/sample/sample_voice_state.h"
#include "engine/voice.h"

namespace velquorin {
namespace {

// The level compensation never goes beyond +-30 dB (ln 10^1.5) over the whole loop.
constexpr float kMaxCompensation = 3.4538777f;
// A loop end whose mean log level is at or below this (0.7 above the level table's
// floor of ln 0.001) is too close to silence to be boosted.
constexpr float kQuietLevel = -6.2077556f;
// The correlation visits at most this many points per channel.
constexpr int64_t kCorrelationPoints = 1024;
// The old playback fades out at a third of the fade-in step.
constexpr float kFadeOutShare = 0.33333334f;

// The start position as a fraction 0..1. Anything outside, not-a-number included, would
// put the loop's indices outside the sample.
double startFraction(const SampleSlotSettings& settings) {
    const double p = settings.position;
    if (!(p > 0.0)) return 0.0;
    return std::min(p, 1.0);
}

float compensation(double position, const SampleSlotSettings& settings) {
    const float x = static_cast<float>(position - settings.loopStart) * settings.levelSlope;
    return std::exp(std::clamp(x, -kMaxCompensation, kMaxCompensation));
}

}  // namespace

void SamplePlayer::analyzeLoop(SampleSlotSettings& settings, const Sample& sample) {
    const double rate = sample.sampleRate;
    const double e = 0.01 * rate;  // 10 ms of the file: the shortest loop
    const double last = static_cast<double>(sample.frames - 1);

    double loopStart = startFraction(settings) * last;
    if (loopStart > last - e) loopStart = std::max(last - e, 0.0);
    double length = std::max(e, static_cast<double>(settings.length) * (last - loopStart));
    if (loopStart + length > last) length = last - loopStart;
    const double crossfade = std::min(length * 0.25, 0.1 * rate);

    settings.loopStart = loopStart;
    settings.loopEnd = loopStart + length;
    settings.crossfade = crossfade;
    settings.levelSlope = 0.0f;
    settings.correlation = 0.0f;
    if (settings.mode != SampleSlotSettings::Loop || !(crossfade > 1.0)) return;

    // Level compensation: a straight line in log level from the loop start's level to
    // the loop end's, measured over a quarter of the loop (at most 250 ms) at each end.
    const double window = std::max(crossfade, std::min(0.25 * rate, length * 0.25));
    const float a = sample.meanLevel(loopStart, loopStart + window);
    const float b = sample.meanLevel(settings.loopEnd - window, settings.loopEnd);
    if (a > kQuietLevel && b > kQuietLevel) {
        settings.levelSlope =
            std::clamp(a - b, -kMaxCompensation, kMaxCompensation) / static_cast<float>(length - window);
    }

    // Correlation of the two regions that the seam crossfade mixes, which decides how
    // their gains add up.
    const int64_t n = static_cast<int64_t>(crossfade);
    const int64_t stride = n / kCorrelationPoints + 1;
    const int64_t i0 = static_cast<int64_t>(loopStart);
    const int64_t i1 = static_cast<int64_t>(settings.loopEnd - crossfade);
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    for (int32_t c = 0; c < sample.channels; ++c) {
        const float* level = sample.levels[0][static_cast<std::size_t>(c)].data() + Sample::kGuardBefore;
        for (int64_t k = 0; k < n; k += stride) {
            const double x = level[i0 + k];
            const double y = level[i1 + k];
            sxx += x * x;
            sxy += x * y;
            syy += y * y;
        }
    }
    if (syy > 0.0 && sxx > 0.0) {
        const double r = sxy / std::sqrt(sxx * syy);
        if (r > 0.0) settings.correlation = static_cast<float>(r);
    }
}

void SamplePlayer::render(SampleVoiceState& state, const Sample& sample, const SampleSlotSettings& settings,
                          float rate, float fadeStep, float& left, float& right) {
    if (settings.mode == SampleSlotSettings::Grains) {
        state.fadeOutLevel = 0.0f;
        GrainPlayer::render(state, sample, settings, rate, left, right);
        return;
    }
    const double last = static_cast<double>(sample.frames - 1);
    const bool loop = settings.mode == SampleSlotSettings::Loop;

    if (state.restart) {
        state.restart = false;
        state.finished = false;
        const double start = startFraction(settings);
        state.playhead = start * last;
        // Only a start at the very beginning with nothing fading out may begin at full
        // level; anywhere else the first frame would be a step.
        state.fadeIn = (start > 0.0 || state.fadeOutLevel > 0.0f) ? 0.0f : 1.0f;
    }

    // The old playback of a retriggered voice, fading out.
    if (state.fadeOutLevel > 0.0f) {
        float u, v;
        sample.readAt(state.fadeOutPlayhead, rate, u, v);
        float g = state.fadeOutLevel;
        if (loop && settings.levelSlope != 0.0f) g *= compensation(state.fadeOutPlayhead, settings);
        left += g * u;
        right += g * v;
        state.fadeOutPlayhead += rate;
        if (state.fadeOutPlayhead >= last) {
            state.fadeOutLevel = 0.0f;
        } else {
            state.fadeOutLevel -= fadeStep * kFadeOutShare;
        }
    }

    if (state.finished) return;

    float l, r;
    sample.readAt(state.playhead, rate, l, r);

    if (loop) {
        if (settings.levelSlope != 0.0f) {
            const float g = compensation(state.playhead, settings);
            l *= g;
            r *= g;
        }
        // Seam: the frames before the loop end blend into the frames from the loop start.
        const double q = settings.loopEnd - settings.crossfade;
        if (state.playhead >= q && settings.crossfade > 1.0) {
            const float in =
                std::min(1.0f, static_cast<float>(state.playhead - q) / static_cast<float>(settings.crossfade));
            const float out = 1.0f - in;
            // Correlated material adds linearly, unrelated material by power.
            const float norm = std::sqrt(out * out + in * in + 2.0f * settings.correlation * in * out);
            const double p2 = settings.loopStart + (state.playhead - q);
            float l2, r2;
            sample.readAt(p2, rate, l2, r2);
            float gIn = in / norm;
            if (settings.levelSlope != 0.0f) gIn *= compensation(p2, settings);
            const float gOut = out / norm;
            l = gIn * l2 + gOut * l;
            r = gIn * r2 + gOut * r;
        }
        state.playhead += rate;
        if (state.playhead >= settings.loopEnd) {
            // The first crossfade frames after the loop start already sounded in the seam.
            state.playhead = state.playhead - settings.loopEnd + settings.loopStart + settings.crossfade;
        }
        if (state.playhead >= last) state.playhead = settings.loopStart;
    } else {
        state.playhead += rate;
        if (state.playhead >= last) state.finished = true;  // the frame just read still sounds
    }

    if (state.fadeIn < 1.0f) {
        l *= state.fadeIn;
        r *= state.fadeIn;
        state.fadeIn += fadeStep;
    }
    left += l;
    right += r;
}

int32_t SamplePlayer::playheads(const Voice* voices, int32_t voiceCount, int32_t activeIndex,
                                const SampleSlotSettings& settings, const Sample& sample, float* out, int32_t max) {
    if (voices == nullptr || out == nullptr || max <= 0 || activeIndex < 0 || activeIndex >= kSourceSlots) return 0;
    const float frames = static_cast<float>(sample.frames);
    int32_t count = 0;
    if (settings.mode == SampleSlotSettings::Grains) {
        // A cloud is shown for the newest note only.
        const Voice* newest = nullptr;
        for (int32_t v = 0; v < voiceCount; ++v) {
            if (voices[v].state == Voice::Free) continue;
            if (newest == nullptr || voices[v].serial > newest->serial) newest = &voices[v];
        }
        if (newest == nullptr) return 0;
        for (const Grain& grain : newest->sample[activeIndex].grains) {
            if (count >= max) break;
            if (grain.remaining > 0) out[count++] = static_cast<float>(grain.position) / frames;
        }
        return count;
    }
    for (int32_t v = 0; v < voiceCount && count < max; ++v) {
        if (voices[v].state == Voice::Free) continue;
        const SampleVoiceState& s = voices[v].sample[activeIndex];
        if (!s.restart && !s.finished) out[count++] = static_cast<float>(s.playhead) / frames;
    }
    return count;
}

}  // namespace velquorin
