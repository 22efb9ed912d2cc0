// Resonator cost at 48 kHz: 16 voices with 8 resonator sources each, driven the way the
// engine drives them (slot designs and voice retunes every 16 samples, one tick per sample
// and source), in 64-frame blocks. "core" is the fraction of one CPU core that rendering in
// real time needs. A continuous exciter keeps every resonator sounding, and a slow vibrato
// makes every voice retune at every control tick, as a played note does.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/sources/resonator/resonator_setup.h"
#include "engine/sources/resonator/string_resonator.h"
#include "engine/voice.h"

namespace {

using namespace velquorin;

constexpr int kBlock = 64;
constexpr int kInterval = 16;
constexpr float kRate = 48000.0f;

struct ResonatorBank {
    ResonatorParams params[kSourceSlots];
    Resonator resonators[kMaxVoices][kSourceSlots];
    std::vector<float> pool;
    int32_t model;
    int64_t ticks = 0;

    explicit ResonatorBank(int32_t m) : model(m) {
        const int32_t length = stringLineLength(kRate);
        pool.assign(static_cast<size_t>(kMaxVoices) * kSourceSlots * 2 * length, 0.0f);
        for (int32_t v = 0; v < kMaxVoices; ++v) {
            for (int32_t k = 0; k < kSourceSlots; ++k) {
                float* line1 = pool.data() + static_cast<size_t>(16 * v + 2 * k) * length;
                StringResonator::attach(resonators[v][k], line1, line1 + length, length - 1);
                resonators[v][k].noteStart(true);
            }
        }
    }

    void controlTick() {
        // Structures whose modes all stay below 0.45 x the rate at these notes (the bar's
        // spread would drop some): the worst case, 32 modes per modal source.
        static constexpr float kStructures[kSourceSlots] = {0.0f, 0.1f, 0.2f, 0.25f, 0.75f, 0.85f, 0.95f, 1.0f};
        for (int32_t k = 0; k < kSourceSlots; ++k)
            ModalResonator::setup(params[k], kExciterNoise, kInputInternal, true, 0.001f, 0.2f, 1.0f, 0.5f, model,
                                  kStructures[k], 0.6f, 0.4f, 0.3f, false, kRate, false);
        const float vibrato = 1.0f + 0.005f * std::sin(0.02f * static_cast<float>(ticks++));
        for (int32_t v = 0; v < kMaxVoices; ++v) {
            // Notes 36..66.
            const float increment = 440.0f * std::exp2((36.0f + 2.0f * v - 69.0f) / 12.0f) / kRate * vibrato;
            for (int32_t k = 0; k < kSourceSlots; ++k) resonators[v][k].controlUpdate(params[k], increment);
        }
    }

    // As the voice renderer does: per voice, per sample, every source.
    float render(int32_t n) {
        float sum = 0.0f;
        for (int32_t v = 0; v < kMaxVoices; ++v)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t k = 0; k < kSourceSlots; ++k) {
                    Resonator& r = resonators[v][k];
                    sum += r.tick(params[k], 0.0f, true, r.lastIncrement);
                }
        return sum;
    }
};

void renderResonators(benchmark::State& state, int32_t model) {
    auto bank = std::make_unique<ResonatorBank>(model);
    int64_t blocks = 0;
    for (auto _ : state) {
        for (int32_t chunk = 0; chunk < kBlock; chunk += kInterval) {
            bank->controlTick();
            benchmark::DoNotOptimize(bank->render(kInterval));
        }
        ++blocks;
    }
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ModalResonators16x8(benchmark::State& state) { renderResonators(state, kModelModal); }
BENCHMARK(BM_ModalResonators16x8);

void BM_StringResonators16x8(benchmark::State& state) { renderResonators(state, kModelString); }
BENCHMARK(BM_StringResonators16x8);

}  // namespace
