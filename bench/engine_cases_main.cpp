// Renders one engine case for a number of seconds of audio and prints its level, so that
// an instruction counter (valgrind) can measure the case without a benchmark loop around
// it. bench/run-peers subtracts a short run from a long one to leave the cost per second
// of audio.
//
// Usage: engine_cases CASE SECONDS    (engine_cases --list names the cases)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/engine_cases.h"

namespace {

// The measured part on its own, so that a profiler can collect just this function
// (valgrind --tool=callgrind --toggle-collect='*renderSeconds*').
[[gnu::noinline]] double renderSeconds(velquorin::Engine& engine, double seconds) {
    using namespace velquorin::bench;
    FlushDenormals flush;
    float left[kBlock], right[kBlock];
    double sum = 0.0;
    const int64_t blocks = static_cast<int64_t>(seconds * kRate) / kBlock;
    for (int64_t b = 0; b < blocks; ++b) {
        renderBlock(engine, left, right);
        for (int32_t i = 0; i < kBlock; ++i) sum += static_cast<double>(left[i]) * left[i] + right[i] * right[i];
    }
    return blocks > 0 ? std::sqrt(sum / static_cast<double>(2 * blocks * kBlock)) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velquorin::bench;
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const EngineCaseInfo& c : kEngineCases) std::printf("%s\t%s\n", c.name, c.what);
        return 0;
    }
    const EngineCaseInfo* info = argc == 3 ? findEngineCase(argv[1]) : nullptr;
    const double seconds = argc == 3 ? std::atof(argv[2]) : 0.0;
    if (info == nullptr || !(seconds >= 0.0)) {
        std::fprintf(stderr, "usage: engine_cases CASE SECONDS (engine_cases --list names the cases)\n");
        return 2;
    }
    auto engine = makeEngineCase(info->id);
    const double rms = renderSeconds(*engine, seconds);
    std::printf("%s seconds=%.2f rms=%.6f\n", info->name, seconds, rms);
    return 0;
}
