#pragma once
// The ten operator layouts of the six-operator FM source, and its two small constant
// tables. Operators are numbered 1-6 in the editor and indexed 0-5 here.

#include <cstdint>

namespace velquorin {

inline constexpr int32_t kFmOperators = 6;
inline constexpr int32_t kFmAlgorithmCount = 10;

struct FmAlgorithm {
    const char* name;            // also the choice label of the algorithm parameter
    const char* description;     // one sentence for the editor
    uint8_t mods[kFmOperators];  // bit k of mods[i]: operator k modulates operator i
    uint8_t carriers;            // bit i: operator i is heard
    int8_t feedback;             // operator with self-feedback
    float levels[kFmOperators];  // modulation level of each modulator (0 for carriers)
    float ratios[kFmOperators];  // frequency ratio of each operator
};

// clang-format off
inline constexpr FmAlgorithm kFmAlgorithms[kFmAlgorithmCount] = {
    {"Pairs",
     "Three carriers, each with a modulator of its own: three simple FM voices side by side, the classic "
     "electric piano",
     {0x02, 0x00, 0x08, 0x00, 0x20, 0x00}, 0x15, 5,
     {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"Stack",
     "Six operators in a chain, each modulating the next: from a soft tone to the harshest, most complex FM",
     {0x02, 0x04, 0x08, 0x10, 0x20, 0x00}, 0x01, 5,
     {0.0f, 1.0f, 0.8f, 0.6f, 0.45f, 0.35f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"Twin stacks",
     "Two chains of three: two rich FM voices, balanced with Mix",
     {0x02, 0x04, 0x00, 0x10, 0x20, 0x00}, 0x09, 5,
     {0.0f, 1.0f, 0.7f, 0.0f, 1.0f, 0.7f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"Stack and pair",
     "A chain of four beside a simple pair: a complex tone with a clean one, for basses and leads",
     {0x02, 0x00, 0x08, 0x10, 0x20, 0x00}, 0x05, 5,
     {0.0f, 1.0f, 0.0f, 1.0f, 0.7f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"One to many",
     "One modulator chain driving three carriers at the first three harmonics: an organ-like tone that "
     "brightens as one",
     {0x08, 0x08, 0x08, 0x10, 0x20, 0x00}, 0x07, 5,
     {0.0f, 0.0f, 0.0f, 1.0f, 0.6f, 0.45f}, {1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 1.0f}},
    {"Many to one",
     "Four modulators at different multiples into one carrier, one of them modulated in turn: dense, buzzy "
     "and brassy",
     {0x1E, 0x00, 0x00, 0x00, 0x20, 0x00}, 0x01, 5,
     {0.0f, 0.6f, 0.6f, 0.6f, 0.6f, 0.5f}, {1.0f, 1.0f, 2.0f, 3.0f, 4.0f, 1.0f}},
    {"Branch",
     "Two modulators into one carrier (one of them stacked), beside a pair: brass and reeds",
     {0x0A, 0x04, 0x00, 0x00, 0x20, 0x00}, 0x11, 2,
     {0.0f, 1.0f, 0.6f, 0.5f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f}},
    {"Bell",
     "Three pairs, their carriers at a bar's partials and their modulators well above: bells and chimes",
     {0x02, 0x00, 0x08, 0x00, 0x20, 0x00}, 0x15, 5,
     {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 3.5f, 2.76f, 3.5f, 5.4f, 3.5f}},
    {"Half additive",
     "One FM pair under four sine carriers at harmonics: drawbars with a little bite",
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x3D, 1,
     {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 2.0f, 3.0f, 4.0f, 6.0f}},
    {"Additive",
     "Six sine carriers at the first six harmonics, nothing modulated: a drawbar organ; Feedback adds an edge",
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x3F, 0,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}},
};
// clang-format on

// The operator tick computes operator 6 first and relies on every modulator having a
// higher index than the operators it modulates.
constexpr bool fmModulatorsFollowTargets() {
    for (const FmAlgorithm& a : kFmAlgorithms) {
        for (int32_t i = 0; i < kFmOperators; ++i) {
            if ((a.mods[i] & ((2u << i) - 1u)) != 0) return false;
            if (a.mods[i] >> kFmOperators != 0) return false;
        }
        if (a.feedback < 0 || a.feedback >= kFmOperators) return false;
    }
    return true;
}
static_assert(fmModulatorsFollowTargets());

// Modulator depth scale by the velocity choice "Off", "Low", "Medium", "High".
inline constexpr float kFmVelocityDepth[4] = {0.0f, 0.33f, 0.66f, 1.0f};

// Per operator: at full "FM harmonics" a modulator's ratio is multiplied by 1 + offset.
inline constexpr float kFmHarmonicOffsets[kFmOperators] = {0.0f, 0.414f, -0.293f, 0.732f, 1.236f, -0.382f};

}  // namespace velquorin
