/*
 * Sets up a framework parameter from one registry record. declareParameter first works out the
 * display name, then initialises the parameter according to its kind; for a choice it also splits
 * the label text and attaches one label to each value. Null section, name, choices and unit texts
 * are treated as empty.
 */
#include "plugin/param_declaration.h"

#include <cctype>

namespace velquorin {

namespace {

// The cast to unsigned char keeps characters above 127 from reaching tolower as negative values,
// which is undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

}  // namespace

std::string makeParamDisplayName(const ParamSpec& record) {
    const std::string section = record.section != nullptr ? record.section : "";
    const std::string name = record.name != nullptr ? record.name : "";
    std::string shown;
    if (section == "fenv") {
        shown = "Filter Env";
    } else if (section == "mod") {
        return name;
    } else {
        shown = section;
        if (!shown.empty()) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    }
    // Compared with the table's own section word, also where it is shown differently.
    if (startsWithIgnoringCase(name, section)) return name;
    // The section is never empty here, since an empty prefix matches any name above; so no name
    // starts with a stray space. "fenv" / "Cutoff" gives "Filter Env Cutoff".
    return shown + " " + name;
}

std::vector<std::string> splitChoiceLabels(const char* choices) {
    std::vector<std::string> labels;
    if (choices == nullptr || *choices == '\0') return labels;
    const char* start = choices;
    // The loop has no end condition because the terminator must also close a piece: "A|B" gives
    // "A" and "B", and "A||B" keeps an empty label in the middle, so later labels hold their
    // index.
    for (const char* p = choices;; ++p) {
        if (*p == '|' || *p == '\0') {
            labels.emplace_back(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return labels;
}

void declareParameter(iplug::IParam& param, const ParamSpec& record) {
    const std::string name = makeParamDisplayName(record);
    switch (record.kind) {
        case ParamKind::Toggle:
            // On only above one half, and shown in lower case whatever the registry's labels say.
            param.initBool(name.c_str(), record.def > 0.5f, "", 0, "", "off", "on");
            break;
        case ParamKind::Choice: {
            const std::vector<std::string> labels = splitChoiceLabels(record.choices);
            // The default is truncated, not rounded.
            param.initEnum(name.c_str(), static_cast<int32_t>(record.def), static_cast<int32_t>(labels.size()), "", 0,
                           "");
            for (size_t j = 0; j < labels.size(); ++j)
                param.setDisplayText(static_cast<double>(j), labels[j].c_str());
            break;
        }
        case ParamKind::Continuous: {
            // A zero or negative step counts as no step: a range of 0 to 100 then gets 0.01 and no
            // stepped flag.
            const bool stepped = record.step > 0.0f;
            // Without a step of its own the step is a hint for hosts: the range (in 32 bits) / 10000.
            const float range = record.max - record.min;
            const double step = stepped ? static_cast<double>(record.step) : static_cast<double>(range) / 10000.0;
            param.initDouble(name.c_str(), record.def, record.min, record.max, step,
                             record.unit != nullptr ? record.unit : "", stepped ? iplug::IParam::kFlagStepped : 0, "",
                             iplug::IParam::ShapePowCurve(record.skew), iplug::IParam::Unit::Custom);
            break;
        }
    }
}

}  // namespace velquorin
