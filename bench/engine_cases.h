#pragma once
// The engine cases every benchmark measures, set up in one place so that the timed
// benchmarks (engine_bench) and the instruction counts under valgrind (engine_cases)
// render exactly the same work: 48 kHz, 64-frame blocks, flush-to-zero on as the
// instance sets it for every host block.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/engine.h"

namespace velquorin::bench {

inline constexpr int32_t kBlock = 64;
inline constexpr double kRate = 48000.0;

enum class EngineCase : int32_t {
    Idle,           // the default patch, no notes, the chain settled
    Default16,      // the default patch, 16 held notes
    Saws8,          // two saws through an LP24 with an amp envelope, 8 held notes
    Saws16,         // the same, 16 held notes
    Heavy,          // 16 voices x 8 sources of mixed types, every filter, every effect
    IdleEffectsOn,  // no notes, every effect on, the chain settled
    Count,
};

struct EngineCaseInfo {
    EngineCase id;
    const char* name;  // command-line name
    const char* what;  // a line for tables
};

inline constexpr EngineCaseInfo kEngineCases[] = {
    {EngineCase::Idle, "idle", "idle: default patch, no notes"},
    {EngineCase::Default16, "default16", "default patch, 16 notes"},
    {EngineCase::Saws8, "saws8", "two saws + LP24 + amp envelope, 8 notes"},
    {EngineCase::Saws16, "saws16", "two saws + LP24 + amp envelope, 16 notes"},
    {EngineCase::Heavy, "heavy", "heavy: 16 voices x 8 mixed sources, every filter and effect"},
    {EngineCase::IdleEffectsOn, "idle-effects-on", "no notes, every effect on"},
};

// The case by its command-line name, or nullptr.
const EngineCaseInfo* findEngineCase(std::string_view name);

// A prepared engine playing the case, past its first blocks (held notes sounding, a
// quiet chain settled), ready to be rendered block after block.
std::unique_ptr<Engine> makeEngineCase(EngineCase c);

// Sets every effect of the chain on with its default settings.
void switchEveryEffectOn(Engine& engine);

// The heavy patch's parameters, without notes.
void setHeavyPatch(Engine& engine);

// Renders one 64-frame block into left and right.
inline void renderBlock(Engine& engine, float* left, float* right) { engine.process(left, right, kBlock, 0); }

// A scripted performance of the heavy patch for the worst-block measure: every quarter
// second four of the sixteen held notes end and four new ones start, so that blocks with
// voice starts, releases and stolen voices all occur.
class HeavyPerformance {
public:
    // Plays the events due before block `index` (0, 1, 2, ... from the start).
    void before(Engine& engine, int64_t index);

private:
    int32_t notes_[kMaxVoices] = {};
};

// Flush-to-zero and denormals-are-zero while it lives, as the instance sets them.
class FlushDenormals {
public:
    FlushDenormals();
    ~FlushDenormals();
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_ = 0;
};

}  // namespace velquorin::bench
