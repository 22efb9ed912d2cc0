/*
 * Sends the instance the messages a page would send and checks the scripts, host calls and state
 * that result. Most tests walk a table of cases, build a PageRig, prepare host or instance state,
 * send a request and read what the rig recorded. An accepted message connects the page and gets
 * one reply; events reach it only while it is connected, and rig.tick brings out those that are
 * due. Bad arguments are expected to be clamped, replaced by defaults or ignored, with the request
 * still answered. The last tests feed in random, damaged and very deeply nested text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "instance/instance.h"
#include "instance/ui_protocol.h"
#include "tests/instance/page_rig.h"

namespace velquorin {
namespace {

using test::PageRig;
using test::PageScript;

// ---- Envelope ----

TEST(UiMessage, AcceptsOnlyVelqObjectsAndAnswersEachOnceWithItsId) {
    struct Case {
        const char* text;
        bool accepted;
        const char* script;  // the one script sent, or "" for none
    };
    // An id is cut toward zero and held to the int32 range, so 7.9 gives 7, -7.9 gives -7 and
    // 1e300 gives 2147483647; a missing or non-numeric id is answered as 0. The msg tag must match
    // exactly, while an unknown or non-string name is still accepted and answered with null.
    const Case cases[] = {
        {R"({"msg":"VELQ","id":3,"name":"setLite"})", true, "__velqReply(3,true)"},
        {R"({"msg":"SKPFUI","id":3,"name":"setLite"})", false, ""},
        {R"({"msg":"VELQ","name":"about"})", true, "__velqReply(0,null)"},  // an event name is no request
        {R"({"msg":"VELQ","id":-5,"name":"setLite"})", true, "__velqReply(-5,true)"},
        {R"({"msg":"VELQ","id":7.9,"name":"setLite"})", true, "__velqReply(7,true)"},
        {R"({"msg":"VELQ","id":-7.9,"name":"setLite"})", true, "__velqReply(-7,true)"},
        {R"({"msg":"VELQ","id":1e300,"name":"setLite"})", true, "__velqReply(2147483647,true)"},
        {R"({"msg":"VELQ","id":-1e300,"name":"setLite"})", true, "__velqReply(-2147483648,true)"},
        {R"({"msg":"VELQ","id":18446744073709551615,"name":"setLite"})", true, "__velqReply(2147483647,true)"},
        {R"({"msg":"VELQ","id":"7","name":"setLite"})", true, "__velqReply(0,true)"},
        {R"({"msg":"VELQ","id":true,"name":"setLite"})", true, "__velqReply(0,true)"},
        {R"({"msg":"VELQ","id":4,"name":["setLite"]})", true, "__velqReply(4,null)"},
        {R"({"msg":"VELQ","id":4,"name":"setlite"})", true, "__velqReply(4,null)"},  // names are case-sensitive
        {R"({"msg":"VELQ","id":4,"name":"setLite\u0000"})", true, "__velqReply(4,null)"},
        {R"({"id":4,"name":"setLite","msg":"VELQ","extra":{"x":1}})", true, "__velqReply(4,true)"},
        {R"({"msg":"velq","name":"setLite"})", false, ""},
        {R"({"msg":"VELQ ","name":"setLite"})", false, ""},
        {R"({"msg":5,"name":"setLite"})", false, ""},
        {R"({"name":"setLite"})", false, ""},
        {R"(["VELQ"])", false, ""},
        {R"("VELQ")", false, ""},
        {"", false, ""},
        {"{", false, ""},
        {R"({"msg":"VELQ","name":"setLite"} x)", false, ""},                    // nothing may follow the value
        {R"(/*c*/{"msg":"VELQ","name":"setLite"})", false, ""},                 // no comments
        {"{\"msg\":\"VELQ\",\"name\":\"setLite\",\"x\":\"\xff\"}", false, ""},  // not UTF-8
        {R"({"msg":"VELQ","name":"setLite","x":1e999})", false, ""},            // out of range of a double
    };
    for (const Case& c : cases) {
        // A new rig per row starts unconnected and with no scripts, so a row that was accepted
        // cannot hide a later one that should be refused.
        PageRig rig;
        EXPECT_EQ(rig.instance->onUiMessage(c.text), c.accepted) << c.text;
        EXPECT_EQ(rig.instance->uiConnected, c.accepted) << c.text;
        // An empty script becomes an empty list, so the comparison below fails on a stray script
        // as well as on a wrong one.
        const std::vector<std::string> expected = *c.script ? std::vector<std::string>{c.script}
                                                            : std::vector<std::string>{};
        EXPECT_EQ(rig.host.scripts, expected) << c.text;
    }
}

