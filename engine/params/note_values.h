#pragma once
// The note values the arpeggiator's rate and the delay's synced time choose from.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kNoteValueCount = 12;

// Length in quarter notes of each note value ("1/32|1/16 T|1/16|1/8 T|1/16 D|1/8|1/4 T|
// 1/8 D|1/4|1/2 T|1/4 D|1/2").
inline constexpr double kNoteBeats[kNoteValueCount] = {0.125,     1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5,
                                                       2.0 / 3.0, 0.75,      1.0,  4.0 / 3.0, 1.5,   2.0};

}  // namespace velquorin
