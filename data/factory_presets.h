#pragma once
// The factory preset bank: compiled-in records that the UI descriptor turns into preset
// objects for the editor. A record stores only the parameters it sets; the slicer steps
// come from a named pattern and at most one source plays a factory sample.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kFactoryPresetCount = 282;
inline constexpr int32_t kFactoryPresetMaxValues = 96;

struct FactoryPresetValue {
    int32_t index;  // parameter number in kParamTable
    float value;    // plain value
};

struct FactoryPreset {
    const char* name;
    const char* category;
    const char* description;                             // one sentence for the editor
    int32_t valueCount;                                  // valid entries of values
    FactoryPresetValue values[kFactoryPresetMaxValues];  // in the preset's own order; the rest {0, 0}
    int32_t slicerPattern;                               // kSlicerPatterns pattern for the slicer steps, -1 for none
    const char* sampleFile;  // "Factory/<file>.wav" played by sampleSource, nullptr for none
    int32_t sampleSource;    // 0..7; 0 when there is no sample
    const char* author;      // nullptr: the bank's default author
};

// Generated constant data (data/factory_presets.cpp, from tools/gen_factory_presets.py).
extern const FactoryPreset kFactoryPresets[kFactoryPresetCount];

}  // namespace velquorin
