// Cost of the FM and phase-distortion sources at full load: 16 voices with 8 sources
// of one type, at 48 kHz, with the control-rate set-ups every 16 samples. "core" is the
// fraction of one CPU core that rendering in real time needs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/sources/fm/fm_operator_set.h"
#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "engine/sources/pd/pd_params.h"
#include "engine/sources/pd/pd_source.h"
#include "engine/sources/pd/pd_tables.h"
#include "engine/sources/wave/wavetable_bank.h"

namespace {

using namespace velquorin;

constexpr int kVoices = 16;
constexpr int kSlots = 8;
constexpr int kBlock = 64;
// kBlock must stay a multiple of this: a block is rendered as 64 / 16 = 4 chunks, and a remainder
// would be counted by reportCore without being rendered.
constexpr int kTick = 16;
constexpr float kRate = 48000.0f;

// Indexed by parameter number, as the set-up calls expect, so each load overrides only the
// parameters it cares about.
std::vector<float> defaultValues() {
    std::vector<float> values(kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) values[i] = kParamTable[i].def;
    return values;
}

// Cycles per sample for notes 48 to 63, one per voice. Voice 12 is note 60: about 261.6 Hz / 48000
// = 0.00545.
float noteIncrement(int voice) { return 440.0f * std::exp2((48 + voice - 69) / 12.0f) / kRate; }

void reportCore(benchmark::State& state, int64_t blocks) {
    // The rate flag divides the audio seconds by the measured time and the invert flag turns that
    // over. 750 blocks are 1 s of audio; if they take 0.05 s, the counter shows 0.05.
    state.counters["core"] = benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The operator sets are per slot and shared by all voices, while each voice has its own state for
// every slot. The values must be filled in before setupFromParams reads them.
struct FmLoad {
    std::vector<float> values = defaultValues();
    FmOperatorSet sets[kSlots];
    FmVoiceState voices[kVoices][kSlots];

    FmLoad() {
        for (int s = 0; s < kSlots; ++s) {
            values[param::sourceParam(s, param::src::FmAlgorithm)] = static_cast<float>(s);
            values[param::sourceParam(s, param::src::FmIndex)] = 0.6f;
            values[param::sourceParam(s, param::src::FmFeedback)] = 0.3f;
            values[param::sourceParam(s, param::src::FmCarrierEnv)] = static_cast<float>(s % 2);
        }
        for (int s = 0; s < kSlots; ++s) sets[s].setupFromParams(values.data(), s, 0.0f, kRate);
        for (auto& voice : voices) {
            // Every voice starts with the same 60; the differing pitches arrive through update in
            // the timed loop.
            for (int s = 0; s < kSlots; ++s) voice[s].start(true, false, 60);
        }
    }
};

void BM_FmSources16Voices8Slots(benchmark::State& state) {
    auto load = std::make_unique<FmLoad>();
    const float* sine = builtinWavetables().sine.data();
    int64_t blocks = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int chunk = 0; chunk < kBlock / kTick; ++chunk) {
            // The values do not change, yet the set-up is repeated for each chunk so that its cost
            // is part of the measurement. It precedes the voice updates, which work on these sets.
            for (int s = 0; s < kSlots; ++s) load->sets[s].setupFromParams(load->values.data(), s, 0.0f, kRate);
            for (int v = 0; v < kVoices; ++v) {
                for (int s = 0; s < kSlots; ++s) {
                    load->sets[s].update(load->voices[v][s], noteIncrement(v), 48.0f + v, 0.8f, kRate);
                }
            }
            for (int v = 0; v < kVoices; ++v) {
                for (int n = 0; n < kTick; ++n) {
                    // One iteration makes 4 x 16 x 16 x 8 = 8192 of these calls. Voice state
                    // carries over between iterations, so the notes keep running instead of
                    // restarting.
                    for (int s = 0; s < kSlots; ++s) sum += load->sets[s].tick(load->voices[v][s], sine, true);
                }
            }
        }
        // Without a use of the sum the compiler could drop the rendering that produced it.
        benchmark::DoNotOptimize(sum);
        ++blocks;
    }
    reportCore(state, blocks);
}
BENCHMARK(BM_FmSources16Voices8Slots);

// Parameters are shared per slot, whereas sources and phases exist for each voice and slot. The
// phase is kept here because the loop, not the source, advances it.
struct PdLoad {
    std::vector<float> values = defaultValues();
    PdParams params[kSlots];
    PdSource sources[kVoices][kSlots];
    float phase[kVoices][kSlots] = {};

    PdLoad() {
        for (int s = 0; s < kSlots; ++s) {
            // Each slot gets its own first shape, 0 to 7. The odd slots 1, 3, 5 and 7 get 7, 5, 3
            // and 1 as their second.
            values[param::sourceParam(s, param::src::PdShape)] = static_cast<float>(s);
            // Half the slots alternate with a second shape, which costs a second set-up.
            values[param::sourceParam(s, param::src::PdShape2)] = (s % 2 == 0) ? 0.0f : static_cast<float>(8 - s);
            values[param::sourceParam(s, param::src::PdResEnv)] = 0.5f;
        }
        // Must come before the sources start, since start is handed these parameters.
        for (int s = 0; s < kSlots; ++s) params[s].setup(values.data(), s, 0.0f, kRate);
        for (auto& voice : sources) {
            for (int s = 0; s < kSlots; ++s) voice[s].start(params[s], true);
        }
    }
};

void BM_PdSources16Voices8Slots(benchmark::State& state) {
    auto load = std::make_unique<PdLoad>();
    const PdTables& tables = pdTables();
    int64_t blocks = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int chunk = 0; chunk < kBlock / kTick; ++chunk) {
            for (int s = 0; s < kSlots; ++s) load->params[s].setup(load->values.data(), s, 0.0f, kRate);
            for (int v = 0; v < kVoices; ++v) {
                const float increment = noteIncrement(v);
                for (int n = 0; n < kTick; ++n) {
                    for (int s = 0; s < kSlots; ++s) {
                        float& p = load->phase[v][s];
                        sum += load->sources[v][s].tick(load->params[s], tables, p, increment, true, 0.8f);
                        p += increment;
                        // One subtraction is enough to return to the range 0 to 1, because the
                        // largest increment, at note 63, is only about 0.0065.
                        if (p >= 1.0f) p -= 1.0f;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        ++blocks;
    }
    reportCore(state, blocks);
}
BENCHMARK(BM_PdSources16Voices8Slots);

}  // namespace
