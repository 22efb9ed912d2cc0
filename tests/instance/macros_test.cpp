/*
 * Checks how macro links, macro names and modulation targets travel from the page's JSON into the
 * Instance and on into the engine. The Instance keeps two forms of them: the text or ids as the
 * page should see them again, and the engine's slots, which hold parameter indexes with -1 for no
 * target. An id the engine cannot use therefore survives in the first form while it drives nothing
 * in the second. The request tests also check the copies of what the page was last told, since
 * those decide whether a tick sends an event back.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/params/param_index.h"
#include "instance/instance.h"
#include "instance/macros.h"
#include "tests/instance/page_rig.h"

namespace velquorin {
namespace {

using test::PageRig;

// One expected engine link. The macro counts from 1 as in the JSON, the slot from 0 as in the
// engine's arrays, and the target is a parameter index, or -1 for a slot that is taken but drives
// nothing.
struct Link {
    int macro;  // 1..8
    int slot;
    int target;
    float amount;
};

// Every engine link slot: the listed ones as given, every other one cleared.
void expectMacroLinks(const Engine& engine, const std::vector<Link>& links, const std::string& label) {
    for (int m = 0; m < kMacroCount; ++m)
        for (int s = 0; s < kMacroLinkCount; ++s) {
            // These are the values of a cleared slot, so a link left over from an earlier set-up
            // fails the comparison just as a missing one does.
            int target = -1;
            float amount = 0.0f;
            for (const Link& l : links)
                if (l.macro == m + 1 && l.slot == s) {
                    target = l.target;
                    amount = l.amount;
                }
            EXPECT_EQ(engine.macroTargets[m][s], target) << label << ": macro " << m + 1 << " slot " << s;
            EXPECT_EQ(engine.macroAmounts[m][s], amount) << label << ": macro " << m + 1 << " slot " << s;
        }
}

// Builds the inside of a JSON array, without its brackets, so that the caller can wrap it. The id
// goes in unescaped and must be plain text. The amount 0.25 is exact in 32 bits and so reads back
// as the same digits.
std::string repeatedLinks(int count, int macro, const char* id) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + R"({"macro":)" + std::to_string(macro) + R"(,"id":")" + id +
               R"(","amount":0.25})";
    return out;
}

TEST(Macros, StoresTheSetUpInKeyOrderAndDrivesTheEngine) {
    struct Case {
        const char* label;
        std::string input;
        std::string stored;
        std::vector<Link> links;
    };
    const std::string link17 = repeatedLinks(17, 2, "volume");
    std::string stored17;
    // The stored form has its keys in alphabetical order, whatever order the input used.
    for (int i = 0; i < 17; ++i) stored17 += std::string(i ? "," : "") + R"({"amount":0.25,"id":"volume","macro":2})";
    std::vector<Link> applied16;
    // Slots 0 to 15 take the first sixteen links; the seventeenth stays in the stored text without
    // reaching the engine.
    for (int s = 0; s < 16; ++s) applied16.push_back({2, s, param::volume, 0.25f});

    // Some inputs sit right at a limit. The macro number 4294967297 is 2^32 + 1 and would pass as
    // macro 1 if it were narrowed to 32 bits before the range check. The amount 0.3 comes back as
    // 0.30000001192092896 because it was held as a float. A name of 39 letters and a two-byte
    // character has 41 bytes, so the cut at 40 falls inside the character and 39 bytes remain.
    const std::vector<Case> cases = {
        {"one name and one link",
         R"({"names":["Bright"],"links":[{"macro":1,"id":"filter1Cutoff","amount":0.5}]})",
         R"({"links":[{"amount":0.5,"id":"filter1Cutoff","macro":1}],"names":["Bright"]})",
         {{1, 0, param::filter1Cutoff, 0.5f}}},
        {"amounts are 32-bit, clamped to -1..1",
         R"({"links":[{"macro":3,"id":"volume","amount":0.3},{"macro":3,"id":"glide","amount":2},)"
         R"({"macro":3,"id":"tune","amount":-1e300}]})",
         R"({"links":[{"amount":0.30000001192092896,"id":"volume","macro":3},{"amount":1.0,"id":"glide","macro":3},)"
         R"({"amount":-1.0,"id":"tune","macro":3}],"names":[]})",
         {{3, 0, param::volume, 0.3f}, {3, 1, param::glide, 1.0f}, {3, 2, param::tune, -1.0f}}},
        {"malformed links are dropped",
         R"({"links":[{"macro":0,"id":"volume","amount":1},{"macro":9,"id":"volume","amount":1},)"
         R"({"macro":1.0,"id":"volume","amount":1},{"macro":"1","id":"volume","amount":1},)"
         R"({"macro":4294967297,"id":"volume","amount":1},{"macro":-1,"id":"volume","amount":1},)"
         R"({"macro":1,"id":5,"amount":1},{"macro":1,"id":"volume","amount":true},{"macro":1,"id":"volume"},)"
         R"([1,"volume",1],"link",{"macro":2,"id":"volume","amount":1}]})",
         R"({"links":[{"amount":1.0,"id":"volume","macro":2}],"names":[]})",
         {{2, 0, param::volume, 1.0f}}},
        {"sixteen links apply, all are kept", "{\"links\":[" + link17 + "]}",
         "{\"links\":[" + stored17 + "],\"names\":[]}", applied16},
        {"unknown ids are kept and take no slot",
         R"({"links":[{"macro":5,"id":"noSuchParam","amount":0.5},{"macro":5,"id":"volume","amount":0.5}]})",
         R"({"links":[{"amount":0.5,"id":"noSuchParam","macro":5},{"amount":0.5,"id":"volume","macro":5}],"names":[]})",
         {{5, 0, param::volume, 0.5f}}},
        {"a macro as target uses a slot but drives nothing; choices may be targets",
         R"({"links":[{"macro":6,"id":"macro2","amount":0.5},{"macro":6,"id":"osc1Wave","amount":0.5}]})",
         R"({"links":[{"amount":0.5,"id":"macro2","macro":6},{"amount":0.5,"id":"osc1Wave","macro":6}],"names":[]})",
         {{6, 0, -1, 0.5f}, {6, 1, findParamIndex("osc1Wave"), 0.5f}}},
        {"names: eight at most, 40 bytes, text only",
         R"({"names":["A",5,null,"0123456789012345678901234567890123456789ABCDEFGHIJ","E","F","G","H","I"]})",
         R"({"links":[],"names":["A","","","0123456789012345678901234567890123456789","E","F","G","H"]})",
         {}},
        {"a cut inside a character leaves it out",
         "{\"names\":[\"" + std::string(39, 'a') + "\\u00e9z\"]}",
         "{\"links\":[],\"names\":[\"" + std::string(39, 'a') + "\"]}",
         {}},
        {"members of the wrong type", R"({"names":"A","links":{"macro":1}})", R"({"links":[],"names":[]})", {}},
        {"no object", "[1,2]", R"({"links":[],"names":[]})", {}},
        {"null", "null", R"({"links":[],"names":[]})", {}},
        {"text that does not parse", "{\"links\":", R"({"links":[],"names":[]})", {}},
    };
    for (const Case& c : cases) {
        PageRig rig;
        Instance& in = *rig.instance;
        // A set-up from before, which every case must replace completely.
        in.setMacros(R"({"links":[{"macro":1,"id":"volume","amount":1},{"macro":8,"id":"tune","amount":-1}]})");
        // The second call must also clear macro 1 and macro 8 from the call above, even when its
        // own input is unusable and leaves an empty set-up.
        in.setMacros(c.input);
        EXPECT_EQ(in.macrosText, c.stored) << c.label;
        expectMacroLinks(in.engine, c.links, c.label);
    }
}

TEST(Macros, Utf8CutNeverSplitsACharacter) {
    const std::string euro = "\xe2\x82\xac";  // three bytes
    struct Case {
        std::string text;
        size_t max;
        std::string cut;
    };
    // The limit counts bytes, and a cut inside a character moves back to its start: two three-byte
    // characters cut at 4 keep 3 bytes, and a four-byte character cut at 3 leaves nothing.
    const Case cases[] = {
        {"abc", 40, "abc"},
        {"abcdef", 3, "abc"},
        {"ab" + euro, 3, "ab"},
        {"ab" + euro, 4, "ab"},
        {"ab" + euro, 5, "ab" + euro},
        {euro + euro, 4, euro},
        {"\xf0\x9f\x8e\xb9x", 3, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cutUtf8(c.text, c.max), c.cut) << c.text << " / " << c.max;
}

TEST(ModTargets, KeepTheIdsAndTargetOnlyContinuousParameters) {
    PageRig rig;
    Instance& in = *rig.instance;
    // Slots not assigned below hold empty ids, which must give -1 in the engine just like the
    // unknown id.
    std::array<std::string, kModSlotCount> ids;
    ids[0] = "volume";
    ids[1] = "osc1Wave";  // a choice: the engine refuses it
    ids[2] = "noSuchParam";
    ids[3] = "filter1Cutoff";
    ids[13] = "glide";
    in.setModTargets(ids);
    const int expected[kModSlotCount] = {
        param::volume, -1, -1, param::filter1Cutoff, -1, -1, -1, -1, -1, -1, -1, -1, -1, param::glide};
    for (int i = 0; i < kModSlotCount; ++i) {
        EXPECT_EQ(in.modTargetIds[i], ids[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(in.engine.modTargets[i], expected[i]) << i;
    }
}

TEST(ModTargets, RequestTakesStringsInPlaceAndDefaultsTheRest) {
    struct Case {
        const char* args;
        std::array<const char*, 3> first;  // slots 0..2; all later slots are empty
    };
    // The outer array is the argument list and its first element the list of ids. A wrong entry
    // empties its own slot without shifting the later ones, so "glide" stays in slot 2 after the
    // 5, and "extra" lands in no slot. A bare string in place of the list clears them all.
    const Case cases[] = {
        {R"([["volume","osc1Wave","glide","","","","","","","","","","","","extra"]])",
         {"volume", "osc1Wave", "glide"}},
        {R"([["volume",5,"glide"]])", {"volume", "", "glide"}},
        {R"([["volume"]])", {"volume", "", ""}},
        {R"(["volume"])", {"", "", ""}},
        {"[]", {"", "", ""}},
    };
    for (const Case& c : cases) {
        PageRig rig;
        Instance& in = *rig.instance;
        in.uiConnected = true;
        in.modTargetIds[5] = "tune";  // from before: replaced as well
        // This tick lets whatever was already due go out first, so that the tick after the request
        // shows just what the request caused.
        rig.tick();
        EXPECT_EQ(rig.request("setModTargets", c.args), "true");
        for (int i = 0; i < kModSlotCount; ++i) {
            const std::string want = i < 3 ? c.first[static_cast<size_t>(i)] : "";
            EXPECT_EQ(in.modTargetIds[i], want) << c.args << " slot " << i;
            // The request brings the last-sent copy up to date as well; were it left behind, the
            // next tick would see a difference and send the page its own change.
            EXPECT_EQ(in.lastModTargetIds[i], want) << c.args << " slot " << i;
        }
        EXPECT_EQ(in.engine.modTargets[0], c.first[0] == std::string("volume") ? param::volume : -1) << c.args;
        EXPECT_EQ(PageRig::find(rig.tick(), "mods"), nullptr) << "the page's own change came back: " << c.args;
    }
}

TEST(Macros, RequestStoresTheFirstArgumentAndIsNotEchoed) {
    struct Case {
        const char* args;
        const char* stored;
    };
    const Case cases[] = {
        {R"([{"names":["Air"],"links":[{"macro":2,"id":"volume","amount":-0.5}]}])",
         R"({"links":[{"amount":-0.5,"id":"volume","macro":2}],"names":["Air"]})"},
        {"[]", R"({"links":[],"names":[]})"},
        {R"(["text"])", R"({"links":[],"names":[]})"},
    };
    for (const Case& c : cases) {
        PageRig rig;
        Instance& in = *rig.instance;
        in.uiConnected = true;
        rig.tick();
        EXPECT_EQ(rig.request("setMacros", c.args), "true");
        EXPECT_EQ(in.macrosText, c.stored) << c.args;
        // Both texts hold the normalised form, not the page's wording, so the comparison at the
        // next tick finds them equal.
        EXPECT_EQ(in.lastMacrosText, c.stored) << c.args;
        EXPECT_EQ(PageRig::find(rig.tick(), "macros"), nullptr) << c.args;
    }
    // A set-up from elsewhere (a loaded state) reaches the page once.
    PageRig rig;
    rig.instance->uiConnected = true;
    rig.tick();
    // Called directly, setMacros() leaves the last-sent copy alone, and that difference is what
    // makes the next tick send the event.
    rig.instance->setMacros(R"({"names":["Loaded"]})");
    // The events need a name of their own, because find() returns a pointer into this vector.
    const auto events = rig.tick();
    const test::PageScript* macros = PageRig::find(events, "macros");
    ASSERT_NE(macros, nullptr);
    EXPECT_EQ(macros->json, R"({"links":[],"names":["Loaded"]})");
    EXPECT_EQ(PageRig::find(rig.tick(), "macros"), nullptr);
}

}  // namespace
}  // namespace velquorin
