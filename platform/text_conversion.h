#pragma once
// UTF-8 and UTF-16 conversion. Text at every interface of the program is UTF-8; UTF-16
// is what sort keys and foreign interfaces use. Neither direction throws: invalid input
// becomes U+FFFD (one per maximal invalid subpart), and the result ends at the first
// zero character, as a zero-terminated system call would see it.

#include <string>
#include <string_view>

namespace velquorin {

std::u16string utf8ToWide(std::string_view text);
std::string wideToUtf8(std::u16string_view text);

}  // namespace velquorin
