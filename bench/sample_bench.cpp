// Sample playback cost at 48 kHz in 64-frame blocks: 16 voices of 8 sample sources, each
// slot with its own stereo sample, driven through the calls the voice renderer and the
// control tick make. "core" is the fraction of one CPU core that real time needs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/dsp/lcg.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_player.h"
#include "engine/sources/sample/sample_slot_settings.h"
#include "engine/sources/sample/sample_voice_state.h"

namespace {

using namespace velquorin;

constexpr int kBlock = 64;
constexpr int kTick = 16;
constexpr float kRate = 48000.0f;
constexpr int kVoices = 16;
constexpr int kSources = 8;

// A decaying chord of partials with a little noise, different for every slot.
std::shared_ptr<const Sample> makeSample(int slot) {
    constexpr int kFrames = 2 * 44100;
    std::vector<float> left(kFrames), right(kFrames);
    Lcg noise{static_cast<uint32_t>(slot) * 7919u + 1u};
    for (int i = 0; i < kFrames; ++i) {
        const double t = i / 44100.0;
        const double f = 110.0 * (1 + slot);
        const double tone =
            std::sin(2 * std::numbers::pi * f * t) + 0.5 * std::sin(2 * std::numbers::pi * 2.01 * f * t);
        left[i] = static_cast<float>(std::exp(-t) * tone + 0.05 * noise.nextBipolar());
        right[i] = static_cast<float>(std::exp(-t) * tone + 0.05 * noise.nextBipolar());
    }
    const float* channels[] = {left.data(), right.data()};
    return Sample::create(channels, 2, kFrames, 44100.0f, "Bench C3.wav");
}

struct Patch {
    std::shared_ptr<const Sample> samples[kSources];
    SampleSlotSettings settings[kSources];
    SampleVoiceState states[kVoices][kSources];
    float rates[kVoices][kSources];
};

std::unique_ptr<Patch> makePatch(int32_t mode, float grainSeconds, float density) {
    auto patch = std::make_unique<Patch>();
    for (int s = 0; s < kSources; ++s) {
        patch->samples[s] = makeSample(s);
        patch->settings[s].setPlayback(mode, 0.6f, grainSeconds, density, 0.7f, kRate);
        patch->settings[s].position = 0.1f + 0.1f * static_cast<float>(s);
    }
    // Notes from two octaves below the roots to almost two above, so every level is read; seeds as varied
    // as the engine's.
    uint32_t seed = 625341585u;
    for (int v = 0; v < kVoices; ++v) {
        for (int s = 0; s < kSources; ++s) {
            const Sample& sample = *patch->samples[s];
            const float semitones = static_cast<float>(v - 8) * 3.0f;
            const float increment = sample.rootFrequency * std::exp2(semitones / 12.0f) / kRate;
            patch->rates[v][s] = increment * sample.sampleRate / sample.rootFrequency;
            seed = lcgNext(seed);
            patch->states[v][s].grainRandom.state = seed | 1u;
            patch->states[v][s].startNote(true);
        }
    }
    return patch;
}

void renderBlock(Patch& patch, float* left, float* right) {
    const float fadeStep = 1.0f / (0.003f * kRate);
    for (int start = 0; start < kBlock; start += kTick) {
        for (int s = 0; s < kSources; ++s) SamplePlayer::analyzeLoop(patch.settings[s], *patch.samples[s]);
        for (int j = start; j < start + kTick; ++j) {
            left[j] = 0.0f;
            right[j] = 0.0f;
        }
        for (int v = 0; v < kVoices; ++v) {
            for (int s = 0; s < kSources; ++s) {
                SampleVoiceState& state = patch.states[v][s];
                const Sample& sample = *patch.samples[s];
                const SampleSlotSettings& settings = patch.settings[s];
                const float rate = patch.rates[v][s];
                for (int j = start; j < start + kTick; ++j) {
                    float l = 0.0f, r = 0.0f;
                    SamplePlayer::render(state, sample, settings, rate, fadeStep, l, r);
                    left[j] += l;
                    right[j] += r;
                }
            }
        }
    }
}

void run(benchmark::State& state, Patch& patch) {
    float left[kBlock], right[kBlock];
    // One second first, so that every grain pool has filled.
    for (int b = 0; b < 48000 / kBlock; ++b) renderBlock(patch, left, right);
    int64_t blocks = 0;
    for (auto _ : state) {
        renderBlock(patch, left, right);
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[kBlock - 1]);
        ++blocks;
    }
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The heaviest grain load: the highest density with the longest grains keeps all eight
// grains of every source busy, 1024 grains in all.
void BM_Grains16x8FullPools(benchmark::State& state) {
    auto patch = makePatch(SampleSlotSettings::Grains, 0.5f, 50.0f);
    run(state, *patch);
}
BENCHMARK(BM_Grains16x8FullPools);

// Looped playback with seam crossfades, level compensation and the per-tick analysis.
void BM_Loops16x8(benchmark::State& state) {
    auto patch = makePatch(SampleSlotSettings::Loop, 0.12f, 12.0f);
    run(state, *patch);
}
BENCHMARK(BM_Loops16x8);

}  // namespace
