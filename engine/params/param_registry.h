#pragma once
// The parameter registry: one compiled-in table of every setting of the synthesizer.
// A parameter's index in kParamTable is its number everywhere (engine arrays, host
// parameters, state chunk, UI descriptor).

#include <cstdint>

namespace velquorin {

enum class ParamKind : int32_t { Continuous = 0, Toggle = 1, Choice = 2 };

struct ParamSpec {
    const char* id;       // camelCase key used by presets, state and UI requests
    const char* name;     // display name
    const char* section;  // group word ("osc", "filter", ...)
    ParamKind kind;
    float min;
    float max;
    float def;
    float skew;  // exponent of the normalized mapping; 1 is linear
    const char* unit;
    const char* choices;  // labels joined by '|', "" for continuous parameters
    float step;           // snapping step of a continuous parameter, 0 for none

    // Nearest legal plain value: clamped to min..max, then rounded (toggles, choices;
    // halves away from zero) or snapped to step. NaN gives def.
    float constrain(float plain) const;
    // Plain value to 0..1: constrained, mapped linearly, raised to 1/skew. NaN counts as def.
    float toNormalized(float plain) const;
    // 0..1 (clamped) to a legal plain value: raised to skew, mapped, constrained. NaN gives def.
    float fromNormalized(float normalized) const;
};

inline constexpr int32_t kParamCount = 1197;
// Generated constant data (data/param_table.cpp); named indices are in engine/params/param_index.h.
extern const ParamSpec kParamTable[kParamCount];

// Index of the parameter with exactly this id (byte-wise, case-sensitive), or -1 for an
// unknown id or nullptr. A linear search: for resolving ids, never on the audio path.
int32_t findParamIndex(const char* id);

}  // namespace velquorin