TEST(UiMessage, RepliesAndEventsGoOutOnlyWhileThePageIsConnected) {
    PageRig rig;
    Instance& in = *rig.instance;
    // With no page connected these calls are dropped, not queued: the exact list at the end holds
    // only the four scripts sent after the flag is set.
    in.reply(1, "true");
    in.sendEvent("preset", "\"x\"");
    EXPECT_FALSE(in.onAboutRequest());
    EXPECT_TRUE(rig.host.scripts.empty());

    in.uiConnected = true;
    // reply and sendEvent put their text into the script as ready JSON, whereas replyError takes
    // plain text and must escape it, so the quotes around name arrive with backslashes.
    in.reply(-12, R"({"a":[1,2]})");
    in.replyError(8, "Bad \"name\"");
    in.sendEvent("preset", "\"x\"");
    EXPECT_TRUE(in.onAboutRequest());
    EXPECT_EQ(rig.host.scripts, (std::vector<std::string>{
                                    R"(__velqReply(-12,{"a":[1,2]}))", R"(__velqReply(8,{"error":"Bad \"name\""}))",
                                    R"(__velqEvent('preset',"x"))", R"(__velqEvent('about',true))"}));
}

// ---- Argument readers ----

TEST(UiArguments, ReadTheirTypeOrTakeTheDefault) {
    const Json args = parseJson(R"(["text", 2.5, true, -3, 18446744073709551615, null, [1], {"a":1}])");
    struct Case {
        int i;
        const char* asString;
        double asNumber;  // with default 42
        bool asBool;
    };
    // Indices 8 and -1 lie outside the eight elements and must read like a value of the wrong
    // type. The largest uint64 has no exact double; both sides round to 2^64, so the exact
    // comparison holds.
    const Case cases[] = {
        {0, "text", 42.0, true},
        {1, "", 2.5, true},
        {2, "", 42.0, true},
        {3, "", -3.0, true},
        {4, "", 18446744073709551615.0, true},
        {5, "", 42.0, true},
        {6, "", 42.0, true},
        {7, "", 42.0, true},
        {8, "", 42.0, true},
        {-1, "", 42.0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argString(args, c.i), c.asString) << c.i;
        EXPECT_EQ(argNumber(args, c.i, 42.0), c.asNumber) << c.i;
        EXPECT_EQ(argBool(args, c.i), c.asBool) << c.i;
    }
    // The rows above all expect true, from the value or from the default, so a reader that ignored
    // its argument would pass without this check.
    EXPECT_FALSE(argBool(parseJson("[false]"), 0));
    EXPECT_EQ(argAt(args, 6), parseJson("[1]"));
    EXPECT_TRUE(argAt(args, 8).is_null());
    // A list that is no array reads as empty.
    const Json notList = parseJson(R"({"0":"text"})");
    // The key "0" must not be taken for index 0.
    EXPECT_EQ(argString(notList, 0), "");
    EXPECT_EQ(argNumber(notList, 0, 7.0), 7.0);
    EXPECT_TRUE(argAt(notList, 0).is_null());
}

// ---- Requests ----

// Every request name, with no arguments at all and with an empty list, is answered
// exactly once; those whose services are not built yet answer with their failure reply.
// A reply of nullptr: answered with content that the request's own tests check.
TEST(UiRequests, EveryRequestAnswersOnceWithAllDefaults) {
    struct Case {
        const char* name;
        const char* reply;
    };
    const Case cases[] = {
        {"requestState", nullptr},  {"setParam", "true"},         {"gestureBegin", "true"},
        {"gestureEnd", "true"},     {"noteOn", "true"},           {"noteOff", "true"},
        {"pitchBend", "true"},      {"modWheel", "true"},         {"setMidiChannel", "true"},
        {"setShowMoves", "true"},   {"setScope", "true"},         {"setMeter", "true"},
        {"setAudioBuffer", "null"}, {"setLite", "true"},          {"requestChangelog", nullptr},
        {"setPresetName", "true"},  {"setScale", "true"},         {"openUrl", "true"},
        {"openManual", "true"},     {"revealWavetables", "true"}, {"revealSamples", "true"},
        {"listPresets", "[]"},      {"savePreset", "false"},      {"exportPreset", "false"},
        {"importPreset", "null"},   {"deletePreset", "false"},    {"loadSettings", "null"},
        {"saveSettings", "false"},  {"listWavetables", "[]"},     {"listSamples", "[]"},
        {"setOscTable", "true"},    {"setOscSample", "true"},     {"importWavetable", "null"},
        {"importSample", "null"},   {"setModTargets", "true"},    {"setMacros", "true"},
        {"noSuchRequest", "null"},
    };
    // The increment comes first, so 101 is the first id used. The count runs on into the second
    // pass, so no two requests share an id.
    int32_t id = 100;
    for (const char* args : {"", "[]"}) {
        // One rig serves a whole pass, so requests also run on state left by the ones before them.
        PageRig rig;
        for (const Case& c : cases) {
            const std::string reply = rig.request(c.name, args, ++id);
            if (c.reply) {
                EXPECT_EQ(reply, c.reply) << c.name << " " << args;
            } else {
                // An unknown name is answered with null, so any other text shows that the request
                // was recognised.
                EXPECT_NE(reply, "null") << c.name << " " << args;
            }
        }
    }
}

