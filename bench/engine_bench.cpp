// Engine rendering cost at 48 kHz in 64-frame blocks. "core" is the fraction of one
// CPU core that rendering in real time needs (time spent / audio time produced).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/engine.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"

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

// ---- Global effects ----

// Flush-to-zero and denormals-are-zero, as the instance sets them for every host block.
class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

void everyEffectOn(velquorin::Engine& engine) {
    using namespace velquorin::param;
    for (int32_t p : {fxOn, phaserOn, wowOn, flutterOn, crushOn, tapeOn, vinylOn, delayOn, reverbOn, slicerOn})
        engine.setParam(p, 1.0f);
}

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
                rack->delay.setParams(true, 0.375f, 7, 138.0f, 0.4f, true, true, 120.0f, 6000.0f);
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
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EffectUnitsWithNoise);

// No notes, every effect switched on (with its default settings), after 30 s of silence:
// what the effects cost while they have nothing to do.
void BM_QuietEngineEffectsOn(benchmark::State& state) {
    FlushDenormals flush;
    auto engine = std::make_unique<velquorin::Engine>();
    engine->prepare(kRate);
    everyEffectOn(*engine);
    float left[kBlock], right[kBlock];
    for (int64_t i = 0; i < static_cast<int64_t>(30 * kRate) / kBlock; ++i) engine->process(left, right, kBlock, 0);
    renderBlocks(state, *engine);
}
BENCHMARK(BM_QuietEngineEffectsOn);

}  // namespace


// The heavy patch: 16 voices of 8 sources of mixed types, both filters of every source and
// the global pair working, and every effect on.
void BM_HeavyPatch16Voices8Sources(benchmark::State& state) {
    using namespace velquorin;
    using namespace velquorin::param;
    FlushDenormals flush;
    auto engine = std::make_unique<Engine>();
    engine->setParam(oscCount, 7.0f);  // "8"
    struct SourceSetUp {
        float type, wave;
    };
    // Saw, a bank table, FM, phase distortion, modal and string resonators, air, square.
    const SourceSetUp sources[kSourceSlots] = {{0, 0}, {0, 5}, {2, 11}, {3, 11}, {1, 11}, {1, 11}, {4, 11}, {0, 1}};
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        engine->setParam(sourceParam(k, src::Type), sources[k].type);
        engine->setParam(sourceParam(k, src::Wave), sources[k].wave);
        engine->setParam(sourceParam(k, src::Sub), 0.3f);
        for (int32_t f = 0; f < 2; ++f) {
            const int32_t filter = sourceFilterBase(k, f);
            engine->setParam(filter + flt::On, 1.0f);
            engine->setParam(filter + flt::Type, f == 0 ? 1.0f : 3.0f);  // LP 12, then HP
            engine->setParam(filter + flt::Cutoff, f == 0 ? 3000.0f : 80.0f);
            engine->setParam(filter + flt::Env, 0.3f);
        }
    }
    engine->setParam(sourceParam(5, src::Model), 1.0f);  // "String"
    engine->setParam(filter2On, 1.0f);
    engine->setParam(filter1Cutoff, 5000.0f);
    engine->setParam(lfo1Depth, 0.5f);
    engine->setModTarget(0, filter1Cutoff);
    everyEffectOn(*engine);
    engine->prepare(kRate);
    for (int32_t i = 0; i < kMaxVoices; ++i) engine->noteOn(40 + 3 * i, 0.8f);
    float left[kBlock], right[kBlock];
    for (int32_t i = 0; i < 100; ++i) engine->process(left, right, kBlock, 0);
    renderBlocks(state, *engine);
}
BENCHMARK(BM_HeavyPatch16Voices8Sources);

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
            case SourcePatch::Fm: engine->setParam(sourceParam(k, src::Type), kSourceFm); break;
            case SourcePatch::PhaseDistortion: engine->setParam(sourceParam(k, src::Type), kSourcePd); break;
            case SourcePatch::Modal:
            case SourcePatch::String:
                engine->setParam(sourceParam(k, src::Type), kSourceResonator);
                engine->setParam(sourceParam(k, src::Model), patch == SourcePatch::String ? 1.0f : 0.0f);
                engine->setParam(sourceParam(k, src::Exciter), 1.0f);   // "Noise", held at full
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
