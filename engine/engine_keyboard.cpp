// Keyboard operations of the engine: keys, pedal and host transport.
// Voice allocation, chords and the arpeggiator build on these entry points.

#include <algorithm>

#include "engine/engine.h"

namespace velquorin {

namespace {
bool validKey(int32_t key) { return static_cast<uint32_t>(key) < 128u; }
}  // namespace

void Engine::noteOn(int32_t key, float velocity) {
    if (!validKey(key)) return;
    keyVelocity[key] = std::clamp(velocity, 0.0f, 1.0f);
    keyDown[key] = true;
}

void Engine::noteOff(int32_t key) {
    if (!validKey(key)) return;
    keyDown[key] = false;
}

void Engine::setSustain(bool down) { sustain = down; }

void Engine::allNotesOff() {
    std::fill(std::begin(keyDown), std::end(keyDown), false);
    std::fill(std::begin(latched), std::end(latched), false);
    std::fill(std::begin(arpKeys), std::end(arpKeys), false);
    std::fill(std::begin(chordNotes), std::end(chordNotes), false);
    std::fill(std::begin(inPlay), std::end(inPlay), false);
    sustain = false;
    for (Voice& voice : voices)
        if (voice.state != Voice::Free) voice.state = Voice::Releasing;
}

void Engine::setTransport(double tempo, double ppqPosition, bool playing) {
    hostTempo = static_cast<float>(tempo);
    hostPlaying = playing && tempo > 0.0;
    hostPosition = ppqPosition;
    // While the host plays, the slicer takes its tempo and its place in the pattern.
    if (hostPlaying) {
        setupSlicer();
        slicer.followHost(ppqPosition);
    }
}

void Engine::activeNotes(uint64_t& low, uint64_t& high) const {
    low = 0;
    high = 0;
    for (const Voice& voice : voices) {
        if (voice.state != Voice::Playing) continue;
        const int32_t n = voice.note;
        if (n < 0 || n > 127) continue;
        if (n < 64)
            low |= uint64_t{1} << n;
        else
            high |= uint64_t{1} << (n - 64);
    }
}

}  // namespace velquorin