TEST(UiRequests, PageMidiIsClampedAndGoesOutOnTheChosenChannel) {
    // status holds the message type with an empty channel nibble; the channel is or-ed in when
    // comparing.
    struct Case {
        const char* name;
        const char* args;
        int status, data1, data2;
    };
    // Pitch bend goes out as 14 bits, low seven first: 0.5 gives 8192 + 4096 = 12288, sent as 0x00
    // and 0x60, while 1 would give 16384 and is held at 16383, 0x7F twice. The wheel is cut, not
    // rounded: 0.5 * 127 = 63.5 gives 63. A note that is no number reads as 0, and a note-on
    // carries velocity 100.
    const Case cases[] = {
        {"noteOn", "[60]", 0x90, 60, 100},        {"noteOn", "[200]", 0x90, 127, 100},
        {"noteOn", "[60.9]", 0x90, 60, 100},      {"noteOn", "[-3]", 0x90, 0, 100},
        {"noteOn", R"(["60"])", 0x90, 0, 100},    {"noteOn", "[1e300]", 0x90, 127, 100},
        {"noteOff", "[64]", 0x80, 64, 0},         {"noteOff", "[-1e300]", 0x80, 0, 0},
        {"pitchBend", "[1]", 0xE0, 0x7F, 0x7F},   {"pitchBend", "[-1]", 0xE0, 0x00, 0x00},
        {"pitchBend", "[0]", 0xE0, 0x00, 0x40},   {"pitchBend", "[]", 0xE0, 0x00, 0x40},
        {"pitchBend", "[0.5]", 0xE0, 0x00, 0x60}, {"pitchBend", "[-0.25]", 0xE0, 0x00, 0x30},
        {"pitchBend", "[7]", 0xE0, 0x7F, 0x7F},   {"modWheel", "[1]", 0xB0, 1, 127},
        {"modWheel", "[0.5]", 0xB0, 1, 63},       {"modWheel", "[-2]", 0xB0, 1, 0},
        {"modWheel", "[false]", 0xB0, 1, 0},
    };
    // Stored channels count from 1 and the MIDI nibble from 0, so 10 goes out as 9. A stored 0
    // goes out on nibble 0, the same as 1.
    struct Channel {
        int stored;
        int nibble;
    };
    for (const Channel ch : {Channel{0, 0}, Channel{1, 0}, Channel{10, 9}, Channel{16, 15}})
        for (const Case& c : cases) {
            PageRig rig;
            rig.instance->midiChannel = ch.stored;
            EXPECT_EQ(rig.request(c.name, c.args), "true");
            // Ends the test if the count is wrong, because the next line indexes the list.
            ASSERT_EQ(rig.host.midiSent.size(), 1u) << c.name << c.args;
            const MidiEvent& e = rig.host.midiSent[0];
            EXPECT_EQ(e.offset, 0);
            EXPECT_EQ(e.status, c.status | ch.nibble) << c.name << c.args << " channel " << ch.stored;
            EXPECT_EQ(e.data1, c.data1) << c.name << c.args;
            EXPECT_EQ(e.data2, c.data2) << c.name << c.args;
        }
}

TEST(UiRequests, MidiChannelIsTheStandalonesAndChangesOnlyOnADifferentValue) {
    // The state expected after one request: the channel kept, and whether this request raised
    // channelChanged.
    struct Step {
        const char* args;
        int stored;
        bool changed;
    };
    struct Case {
        bool standalone;
        std::vector<Step> steps;
    };
    // Outside the standalone the request is answered but the channel stays 0. In the standalone
    // the value is cut and held to 0..16 before it is compared: 16.9 becomes 16 and is a change
    // from 5, while 17 becomes 16 again and is none. A string reads as 0, which the step before it
    // had already stored.
    const Case cases[] = {
        {false, {{"[5]", 0, false}, {"[16]", 0, false}}},
        {true,
         {{"[5]", 5, true},
          {"[5]", 5, false},
          {"[16.9]", 16, true},
          {"[17]", 16, false},
          {"[-2]", 0, true},
          {R"(["5"])", 0, false},
          {"[1e300]", 16, true}}},
    };
    for (const Case& c : cases) {
        // The rig lives through all steps of a case, because a step is judged against the channel
        // the previous one left.
        PageRig rig;
        rig.host.standalone = c.standalone;
        for (const Step& s : c.steps) {
            EXPECT_EQ(rig.request("setMidiChannel", s.args), "true");
            EXPECT_EQ(rig.instance->midiChannel.load(), s.stored) << s.args;
            // The audio thread takes the flag back; here the test does.
            EXPECT_EQ(rig.instance->channelChanged.exchange(false), s.changed) << s.args;
        }
    }
}

