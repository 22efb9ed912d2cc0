// The UI descriptor and the requestState reply built on it.

#include "instance/ui_descriptor.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/embedded_texts.h"
#include "data/slicer_patterns.h"
#include "engine/sources/fm/fm_algorithms.h"
#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "engine/params/wave_choices.h"
#include "engine/sources/wave/wavetable_bank.h"
#include "instance/instance.h"
#include "instance/json_text.h"

namespace velquorin {

namespace {

// Every preview frame starts its noise generator here, so the noise previews are the
// same on every call.
constexpr uint32_t kPreviewSeed = 610839777u;
// Share of the distance to the new noise value that the smoothed value covers at each point; a
// smaller share gives a smoother curve.
constexpr float kPinkSmoothing = 0.45f;
// Level 4 keeps harmonics 1..32: enough for a 64-point picture without aliasing.
constexpr int kPreviewLevel = 4;
// Distance in samples between two preview points. The division is whole, so the points span the
// full cycle only if kWaveLength is a multiple of kWavePreviewPoints.
constexpr int kPreviewStride = kWaveLength / kWavePreviewPoints;

constexpr const char* kDefaultAuthor = "Brannoch";
constexpr const char* kMakerAuthor = "Tandrel";  // the author of the first record, Init

const char* kindText(ParamKind kind) {
    switch (kind) {
        case ParamKind::Toggle:
            return "toggle";
        case ParamKind::Choice:
            return "choice";
        case ParamKind::Continuous:
        default:
            return "continuous";
    }
}

void appendNumber(std::string& out, double value) { out += formatNumber(value); }

void appendMember(std::string& out, std::string_view key) {
    out += jsonStringText(key);
    out += ':';
}

// Building a string_view from a null pointer is undefined, so optional texts of the tables go
// through here and come out as "".
std::string_view orEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

void appendTextMember(std::string& out, const char* key, std::string_view text) {
    appendMember(out, key);
    out += jsonStringText(text);
}

// The choice text cut at every "|"; an empty text has no choices.
void appendChoices(std::string& out, const char* choices) {
    // "Off|On" gives ["Off","On"]. Empty parts are kept, so "A||B" has three choices and "A|" has
    // two, and each choice keeps its position as its index.
    out += '[';
    const std::string_view all = orEmpty(choices);
    if (!all.empty()) {
        size_t start = 0;
        while (true) {
            const size_t bar = all.find('|', start);
            const bool last = bar == std::string_view::npos;
            out += jsonStringText(all.substr(start, last ? std::string_view::npos : bar - start));
            if (last) break;
            out += ',';
            start = bar + 1;
        }
    }
    out += ']';
}

// 64 points of one preview frame. table is a bank table, or -1 for a computed wave.
void appendPreviewFrame(std::string& out, const WavetableBank& bank, int32_t wave, int32_t table, int frame) {
    const float* bankFrame = table >= 0 ? bank.frame(table, frame, kPreviewLevel) : nullptr;
    uint32_t g = kPreviewSeed;
    float smooth = 0.0f;
    out += '[';
    for (int l = 0; l < kWavePreviewPoints; ++l) {
        // The generator and the smoother advance at every point, whatever the wave, and smooth
        // carries over from one point to the next. The first point already uses the successor of
        // the seed, not the seed itself.
        g = lcgNext(g);
        const float n = lcgBipolar(g);
        smooth = smooth + (n - smooth) * kPinkSmoothing;
        const float x = static_cast<float>(l) / static_cast<float>(kWavePreviewPoints);
        float b = 0.0f;
        if (bankFrame) {
            b = bankFrame[kPreviewStride * l];
        } else if (wave == kWaveSaw) {
            // Rises from -1 at point 0 to 0.96875 at point 63, written as -100 and 97; the jump
            // back falls between two cycles.
            b = 2.0f * x - 1.0f;
        } else if (wave == kWaveSquare) {
            b = x < 0.5f ? 1.0f : -1.0f;
        } else if (wave == kWaveTriangle) {
            // The three pieces meet at the quarter points: at x = 0.25 the first two both give 1,
            // at x = 0.75 the last two both give -1. Points 0, 16, 32 and 48 are written as 0,
            // 100, 0 and -100.
            b = x < 0.25f ? 4.0f * x : x < 0.75f ? 2.0f - 4.0f * x : 4.0f * x - 4.0f;
        } else if (wave == kWaveNoise) {
            b = 0.9f * n;
        } else if (wave == kWavePinkNoise) {
            b = 1.4f * smooth;
        } else {
            b = bank.sine[static_cast<size_t>(kPreviewStride * l)];  // Sine, User and Sample
        }
        if (l > 0) out += ',';
        // Whole hundredths keep the text short and free of any decimal separator: 0.5 is written
        // as 50, 0.125 as 13 and -0.125 as -13.
        out += std::to_string(std::lroundf(b * 100.0f));  // halves away from zero
    }
    out += ']';
}

void appendWaves(std::string& out) {
    const WavetableBank& bank = builtinWavetables();
    out += '[';
    for (int32_t w = 0; w < kWaveChoiceCount; ++w) {
        if (w > 0) out += ',';
        const int32_t table = bankTableOfWave(w);
        // A bank wave has kBankFrames frames and a computed one has a single frame, but both are
        // written as a list of frames, so the nesting is the same for every wave.
        const int frames = table >= 0 ? kBankFrames : 1;
        out += '[';
        for (int f = 0; f < frames; ++f) {
            if (f > 0) out += ',';
            appendPreviewFrame(out, bank, w, table, f);
        }
        out += ']';
    }
    out += ']';
}

void appendPatterns(std::string& out) {
    out += '[';
    for (int32_t p = 0; p < kSlicerPatternCount; ++p) {
        if (p > 0) out += ',';
        out += '[';
        for (int32_t s = 0; s < kSlicerPatternSteps; ++s) {
            if (s > 0) out += ',';
            // The pattern table is flat, with the steps of one pattern side by side: step s of
            // pattern p lies at p * kSlicerPatternSteps + s.
            appendNumber(out, kSlicerPatterns[p * kSlicerPatternSteps + s]);
        }
        out += ']';
    }
    out += ']';
}

void appendPatternNames(std::string& out) {
    out += '[';
    for (int32_t p = 0; p < kSlicerPatternCount; ++p) {
        if (p > 0) out += ',';
        out += jsonStringText(kSlicerPatternNames[p]);
    }
    out += ']';
}

void appendFmAlgorithms(std::string& out) {
    out += '[';
    for (int32_t a = 0; a < kFmAlgorithmCount; ++a) {
        const FmAlgorithm& alg = kFmAlgorithms[a];
        if (a > 0) out += ',';
        out += '{';
        appendTextMember(out, "name", orEmpty(alg.name));
        out += ',';
        appendTextMember(out, "description", orEmpty(alg.description));
        out += ',';
        appendMember(out, "mods");
        out += '[';
        for (int32_t op = 0; op < kFmOperators; ++op) {
            if (op > 0) out += ',';
            out += std::to_string(static_cast<unsigned>(alg.mods[op]));
        }
        out += "],";
        appendMember(out, "carriers");
        out += std::to_string(static_cast<unsigned>(alg.carriers));
        out += ',';
        appendMember(out, "feedback");
        out += std::to_string(static_cast<int>(alg.feedback));
        out += '}';
    }
    out += ']';
}

// The example presets are a JSON array of preset objects; its elements join the list.
// Whitespace around the array (a line end after the bracket, say) does not matter.
void appendExamplePresets(std::string& out) {
    std::string_view text = examplePresetsText();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Returning before the comma matters: for "[]" or text without brackets, a comma with nothing
    // after it would make the whole descriptor invalid JSON.
    if (text.size() <= 2 || text.front() != '[' || text.back() != ']') return;
    // The leading comma relies on the caller having written at least one entry before this. The
    // elements are copied as text and not checked here.
    out += ',';
    out += text.substr(1, text.size() - 2);
}

void appendFactory(std::string& out) {
    out += '[';
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) {
        if (k > 0) out += ',';
        // The author passed here is a fallback; a record that names its own author keeps it.
        out += factoryPresetText(kFactoryPresets[k], k == 0 ? kMakerAuthor : kDefaultAuthor);
    }
    appendExamplePresets(out);
    out += ']';
}

}  // namespace

