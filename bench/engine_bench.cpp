// Engine rendering cost at 48 kHz in 64-frame blocks. "core" is the fraction of one
// CPU core that rendering in real time needs (time spent / audio time produced).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/engine_cases.h"
#include "engine/engine.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"

namespace {

using velquorin::bench::EngineCase;
using velquorin::bench::FlushDenormals;
using velquorin::bench::kBlock;
using velquorin::bench::kRate;

void reportCore(benchmark::State& state, int64_t blocks) {
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void renderBlocks(benchmark::State& state, velquorin::Engine& engine) {
    FlushDenormals flush;
    float left[kBlock], right[kBlock];
    int64_t blocks = 0;
    for (auto _ : state) {
        engine.process(left, right, kBlock, 0);
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[kBlock - 1]);
        ++blocks;
    }
    reportCore(state, blocks);
}

// The cases of the peer comparison (bench/run-peers counts their instructions).
void BM_EngineCase(benchmark::State& state, EngineCase c) {
    auto engine = velquorin::bench::makeEngineCase(c);
    renderBlocks(state, *engine);
}
BENCHMARK_CAPTURE(BM_EngineCase, idle, EngineCase::Idle);
BENCHMARK_CAPTURE(BM_EngineCase, default_patch_16_notes, EngineCase::Default16);
BENCHMARK_CAPTURE(BM_EngineCase, two_saws_lp24_8_notes, EngineCase::Saws8);
BENCHMARK_CAPTURE(BM_EngineCase, two_saws_lp24_16_notes, EngineCase::Saws16);
BENCHMARK_CAPTURE(BM_EngineCase, heavy, EngineCase::Heavy);
BENCHMARK_CAPTURE(BM_EngineCase, idle_every_effect_on, EngineCase::IdleEffectsOn);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The worst 64-frame block of a scripted performance of the heavy patch (4 s: voices
// starting, releasing and stolen every quarter second), as a fraction of the block's
// real-time budget. The engine is deterministic, so every iteration renders the same
// blocks: each block's time is the least over the iterations, which keeps a preempted
// block from counting, and "worst" is the largest of those.
void BM_HeavyWorstBlock(benchmark::State& state) {
    using namespace velquorin;
    constexpr int64_t kBlocks = static_cast<int64_t>(4.0 * kRate) / kBlock;
    std::vector<double> least(kBlocks, 1e30);
    float left[kBlock], right[kBlock];
    double total = 0.0;
    int64_t rendered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>();
        bench::setHeavyPatch(*engine);
        engine->prepare(kRate);
        bench::HeavyPerformance performance;
        state.ResumeTiming();
        FlushDenormals flush;
        for (int64_t b = 0; b < kBlocks; ++b) {
            performance.before(*engine, b);
            const double start = threadSeconds();
            engine->process(left, right, kBlock, 0);
            const double spent = threadSeconds() - start;
            least[b] = std::min(least[b], spent);
            total += spent;
            benchmark::DoNotOptimize(left[0]);
        }
        rendered += kBlocks;
    }
    const double budget = kBlock / kRate;
    state.counters["worst"] = *std::max_element(least.begin(), least.end()) / budget;
    state.counters["core"] = total / (static_cast<double>(rendered) * budget);
}
BENCHMARK(BM_HeavyWorstBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Global effects ----

// The effect units driven directly with noise, in the chain's order and with the engine's
// set-up every 16 samples: every effect on, BBD colour and VHS tape included.
void BM_EffectUnitsWithNoise(benchmark::State& state) {
    using namespace velquorin;
    struct Rack {
        Ensemble ensemble;
        Chorus chorus;
        Phaser phaser;
        LofiChain lofi;
        Slicer slicer;
        StereoDelay delay;
    };
    FlushDenormals flush;
    auto rack = std::make_unique<Rack>();
    const float rate = static_cast<float>(kRate);
    rack->ensemble.prepare(rate);
    rack->chorus.prepare(rate);
    rack->phaser.prepare(rate);
    rack->lofi.prepare(rate);
    rack->slicer.prepare(rate);
    rack->delay.prepare(rate);
    const float pattern[16] = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};
    Lcg random{12345u};
    float left[kBlock], right[kBlock];
    int64_t blocks = 0;
    for (auto _ : state) {
        for (int32_t j = 0; j < kBlock; ++j) {
            if (j % kControlInterval == 0) {
                rack->slicer.setParams(true, pattern, 3, 1.0f, 0.6f, 138.0f, 16);
                rack->delay.setParams({.sync = true,
                                       .seconds = 0.375f,
                                       .note = 7,
                                       .tempo = 138.0f,
                                       .feedback = 0.4f,
                                       .pingPong = true,
                                       .bbd = true,
                                       .lowCut = 120.0f,
                                       .highCut = 6000.0f});
                rack->ensemble.setParams(true, 0.5f, 0.6f);
                rack->chorus.setParams(true, 0.5f, 0.6f);
                rack->phaser.setParams(true, 0.3f, 0.5f, 90.0f, kControlInterval);
                rack->lofi.setParams(6.0f, 0.5f, false, 2.0f, 8.0f, 12.0f, 28000.0f, 0.6f, 0.4f, 0.2f, false,
                                     kControlInterval);
                rack->lofi.setMachineAndVinyl(true, 0.3f, false, 0.5f, 0.3f, 0.4f);
            }
            float l = 0.25f * random.nextBipolar();
            float r = 0.25f * random.nextBipolar();
            float el, er, cl, cr;
            rack->lofi.advance();
            rack->ensemble.process(l, r, el, er);
            rack->chorus.process(l, r, cl, cr);
            l = rack->phaser.tick(0, 0.7f * l + 0.7f * (el + cl) * 0.5f, 1.0f, 0.0f);
            r = rack->phaser.tick(1, 0.7f * r + 0.7f * (er + cr) * 0.5f, 1.0f, 0.0f);
            rack->lofi.process(l, r, LofiChain::Wow | LofiChain::Flutter | LofiChain::Crush | LofiChain::Tape);
            const float g = rack->slicer.nextGain();
            float dl, dr;
            rack->delay.process(l * g, r * g, dl, dr);
            l = l * g + 0.6f * dl;
            r = r * g + 0.6f * dr;
            rack->lofi.process(l, r, LofiChain::Vinyl);
            left[j] = l;
            right[j] = r;
        }
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[kBlock - 1]);
        ++blocks;
    }
    reportCore(state, blocks);
}
BENCHMARK(BM_EffectUnitsWithNoise);


