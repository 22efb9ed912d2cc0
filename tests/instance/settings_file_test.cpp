/*
 * Checks how the page's loadSettings and saveSettings requests keep one JSON object in
 * Settings.json under the host's user data folder. Each test builds its own SettingsRig, sends
 * requests through it and compares the reply text; where the bytes on disk matter, it reads or
 * writes the file directly. Replies are JSON text, so a save answers "true" or "false" and a load
 * with nothing usable answers "null".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "instance/file_helpers.h"
#include "tests/instance/file_size_limit.h"
#include "tests/instance/page_rig.h"
#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::PageRig;
using test::TempFolder;

// Members are built in declaration order, so root must stay above data, and data above file.
struct SettingsRig {
    TempFolder root;
    PageRig rig;
    std::string data = root.file("user/data");  // not there yet: saving creates it
    std::string file = data + "/Settings.json";

    SettingsRig() { rig.host.userData = data; }
    std::string load() { return rig.request("loadSettings"); }
    std::string save(const std::string& args) { return rig.request("saveSettings", args); }
};

TEST(SettingsFile, OnlyAStoredObjectComesBack) {
    SettingsRig s;
    EXPECT_EQ(s.load(), "null") << "nothing saved yet";

    struct Case {
        std::string args;
        std::string loaded;
    };
    const Case cases[] = {
        {"[5]", "null"},  // a number is no object
        {R"(["text"])", "null"},
        {"[[1,2]]", "null"},
        {"[]", "null"},  // no argument stores null
        {R"([{"zoom":1.5,"theme":"dark","Keys":{"b":[],"a":{}}}])",
         R"({"Keys":{"a":{},"b":[]},"theme":"dark","zoom":1.5})"},
        {R"([{}])", "{}"},
    };
    // One rig serves all the cases, so each save must replace what the last one left: {} follows a
    // full object and has to load as {}, with no old keys merged in.
    for (const Case& c : cases) {
        EXPECT_EQ(s.save(c.args), "true") << c.args;
        EXPECT_EQ(s.load(), c.loaded) << c.args;
    }
}

TEST(SettingsFile, IsWrittenWithATwoSpaceIndentAndReadAsTheFileStands) {
    SettingsRig s;
    EXPECT_EQ(s.save(R"([{"b":[1,2],"a":{},"c":"\u00e9"}])"), "true");
    EXPECT_EQ(readFileText(s.file),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"c\": \"\xC3\xA9\"\n"
              "}");

    // Changes made outside the program show at the next load; what is no object is refused.
    struct Case {
        std::string text;
        std::string loaded;
    };
    const Case cases[] = {
        {R"({"edited":true})", R"({"edited":true})"},
        {R"({"edited":)", "null"},
        {"", "null"},
        {R"({"a":1} trailing)", "null"},
    };
    for (const Case& c : cases) {
        s.root.write("user/data/Settings.json", c.text);
        EXPECT_EQ(s.load(), c.loaded) << c.text;
    }
}

TEST(SettingsFile, AFailedSaveAnswersFalseAndKeepsTheOldSettings) {
    {
        SCOPED_TRACE("the user data folder is a file");
        SettingsRig s;
        // A file standing where the folder should be makes it impossible to create the folder.
        s.root.write("user/data", "a file");
        EXPECT_EQ(s.save(R"([{"a":1}])"), "false");
        EXPECT_EQ(readFileText(s.data), "a file");
    }
    {
        SCOPED_TRACE("no user data folder: nothing at the file-system root");
        SettingsRig s;
        s.rig.host.userData = "";
        EXPECT_EQ(s.save(R"([{"a":1}])"), "false");
        EXPECT_EQ(s.load(), "null");
    }
    {
        SCOPED_TRACE("a write that fails halfway");
        SettingsRig s;
        EXPECT_EQ(s.save(R"([{"keep":1}])"), "true");
        std::string reply;
        {
            // The limit lasts until the end of this block. The 8192-byte value cannot fit in 1024
            // bytes, while the load and the folder count below run without the limit.
            test::FileSizeLimit limit(1024);
            reply = s.save(Json::array({Json{{"big", std::string(8192, 'b')}}}).dump());
        }
        EXPECT_EQ(reply, "false");
        EXPECT_EQ(s.load(), R"({"keep":1})");
        // The one entry is Settings.json itself; a second would be a leftover of the failed write.
        EXPECT_EQ(std::distance(fs::directory_iterator(s.data), fs::directory_iterator()), 1)
            << "no temporary file is left behind";
    }
}

}  // namespace
}  // namespace velquorin
