#pragma once
// Macro and modulation-slot set-up as the page chooses it. The Instance keeps the
// page's texts (parameter ids, the macro set-up as JSON) for the state and the page,
// and gives the engine parameter indices; see Instance::setModTargets and
// Instance::setMacros.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velquorin {

inline constexpr int32_t kMacroNameCount = 8;
inline constexpr size_t kMacroNameBytes = 40;

// The stored text of a set-up without links or names: what a new Instance holds and
// what Instance::setMacros writes for an empty set-up ("{}" included). One form for
// one set-up, so a saved state loads and saves again to the same bytes.
inline constexpr const char* kEmptyMacrosText = R"({"links":[],"names":[]})";

// The longest prefix of text of at most maxBytes bytes that does not end inside a
// UTF-8 sequence: a character the cut would split is left out whole.
std::string cutUtf8(const std::string& text, size_t maxBytes);

}  // namespace velquorin