TEST(UiRequests, SetParamConvertsFromNormalizedAndIsNotEchoed) {
    struct Case {
        const char* args;
        int index;  // -1: no parameter is set
        double plain;
    };
    // Normalized values are held to 0..1 before conversion, so 1e300 gives the top of the volume
    // range, 24, and -1 the bottom, -60. The value passes through a float on the way: macro1
    // expects 0.3f widened to double, since a plain 0.3 would fail the exact comparison.
    const Case cases[] = {
        {R"(["osc1Bbd", 0.6])", findParamIndex("osc1Bbd"), 1.0},  // toggles round
        {R"(["osc1Bbd", 0.4])", findParamIndex("osc1Bbd"), 0.0},
        {R"(["oscCount", 0.5])", param::oscCount, 4.0},                // choices round: 3.5 -> 4
        {R"(["osc1Pitch", 0.51])", findParamIndex("osc1Pitch"), 0.0},  // stepped: 0.48 snaps to 0
        {R"(["volume", 1e300])", param::volume, 24.0},
        {R"(["volume", -1])", param::volume, -60.0},
        {R"(["volume", "0.5"])", param::volume, -60.0},  // a string is no number: default 0
        {R"(["volume"])", param::volume, -60.0},
        {R"(["macro1", 0.3])", param::macro1, static_cast<double>(0.3f)},
        {R"(["noSuchParam", 0.5])", -1, 0.0},
        {R"(["Volume", 0.5])", -1, 0.0},
        {R"([5, 0.5])", -1, 0.0},
    };
    for (const Case& c : cases) {
        PageRig rig;
        rig.instance->uiConnected = true;
        rig.tick();  // the page now knows every value
        EXPECT_EQ(rig.request("setParam", c.args), "true") << c.args;
        // An unknown id, an id in the wrong case or a number in its place is still answered with
        // true; only the missing host call shows that it was ignored.
        if (c.index < 0) {
            EXPECT_TRUE(rig.host.paramSets.empty()) << c.args;
            continue;
        }
        ASSERT_EQ(rig.host.paramSets.size(), 1u) << c.args;
        EXPECT_EQ(rig.host.paramSets[0].index, c.index) << c.args;
        EXPECT_EQ(rig.host.paramSets[0].plainValue, c.plain) << c.args;
        // This is what prevents the echo: the request stores the host's normalized value as
        // already known to the page. Storing the raw argument would not do, since a toggle sent as
        // 0.6 ends up at 1 and would look like a change.
        EXPECT_EQ(rig.instance->lastParamValues[c.index], rig.host.paramNormalized(c.index)) << c.args;
        EXPECT_EQ(PageRig::find(rig.tick(), "params"), nullptr) << "the page's own change came back: " << c.args;
    }
}

TEST(UiRequests, GesturesReachTheHostForKnownIdsOnly) {
    PageRig rig;
    EXPECT_EQ(rig.request("gestureBegin", R"(["volume"])"), "true");
    EXPECT_EQ(rig.request("gestureEnd", R"(["volume"])"), "true");
    EXPECT_EQ(rig.request("gestureBegin", R"(["nope"])"), "true");
    EXPECT_EQ(rig.request("gestureEnd", "[1100]"), "true");
    // Two of the four requests name a known parameter. A third entry would mean that an unknown
    // id, or the number 1100 taken as an index, got through.
    ASSERT_EQ(rig.host.gestures.size(), 2u);
    EXPECT_TRUE(rig.host.gestures[0].begin);
    EXPECT_FALSE(rig.host.gestures[1].begin);
    EXPECT_EQ(rig.host.gestures[0].index, param::volume);
    EXPECT_EQ(rig.host.gestures[1].index, param::volume);
}

