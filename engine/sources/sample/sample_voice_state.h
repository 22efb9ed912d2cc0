#pragma once
// Per-voice sample and grain playback state, one per active source of a voice.

#include <cstdint>

#include "engine/dsp/lcg.h"
#include "engine/dsp/phasor.h"

namespace velquorin {

// One windowed grain of a grain cloud.
struct Grain {
    double position = 0.0;  // read position in level-0 frames
    Phasor window;          // its sine runs through half a cycle over the grain
    int32_t remaining = 0;  // samples left; sounds while above 0
    float gainLeft = 1.0f;  // from the grain's pan
    float gainRight = 1.0f;
};

struct SampleVoiceState {
    static constexpr int32_t kGrains = 8;

    double playhead = 0.0;         // one-shot or loop read position, level-0 frames
    bool restart = true;           // a new note asked for a fresh start
    bool finished = false;         // the one-shot playback reached the end
    float fadeIn = 1.0f;           // gain ramp 0..1 after a restart
    double fadeOutPlayhead = 0.0;  // read position of the old playback after a retrigger
    float fadeOutLevel = 0.0f;     // gain of that old playback; 0 = none
    float grainCountdown = 0.0f;   // samples until the next grain is due
    Lcg grainRandom{2654435769u};  // replaced per voice and slot by the engine's seeding
    Grain grains[kGrains];

    // A voice start: a voice that was free starts clean; a sounding playback that is
    // neither waiting for its restart nor finished keeps playing from where it is as a
    // fade-out under the new start.
    void startNote(bool voiceWasFree) {
        if (voiceWasFree) {
            fadeOutLevel = 0.0f;
            for (Grain& grain : grains) grain.remaining = 0;
        } else if (!restart && !finished) {
            fadeOutPlayhead = playhead;
            fadeOutLevel = 1.0f;
        }
        restart = true;
    }
};

}  // namespace velquorin
