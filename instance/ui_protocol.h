#pragma once
// The editor page's message protocol: readers for the positional arguments of a
// request, and the two script texts through which the page gets replies and events.
// The Instance's side of it (accepting, dispatching, replying) is declared in
// instance/instance.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "instance/json_text.h"

namespace velquorin {

// The protocol tag of every message the page posts.
inline constexpr std::string_view kUiMessageTag = "VELQ";

// Element i as text when args is an array that long and the element is a string;
// otherwise the empty text.
std::string argString(const Json& args, int i);
// Element i as a double when it is a JSON number (signed, unsigned or floating);
// otherwise fallback (also for booleans and strings).
double argNumber(const Json& args, int i, double fallback);
// A copy of element i when args is an array that long; otherwise null.
Json argAt(const Json& args, int i);
// Element i when it is a JSON boolean; anything else reads as true.
bool argBool(const Json& args, int i);

// "__velqReply(" id "," json ")"
std::string replyScript(int32_t id, const std::string& json);
// "__velqEvent('" name "'," json ")"; the name goes in unchanged.
std::string eventScript(const std::string& name, const std::string& json);

}  // namespace velquorin
