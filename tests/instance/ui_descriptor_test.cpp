/*
 * Checks the JSON text that describes the synthesizer to its page: parameters, slicer patterns,
 * wave previews, FM algorithms and factory presets, together with the number and string formatting
 * beneath it. Most tests parse the text and compare it with the tables it was built from, and
 * compare raw text where order or number type would be lost in parsing. The later tests send
 * requests through a PageRig: requestState returns the descriptor plus the current state and marks
 * that state as sent, and requestChangelog returns the release notes.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "data/embedded_texts.h"
#include "data/factory_presets.h"
#include "data/slicer_patterns.h"
#include "engine/sources/fm/fm_algorithms.h"
#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "instance/instance.h"
#include "instance/json_text.h"
#include "instance/ui_descriptor.h"
#include "tests/instance/page_rig.h"

namespace velquorin {
namespace {

using test::PageRig;
using test::PageScript;

// The descriptor is large; parse it once for the tests that only read it.
const Json& descriptor() {
    // Built and parsed on the first call and kept for the rest of the run. Callers share it by
    // reference, so it is constant.
    static const Json parsed = parseJson(buildUiDescriptor());
    return parsed;
}

// Relies on the params array having the table's order. The id must exist in the table, because the
// index is used without a check.
const Json& paramEntry(const char* id) {
    const Json& params = descriptor()["params"];
    return params[static_cast<size_t>(findParamIndex(id))];
}

// ---- Number text ----

TEST(FormatNumber, WritesTableFloatsAsShortDecimalText) {
    struct Case {
        double value;
        const char* text;
    };
    // A float such as 0.12f widens to a double slightly off 0.12; six significant digits hide the
    // difference. The same limit rounds 123456.7 to 123457 and moves to an exponent between 999999
    // and 1e6.
    const Case cases[] = {
        {0.12f, "0.12"},      {-13.7f, "-13.7"},       {20000.0f, "20000"},
        {0.0, "0"},           {-24.0, "-24"},          {1.0, "1"},
        {0.4f, "0.4"},        {0.0005f, "0.0005"},     {0.0001, "0.0001"},
        {0.00005, "5e-05"},   {999999.0, "999999"},    {1e6, "1e+06"},
        {123456.7, "123457"}, {1.0 / 3.0, "0.333333"}, {-0.5, "-0.5"},
        {48000.0f, "48000"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
}

// Switches LC_NUMERIC to a locale with a decimal comma for the test's lifetime, building
// one in a temporary folder when the system has none installed.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        // Copied into a string at once, since the text setlocale returns may be overwritten by the
        // next call.
        previous_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                active_ = true;
                return;
            }
        const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "velquorin_locales";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // When localedef fails, active_ stays false and the test is skipped, not failed.
        if (std::system(command.c_str()) != 0) return;
        // The search path must be set before setlocale looks for the new locale.
        setenv("LOCPATH", folder.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        // Set even if setlocale refused the locale, so that the destructor still removes the
        // variable.
        usedLocPath_ = true;
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        if (usedLocPath_) unsetenv("LOCPATH");
    }
    // Looks at the decimal point in force, since a locale may be accepted by name and still not
    // use a comma.
    bool active() const { return active_ && std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::string previous_;
    bool active_ = false;
    bool usedLocPath_ = false;
};

TEST(FormatNumber, ADecimalCommaLocaleStillGivesJsonNumbers) {
    // Lives until the end of the test, so the old locale returns even after a failed assertion or
    // a skip.
    DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    char probe[32];
    // Shows that ordinary formatting does write a comma now; otherwise the checks below would
    // prove nothing.
    std::snprintf(probe, sizeof probe, "%g", 0.12);
    ASSERT_STREQ(probe, "0,12") << "the locale is in force";

    EXPECT_EQ(formatNumber(0.12f), "0.12");
    EXPECT_EQ(formatNumber(-13.7f), "-13.7");
    EXPECT_EQ(formatNumber(20000.0), "20000");
    EXPECT_EQ(formatNumber(0.00005), "5e-05");

    // Built here and not taken from descriptor(), which may have been filled by an earlier test
    // under the normal locale.
    const Json whole = parseJson(buildUiDescriptor());
    ASSERT_TRUE(whole.is_object());
    const Json& grain = whole["params"][static_cast<size_t>(findParamIndex("osc1Grain"))];
    EXPECT_EQ(grain["def"], Json(0.12));
    EXPECT_EQ(whole["patterns"][9][1], Json(0.4));
}

TEST(JsonStringText, EscapesWhatWouldBreakTheDocument) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"Soft Glass", R"("Soft Glass")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nend\ttab", R"("line\u000aend\u0009tab")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f", R"("\u001f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonStringText(c.text), c.json);
        // Parsing back shows that the escapes mean the original text, not just that they look as
        // expected.
        const Json back = parseJson(jsonStringText(c.text));
        ASSERT_TRUE(back.is_string()) << c.json;
        EXPECT_EQ(back.get<std::string>(), c.text);
    }
}

// ---- The descriptor ----

TEST(UiDescriptor, IsOneObjectWithItsMembersInOrder) {
    const std::string text = buildUiDescriptor();
    // The order of members has to be checked on the raw text: once parsed, an object lists its
    // keys in byte order, as the list further down shows.
    EXPECT_TRUE(text.starts_with(R"({"version":"1.2.0","build":"2611261624","params":[{"id":"oscCount",)"));
    size_t last = 0;
    for (const char* key :
         {"\"params\":", "\"patterns\":", "\"waves\":", "\"patternNames\":", "\"fmAlgorithms\":", "\"factory\":"}) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    const Json& d = descriptor();
    ASSERT_TRUE(d.is_object());
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"build", "factory", "fmAlgorithms", "params", "patternNames",
                                              "patterns", "version", "waves"}));
    EXPECT_EQ(buildStamp().size(), 10u);
    EXPECT_EQ(buildUiDescriptor(), text) << "built afresh, the same every time";
}

TEST(UiDescriptor, ParamsCarryEveryTableRecord) {
    const Json& params = descriptor()["params"];
    ASSERT_TRUE(params.is_array());
    ASSERT_EQ(params.size(), static_cast<size_t>(kParamCount));
    // Indexed by the numeric value of spec.kind, so the order here must follow that of the kinds.
    const char* kinds[] = {"continuous", "toggle", "choice"};
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& spec = kParamTable[i];
        const Json& p = params[static_cast<size_t>(i)];
        SCOPED_TRACE(spec.id);
        ASSERT_TRUE(p.is_object());
        // Five texts, five numbers and the list of choices.
        EXPECT_EQ(p.size(), 11u);
        EXPECT_EQ(p["id"], spec.id);
        EXPECT_EQ(p["name"], spec.name);
        EXPECT_EQ(p["section"], spec.section);
        EXPECT_EQ(p["unit"], spec.unit);
        EXPECT_EQ(p["kind"], kinds[static_cast<int>(spec.kind)]);
        const std::pair<const char*, float> numbers[] = {
            {"min", spec.min}, {"max", spec.max}, {"def", spec.def}, {"skew", spec.skew}, {"step", spec.step}};
        for (const auto& [key, f] : numbers) {
            const Json& n = p[key];
            ASSERT_TRUE(n.is_number()) << key;
            // Six significant digits of the float; whole values arrive as integers.
            EXPECT_NEAR(n.get<double>(), f, 5e-6 * std::fabs(f)) << key;
            // From a million on the text has an exponent, as in 1e+06, and so parses as a
            // floating-point number although the value is whole.
            EXPECT_EQ(n.is_number_integer(), f == std::trunc(f) && std::fabs(f) < 1e6f) << key << " " << f;
        }
        std::string joined;
        ASSERT_TRUE(p["choices"].is_array());
        for (const Json& c : p["choices"]) {
            ASSERT_TRUE(c.is_string());
            // Puts the list back into the table's single string, as in "Off|On", so one comparison
            // covers the number, order and spelling of the choices. A parameter without choices
            // gives an empty string.
            joined += (joined.empty() ? "" : "|") + c.get<std::string>();
        }
        EXPECT_EQ(joined, spec.choices);
    }
}

TEST(UiDescriptor, ParamNumbersAndChoicesReachThePageWithTheirTypes) {
    const Json& pitch = paramEntry("osc1Pitch");
    // The dumped text is compared because 1 and 1.0 are equal as JSON values, yet differ in how
    // they are written.
    EXPECT_EQ(pitch["step"].dump(), "1");
    EXPECT_EQ(paramEntry("osc1Level")["step"].dump(), "0") << "a free continuous parameter: the integer 0";
    EXPECT_EQ(paramEntry("osc1Level")["choices"], Json::array());
    EXPECT_EQ(paramEntry("osc1On")["choices"], Json({"Off", "On"}));
    EXPECT_EQ(paramEntry("osc1On")["kind"], "toggle");
    EXPECT_EQ(paramEntry("osc1Grain")["def"].dump(), "0.12");
    EXPECT_EQ(paramEntry("volume")["def"].dump(), "-6");
    EXPECT_EQ(paramEntry("osc1Filter1Cutoff")["max"].dump(), "20000");

    const Json& count = paramEntry("oscCount");
    EXPECT_EQ(count["kind"], "choice");
    EXPECT_EQ(count["min"].dump(), "0");
    // The value of a choice is its position, so 0 stands for the text "1" and 7 for "8".
    EXPECT_EQ(count["max"].dump(), "7");
    EXPECT_EQ(count["choices"], Json({"1", "2", "3", "4", "5", "6", "7", "8"})) << "texts, not numbers";
}

TEST(UiDescriptor, SlicerPatternsAndTheirNames) {
    const Json& patterns = descriptor()["patterns"];
    const Json& names = descriptor()["patternNames"];
    ASSERT_EQ(patterns.size(), 13u);
    ASSERT_EQ(names.size(), 13u);
    const std::vector<std::string> expectedNames = {"Sixteenths", "Eighths",  "Offbeat",  "Gallop", "Reverse gallop",
                                                    "Trance 1",   "Trance 2", "Tresillo", "Dotted", "Accent",
                                                    "Push",       "Stutter",  "Rolling"};
    EXPECT_EQ(names, Json(expectedNames));
    // The table is one flat array with 16 steps to a pattern: step 1 of pattern 9 is entry 145.
    for (int p = 0; p < 13; ++p) {
        ASSERT_EQ(patterns[p].size(), 16u) << p;
        for (int s = 0; s < 16; ++s)
            EXPECT_NEAR(patterns[p][s].get<double>(), kSlicerPatterns[p * 16 + s], 1e-6) << p << " " << s;
    }
    EXPECT_EQ(patterns[5].dump(), "[1,0,1,1,0,1,1,0,1,0,1,1,0,1,1,0]");
    EXPECT_EQ(patterns[9].dump(), "[1,0.4,0.4,0.4,1,0.4,0.4,0.4,1,0.4,0.4,0.4,1,0.4,0.4,0.4]");
    EXPECT_EQ(patterns[10].dump(), "[0,0.6,1,1,0,0.6,1,1,0,0.6,1,1,0,0.6,1,1]");
}

std::vector<long> frameValues(const Json& frame) {
    std::vector<long> out;
    for (const Json& v : frame) {
        // An EXPECT, because the ASSERT forms return without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(v.is_number_integer());
        out.push_back(v.get<long>());
    }
    return out;
}

TEST(UiDescriptor, WavePreviewsFollowTheirWaves) {
    const Json& waves = descriptor()["waves"];
    ASSERT_EQ(waves.size(), 41u);
    for (int w = 0; w < 41; ++w) {
        // The three ranges hold 8, 15 and 10 waves, so 33 have eight frames and the other 8 have a
        // single one.
        const bool bank = (w >= 3 && w <= 10) || (w >= 12 && w <= 26) || (w >= 29 && w <= 38);
        ASSERT_EQ(waves[w].size(), bank ? 8u : 1u) << w;
        for (const Json& frame : waves[w]) {
            ASSERT_EQ(frame.size(), 64u) << w;
            for (const long v : frameValues(frame)) EXPECT_LE(std::labs(v), 110) << w;
        }
    }

    std::vector<long> saw, square, sine;
    for (int l = 0; l < 64; ++l) {
        const double s = -100.0 + 3.125 * l;  // halves away from zero
        // Step 1 is -96.875 and rounds to -97. Step 4 is -87.5 and must give -88; adding 0.5 and
        // taking the floor would give -87, so negative values are mirrored first.
        saw.push_back(static_cast<long>(s < 0 ? -std::floor(-s + 0.5) : std::floor(s + 0.5)));
        square.push_back(l < 32 ? 100 : -100);
        sine.push_back(std::lround(100.0 * std::sin(2.0 * std::numbers::pi * l / 64.0)));
    }
    EXPECT_EQ(frameValues(waves[0][0]), saw);
    EXPECT_EQ(saw[1], -97);
    EXPECT_EQ(saw[4], -88);
    EXPECT_EQ(frameValues(waves[1][0]), square);
    // The triangle starts at zero, peaks at a quarter of the 64 points and reaches its low at
    // three quarters; point 8, halfway up, gives 50.
    const std::vector<long> triangle = frameValues(waves[2][0]);
    EXPECT_EQ(triangle[0], 0);
    EXPECT_EQ(triangle[8], 50);
    EXPECT_EQ(triangle[16], 100);
    EXPECT_EQ(triangle[32], 0);
    EXPECT_EQ(triangle[48], -100);
    EXPECT_EQ(frameValues(waves[11][0]), sine);
    EXPECT_EQ(waves[39], waves[11]) << "User shows the sine";
    EXPECT_EQ(waves[40], waves[11]) << "Sample shows the sine";
    EXPECT_NE(waves[3][0], waves[3][7]) << "a bank wave's frames differ";

    // The noises come from the generator restarted for the frame.
    std::vector<long> noise, pink;
    // Both noises follow from one run, so the noise and pink frames must each start from this same
    // number. Unsigned arithmetic wraps at 32 bits, which the generator depends on.
    uint32_t g = 610839777u;
    float smooth = 0.0f;
    for (int l = 0; l < 64; ++l) {
        g = g * 1664525u + 1013904223u;
        // Taken as a signed number and divided by 2 to the 31st, the state becomes a value from -1
        // up to just below 1.
        const float n = static_cast<float>(static_cast<int32_t>(g)) / 2147483648.0f;
        // Moves 45 percent of the way to the new sample each time, starting from zero. It stays in
        // float like the rest, since the rounded results are compared exactly.
        smooth += (n - smooth) * 0.45f;
        noise.push_back(std::lroundf(0.9f * n * 100.0f));
        pink.push_back(std::lroundf(1.4f * smooth * 100.0f));
    }
    EXPECT_EQ(frameValues(waves[27][0]), noise);
    EXPECT_EQ(frameValues(waves[28][0]), pink);
}

TEST(UiDescriptor, FmAlgorithmsWithoutLevelsAndRatios) {
    const Json& algorithms = descriptor()["fmAlgorithms"];
    ASSERT_EQ(algorithms.size(), static_cast<size_t>(kFmAlgorithmCount));
    for (int a = 0; a < kFmAlgorithmCount; ++a) {
        const Json& alg = algorithms[a];
        const FmAlgorithm& expected = kFmAlgorithms[a];
        // Name, description, mods, carriers and feedback; any further field in the table must stay
        // out of the descriptor.
        EXPECT_EQ(alg.size(), 5u);
        EXPECT_EQ(alg["name"], expected.name);
        EXPECT_EQ(alg["description"], expected.description);
        ASSERT_EQ(alg["mods"].size(), 6u);
        for (int op = 0; op < 6; ++op) EXPECT_EQ(alg["mods"][op], expected.mods[op]) << a;
        EXPECT_EQ(alg["carriers"], expected.carriers);
        EXPECT_EQ(alg["feedback"], expected.feedback);
    }
    // The masks agree with the text: carriers 21 is 1 + 4 + 16, so operators 0, 2 and 4 are heard,
    // and their mods 2, 8 and 32 each name the operator that follows.
    EXPECT_EQ(
        algorithms[0].dump(),
        R"({"carriers":21,"description":"Three carriers, each with a modulator of its own: three simple FM )"
        R"(voices side by side, the classic electric piano","feedback":5,"mods":[2,0,8,0,32,0],"name":"Pairs"})");
    EXPECT_EQ(algorithms[5]["mods"].dump(), "[30,0,0,0,32,0]");
    EXPECT_EQ(algorithms[8]["carriers"], 61);
    EXPECT_EQ(algorithms[9]["feedback"], 0);
}

// ---- Factory presets in the descriptor ----

TEST(UiDescriptor, FactoryListsTheBankThenTheExamplePreset) {
    const Json& factory = descriptor()["factory"];
    ASSERT_TRUE(factory.is_array());
    // The 282 table records come first, then the example preset at index 282.
    ASSERT_EQ(factory.size(), 283u);
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) {
        const Json& p = factory[static_cast<size_t>(k)];
        const FactoryPreset& record = kFactoryPresets[k];
        SCOPED_TRACE(record.name);
        EXPECT_EQ(p["name"], record.name);
        EXPECT_EQ(p["pack"], "Factory");
        EXPECT_EQ(p["category"], record.category);
        EXPECT_EQ(p["description"], record.description);
        // A record's own author wins. Without one the first record has its own default, and all
        // the others share another.
        EXPECT_EQ(p["author"], record.author ? record.author : k == 0 ? "Tandrel" : "Brannoch");
        // A pattern number of 0 or more adds sixteen step values; a negative one adds none.
        const size_t steps = record.slicerPattern >= 0 ? 16 : 0;
        // Keys in an object are unique, so the sum also shows that no record lists a parameter
        // twice or sets a step that its pattern sets too.
        EXPECT_EQ(p["values"].size(), static_cast<size_t>(record.valueCount) + steps);
        for (int32_t v = 0; v < record.valueCount; ++v) {
            const Json& value = p["values"][kParamTable[record.values[v].index].id];
            ASSERT_TRUE(value.is_number());
            EXPECT_NEAR(value.get<double>(), record.values[v].value, 5e-6 * std::fabs(record.values[v].value));
        }
        if (record.sampleFile) {
            // Sources are counted from 0 in the record and from 1 in the key, so source 2 becomes
            // "osc3".
            const std::string key = "osc" + std::to_string(record.sampleSource + 1);
            EXPECT_EQ(p["samples"], Json({{key, record.sampleFile}}));
        } else {
            EXPECT_FALSE(p.contains("samples"));
        }
        // The samples member is left out entirely when there is no file, not sent empty.
        EXPECT_EQ(p.size(), record.sampleFile ? 7u : 6u);
    }
    EXPECT_EQ(factory[282]["author"], "Brannoch");
    EXPECT_EQ(factory[282]["values"].size(), static_cast<size_t>(kParamCount));
}

TEST(UiDescriptor, FactoryRecordsBecomePresetObjects) {
    const Json& factory = descriptor()["factory"];
    EXPECT_EQ(factory[0], parseJson(R"({"name":"Init","pack":"Factory","author":"Tandrel","category":"Other",
        "description":"One sine wave, everything dry: the starting point.","values":{}})"));
    EXPECT_EQ(factory[1]["author"], "Brannoch");
    EXPECT_EQ(factory[1]["values"].dump(),
              R"({"fxBbd":1,"fxMix":1,"fxOn":1,"osc1AmpAttack":0.12,"osc1AmpRelease":0.9,"osc1Wave":0,)"
              R"("osc2AmpAttack":0.12,"osc2AmpRelease":0.9,"osc2Wave":0,"osc3AmpAttack":0.12,"osc3AmpRelease":0.9,)"
              R"("osc3Wave":0,"oscCount":2,"spread":9,"volume":-13.7})");
    EXPECT_EQ(factory[42]["samples"].dump(), R"({"osc3":"Factory/Ocean Drum C3.wav"})");
    EXPECT_EQ(factory[42]["values"]["filter1Cutoff"].dump(), "700");
    EXPECT_EQ(factory[189]["author"], "Tandrel");

    // The gated trance preset lists its own values, then the 16 steps of Trance 1.
    const Json& gated = factory[5]["values"];
    EXPECT_EQ(gated.size(), 45u + 16u);
    // The same steps as pattern 5 above, now spread over slicerStep1 to slicerStep16; the keys
    // count from 1.
    const std::string trance1[] = {"1", "0", "1", "1", "0", "1", "1", "0", "1", "0", "1", "1", "0", "1", "1", "0"};
    for (int s = 0; s < 16; ++s) EXPECT_EQ(gated["slicerStep" + std::to_string(s + 1)].dump(), trance1[s]) << s;
    const Json& rolling = factory[127]["values"];
    EXPECT_EQ(rolling["slicerStep1"], 0);
    EXPECT_EQ(rolling["slicerStep2"], 1);
}

TEST(UiDescriptor, AFactoryTextWithQuotesOrControlsStillParses) {
    FactoryPreset record{};
    record.name = "Say \"Hi\"";
    record.category = "Other";
    record.description = "A back\\slash,\na line end and a tab\t.";
    record.valueCount = 2;
    record.values[0] = {param::volume, -3.5f};
    record.values[1] = {2, 40.0f};
    // Must be set: the zero left by the empty initializer would choose pattern 0 and add sixteen
    // steps to the values compared below.
    record.slicerPattern = -1;
    record.sampleFile = "Factory/Odd \"name\".wav";
    record.sampleSource = 0;
    record.author = nullptr;
    const Json p = parseJson(factoryPresetText(record, "Brannoch"));
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["name"], record.name);
    EXPECT_EQ(p["description"], record.description);
    EXPECT_EQ(p["samples"]["osc1"], record.sampleFile);
    EXPECT_EQ(p["values"].dump(), R"({"osc1Wave":40,"volume":-3.5})");
}

// ---- The example preset ----

TEST(ExamplePreset, IsOnePresetFileObjectWithEveryParameter) {
    const std::string_view text = examplePresetsText();
    const Json presets = parseJson(text);
    ASSERT_TRUE(presets.is_array());
    ASSERT_EQ(presets.size(), 1u);
    const Json& p = presets[0];

    // Written as a preset file: two-space indent, keys in byte order, CR LF line ends.
    std::string rewritten = p.is_object() ? Json::array({p}).dump(2) : std::string();
    std::string crlf;
    // A line end inside a JSON string is escaped, so each plain newline in the dump ends a line
    // and becomes CR LF.
    for (const char c : rewritten) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(crlf, text);
    // The first newline must have a carriage return right before it.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);

    EXPECT_EQ(p["format"], "velquorin-preset");
    EXPECT_EQ(p["version"], 1);
    EXPECT_EQ(p["pack"], "Factory");
    EXPECT_EQ(p["author"], "Brannoch");
    EXPECT_EQ(p["category"], "Lo-fi");
    ASSERT_TRUE(p["name"].is_string());
    EXPECT_FALSE(p["name"].get<std::string>().empty());
    for (int32_t k = 0; k < kFactoryPresetCount; ++k) EXPECT_NE(p["name"], kFactoryPresets[k].name);

    const Json& values = p["values"];
    ASSERT_EQ(values.size(), static_cast<size_t>(kParamCount));
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& spec = kParamTable[i];
        ASSERT_TRUE(values.contains(spec.id)) << spec.id;
        const float v = values[spec.id].get<float>();
        // A legal value is one that constrain leaves as it is, so values outside the range or off
        // the step are caught. It is read as a float, the type of the table's numbers.
        EXPECT_EQ(spec.constrain(v), v) << spec.id << " is no legal plain value";
    }

    Json slots = Json::object();
    // Two envelopes, four LFOs and eight macros make fourteen slots. In a preset file they are
    // keyed by name, while the state sent to the page lists them by position.
    for (const char* slot :
         {"env1", "env2", "lfo1", "lfo2", "lfo3", "lfo4", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"})
        slots[slot] = "";
    EXPECT_EQ(p["mods"], slots);
    EXPECT_EQ(p["macros"], parseJson(R"({"links":[],"names":["","","","","","","",""]})"));

    // Two sources play the same factory sample.
    const Json& samples = p["samples"];
    ASSERT_EQ(samples.size(), 2u);
    std::set<std::string> files;
    for (auto it = samples.begin(); it != samples.end(); ++it) {
        files.insert(it.value().get<std::string>());
        // "osc3" leaves "3", which leads to osc3Wave. A source with a sample has to be set to wave
        // 40, the one that plays it.
        const std::string source = it.key().substr(3);
        EXPECT_EQ(values["osc" + source + "Wave"], 40) << it.key();
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.begin()->starts_with("Factory/"));
    EXPECT_EQ(descriptor()["factory"][282], p) << "the descriptor lists it as it stands";
}

// ---- The requestState reply ----

TEST(RequestState, ReplyIsTheDescriptorWithTheCurrentState) {
    for (const bool standalone : {false, true}) {
        PageRig rig;
        rig.host.standalone = standalone;
        rig.host.plainValues[param::volume] = -12.0;
        const std::string text = rig.request("requestState");
        const Json state = parseJson(text);
        ASSERT_TRUE(state.is_object());
        std::vector<std::string> keys;
        for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
        // The descriptor's eight members and seven for the current state, merged into one object.
        EXPECT_EQ(keys, (std::vector<std::string>{"build", "factory", "fmAlgorithms", "hostTempo", "macros", "mods",
                                                  "params", "patternNames", "patterns", "presetName", "samples",
                                                  "tables", "values", "version", "waves"}));
        // True when running in a host and false standalone, where no host supplies a tempo.
        EXPECT_EQ(state["hostTempo"], !standalone);
        EXPECT_EQ(state["factory"], descriptor()["factory"]);
        EXPECT_EQ(state["params"], descriptor()["params"]);

        const Json& values = state["values"];
        ASSERT_EQ(values.size(), static_cast<size_t>(kParamCount));
        for (int32_t i = 0; i < kParamCount; ++i) {
            ASSERT_TRUE(values[kParamTable[i].id].is_number_float()) << kParamTable[i].id;
            // The reply carries normalized values, while the test sets plain ones such as -12 for
            // the volume.
            EXPECT_EQ(values[kParamTable[i].id].get<double>(), rig.host.paramNormalized(i)) << kParamTable[i].id;
        }
        // Searched in the raw text, because 1 and 1.0 would compare equal after parsing.
        EXPECT_NE(text.find(R"("osc1On":1.0,)"), std::string::npos) << "a whole normalized value is a double";
        EXPECT_EQ(state["presetName"], "");
        EXPECT_EQ(state["tables"], Json(std::vector<std::string>(8)));
        EXPECT_EQ(state["samples"], Json(std::vector<std::string>(8)));
        EXPECT_EQ(state["mods"], Json(std::vector<std::string>(14)));
        EXPECT_EQ(state["macros"], (Json{{"links", Json::array()}, {"names", Json::array()}}));
    }
}

// Reduces the scripts to the kinds that carry state; replies and other events are left out, and
// repeats count once, so tests can compare plain sets.
std::set<std::string> stateEvents(const std::vector<PageScript>& scripts) {
    std::set<std::string> names;
    for (const PageScript& s : scripts)
        for (const char* name : {"params", "preset", "tables", "samples", "mods", "macros"})
            if (!s.isReply && s.name == name) names.insert(name);
    return names;
}

TEST(RequestState, WhatTheReplyCarriedIsNotSentAgain) {
    PageRig rig;
    Instance& in = *rig.instance;
    in.presetName = "Soft Glass";
    in.tableNames[2] = "Pad.wav";
    in.sampleNames[0] = "Factory/Kalimba A4.wav";
    in.setModTargets({"volume", "", "", "", "", "", "", "", "", "", "", "", "", "osc1Wave"});
    in.setMacros(R"({"names":["Bright"],"links":[{"macro":1,"id":"filter1Cutoff","amount":0.5}]})");
    rig.host.plainValues[param::volume] = -20.0;

    // The state is set before this request and no tick runs in between, so the reply is the first
    // thing to carry it to the page.
    const Json state = parseJson(rig.request("requestState"));
    EXPECT_EQ(state["presetName"], "Soft Glass");
    EXPECT_EQ(state["tables"][2], "Pad.wav");
    EXPECT_EQ(state["samples"][0], "Factory/Kalimba A4.wav");
    EXPECT_EQ(state["mods"][0], "volume");
    EXPECT_EQ(state["mods"][13], "osc1Wave");
    EXPECT_EQ(state["macros"], parseJson(in.macrosText));
    EXPECT_EQ(state["values"]["volume"], rig.host.paramNormalized(param::volume));

    EXPECT_EQ(stateEvents(rig.tick()), std::set<std::string>{}) << "the reply marked all of it as sent";
    EXPECT_EQ(stateEvents(rig.tick()), std::set<std::string>{});

    // Later changes do produce their events, and only theirs.
    rig.host.plainValues[param::volume] = -3.0;
    in.presetName = "Cold Glass";
    const std::vector<PageScript> after = rig.tick();
    EXPECT_EQ(stateEvents(after), (std::set<std::string>{"params", "preset"}));
    const PageScript* params = PageRig::find(after, "params");
    ASSERT_NE(params, nullptr);
    // The event lists the changed parameter alone, not the whole set of values.
    EXPECT_EQ(params->value(), Json({{"volume", rig.host.paramNormalized(param::volume)}}));
}

TEST(RequestState, TwoRepliesDifferOnlyWhereTheStateChanged) {
    PageRig rig;
    const Json first = parseJson(rig.request("requestState", "[]", 1));
    // The last argument differs between requests and must leave no trace in the reply.
    EXPECT_EQ(parseJson(rig.request("requestState", "[]", 2)), first);

    rig.host.plainValues[param::reverbMix] = 0.75;
    rig.instance->presetName = "Night";
    Json second = parseJson(rig.request("requestState", "[]", 3));
    EXPECT_EQ(second["values"]["reverbMix"], rig.host.paramNormalized(param::reverbMix));
    EXPECT_EQ(second["presetName"], "Night");
    // With the two known changes put back, comparing the whole objects shows that nothing else
    // moved.
    second["values"]["reverbMix"] = first["values"]["reverbMix"];
    second["presetName"] = first["presetName"];
    EXPECT_EQ(second, first);
    // The changes were carried by the third reply, so the tick has nothing left to send.
    EXPECT_EQ(stateEvents(rig.tick()), std::set<std::string>{});
}

// ---- The changelog ----

TEST(Changelog, RequestRepliesTheWholeTextAsOneString) {
    PageRig rig;
    const Json reply = parseJson(rig.request("requestChangelog"));
    ASSERT_TRUE(reply.is_string());
    // The text spans many lines and comes back as one JSON string, so its line ends must survive
    // escaping and parsing.
    EXPECT_EQ(reply.get<std::string>(), changelogText());
}

TEST(Changelog, HasTheReleaseNotesForm) {
    const std::string text(changelogText());
    EXPECT_TRUE(text.starts_with("# Changelog\n"));
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_NE(text.find("Keep a Changelog"), std::string::npos);
    EXPECT_NE(text.find("Semantic Versioning"), std::string::npos);

    std::vector<std::string> releases;
    size_t at = 0;
    // A release heading has a space after two signs, so "\n### " does not match. The step of 4
    // moves past the match to the version, which runs up to " - ".
    while ((at = text.find("\n## ", at)) != std::string::npos) {
        at += 4;
        releases.push_back(text.substr(at, text.find(" - ", at) - at));
    }
    EXPECT_EQ(releases, (std::vector<std::string>{"1.2.0", "1.1.1", "1.1.0", "1.0.1", "1.0.0"}));
    EXPECT_EQ(releases.front(), kVersionText) << "the newest release is this version";

    // Only the three kinds of sub-section.
    at = 0;
    while ((at = text.find("\n### ", at)) != std::string::npos) {
        // The marker here is five characters long, and the heading runs to the end of its line.
        at += 5;
        const std::string heading = text.substr(at, text.find('\n', at) - at);
        EXPECT_TRUE(heading == "Added" || heading == "Fixed" || heading == "Changed") << heading;
    }
}

}  // namespace
}  // namespace velquorin