TEST(UiRequests, DisplaySwitchesTakeTheirArgumentsAndDefaults) {
    struct Case {
        const char* name;
        const char* args;
        // 0 for "off", 2 for both "spectrum" and "waterfall", and 1 when the name is missing or is
        // the unrecognised "Off".
        int scopeMode;
        bool withSpectrum, meter, moves;
    };
    // Every case starts from: scope off, no scope with the spectrum, meter off, moves on.
    const Case cases[] = {
        {"setScope", R"(["off"])", 0, true, false, true},
        {"setScope", R"(["spectrum"])", 2, true, false, true},
        {"setScope", R"(["waterfall", false])", 2, false, false, true},
        {"setScope", "[]", 1, true, false, true},
        {"setScope", R"(["Off", 0])", 1, true, false, true},  // names are case-sensitive; 0 is no boolean
        {"setMeter", "[false]", 0, false, false, true},
        {"setMeter", R"(["no"])", 0, false, true, true},
        {"setMeter", "[]", 0, false, true, true},
        {"setShowMoves", "[true]", 0, false, false, true},
        {"setShowMoves", R"(["no"])", 0, false, false, true},  // a non-boolean counts as true
        {"setShowMoves", "[false]", 0, false, false, false},
    };
    for (const Case& c : cases) {
        PageRig rig;
        Instance& in = *rig.instance;
        // The spectrum flag and the meter start as the opposite of their defaults, so a default
        // that is applied shows up as a change.
        in.scopeMode = 0;
        in.scopeWithSpectrum = false;
        in.meterOn = false;
        // The instance and its engine both hold this switch, and the request has to keep the two
        // equal.
        in.showMoves = in.engine.showModulation = true;
        // Starts non-empty so that the check below can tell whether the request emptied it.
        in.lastMovesText = "{}";
        EXPECT_EQ(rig.request(c.name, c.args), "true");
        EXPECT_EQ(in.scopeMode.load(), c.scopeMode) << c.name << c.args;
        EXPECT_EQ(in.scopeWithSpectrum.load(), c.withSpectrum) << c.name << c.args;
        EXPECT_EQ(in.meterOn.load(), c.meter) << c.name << c.args;
        EXPECT_EQ(in.showMoves, c.moves) << c.name << c.args;
        EXPECT_EQ(in.engine.showModulation, c.moves) << c.name << c.args;
        // setShowMoves forgets the last moves text, so the next even tick sends it again.
        EXPECT_EQ(in.lastMovesText, c.name == std::string("setShowMoves") ? "" : "{}") << c.name << c.args;
    }
}

TEST(UiRequests, SetScaleClampsAndRoundsTheEditorSize) {
    struct Case {
        const char* args;  // "" sends no arguments at all
        int width, height;
    };
    // The arguments are scale, width and height, by default 1, 1540 and 968. They are held to
    // their limits before being multiplied: [3, 2000, 500] becomes 2, 1740 and 968, so 3480 by
    // 1936, and [-1e300, 1e300] becomes 0.5, 1740 and the default 968, so 870 by 484. Rounding
    // comes last.
    const Case cases[] = {
        {"", 1540, 968},
        {"[]", 1540, 968},
        {"[2, 1740, 1068]", 3480, 2136},
        {"[3, 2000, 500]", 3480, 1936},
        {"[0.1]", 770, 484},
        {"[0.5, 1541, 969]", 771, 485},  // halves up
        {"[1.25, 1600, 1000]", 2000, 1250},
        {R"(["2", null, true])", 1540, 968},
        {"[-1e300, 1e300]", 870, 484},
    };
    for (const Case& c : cases) {
        PageRig rig;
        EXPECT_EQ(rig.request("setScale", c.args), "true");
        ASSERT_EQ(rig.host.resizes.size(), 1u) << c.args;
        EXPECT_EQ(rig.host.resizes[0].width, c.width) << c.args;
        EXPECT_EQ(rig.host.resizes[0].height, c.height) << c.args;
    }
}

