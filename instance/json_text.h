#pragma once
// JSON in and out for everything the instance exchanges with the editor page and its
// files. Text from outside is untrusted: parsing never throws, nesting is bounded
// (copying, comparing and writing values recurse), and writing never fails on text
// that is not valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velquorin {

using Json = nlohmann::json;

// Deepest nesting accepted. Nothing the page sends legitimately comes near it.
inline constexpr int kMaxJsonDepth = 256;

// Strict parse (no comments, nothing after the value). Text that does not parse, or
// nests deeper than kMaxJsonDepth, gives a discarded value (which is no object).
Json parseJson(std::string_view text);

// Compact text, object keys in byte order, non-ASCII written as UTF-8. Bytes that are
// not valid UTF-8 are written as U+FFFD.
std::string dumpJson(const Json& value);

// The integer part of x as a 32-bit integer, clamped to the type's range before the
// conversion; NaN gives 0.
int32_t truncToInt32(double x);

}  // namespace velquorin
