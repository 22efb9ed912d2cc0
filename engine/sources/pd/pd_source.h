#pragma once
// Per-voice state of one phase-distortion source slot: its amount envelope, the smoothed
// amount, resonance and skew, the shape alternation, and the histories of the two
// half-band stages that bring its four sub-samples per sample down to the output rate.

#include <cstdint>

#include "engine/dsp/halfband.h"
#include "engine/dsp/lanes.h"
#include "engine/sources/pd/pd_shaper.h"

namespace velquorin {

struct PdParams;
struct PdTables;

// Amount envelope stages.
inline constexpr int32_t kPdStageAttack = 0;
inline constexpr int32_t kPdStageDecay = 1;  // decay, then sustain
inline constexpr int32_t kPdStageRelease = 2;

// The longest block tickBlock renders: one control interval.
inline constexpr int32_t kPdBlockMax = 16;

struct PdSource {
    float envelope = 0.0f;    // amount envelope level 0..1
    float amount = 0.0f;      // smoothed amount
    float resonance = 1.0f;   // smoothed resonance
    float skew = 0.0f;        // smoothed skew
    float lastPhase = -1.0f;  // previous sub-sample phase; -1 after a reset
    int32_t stage = kPdStageAttack;
    bool useSecondShape = false;   // the current cycle plays the second shape
    HalfbandDecimator firstStage;  // 4x to 2x, with the 11-tap kernel
    float secondHistory[64] = {};  // 2x to 1x: a 32-sample ring written twice, 32 apart
    int32_t secondIndex = 0;       // 0..31, moves down by one per pushed sample

    // The shapers and their normalization for the inputs they were last set up with: once
    // the smoothers and the envelope have settled, a sample reuses them unchanged.
    struct ShaperSet {
        int32_t shape = -1;
        int32_t secondShape = -1;
        float amount = 0.0f;
        float resonance = 0.0f;
        float skew = 0.0f;
        float increment = -1.0f;  // no phase step is negative: the first sample sets up
        PdShaper first;
        PdShaper second;
        float dc1 = 0.0f, gain1 = 1.0f, dc2 = 0.0f, gain2 = 1.0f;
    } shapers;

    // Note start: the amount envelope restarts its attack. A voice that was free also
    // starts from envelope 0 with its smoothers at the slot's targets, cleared histories
    // and the first shape; a voice taken over keeps all of that.
    void start(const PdParams& params, bool wasFree);

    // One output sample. phase is the source's oscillator phase 0..1 and increment its
    // step per sample; gate is false while the voice releases; velocity is 0..1.
    float tick(const PdParams& params, const PdTables& tables, float phase, float increment, bool gate,
               float velocity);

    // n (at most kPdBlockMax) samples of tick into out, the oscillator phase advanced after
    // each one as the renderer advances it; the same values as tick one by one. The four
    // sub-samples of a sample are shaped side by side in SSE2 lanes, or two samples' in
    // AVX2 lanes where width is 8 and the processor has AVX2, and both half-band stages
    // run over the whole block.
    void tickBlock(const PdParams& params, const PdTables& tables, float& phase, float increment, bool gate,
                   float velocity, float* out, int32_t n, int32_t width = laneWidth());
};

}  // namespace velquorin
