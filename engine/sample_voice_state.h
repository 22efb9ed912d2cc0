#pragma once
// Per-voice sample and grain playback state, one per active source of a voice.

#include <cstdint>

#include "engine/lcg.h"
#include "engine/phasor.h"

namespace velquorin {

inline constexpr int32_t kGrainCapacity = 8;

// One grain of the grain cloud.
struct Grain {
    double position = 0.0;  // read position in level-0 frames
    Phasor window;          // sin^2 window oscillator
    int32_t remaining = 0;  // samples left; the grain sounds while this is above 0
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
};

struct SampleVoiceState {
    double playhead = 0.0;         // One-shot and Loop read position, in level-0 frames
    bool restart = true;           // a new note asked for a fresh start
    bool finished = false;         // the One-shot playback reached the end
    float fadeIn = 1.0f;           // gain ramp after a restart
    double fadeOutPlayhead = 0.0;  // read position of the old playback after a retrigger
    float fadeOutLevel = 0.0f;     // gain of the old playback; 0 = none
    float grainCountdown = 0.0f;   // samples until the next grain is due
    Lcg grainRandom{2654435769u};  // replaced per voice and slot by the engine's seeding
    Grain grains[kGrainCapacity];

    // A voice start. A voice that was free drops any fade-out and every grain; a
    // sounding one lets its running playback fade out while the new one starts.
    void noteStart(bool wasFree) {
        if (wasFree) {
            fadeOutLevel = 0.0f;
            for (Grain& g : grains) g.remaining = 0;
        } else if (!restart && !finished) {
            fadeOutPlayhead = playhead;
            fadeOutLevel = 1.0f;
        }
        restart = true;
    }
};

}  // namespace velquorin
