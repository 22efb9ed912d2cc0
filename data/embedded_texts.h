#pragma once
// Constant texts built into the program: the build stamp, the release notes that the
// editor shows, and the example presets that join the factory list.

#include <string_view>

namespace velquorin {

// Year, month, day, hour and minute of the build, two digits each.
std::string_view buildStamp();
// The release notes as Markdown (UTF-8, ends with a line feed).
std::string_view changelogText();
// A JSON array of preset objects in the preset-file format.
std::string_view examplePresetsText();

}  // namespace velquorin
