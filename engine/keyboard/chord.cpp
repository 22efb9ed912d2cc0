#include "engine/keyboard/chord.h"

#include <algorithm>

namespace velquorin {

int32_t buildChord(int32_t type, bool minor, bool bass, int32_t out[kMaxChordNotes]) {
    const int32_t third = minor ? 3 : 4;
    int32_t n = 0;
    auto add = [&](int32_t interval) { out[n++] = interval; };
    switch (std::clamp(type, 0, kChordTypeCount - 1)) {
        case 0:  // "2nd inv": the fifth below the root
            add(-5);
            add(0);
            add(third);
            break;
        case 1:  // "1st inv": the root an octave up
            add(third);
            add(7);
            add(12);
            break;
        case 2:  // "Triad"
            add(0);
            add(third);
            add(7);
            break;
        case 3:  // "Sus2"
            add(0);
            add(2);
            add(7);
            break;
        case 4:  // "Sus4"
            add(0);
            add(5);
            add(7);
            break;
        case 5:  // "Alt 5th": augmented in major, diminished in minor
            add(0);
            add(third);
            add(minor ? 6 : 8);
            break;
        default:  // "7th": major or minor seventh
            add(0);
            add(third);
            add(7);
            add(minor ? 10 : 11);
            break;
    }
    if (bass) add(-12);
    return n;
}

}  // namespace velquorin
