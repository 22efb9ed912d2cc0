#pragma once
// Playback of a source's sample at the pitch of the note: once from the start position
// to the end ("One-shot"), or from the start position into a loop with a crossfaded seam
// and a level compensation along it ("Loop"); "Grains" is handed to GrainPlayer.

#include <cstdint>

namespace velquorin {

struct Sample;
struct SampleSlotSettings;
struct SampleVoiceState;
struct Voice;

class SamplePlayer {
public:
    // One output sample of one source of one voice, added to left and right. rate is the
    // playback rate in level-0 frames per output sample; fadeStep the per-sample step of
    // the fade-in after a restart (the old playback fades out three times as slowly).
    static void render(SampleVoiceState& state, const Sample& sample, const SampleSlotSettings& settings, float rate,
                       float fadeStep, float& left, float& right);

    // Derives the loop, its crossfade, the level compensation and the seam correlation
    // from the slot's mode, position and length and from the sample. Cheap enough for
    // every control tick: two level-table lookups and at most 1024 points per channel.
    static void analyzeLoop(SampleSlotSettings& settings, const Sample& sample);

    // Playhead positions, as fractions of the sample length, of the source at active
    // index activeIndex: in Grains mode the sounding grains of the newest voice, else one
    // playhead for each voice whose playback runs. Writes at most max values and returns
    // how many it wrote.
    static int32_t playheads(const Voice* voices, int32_t voiceCount, int32_t activeIndex,
                             const SampleSlotSettings& settings, const Sample& sample, float* out, int32_t max);
};

}  // namespace velquorin
