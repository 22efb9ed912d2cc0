/*
 * Builds engines in fixed, repeatable states for measurement. makeEngineCase sets a patch,
 * prepares the engine, starts the notes and renders some blocks unmeasured, so that callers time a
 * steady state. The heavy patch is also available without notes, for HeavyPerformance to play
 * block by block. Denormal handling is a scoped thread setting that ends when makeEngineCase
 * returns, so code that renders afterwards needs its own FlushDenormals.
 */
#include "bench/engine_cases.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/params/param_index.h"

namespace velquorin::bench {

FlushDenormals::FlushDenormals() {
#if defined(__SSE__)
    saved_ = _mm_getcsr();
    // 0x8000 flushes denormal results to zero and 0x0040 reads denormal inputs as zero; the other
    // control bits stay as they were. The register belongs to the thread, so the object must be
    // destroyed on the thread that created it.
    _mm_setcsr(saved_ | 0x8040u);
#endif
}

FlushDenormals::~FlushDenormals() {
#if defined(__SSE__)
    _mm_setcsr(saved_);
#endif
}

const EngineCaseInfo* findEngineCase(std::string_view name) {
    // The match is exact and case-sensitive. The returned pointer refers to the constant table, so
    // it stays valid for the whole run.
    for (const EngineCaseInfo& c : kEngineCases)
        if (name == c.name) return &c;
    return nullptr;
}

void switchEveryEffectOn(Engine& engine) {
    using namespace param;
    for (int32_t p : {fxOn, phaserOn, wowOn, flutterOn, crushOn, tapeOn, vinylOn, delayOn, reverbOn, slicerOn})
        engine.setParam(p, 1.0f);
}

void setHeavyPatch(Engine& engine) {
    using namespace param;
    engine.setParam(oscCount, 7.0f);  // "8"
    struct SourceSetUp {
        float type, wave;
    };
    // Saw, a bank table, FM, phase distortion, modal and string resonators, air, square.
    const SourceSetUp sources[kSourceSlots] = {{0, 0}, {0, 5}, {2, 11}, {3, 11}, {1, 11}, {1, 11}, {4, 11}, {0, 1}};
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        engine.setParam(sourceParam(k, src::Type), sources[k].type);
        engine.setParam(sourceParam(k, src::Wave), sources[k].wave);
        engine.setParam(sourceParam(k, src::Sub), 0.3f);
        for (int32_t f = 0; f < 2; ++f) {
            const int32_t filter = sourceFilterBase(k, f);
            engine.setParam(filter + flt::On, 1.0f);
            engine.setParam(filter + flt::Type, f == 0 ? 1.0f : 3.0f);  // LP 12, then HP
            engine.setParam(filter + flt::Cutoff, f == 0 ? 3000.0f : 80.0f);
            engine.setParam(filter + flt::Env, 0.3f);
        }
    }
    // Slots 4 and 5 share the resonator type, and only this model setting makes slot 5 a string;
    // slot 4 keeps the default model.
    engine.setParam(sourceParam(5, src::Model), 1.0f);  // "String"
    engine.setParam(filter2On, 1.0f);
    engine.setParam(filter1Cutoff, 5000.0f);
    engine.setParam(lfo1Depth, 0.5f);
    engine.setModTarget(0, filter1Cutoff);
    switchEveryEffectOn(engine);
}

namespace {

// Two saws, the second 10 cents up, through global filter A as a 24 dB low-pass at
// 2 kHz with some resonance; the amp envelope at its defaults.
void setTwoSaws(Engine& engine) {
    using namespace param;
    engine.setParam(oscCount, 1.0f);                                                   // "2"
    for (int32_t k = 0; k < 2; ++k) engine.setParam(sourceParam(k, src::Wave), 0.0f);  // "Saw"
    engine.setParam(sourceParam(1, src::Pitch), 0.1f);
    engine.setParam(filter1On, 1.0f);
    engine.setParam(filter1Type, 0.0f);  // "LP 24"
    engine.setParam(filter1Cutoff, 2000.0f);
    engine.setParam(filter1Res, 0.3f);
}

void holdNotes(Engine& engine, int32_t count) {
    for (int32_t i = 0; i < count; ++i) engine.noteOn(40 + 3 * i, 0.8f);
}

void settle(Engine& engine, double seconds) {
    float left[kBlock], right[kBlock];
    // Only whole blocks are rendered and the remainder is dropped: 4.0 s gives 3000 blocks, 0.2 s
    // gives 150.
    const int64_t blocks = static_cast<int64_t>(seconds * kRate) / kBlock;
    for (int64_t i = 0; i < blocks; ++i) renderBlock(engine, left, right);
}

}  // namespace

std::unique_ptr<Engine> makeEngineCase(EngineCase c) {
    FlushDenormals flush;
    auto engine = std::make_unique<Engine>();
    switch (c) {
        case EngineCase::Idle:
        case EngineCase::Default16:
        case EngineCase::Count:
            break;
        case EngineCase::Saws8:
        case EngineCase::Saws16:
            setTwoSaws(*engine);
            break;
        case EngineCase::Heavy:
            setHeavyPatch(*engine);
            break;
        case EngineCase::IdleEffectsOn:
            switchEveryEffectOn(*engine);
            break;
    }
    // The patch is set before this call and notes start after it, so the second switch deals only
    // with notes and settling.
    engine->prepare(kRate);
    switch (c) {
        case EngineCase::Idle:
        case EngineCase::IdleEffectsOn:
            // Long enough for every unit to come to rest on silence (the delay line holds 2.5 s).
            settle(*engine, 4.0);
            break;
        case EngineCase::Default16:
        case EngineCase::Saws16:
        case EngineCase::Heavy:
            holdNotes(*engine, kMaxVoices);
            settle(*engine, 0.2);
            break;
        case EngineCase::Saws8:
            holdNotes(*engine, 8);
            settle(*engine, 0.2);
            break;
        case EngineCase::Count:
            break;
    }
    return engine;
}

void HeavyPerformance::before(Engine& engine, int64_t index) {
    // 12000 samples / 64 is 187.5, truncated to 187, so a change comes slightly sooner than every
    // quarter second.
    constexpr int64_t kBlocksPerChange = static_cast<int64_t>(0.25 * kRate) / kBlock;
    // Block 0 fills notes_, which later changes read and update, so a performance must start at
    // index 0 and use a fresh object for each new engine.
    if (index == 0) {
        for (int32_t i = 0; i < kMaxVoices; ++i) {
            notes_[i] = 40 + 3 * i;
            engine.noteOn(notes_[i], 0.8f);
        }
        return;
    }
    if (index % kBlocksPerChange != 0) return;
    const int64_t change = index / kBlocksPerChange;
    for (int32_t i = 0; i < 4; ++i) {
        // Each change takes the next group of four: change 1 moves entries 4 to 7, change 4 wraps
        // round to 0 to 3. Within 16 changes every entry moves four times.
        int32_t& note = notes_[(change * 4 + i) % kMaxVoices];
        engine.noteOff(note);
        // Starting notes are 40 + 3 * i, so they leave remainder 1 when divided by 3: 40 goes to
        // 41, whose remainder 2 sends it back to 40. Neighbours three semitones apart therefore
        // never meet on the same note.
        note += note % 3 == 1 ? 1 : -1;  // one semitone up, next time back
        engine.noteOn(note, 0.6f + 0.05f * static_cast<float>(i));
    }
}

}  // namespace velquorin::bench
