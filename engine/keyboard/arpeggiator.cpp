#include "engine/keyboard/arpeggiator.h"

#include <cmath>

#include "engine/dsp/lcg.h"

namespace velquorin {

void Arpeggiator::nextStep(ArpStep& out) {
    if (mode == kArpChord) {
        // Every list note sounds; only the octave moves.
        out.octaveOffset = (step % octaves) * 12;
        ++step;
        return;
    }
    if (length <= 0) return;

    // The list in order of arrival, or sorted upwards (insertion sort on the stack).
    uint8_t order[kArpNoteCapacity];
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t n = notes[i];
        int32_t j = i;
        if (mode != kArpAsPlayed)
            for (; j > 0 && order[j - 1] > n; --j) order[j] = order[j - 1];
        order[j] = n;
    }

    const int32_t b = length * octaves;
    int32_t c;
    switch (mode) {
        case kArpRandom:
            random = lcgNext(random);
            c = static_cast<int32_t>((random >> 8) % static_cast<uint32_t>(b));
            break;
        case kArpUpDown:
        case kArpDownUp: {
            // There and back without repeating the turning notes: period 2b - 2.
            const int32_t d = b < 2 ? 1 : 2 * b - 2;
            const int32_t e = step % d;
            c = e < b ? e : d - e;
            if (mode == kArpDownUp) c = b - 1 - c;
            break;
        }
        default:  // Up, Down, As played
            c = step % b;
            if (mode == kArpDown) c = b - 1 - c;
            break;
    }
    ++step;
    out.note = order[c % length];
    out.octaveOffset = (c / length) * 12;
}

void Arpeggiator::removeNote(int32_t note) {
    for (int32_t i = 0; i < length; ++i) {
        if (notes[i] != note) continue;
        for (int32_t j = i + 1; j < length; ++j) notes[j - 1] = notes[j];
        --length;
        return;
    }
}

void Arpeggiator::append(int32_t note) {
    if (length == 0 && !synced) restartClock();
    for (int32_t i = 0; i < length; ++i)
        if (notes[i] == note) return;
    if (length >= kArpNoteCapacity) return;
    notes[length++] = static_cast<uint8_t>(note);
}

void Arpeggiator::restartClock() {
    lastStep = -1;
    position = 0.0;
    step = 0;
    noteOn = false;
}

void Arpeggiator::reset() {
    length = 0;
    for (bool& p : present) p = false;
    presentCount = 0;
    restartClock();
}

void Arpeggiator::followHost(double ppq) {
    const double x = ppq / stepBeats;
    // A position that is not finite, or too far out for a step index, comes from a broken
    // transport: keep running free from where the clock is.
    if (!(std::fabs(x) < 1e15)) return;
    synced = true;
    if (std::fabs(x - position) > 0.5) lastStep = static_cast<int64_t>(std::floor(x)) - 1;
    position = x;
}

}  // namespace velquorin
