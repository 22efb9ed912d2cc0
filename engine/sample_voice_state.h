#pragma once
// Per-voice sample and grain playback state, one per active source of a voice.

#include "engine/lcg.h"

namespace velquorin {

struct SampleVoiceState {
    Lcg grainRandom{2654435769u};  // replaced per voice and slot by the engine's seeding
};

}  // namespace velquorin
