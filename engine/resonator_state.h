#pragma once
// Per-voice state of a resonator source (one per voice and source slot): the exciter,
// the 32 modal band-pass filters and the waveguide string with its delay lines, which
// point into a pool that the engine owns.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kResonatorModes = 32;

// Exciter envelope stages.
inline constexpr int32_t kExciterStageAttack = 0;
inline constexpr int32_t kExciterStageDecay = 1;  // decay, then sustain
inline constexpr int32_t kExciterStageRelease = 2;

// The exciter's sample counter saturates here.
inline constexpr int32_t kExciterCountLimit = 1 << 30;

struct Resonator {
    uint32_t rng = 625341585u;  // exciter noise; the same seed in every voice, never reseeded
    int32_t envStage = kExciterStageRelease;
    float envLevel = 0.0f;
    float colourState = 0.0f;
    float particleState = 0.0f;
    int32_t count = kExciterCountLimit;  // samples since the exciter started
    float blowTarget = 0.5f;
    float blowLevel = 0.5f;
    float bowFeedback = 0.0f;  // modal bow: last coupled mode sum
    int32_t blowCountdown = 0;
    // Modal bank.
    float ic1[kResonatorModes] = {};
    float ic2[kResonatorModes] = {};
    float a1[kResonatorModes] = {};
    float a2[kResonatorModes] = {};
    float a3[kResonatorModes] = {};
    float modeGain[kResonatorModes] = {};
    int32_t modeCount = 0;
    // Waveguide string.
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
    float lastIncrement = 0.0f;
    int32_t lastSerial = -1;  // so that the first retune always runs
    bool silent = true;

    // A voice start strikes the resonator again. A voice that was free also starts
    // from rest; one taken over while sounding keeps ringing.
    void noteStart(bool wasFree);
};

struct StringResonator {
    // Silences the string: clears both lines (when a tick has written them) and the loop
    // filters; the write position and the noise generator carry on.
    static void reset(Resonator& r) {
        if (r.line1 && r.used) {
            const int32_t m = r.mask + 1;
            for (int32_t i = 0; i < m; ++i) r.line1[i] = 0.0f;
            if (r.line2)
                for (int32_t i = 0; i < m; ++i) r.line2[i] = 0.0f;
        }
        r.used = false;
        r.allpassX = r.allpassY = 0.0f;
        r.lowpassState = 0.0f;
        for (int32_t i = 0; i < 4; ++i) r.dispX[i] = r.dispY[i] = 0.0f;
        r.bbdState1 = r.bbdState2 = 0.0f;
        r.noiseState = 0.0f;
        r.dcInput = r.dcState = 0.0f;
        r.peak = 0.0f;
    }
};

inline void Resonator::noteStart(bool wasFree) {
    envStage = kExciterStageAttack;
    count = 0;
    silent = false;
    if (!wasFree) return;
    envLevel = 0.0f;
    colourState = 0.0f;
    particleState = 0.0f;
    bowFeedback = 0.0f;
    for (int32_t i = 0; i < kResonatorModes; ++i) ic1[i] = ic2[i] = 0.0f;
    StringResonator::reset(*this);
}

}  // namespace velquorin
