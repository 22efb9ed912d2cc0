// Voice allocation: how a note obtains a voice (zones, free voices, stealing), what a
// voice start resets, and how voices are released.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/param_values.h"

namespace velquorin {

namespace {


// Offsets within a zone block and an LFO block.
constexpr int32_t kKeyLow = param::osc1KeyLow - param::zoneBase(0);
constexpr int32_t kKeyHigh = param::osc1KeyHigh - param::zoneBase(0);
constexpr int32_t kVelLow = param::osc1VelLow - param::zoneBase(0);
constexpr int32_t kVelHigh = param::osc1VelHigh - param::zoneBase(0);
constexpr int32_t kLfoReset = param::lfo1Reset - param::lfoBase(0);
constexpr int32_t kLfoSingle = param::lfo1Single - param::lfoBase(0);

void enterAttack(VoiceFilter& filter) { Envelope::enterAttack(filter.envelope); }

}  // namespace

void Voice::release() {
    // Releasing again would restart the release segments from their current levels and
    // stretch Lin and Log releases.
    if (state == Releasing) return;
    state = Releasing;
    for (Envelope& env : ampEnv) Envelope::enterRelease(env);
    for (auto& pair : sourceFilters)
        for (VoiceFilter& filter : pair) Envelope::enterRelease(filter.envelope);
    for (VoiceFilter& filter : globalFilters) Envelope::enterRelease(filter.envelope);
    Envelope::enterRelease(env1);
    Envelope::enterRelease(env2);
}

void Voice::free() {
    state = Free;
    key = -1;
    for (Envelope& env : ampEnv) env = Envelope{};
    auto clearFilter = [](VoiceFilter& f) {
        f.envelope = Envelope{};
        f.filter.channels[0].reset();
        f.filter.channels[1].reset();
    };
    for (auto& pair : sourceFilters)
        for (VoiceFilter& filter : pair) clearFilter(filter);
    for (VoiceFilter& filter : globalFilters) clearFilter(filter);
}

void Engine::restartSharedLfos() {
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t base = param::lfoBase(k);
        if (isOn(values[base + kLfoReset]) || isOn(values[base + kLfoSingle])) lfos[k].restart();
    }
    // The filter blocks' LFOs restart by the same rule.
    for (int32_t b = 0; b < kFilterModBlockCount; ++b) restartFilterLfos(filterMods[b], values + filterBlockFirst(b));
}

void Engine::startVoice(int32_t key, int32_t note) {
    if (static_cast<uint32_t>(note) > 127u || static_cast<uint32_t>(key) > 127u) return;

    // Zones. Velocity 0 counts as 1; bounds may come in either order.
    const float velocity = keyVelocity[key];
    const float v = std::max(1.0f, std::round(velocity * 127.0f));
    const float k = static_cast<float>(key);
    bool inZone[kSourceSlots];
    bool anyActive = false;
    for (int32_t s = 0; s < kSourceSlots; ++s) {
        const float* zone = values + param::zoneBase(s);
        inZone[s] = k >= std::min(zone[kKeyLow], zone[kKeyHigh]) && k <= std::max(zone[kKeyLow], zone[kKeyHigh]) &&
                    v >= std::min(zone[kVelLow], zone[kVelHigh]) && v <= std::max(zone[kVelLow], zone[kVelHigh]);
        if (inZone[s] && activeIndexOf[s] >= 0) anyActive = true;
    }
    if (!anyActive) return;

    // Choice: the same key and note again, else a free voice, else the oldest releasing
    // voice, else the oldest voice. Ties go to the lower-numbered voice.
    const int32_t count = std::clamp(voiceCount, 1, kMaxVoices);
    int32_t chosen = -1;
    for (int32_t i = 0; i < count && chosen < 0; ++i)
        if (voices[i].state != Voice::Free && voices[i].key == key && voices[i].note == note) chosen = i;
    for (int32_t i = 0; i < count && chosen < 0; ++i)
        if (voices[i].state == Voice::Free) chosen = i;
    if (chosen < 0) {
        for (int32_t i = 0; i < count; ++i)
            if (voices[i].state == Voice::Releasing && (chosen < 0 || voices[i].serial < voices[chosen].serial))
                chosen = i;
    }
    if (chosen < 0) {
        chosen = 0;
        for (int32_t i = 1; i < count; ++i)
            if (voices[i].serial < voices[chosen].serial) chosen = i;
    }
    Voice& voice = voices[chosen];
    const bool wasFree = voice.state == Voice::Free;

    // Glide: a free voice glides from the last key (moved by its own chord interval), a
    // restarted or stolen voice from wherever its pitch is.
    if (values[param::glide] <= 0.0f)
        voice.glidePitch = static_cast<float>(note);
    else if (wasFree)
        voice.glidePitch = static_cast<float>(lastNote >= 0 ? lastNote + (note - key) : note);

    // A fresh voice starts all its oscillators at one phase; it is not reset to zero, so
    // voices still differ from each other.
    if (wasFree) {
        for (int32_t i = 0; i < kSourceSlots; ++i) {
            voice.phase[i] = voice.phase[0];
            voice.subPhase[i] = voice.phase[0] * 0.5f;
        }
    }

    for (int32_t s = 0; s < kSourceSlots; ++s) {
        voice.sample[s].startNote(wasFree);
        voice.resonator[s].noteStart(wasFree);
        const bool fixedRatio = choice(values[param::sourceParam(s, param::src::FmRatioMode)]) == kFmRatioFixed;
        voice.fm[s].start(wasFree, fixedRatio, note);
        voice.pd[s].start(pdParams[s], wasFree);
    }

    voice.velocity = velocity;
    restartSharedLfos();
    Envelope::enterAttack(voice.env1);
    Envelope::enterAttack(voice.env2);
    modVelocity = velocity;
    modNote = note;
    voice.sweep = 1.0f;
    voice.state = Voice::Playing;

    // Slots outside the new zone fade out (a restarted voice may have sounded them); the
    // zone alone decides here, not the active list.
    for (int32_t s = 0; s < kSourceSlots; ++s) {
        if (inZone[s])
            Envelope::enterAttack(voice.ampEnv[s]);
        else
            Envelope::enterRelease(voice.ampEnv[s]);
        enterAttack(voice.sourceFilters[s][0]);
        enterAttack(voice.sourceFilters[s][1]);
    }
    enterAttack(voice.globalFilters[0]);
    enterAttack(voice.globalFilters[1]);

    voice.key = key;
    voice.note = note;
    voice.gate = true;
    voice.serial = ++voiceSerial;
    // The next chunk begins with a control tick, so the voice has its pitch, filters and
    // envelope rates before its first sample.
    controlCountdown = 0;
}

void Engine::releaseNote(int32_t key) {
    if (static_cast<uint32_t>(key) > 127u) return;
    logNote(key, false, 0.0f);
    for (Voice& voice : voices) {
        if (voice.key != key || !voice.gate) continue;
        voice.gate = false;
        // With the pedal down the voice plays on; pedal-up releases it.
        if (!sustain && voice.state != Voice::Free) voice.release();
    }
}

}  // namespace velquorin
