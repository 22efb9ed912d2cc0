/*
 * Turns bad input into ordinary results instead of exceptions: a discarded value for JSON,
 * replacement characters for text, a clamped number for doubles.
 */
#include "instance/json_text.h"

#include <cmath>
#include <limits>

namespace velquorin {

Json parseJson(std::string_view text) {
    bool tooDeep = false;
    // The parser itself keeps its own stack; the callback only watches the depth.
    const Json::parser_callback_t watchDepth = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        // Returning false would only drop this element, not stop the parse, so excess depth is
        // recorded here and judged afterwards.
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watchDepth, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (tooDeep) return Json(Json::value_t::discarded);
    return value;
}

std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

int32_t truncToInt32(double x) {
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (x <= lo) return std::numeric_limits<int32_t>::min();
    // For example, 3e9 gives 2147483647, while -2.7 passes both checks and becomes -2.
    if (x >= hi) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(x);  // cuts toward zero
}

}  // namespace velquorin
