// Start-up cost of the built-in wavetable bank: the first engine of a process waits
// for this build, so it must stay far below a second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine/dsp/fft.h"
#include "engine/sources/wave/wavetable_bank.h"

namespace {

using velquorin::WavetableBank;

// A fresh bank every iteration (not the process's cached one).
void BM_BuildWavetableBank(benchmark::State& state) {
    for (auto _ : state) {
        WavetableBank bank;
        benchmark::DoNotOptimize(bank.tables.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildWavetableBank)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One 2048-point transform, the unit of work of the build (2,640 of them and more).
void BM_Fft2048(benchmark::State& state) {
    std::vector<double> input(velquorin::kFftSize), re(velquorin::kFftSize), im(velquorin::kFftSize);
    for (int i = 0; i < velquorin::kFftSize; ++i) {
        input[i] = (i % 7) - 3.0;
    }
    for (auto _ : state) {
        // Fresh input each time: repeated in-place transforms would overflow.
        std::copy(input.begin(), input.end(), re.begin());
        std::fill(im.begin(), im.end(), 0.0);
        velquorin::fft2048(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Fft2048)->Unit(benchmark::kMicrosecond);

}  // namespace