std::string formatNumber(double value) {
    char buffer[64];
    // %g keeps six significant digits, which hides the noise of a float widened to double: 0.1f is
    // written as 0.1, not 0.10000000149. Larger numbers are rounded, 1234567 to 1.23457e+06. The
    // value must be finite, since "nan" and "inf" are not JSON.
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    // snprintf returns the length it wanted to write, or a negative number on failure; the limit
    // keeps the view inside the buffer, and a failure gives empty text.
    const std::string_view text(buffer, n > 0 ? std::min(static_cast<size_t>(n), sizeof buffer - 1) : 0);
    // A locale with a decimal comma would otherwise give "0,12".
    const char* separator = std::localeconv()->decimal_point;
    if (separator && *separator && std::strcmp(separator, ".") != 0) {
        // One replacement is enough, because %g writes no thousands separators. The separator may
        // be longer than one byte, hence strlen below, and an exponent after the digits is kept.
        const size_t at = text.find(separator);
        if (at != std::string_view::npos) {
            std::string fixed(text.substr(0, at));
            fixed += '.';
            fixed += text.substr(at + std::strlen(separator));
            return fixed;
        }
    }
    return std::string(text);
}

std::string jsonStringText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Each parameter gets the same members in table order, so a position in the array is the
// parameter's index. Missing texts become "" and missing choices [], so no member is ever absent.
std::string paramsToJson() {
    std::string out;
    out.reserve(256 * 1024);
    out += '[';
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& p = kParamTable[i];
        if (i > 0) out += ',';
        out += '{';
        appendTextMember(out, "id", orEmpty(p.id));
        out += ',';
        appendTextMember(out, "name", orEmpty(p.name));
        out += ',';
        appendTextMember(out, "section", orEmpty(p.section));
        out += ',';
        appendTextMember(out, "kind", kindText(p.kind));
        const std::pair<const char*, float> numbers[] = {
            {"min", p.min}, {"max", p.max}, {"def", p.def}, {"skew", p.skew}, {"step", p.step}};
        for (const auto& [key, value] : numbers) {
            out += ',';
            appendMember(out, key);
            appendNumber(out, value);
        }
        out += ',';
        appendTextMember(out, "unit", orEmpty(p.unit));
        out += ',';
        appendMember(out, "choices");
        appendChoices(out, p.choices);
        out += '}';
    }
    out += ']';
    return out;
}