// 16 voices of 8 sources of one type, through the whole engine (default filters and
// effects): the patches each source type is measured by.
enum class SourcePatch { Fm, PhaseDistortion, Modal, String, Grains };

void BM_EnginePatch16x8(benchmark::State& state, SourcePatch patch) {
    using namespace velquorin;
    using namespace velquorin::param;
    FlushDenormals flush;
    auto engine = std::make_unique<Engine>();
    engine->setParam(oscCount, 7.0f);  // "8"
    // A grain sample: one second of a harmonic tone, named for its root.
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.0576f * static_cast<float>(i)) + 0.2f * std::sin(0.1152f * static_cast<float>(i));
    const float* channels[] = {tone.data()};
    std::shared_ptr<const Sample> sample = Sample::create(channels, 1, 48000, 48000.0f, "Tone A3.wav");
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        switch (patch) {
            case SourcePatch::Fm:
                engine->setParam(sourceParam(k, src::Type), kSourceFm);
                break;
            case SourcePatch::PhaseDistortion:
                engine->setParam(sourceParam(k, src::Type), kSourcePd);
                break;
            case SourcePatch::Modal:
            case SourcePatch::String:
                engine->setParam(sourceParam(k, src::Type), kSourceResonator);
                engine->setParam(sourceParam(k, src::Model), patch == SourcePatch::String ? 1.0f : 0.0f);
                engine->setParam(sourceParam(k, src::Exciter), 1.0f);    // "Noise", held at full
                engine->setParam(sourceParam(k, src::ExSustain), 1.0f);  // sustain: it keeps sounding
                break;
            case SourcePatch::Grains:
                engine->setParam(sourceParam(k, src::Wave), kWaveSample);
                engine->setParam(sourceParam(k, src::Mode), 2.0f);      // "Grains"
                engine->setParam(sourceParam(k, src::Density), 50.0f);  // the highest density
                engine->setParam(sourceParam(k, src::Grain), 0.5f);
                engine->samples[k].store(sample.get());
                break;
        }
    }
    engine->prepare(kRate);
    for (int32_t i = 0; i < kMaxVoices; ++i) engine->noteOn(40 + 3 * i, 0.8f);
    float left[kBlock], right[kBlock];
    for (int32_t i = 0; i < 100; ++i) engine->process(left, right, kBlock, 0);
    renderBlocks(state, *engine);
    for (auto& p : engine->samples) p.store(nullptr);
}
BENCHMARK_CAPTURE(BM_EnginePatch16x8, fm, SourcePatch::Fm);
BENCHMARK_CAPTURE(BM_EnginePatch16x8, phase_distortion, SourcePatch::PhaseDistortion);
BENCHMARK_CAPTURE(BM_EnginePatch16x8, modal_resonators, SourcePatch::Modal);
BENCHMARK_CAPTURE(BM_EnginePatch16x8, string_resonators, SourcePatch::String);
BENCHMARK_CAPTURE(BM_EnginePatch16x8, densest_grains, SourcePatch::Grains);

}  // namespace
