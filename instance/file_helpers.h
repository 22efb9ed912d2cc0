#pragma once
// Reading whole files, and turning file-system paths into UTF-8 for the page.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velquorin {

// The whole file at the UTF-8 `path`, in binary; empty when it cannot be read or is not
// a regular file (a pipe or device would block or never end).
std::vector<uint8_t> readFileBytes(const std::string& path);

// The same, as a string holding the bytes unchanged (no line-end translation).
std::string readFileText(const std::string& path);

// The path as valid UTF-8: bytes that are not UTF-8 become U+FFFD, so that every path
// sent to the page is text the page can carry.
std::string toUtf8(const std::filesystem::path& path);

}  // namespace velquorin