std::string factoryPresetText(const FactoryPreset& preset, const char* defaultAuthor) {
    std::string out;
    out += '{';
    appendTextMember(out, "name", orEmpty(preset.name));
    out += ',';
    appendTextMember(out, "pack", "Factory");
    out += ',';
    appendTextMember(out, "author", orEmpty(preset.author ? preset.author : defaultAuthor));
    out += ',';
    appendTextMember(out, "category", orEmpty(preset.category));
    out += ',';
    appendTextMember(out, "description", orEmpty(preset.description));
    out += ',';
    appendMember(out, "values");
    out += '{';
    // Cleared only when a value is really written, so a record skipped at the start leaves no
    // stray comma.
    bool first = true;
    const auto appendValue = [&](int32_t index, float value) {
        if (index < 0 || index >= kParamCount) return;  // a broken record must not break the document
        if (!first) out += ',';
        first = false;
        appendMember(out, kParamTable[index].id);
        appendNumber(out, value);
    };
    // Limits the count to what preset.values can hold: a negative count reads nothing, and one
    // above kFactoryPresetMaxValues reads only that many.
    const int32_t count = preset.valueCount < 0                         ? 0
                          : preset.valueCount > kFactoryPresetMaxValues ? kFactoryPresetMaxValues
                                                                        : preset.valueCount;
    for (int32_t v = 0; v < count; ++v) appendValue(preset.values[v].index, preset.values[v].value);
    // A pattern number outside the table, such as -1, adds no steps. Otherwise the steps go to
    // consecutive parameters from slicerStep1 on, so the step parameters must stay next to each
    // other, and in order, in the registry.
    if (preset.slicerPattern >= 0 && preset.slicerPattern < kSlicerPatternCount) {
        for (int32_t s = 0; s < kSlicerPatternSteps; ++s)
            appendValue(param::slicerStep1 + s, kSlicerPatterns[preset.slicerPattern * kSlicerPatternSteps + s]);
    }
    out += '}';
    if (preset.sampleFile) {
        out += ',';
        appendMember(out, "samples");
        // sampleSource counts from 0 and the key from 1, so source 0 is written as "osc1".
        out += "{\"osc" + std::to_string(preset.sampleSource + 1) + "\":";
        out += jsonStringText(preset.sampleFile);
        out += '}';
    }
    out += '}';
    return out;
}

