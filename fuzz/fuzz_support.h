#pragma once
// What every fuzz target shares: a private user data folder, the seed corpus each target
// writes from the program's own output, and checks that turn a wrong result into a crash
// the fuzzer reports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquorin::fuzz {

// A fresh folder under the temporary folder, removed at exit; XDG_DATA_HOME, XDG_CONFIG_HOME
// and HOME point into it, so nothing a target does touches the user's own files.
const std::string& scratchFolder();

// Each target defines this: it writes the inputs the program itself produces into dir.
void writeSeeds(const std::string& dir);

// Writes one seed file (dir/name).
void writeSeed(const std::string& dir, const std::string& name, std::string_view bytes);
void writeSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes);

// Aborts with a message when a check fails; the fuzzer keeps the input.
void require(bool condition, const char* what);
void requireFinite(const float* values, std::size_t count, float bound, const char* what);

// Removes everything inside a folder (the folder stays), so a target that writes files
// starts each input from the same place.
void emptyFolder(const std::string& folder);

}  // namespace velquorin::fuzz
