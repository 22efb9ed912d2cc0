#include "engine/sources/sample/grain_player.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/pi.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_slot_settings.h"
#include "engine/sources/sample/sample_voice_state.h"

namespace velquorin {

void GrainPlayer::render(SampleVoiceState& state, const Sample& sample, const SampleSlotSettings& settings,
                         float rate, float& left, float& right) {
    const double last = static_cast<double>(sample.frames - 1);

    // A new note triggers its first grain at once; grains still sounding carry on.
    if (state.restart) {
        state.restart = false;
        state.grainCountdown = 0.0f;
    }

    state.grainCountdown -= 1.0f;
    if (state.grainCountdown <= 0.0f) {
        state.grainCountdown += settings.grainSpacing * (1.0f + 0.2f * state.grainRandom.nextBipolar());
        // With all eight grains busy this trigger is skipped.
        Grain* grain = nullptr;
        for (Grain& g : state.grains) {
            if (g.remaining <= 0) {
                grain = &g;
                break;
            }
        }
        if (grain != nullptr) {
            // Centred on the start position, scattered by up to +-20 % of the sample, and
            // moved back so that the whole span fits before the end where it can.
            const double span = static_cast<double>(settings.grainLength) * rate;
            const float scatter = state.grainRandom.nextBipolar() * settings.spray * 0.2f;
            double position =
                static_cast<double>(scatter) * last + static_cast<double>(settings.position) * last - span * 0.5;
            position = std::min(position, last - span);
            grain->position = std::max(position, 0.0);
            grain->remaining = static_cast<int32_t>(settings.grainLength);
            const float step = kPi / settings.grainLength;
            grain->window = Phasor{0.0f, 1.0f, std::sin(step), std::cos(step)};
            const float pan = state.grainRandom.nextBipolar() * settings.spray * 0.6f;
            grain->gainLeft = pan > 0.0f ? std::sqrt(1.0f - pan) : 1.0f;
            grain->gainRight = pan < 0.0f ? std::sqrt(1.0f + pan) : 1.0f;
        }
    }

    // The level and the sums stay in registers across the pool.
    const Sample::LevelReader level = sample.levelFor(rate);
    float sumLeft = left;
    float sumRight = right;
    for (Grain& grain : state.grains) {
        if (grain.remaining <= 0) continue;
        float u, v;
        level.read(grain.position, u, v);
        // sin^2 over the grain: a Hann window whose first sample is silent.
        const float w = grain.window.sine * grain.window.sine * settings.grainGain;
        sumLeft += w * u * grain.gainLeft;
        sumRight += w * v * grain.gainRight;
        grain.window.advance();
        grain.remaining -= 1;
        grain.position += rate;
        // A grain that runs into the end of the sample stops there.
        if (grain.remaining <= 0 || grain.position >= last) grain.remaining = 0;
    }
    left = sumLeft;
    right = sumRight;
}

}  // namespace velquorin
