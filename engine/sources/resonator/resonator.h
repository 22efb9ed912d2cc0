#pragma once
// Per-voice state of one resonator source slot: the exciter, the 32 mode filters and the
// waveguide string. The string's two delay lines live in the engine's resonator pool;
// `Engine::prepare` points them there.

#include <cstdint>

#include "engine/sources/resonator/resonator_params.h"

namespace velquorin {

// The longest block tickBlock renders: one control interval.
inline constexpr int32_t kResonatorBlockMax = 16;

struct Resonator {
    // ---- Exciter ----
    uint32_t rng = 625341585u;  // Lcg state of the exciters; never reseeded
    int32_t envStage = 2;       // 0 attack, 1 decay/sustain, 2 release
    float envLevel = 0.0f;
    float colourState = 0.0f;
    float particleState = 0.0f;
    int32_t count = 1 << 30;  // samples since the exciter started, saturating
    float blowTarget = 0.5f;
    float blowLevel = 0.5f;
    float bowFeedback = 0.0f;  // modal bow: last coupled mode sum
    int32_t blowCountdown = 0;

    // ---- Modes ----
    float ic1[kResonatorModes] = {};
    float ic2[kResonatorModes] = {};
    float a1[kResonatorModes] = {};
    float a2[kResonatorModes] = {};
    float a3[kResonatorModes] = {};
    float modeGain[kResonatorModes] = {};
    int32_t modeCount = 0;

    // ---- String ----
    float* line1 = nullptr;
    float* line2 = nullptr;
    int32_t bowDelay = 1;
    int32_t mask = 0;  // line length - 1
    int32_t writeIndex = 0;
    int32_t pickupDelay = 1;
    float bbdStages = 512.0f;
    float bbdCoef = 1.0f;
    float bbdState1 = 0.0f;
    float bbdState2 = 0.0f;
    float noiseState = 0.0f;
    uint32_t noiseRng = 1013904242u;
    bool bbdOn = false;
    float loopSign = 1.0f;
    float dcPole = 0.0f;
    float dcGain = 1.0f;
    float dcInput = 0.0f;
    float dcState = 0.0f;
    bool used = false;  // a string tick ran since the last reset
    int32_t loopDelay = 2;
    float allpassCoef = 0.0f;
    float allpassX = 0.0f;
    float allpassY = 0.0f;
    float lowpassCoef = 1.0f;
    float dispersion = 0.0f;
    float loopGain = 0.0f;
    float lowpassState = 0.0f;
    float peak = 0.0f;
    float dispX[4] = {};
    float dispY[4] = {};

    // ---- Retune and silence ----
    float lastIncrement = 0.0f;
    int32_t lastSerial = -1;  // -1: the first retune always runs
    bool silent = true;
    bool awaitingInput = false;  // silent only because the input names a source that does not play

    // One output sample. input is the current raw sample of the design's input source
    // (0 when it has none); gate is false while the voice releases.
    float tick(const ResonatorParams& params, float input, bool gate, float increment);
    // n (at most kResonatorBlockMax) samples of tick into out, input[j] the input source's
    // sample (input may be null: no input). The exciter and the model are chosen once for
    // the block; the same values as tick one by one.
    void tickBlock(const ResonatorParams& params, const float* input, bool gate, float increment, float* out,
                   int32_t n);

    // Once per control tick for a sounding voice: the silence check, then the retune.
    void controlUpdate(const ResonatorParams& params, float increment);
    // Sets `silent` once the excitation has ended and the energy has died away; a resonator
    // silent for want of an input wakes in `controlUpdate` once its input plays again.
    void checkSilence(const ResonatorParams& params);

    // At every voice start. A voice taken over while sounding keeps ringing and is struck
    // again; a free voice starts from rest.
    void noteStart(bool voiceWasFree);
};

}  // namespace velquorin