TEST(UiRequests, OpenUrlOpensOnlyWebAndMailAddresses) {
    struct Case {
        const char* args;
        bool opens;
    };
    // The start of the address is compared letter for letter, so capitals, a leading space and
    // plain http are turned down. The reply is true either way and does not tell the page whether
    // anything opened.
    const Case cases[] = {
        {R"(["https://example.org/a?b=c"])", true},
        {R"(["mailto:someone@example.org"])", true},
        {R"(["HTTPS://example.org"])", false},
        {R"(["http://example.org"])", false},
        {R"(["file:///etc/passwd"])", false},
        {R"([" https://example.org"])", false},
        {R"(["/usr/bin/xterm"])", false},
        {"[5]", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        PageRig rig;
        EXPECT_EQ(rig.request("openUrl", c.args), "true");
        // The expected address is parsed from the row itself: it must reach the opener unchanged,
        // query included.
        if (c.opens)
            EXPECT_EQ(rig.opened, std::vector<std::string>{parseJson(c.args)[0].get<std::string>()}) << c.args;
        else
            EXPECT_TRUE(rig.opened.empty()) << c.args;
    }
    PageRig unwired;  // no opener at all: still answered
    unwired.instance->shellOpen = nullptr;
    EXPECT_EQ(unwired.request("openUrl", R"(["https://example.org"])"), "true");
}

// A temporary folder, removed with its contents.
struct TempFolder {
    std::filesystem::path path;
    // The object's address keeps apart folders that are alive at the same time in one process. The
    // same name can come up again later, so leftovers under it are removed before the folder is
    // made.
    TempFolder() {
        path = std::filesystem::temp_directory_path() /
               ("velquorin-ui-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

TEST(UiRequests, OpenManualPrefersTheInstalledManual) {
    // Declared before the rig and so destroyed after it: the folder outlives the instance that is
    // given its path.
    TempFolder resources;
    PageRig rig;
    // No resources folder at all, then one without a manual: the online manual.
    EXPECT_EQ(rig.request("openManual"), "true");
    rig.host.resources = resources.path.string();
    EXPECT_EQ(rig.request("openManual"), "true");
    std::filesystem::create_directories(resources.path / "manual");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // request looks for it.
    std::ofstream(resources.path / "manual" / "index.html") << "<html></html>";
    EXPECT_EQ(rig.request("openManual"), "true");
    // One entry per request, so the positions below follow the order of the three requests.
    ASSERT_EQ(rig.opened.size(), 3u);
    // rfind from position 0 tests for a prefix, which leaves the exact online address open.
    EXPECT_EQ(rig.opened[0].rfind("https://", 0), 0u) << rig.opened[0];
    EXPECT_EQ(rig.opened[1], rig.opened[0]);
    EXPECT_EQ(rig.opened[2], resources.path.string() + "/manual/index.html");
}

TEST(UiRequests, RevealCreatesAndOpensTheUserFolders) {
    TempFolder data;
    PageRig rig;
    // Without a user data folder nothing is created (certainly not at the root) or opened.
    EXPECT_EQ(rig.request("revealWavetables"), "true");
    EXPECT_TRUE(rig.opened.empty());

    // Neither of the two levels exists yet, so the whole chain has to be created, not just the
    // last folder.
    rig.host.userData = (data.path / "deep" / "Velquorin").string();
    EXPECT_EQ(rig.request("revealWavetables"), "true");
    EXPECT_EQ(rig.request("revealSamples"), "true");
    EXPECT_EQ(rig.opened,
              (std::vector<std::string>{rig.host.userData + "/Wavetables", rig.host.userData + "/Samples"}));
    EXPECT_TRUE(std::filesystem::is_directory(rig.opened[0]));
    EXPECT_TRUE(std::filesystem::is_directory(rig.opened[1]));

    // A folder that cannot be made is still shown (and the request still answered).
    std::ofstream(data.path / "file") << "x";
    // A regular file now stands where the data folder should be, so creating a folder beneath it
    // must fail.
    rig.host.userData = (data.path / "file").string();
    EXPECT_EQ(rig.request("revealSamples"), "true");
    EXPECT_EQ(rig.opened.back(), rig.host.userData + "/Samples");
}

TEST(UiRequests, SetPresetNameIsKeptAndNotEchoed) {
    PageRig rig;
    rig.instance->uiConnected = true;
    // Uses up the events due after connecting, so that a preset event in the later tick could only
    // come from the request.
    rig.tick();
    EXPECT_EQ(rig.request("setPresetName", R"(["Glass Pad \u00e9"])"), "true");
    EXPECT_EQ(rig.instance->presetName, "Glass Pad \xc3\xa9");
    EXPECT_EQ(PageRig::find(rig.tick(), "preset"), nullptr);
    // A value that is no string reads as empty and clears the name; the old one is not kept.
    EXPECT_EQ(rig.request("setPresetName", "[5]"), "true");
    EXPECT_EQ(rig.instance->presetName, "");
}

// ---- Robustness ----

// Builds random JSON from a fixed seed: every type, extreme numbers, request names and
// parameter ids among the strings, nesting a few levels deep.
struct RandomJson {
    // All draws share this one sequence, so adding or removing a draw anywhere changes the
    // messages that come after it.
    Lcg rng{0x5EED1234u};

    // Gives 0 to n - 1. n must not be 0, as it is the divisor.
    uint32_t below(uint32_t n) { return rng.next() % n; }

    // Covers the three kinds of number the JSON type keeps apart: doubles, signed integers and
    // unsigned integers. The integer casts matter, because a double would be stored and written
    // differently.
    Json number() {
        static const double extremes[] = {0.0,          -0.0,          1.0,          -1.0,   0.5,    127.0,
                                          128.0,        16.0,          17.0,         1e300,  -1e300, 1e-300,
                                          2147483648.0, -2147483649.0, 4294967297.0, 9.3e18, 1.8e19};
        switch (below(4)) {
            case 0:
                return extremes[below(sizeof(extremes) / sizeof(extremes[0]))];
            case 1:
                return static_cast<int64_t>(rng.next()) - 2147483648LL;
            case 2:
                // One of the three largest uint64 values, none of which fits an int64.
                return uint64_t{18446744073709551615u} - below(3);
            default:
                return rng.nextBipolar() * 4.0;
        }
    }

    // Strings made here must be valid UTF-8, because dump() throws on one that is not. Broken
    // bytes are therefore put in only after a message has been dumped.
    std::string text() {
        static const char* words[] = {"VELQ",
                                      "",
                                      "volume",
                                      "osc1Wave",
                                      "filter1Cutoff",
                                      "macro3",
                                      "https://x.org",
                                      "mailto:a@b",
                                      "file:///",
                                      "off",
                                      "spectrum",
                                      "waterfall",
                                      "\xc3\xa9\xe2\x82\xac",
                                      "\xf0\x9f\x8e\xb9",
                                      "links",
                                      "names",
                                      "macro",
                                      "amount",
                                      "id"};
        // One draw in eight gives a single letter repeated up to 299 times, possibly not at all.
        if (below(8) == 0) return std::string(below(300), static_cast<char>('a' + below(26)));
        return words[below(sizeof(words) / sizeof(words[0]))];
    }

    // Up to depth 3, three of the seven cases build a container. Beyond that only the four plain
    // values can be drawn, which ends the recursion, so value(3) gives at most one container with
    // plain values in it and value(1) up to three levels.
    Json value(int depth) {
        switch (depth > 3 ? below(4) : below(7)) {
            case 0:
                return nullptr;
            case 1:
                return below(2) == 0;
            case 2:
                return number();
            case 3:
                return text();
            case 4:
            case 5: {
                Json a = Json::array();
                // The count is drawn once, before the first pass; drawing it in the condition
                // would set a new limit on each pass.
                for (uint32_t n = below(6); n > 0; --n) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                // A key drawn twice overwrites its earlier value, so the object can end up with
                // fewer members than drawn.
                for (uint32_t n = below(5); n > 0; --n) o[text()] = value(depth + 1);
                return o;
            }
        }
    }
};

TEST(UiRobustness, RandomAndMalformedMessagesNeverBreakTheInstance) {
    // "about" is the name of an event and "SETLITE" has the wrong case, so these two are accepted
    // but answered as unknown requests.
    static const char* names[] = {
        "requestState",   "setParam",         "gestureBegin",     "gestureEnd",    "noteOn",         "noteOff",
        "pitchBend",      "modWheel",         "setMidiChannel",   "setShowMoves",  "setScope",       "setMeter",
        "setAudioBuffer", "setLite",          "requestChangelog", "setPresetName", "setScale",       "openUrl",
        "openManual",     "revealWavetables", "revealSamples",    "listPresets",   "savePreset",     "exportPreset",
        "importPreset",   "deletePreset",     "loadSettings",     "saveSettings",  "listWavetables", "listSamples",
        "setOscTable",    "setOscSample",     "importWavetable",  "importSample",  "setModTargets",  "setMacros",
        "about",          "SETLITE"};
    // One rig serves all rounds, so a message runs on whatever state the earlier ones left behind.
    PageRig rig;
    Instance& in = *rig.instance;
    // Needed for setMidiChannel to have an effect; elsewhere it leaves the channel alone.
    rig.host.standalone = true;
    RandomJson gen;
    int accepted = 0;

    for (int round = 0; round < 3000; ++round) {
        Json message = Json::object();
        // Nine messages in ten get the right tag. With fully random tags hardly any would pass the
        // envelope and reach a request.
        if (gen.below(10) != 0)
            message["msg"] = "VELQ";
        else
            message["msg"] = gen.value(3);
        if (gen.below(6) != 0) message["id"] = gen.value(3);
        if (gen.below(8) != 0)
            message["name"] = names[gen.below(sizeof(names) / sizeof(names[0]))];
        else
            message["name"] = gen.value(3);
        if (gen.below(5) != 0) {
            Json args = Json::array();
            for (uint32_t n = gen.below(5); n > 0; --n) args.push_back(gen.value(1));
            // One list in six is replaced by an arbitrary value, so requests also meet args that
            // are no array.
            message["args"] = gen.below(6) != 0 ? args : gen.value(2);
        }
        std::string text = message.dump();
        bool intact = true;
        switch (gen.below(8)) {
            case 0:  // cut short
                // The new length runs from 0 to the full size, so a cut may remove nothing. The
                // message still counts as damaged, which only skips the id check.
                text.resize(gen.below(static_cast<uint32_t>(text.size()) + 1));
                intact = false;
                break;
            case 1:  // a byte replaced, maybe one that is not UTF-8
                // A dumped object has at least its braces, so below() gets a size above 0.
                text[gen.below(static_cast<uint32_t>(text.size()))] = static_cast<char>(gen.below(256));
                intact = false;
                break;
            default:
                break;
        }

        const size_t before = rig.host.scripts.size();
        const bool ok = in.onUiMessage(text);
        std::vector<PageScript> replies;
        for (size_t i = before; i < rig.host.scripts.size(); ++i) {
            PageScript s = test::parseScript(rig.host.scripts[i]);
            // Handling a message may send replies only; events wait for pumpEvents.
            ASSERT_TRUE(s.isReply) << text;
            EXPECT_FALSE(s.value().is_discarded()) << "reply is not JSON: " << rig.host.scripts[i];
            replies.push_back(s);
        }
        // Also guards the replies[0] further down.
        ASSERT_EQ(replies.size(), ok ? 1u : 0u) << text;
        if (ok) ++accepted;
        // Damaged text can still parse, but its id may no longer be the one in message, so only
        // intact text has a known answer.
        if (ok && intact) {
            const auto id = message.find("id");
            const int32_t expected = id != message.end() && id->is_number() ? truncToInt32(id->get<double>()) : 0;
            EXPECT_EQ(replies[0].id, expected) << text;
        }

        // On every 50th round, 60 times in all, pending events are sent and the MIDI collected
        // since the last time is played, so the random state also reaches the sound.
        if (round % 50 == 0) {
            in.pumpEvents();
            for (const PageScript& s : rig.take())
                EXPECT_FALSE(s.value().is_discarded()) << "event is not JSON: " << s.name << " " << s.json;
            std::vector<MidiEvent> notes;
            for (const MidiEvent& e : rig.host.midiSent) notes.push_back(test::midi(0, e.status, e.data1, e.data2));
            rig.host.midiSent.clear();
            const test::BlockResult block = rig.run(64, notes);
            // A NaN or an infinity here means that accepted input has driven the engine into a
            // state it cannot produce sound from.
            for (size_t i = 0; i < block.left.size(); ++i)
                ASSERT_TRUE(std::isfinite(block.left[i]) && std::isfinite(block.right[i]));
        }
        rig.host.scripts.clear();
    }
    // Nine in ten messages have the right tag and six in eight stay undamaged, so about 2025 of
    // the 3000 should pass. The limit leaves room for chance but catches a generator whose
    // messages are mostly refused.
    EXPECT_GT(accepted, 1500) << "most messages should reach the dispatcher";

    // Still working: requests are answered, state can be set, events flow.
    EXPECT_EQ(rig.request("setLite", "[]", 99), "true");
    EXPECT_EQ(rig.request("setPresetName", R"(["After"])", 100), "true");
    // Written straight to the field and not through the request, so the page does not know this
    // name and the next tick has to send it.
    in.presetName = "Changed";
    EXPECT_NE(PageRig::find(rig.tick(), "preset"), nullptr);
    // The last block was played in round 2950, so notes from later rounds may still be listed and
    // would spoil the count.
    rig.host.midiSent.clear();
    EXPECT_EQ(rig.request("noteOn", "[60]", 101), "true");
    EXPECT_EQ(rig.host.midiSent.size(), 1u);
}

TEST(UiRobustness, DeepNestingIsRefusedWithoutHarm) {
    // The object and the args list add two levels of their own, so the text is depth + 2 deep:
    // kMaxJsonDepth gives two over the limit and is refused, kMaxJsonDepth - 3 gives one under it
    // and passes.
    auto nested = [](int depth) {
        return R"({"msg":"VELQ","id":9,"name":"setMacros","args":[)" + std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']') + "]}";
    };
    PageRig rig;
    // Too deep to copy or write safely: treated like text that does not parse.
    EXPECT_FALSE(rig.instance->onUiMessage(nested(200000)));
    EXPECT_FALSE(rig.instance->onUiMessage(nested(kMaxJsonDepth)));
    EXPECT_TRUE(rig.host.scripts.empty());
    // Ordinary nesting goes through.
    EXPECT_TRUE(rig.instance->onUiMessage(nested(kMaxJsonDepth - 3)));
    EXPECT_EQ(rig.host.scripts, std::vector<std::string>{"__velqReply(9,true)"});
    // Macro set-up that is deeply nested elsewhere is cleared, never crashes.
    rig.instance->setMacros(std::string(100000, '[') + std::string(100000, ']'));
    // setMacros was called past the envelope, so the depth check on messages does not cover it.
    // The result is the empty set-up, with both lists present.
    EXPECT_EQ(rig.instance->macrosText, R"({"links":[],"names":[]})");
}

}  // namespace
}  // namespace velquorin
