// Engine rendering cost at 48 kHz in 64-frame blocks. "core" is the fraction of one
// CPU core that rendering in real time needs (time spent / audio time produced).

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/engine.h"

namespace {

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;

void renderBlocks(benchmark::State& state, velquorin::Engine& engine) {
    float left[kBlock], right[kBlock];
    int64_t blocks = 0;
    for (auto _ : state) {
        engine.process(left, right, kBlock, 0);
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[kBlock - 1]);
        ++blocks;
    }
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_QuietEngine(benchmark::State& state) {
    auto engine = std::make_unique<velquorin::Engine>();
    engine->prepare(kRate);
    renderBlocks(state, *engine);
}
BENCHMARK(BM_QuietEngine);

// The default patch (one sine source per voice, default filters) with all 16 voices
// holding a note.
void BM_DefaultPatch16Notes(benchmark::State& state) {
    auto engine = std::make_unique<velquorin::Engine>();
    engine->prepare(kRate);
    for (int32_t i = 0; i < 16; ++i) engine->noteOn(48 + i, 0.8f);
    float left[kBlock], right[kBlock];
    engine->process(left, right, kBlock, 0);  // the first tick sets the voices up
    renderBlocks(state, *engine);
}
BENCHMARK(BM_DefaultPatch16Notes);

}  // namespace

