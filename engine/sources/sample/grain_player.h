#pragma once
// A cloud of up to eight short Hann-windowed grains read around the start position of a
// source's sample, scattered in position and pan by the slot's spray.

namespace velquorin {

struct Sample;
struct SampleSlotSettings;
struct SampleVoiceState;

class GrainPlayer {
public:
    // One output sample of the cloud, added to left and right. rate is the playback rate
    // in level-0 frames per output sample.
    static void render(SampleVoiceState& state, const Sample& sample, const SampleSlotSettings& settings, float rate,
                       float& left, float& right);
};

}  // namespace velquorin
