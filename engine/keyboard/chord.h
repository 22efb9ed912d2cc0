#pragma once
// Chord mode: the intervals one key expands to.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kChordTypeCount = 7;  // "2nd inv|1st inv|Triad|Sus2|Sus4|Alt 5th|7th"
inline constexpr int32_t kMaxChordNotes = 5;   // a four-note chord plus the bass

// Writes the intervals (semitones from the key) of chord type 0..6, major or minor, with
// the bass an octave down appended when bass is set; returns their count (3 to 5). A type
// outside 0..6 is taken as the nearest one.
int32_t buildChord(int32_t type, bool minor, bool bass, int32_t out[kMaxChordNotes]);

}  // namespace velquorin
