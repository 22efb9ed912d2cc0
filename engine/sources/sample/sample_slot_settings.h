#pragma once
// How one active source plays its sample, rebuilt by the control tick for the next 16
// samples: the playback mode and grain set-up from the slot's parameters, then the loop
// that SamplePlayer::analyzeLoop derives from them and the sample.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velquorin {

struct SampleSlotSettings {
    enum Mode : int32_t { OneShot = 0, Loop = 1, Grains = 2 };

    int32_t mode = OneShot;
    float position = 0.0f;      // start position as a fraction 0..1 of the sample
    float length = 0.0f;        // loop length as a fraction of what follows the start
    float grainLength = 0.0f;   // samples (of the output rate) one grain lasts
    float grainSpacing = 0.0f;  // samples between grain triggers
    float spray = 0.0f;         // 0..1: scatter of grain positions and pans
    float grainGain = 0.0f;     // keeps overlapping grains near unity level

    // Loop analysis, in level-0 frames.
    double loopStart = 0.0;
    double loopEnd = 0.0;      // the playhead wraps here
    double crossfade = 0.0;    // seam crossfade length; none unless above 1
    float levelSlope = 0.0f;   // level compensation in natural-log units per frame; 0 = none
    float correlation = 0.0f;  // 0..1 likeness of the two regions mixed at the seam

    // The playback fields from the slot's plain values: mode choice, Length, Grain in
    // seconds, Density in Hz and Spray, at the engine's sample rate. The position and the
    // loop fields are set apart.
    void setPlayback(int32_t modeChoice, float lengthValue, float grainSeconds, float density, float sprayValue,
                     float sampleRate) {
        mode = modeChoice;
        length = lengthValue;
        grainLength = grainSeconds * sampleRate;
        grainSpacing = sampleRate / density;
        spray = sprayValue;
        // About 0.75 x length / spacing grains overlap; their sum keeps a steady level.
        grainGain = 1.0f / std::sqrt(std::max(1.0f, 0.75f * grainLength / grainSpacing));
    }
};

}  // namespace velquorin
