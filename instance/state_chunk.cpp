#include "instance/state_chunk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance.h"
#include "instance/json_text.h"
#include "instance/ui_protocol.h"

namespace velquorin {

namespace {

// Fixed-width little-endian fields, written and read byte by byte so the chunk is the
// same whatever the machine's byte order.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(readU32(p)); }

double readF64(const uint8_t* p) {
    const uint64_t bits = static_cast<uint64_t>(readU32(p)) | static_cast<uint64_t>(readU32(p + 4)) << 32;
    return std::bit_cast<double>(bits);
}

// A value from a chunk made safe to hand on: NaN becomes the default and anything else
// is held to the parameter's range, so no host meets a NaN, an infinity or a double
// too large for a float. The host still rounds or snaps it to a legal value.
double plainInRange(const ParamSpec& spec, double v) {
    if (std::isnan(v)) return spec.def;
    return std::clamp(v, static_cast<double>(spec.min), static_cast<double>(spec.max));
}

// Element i of member key when that member is an array holding a string there.
std::string memberString(const Json& object, const char* key, int i) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : argString(*it, i);
}

template <size_t N>
Json namesArray(const std::string (&names)[N]) {
    Json list = Json::array();
    for (const std::string& n : names) list.push_back(n);
    return list;
}

}  // namespace

std::vector<uint8_t> Instance::saveState() const {
    Json macros = parseJson(macrosText);
    if (!macros.is_object()) macros = Json::object();  // the text is always an object; never write a non-value
    Json tail = Json::object();
    tail["macros"] = std::move(macros);
    tail["mods"] = namesArray(modTargetIds);
    tail["preset"] = presetName;
    tail["samples"] = namesArray(sampleNames);
    tail["tables"] = namesArray(tableNames);
    std::string text = dumpJson(tail);
    // The length field is 32 bits; a tail that cannot be described is left out, which a
    // load reads as no tail. No real set-up comes near it.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) text.clear();

    std::vector<uint8_t> out;
    out.reserve(kStateValuesEnd + 4 + text.size());
    appendU32(out, kStateMagic);
    appendU32(out, static_cast<uint32_t>(kStateVersion));
    appendU32(out, static_cast<uint32_t>(kParamCount));
    for (int i = 0; i < kParamCount; ++i) appendU64(out, std::bit_cast<uint64_t>(host->paramValue(i)));
    appendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

uint64_t Instance::loadState(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size < 4 || readU32(data) != kStateMagic) return 0;

    // The version is not compared: every chunk so far is version 1.
    uint64_t pos = 4;
    int64_t count = 0;
    if (size >= 8) pos = 8;
    if (size >= kStateHeaderBytes) {
        count = readI32(data + 8);
        pos = kStateHeaderBytes;
    }

    // Values the chunk does not hold return to their defaults; values beyond the table
    // are consumed and skipped; a value cut off by the end of the data ends the list.
    std::vector<double> values(static_cast<size_t>(kParamCount));
    for (int i = 0; i < kParamCount; ++i) values[static_cast<size_t>(i)] = kParamTable[i].def;
    for (int64_t i = 0; i < count && size - pos >= 8; ++i, pos += 8)
        if (i < kParamCount) values[static_cast<size_t>(i)] = plainInRange(kParamTable[i], readF64(data + pos));
    host->setAllParams(values);

    // A tail that is missing, cut off or not a JSON object changes nothing of what it
    // would carry.
    if (size - pos < 4) return pos;
    const int32_t n = readI32(data + pos);
    pos += 4;
    if (n < 0 || size - pos < static_cast<uint64_t>(n)) return pos;
    const Json tail = parseJson(std::string_view(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(n)));
    pos += static_cast<uint64_t>(n);
    if (!tail.is_object()) return pos;

    for (int32_t i = 0; i < kSourceSlots; ++i) {
        tableNames[i] = memberString(tail, "tables", i);
        sampleNames[i] = memberString(tail, "samples", i);
        loadSourceAssets(i);
    }

    std::array<std::string, kModSlotCount> ids;
    for (int32_t k = 0; k < kModSlotCount; ++k) ids[static_cast<size_t>(k)] = memberString(tail, "mods", k);
    setModTargets(ids);

    const auto macros = tail.find("macros");
    setMacros(macros != tail.end() ? dumpJson(*macros) : std::string("{}"));

    // Our own chunks always hold a string here; anything else reads as no name.
    const auto preset = tail.find("preset");
    presetName = preset != tail.end() && preset->is_string() ? preset->get<std::string>() : std::string();

    // The last-sent copies stay as they are, so the next idle tick tells the page.
    return pos;
}

}  // namespace velquorin
