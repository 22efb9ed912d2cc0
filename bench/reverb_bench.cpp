// Reverb cost at 48 kHz in 64-frame blocks: each type alone on noise, an unheard reverb
// on silence, and the engine with the reverb on but nothing to play. "core" is the
// fraction of one CPU core that rendering in real time needs.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "engine/effects/reverb.h"

namespace {

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;

void reportCore(benchmark::State& state, int64_t blocks) {
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The reverb alone, set up every 16 samples as the engine does it.
void renderReverb(benchmark::State& state, int32_t type, bool heard, float level) {
    auto reverb = std::make_unique<velquorin::Reverb>();
    reverb->prepare(static_cast<float>(kRate));
    reverb->setHeard(heard);
    // One second of noise in a loop, so that no random numbers are drawn while timing.
    std::vector<float> noise(48000);
    velquorin::Lcg random{4711u};
    for (float& x : noise) x = level * random.nextBipolar();
    std::size_t at = 0;
    float sum = 0.0f;
    int64_t blocks = 0;
    for (auto _ : state) {
        for (int tick = 0; tick < kBlock; tick += velquorin::kControlInterval) {
            reverb->setMode(type, false, 0.7f, velquorin::Reverb::Octave);
            reverb->setParams(0.6f, 3.5f, 0.02f, 0.4f, 120.0f, 0.3f, velquorin::kControlInterval);
            for (int n = 0; n < velquorin::kControlInterval; ++n) {
                float l, r;
                const float x = noise[at];
                at = at + 1 == noise.size() ? 0 : at + 1;
                reverb->process(x, -0.5f * x, l, r);
                sum += l + r;
            }
        }
        benchmark::DoNotOptimize(sum);
        ++blocks;
    }
    reportCore(state, blocks);
}

void BM_ReverbHallOnNoise(benchmark::State& state) { renderReverb(state, velquorin::Reverb::Hall, true, 0.5f); }
BENCHMARK(BM_ReverbHallOnNoise);

void BM_ReverbShimmerOnNoise(benchmark::State& state) { renderReverb(state, velquorin::Reverb::Shimmer, true, 0.5f); }
BENCHMARK(BM_ReverbShimmerOnNoise);

void BM_ReverbSpringOnNoise(benchmark::State& state) { renderReverb(state, velquorin::Reverb::Spring, true, 0.5f); }
BENCHMARK(BM_ReverbSpringOnNoise);

// Unheard and silent: after its first second the networks stop.
void BM_ReverbUnheardOnSilence(benchmark::State& state) { renderReverb(state, velquorin::Reverb::Hall, false, 0.0f); }
BENCHMARK(BM_ReverbUnheardOnSilence);

// The engine with no notes and the reverb on: the networks keep running (compare with
// BM_QuietEngine, where the reverb is off and stops).
void BM_EngineReverbOnSilent(benchmark::State& state) {
    auto engine = std::make_unique<velquorin::Engine>();
    engine->setParam(velquorin::param::reverbOn, 1.0f);
    engine->prepare(kRate);
    float left[kBlock], right[kBlock];
    int64_t blocks = 0;
    for (auto _ : state) {
        engine->process(left, right, kBlock, 0);
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[kBlock - 1]);
        ++blocks;
    }
    reportCore(state, blocks);
}
BENCHMARK(BM_EngineReverbOnSilent);

}  // namespace