// Reads nothing from an Instance; stateJson adds what belongs to one. The helpers write their own
// brackets, and the commas between members are written here.
std::string buildUiDescriptor() {
    std::string out;
    out.reserve(640 * 1024);
    out += '{';
    appendTextMember(out, "version", kVersionText);
    out += ',';
    appendTextMember(out, "build", buildStamp());
    out += ',';
    appendMember(out, "params");
    out += paramsToJson();
    out += ',';
    appendMember(out, "patterns");
    appendPatterns(out);
    out += ',';
    appendMember(out, "waves");
    appendWaves(out);
    out += ',';
    appendMember(out, "patternNames");
    appendPatternNames(out);
    out += ',';
    appendMember(out, "fmAlgorithms");
    appendFmAlgorithms(out);
    out += ',';
    appendMember(out, "factory");
    appendFactory(out);
    out += '}';
    return out;
}

// Also updates the last-sent copies, so call it only when the result really goes to the page;
// otherwise the page would miss the changes marked as sent.
std::string Instance::stateJson() {
    Json state = parseJson(buildUiDescriptor());
    // The descriptor is joined as text, so one malformed piece makes the whole parse fail. The
    // reply then still carries the members added below, without the descriptor.
    if (!state.is_object()) state = Json::object();

    // Everything the reply carries counts as sent, so the idle pump repeats none of it.
    Json values = Json::object();
    for (int32_t i = 0; i < kParamCount; ++i) {
        // Read once and used twice: with a second read, the host could change the value in
        // between, and the copy would record a value the page never received.
        const double x = host->paramNormalized(i);
        lastParamValues[i] = x;
        values[kParamTable[i].id] = x;
    }
    state["values"] = std::move(values);

    lastPresetName = presetName;
    state["presetName"] = presetName;

    Json tables = Json::array();
    Json samples = Json::array();
    // The position in both arrays is the source slot, so an empty name is sent too; leaving it out
    // would shift the later slots.
    for (int32_t s = 0; s < kSourceSlots; ++s) {
        lastTableNames[s] = tableNames[s];
        lastSampleNames[s] = sampleNames[s];
        tables.push_back(tableNames[s]);
        samples.push_back(sampleNames[s]);
    }
    state["tables"] = std::move(tables);
    state["samples"] = std::move(samples);

    Json mods = Json::array();
    for (int32_t m = 0; m < kModSlotCount; ++m) {
        lastModTargetIds[m] = modTargetIds[m];
        mods.push_back(modTargetIds[m]);
    }
    state["mods"] = std::move(mods);

    lastMacrosText = macrosText;
    Json macros = parseJson(macrosText);
    // A discarded value has no valid JSON text, so a set-up that does not parse is sent as an
    // empty object.
    state["macros"] = macros.is_discarded() ? Json::object() : std::move(macros);

    // Depends only on where the plug-in runs, not on whether a tempo has arrived.
    state["hostTempo"] = !host->isStandalone();
    return dumpJson(state);
}

}  // namespace velquorin
