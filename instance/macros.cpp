#include "instance/macros.h"

#include <algorithm>
#include <cstdint>

#include "instance/instance.h"
#include "instance/json_text.h"

namespace velquorin {

namespace {

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// "macro" must be written as an integer; 1.0 or 1e0 do not count. Read from the
// 64-bit value, so that 2^32 + 1 is not taken for 1. Returns 0 for anything else.
int32_t macroNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        const uint64_t m = value.get<uint64_t>();
        return m <= static_cast<uint64_t>(kMacroCount) ? static_cast<int32_t>(m) : 0;
    }
    if (value.is_number_integer()) {
        const int64_t m = value.get<int64_t>();
        return m >= 1 && m <= kMacroCount ? static_cast<int32_t>(m) : 0;
    }
    return 0;
}

}  // namespace

std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Step back over the continuation bytes of a character the cut would split, and
    // over its lead byte.
    while (end > 0 && isContinuationByte(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

void Instance::setModTargets(const std::array<std::string, kModSlotCount>& ids) {
    for (int32_t i = 0; i < kModSlotCount; ++i) {
        modTargetIds[i] = ids[static_cast<size_t>(i)];
        // The engine leaves a slot without target unless the index names a continuous
        // parameter; the id text is kept either way.
        const int32_t index =
            ids[static_cast<size_t>(i)].empty() ? -1 : findParamIndex(ids[static_cast<size_t>(i)].c_str());
        engine.setModTarget(i, index);
    }
}

void Instance::setMacros(const std::string& jsonText) {
    const Json setUp = parseJson(jsonText);
    const bool isObject = setUp.is_object();

    Json names = Json::array();
    if (isObject)
        if (const auto n = setUp.find("names"); n != setUp.end() && n->is_array())
            for (const Json& name : *n) {
                if (names.size() >= static_cast<size_t>(kMacroNameCount)) break;
                names.push_back(name.is_string() ? cutUtf8(name.get_ref<const std::string&>(), kMacroNameBytes)
                                                 : std::string());
            }

    Json links = Json::array();
    int32_t used[kMacroCount] = {};
    if (isObject)
        if (const auto l = setUp.find("links"); l != setUp.end() && l->is_array())
            for (const Json& link : *l) {
                if (!link.is_object()) continue;
                const auto macro = link.find("macro");
                const auto id = link.find("id");
                const auto amount = link.find("amount");
                if (macro == link.end() || !macro->is_number_integer()) continue;
                if (id == link.end() || !id->is_string()) continue;
                if (amount == link.end() || !amount->is_number()) continue;

                const int32_t m = macroNumber(*macro);
                if (m < 1) continue;
                const std::string& paramId = id->get_ref<const std::string&>();
                // Clamped as a double first: converting a huge double to float is undefined.
                const float a = static_cast<float>(std::clamp(amount->get<double>(), -1.0, 1.0));
                // The 32-bit amount is what the engine uses, so it is what is stored.
                links.push_back(Json{{"amount", static_cast<double>(a)}, {"id", paramId}, {"macro", m}});

                const int32_t index = findParamIndex(paramId.c_str());
                int32_t& slot = used[m - 1];
                // Unknown ids and links beyond the 16th stay stored but drive nothing.
                if (index >= 0 && slot < kMacroLinkCount) {
                    engine.setMacroTarget(m - 1, slot, index, a);
                    ++slot;
                }
            }

    for (int32_t k = 0; k < kMacroCount; ++k)
        for (int32_t slot = used[k]; slot < kMacroLinkCount; ++slot) engine.setMacroTarget(k, slot, -1, 0.0f);

    macrosText = dumpJson(Json{{"links", std::move(links)}, {"names", std::move(names)}});
}

}  // namespace velquorin
