#pragma once
// The slicer's named step patterns. The editor offers them by name, and a factory
// preset that uses the slicer names one by number; pattern p, step s is element
// p * 16 + s of kSlicerPatterns.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kSlicerPatternCount = 13;
inline constexpr int32_t kSlicerPatternSteps = 16;

inline constexpr const char* kSlicerPatternNames[kSlicerPatternCount] = {
    "Sixteenths", "Eighths", "Offbeat", "Gallop", "Reverse gallop", "Trance 1", "Trance 2",
    "Tresillo",   "Dotted",  "Accent",  "Push",   "Stutter",        "Rolling",
};

inline constexpr float kSlicerPatterns[kSlicerPatternCount * kSlicerPatternSteps] = {
    1, 1,    1,    1,    1, 1,    1,    1,    1, 1,    1,    1,    1, 1,    1,    1,     // Sixteenths
    1, 0,    1,    0,    1, 0,    1,    0,    1, 0,    1,    0,    1, 0,    1,    0,     // Eighths
    0, 0,    1,    1,    0, 0,    1,    1,    0, 0,    1,    1,    0, 0,    1,    1,     // Offbeat
    1, 0,    1,    1,    1, 0,    1,    1,    1, 0,    1,    1,    1, 0,    1,    1,     // Gallop
    1, 1,    0,    1,    1, 1,    0,    1,    1, 1,    0,    1,    1, 1,    0,    1,     // Reverse gallop
    1, 0,    1,    1,    0, 1,    1,    0,    1, 0,    1,    1,    0, 1,    1,    0,     // Trance 1
    1, 1,    0,    1,    1, 0,    1,    0,    1, 1,    0,    1,    1, 0,    1,    1,     // Trance 2
    1, 0,    0,    1,    0, 0,    1,    0,    1, 0,    0,    1,    0, 0,    1,    0,     // Tresillo
    1, 0,    0,    1,    0, 0,    1,    0,    0, 1,    0,    0,    1, 0,    1,    0,     // Dotted
    1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f,  // Accent
    0, 0.6f, 1,    1,    0, 0.6f, 1,    1,    0, 0.6f, 1,    1,    0, 0.6f, 1,    1,     // Push
    1, 1,    0,    0,    1, 0,    1,    0,    1, 1,    1,    0,    1, 0,    0,    1,     // Stutter
    0, 1,    1,    1,    0, 1,    1,    1,    0, 1,    1,    1,    0, 1,    1,    1,     // Rolling
};

}  // namespace velquorin
