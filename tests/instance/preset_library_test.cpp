/*
 * Checks the preset library and the export and import dialogs through page requests, against real
 * files in a temporary folder. A save cleans the name and the pack, writes the file, and then
 * removes an older preset of the same name elsewhere; listing and deleting work on the same folder
 * tree, at most one pack folder deep. Most failure tests compare the complete set of files before
 * and after, so that a lost preset or a leftover temporary file shows. The dialog tests queue
 * their answers beforehand, and each dialog a request opens takes the next one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instance/file_helpers.h"
#include "instance/preset_library.h"
#include "platform/scripted_file_dialogs.h"
#include "tests/instance/file_size_limit.h"
#include "tests/instance/page_rig.h"
#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::PageRig;
using test::TempFolder;

// A page connected to an Instance whose user data folder is a fresh temporary folder
// (one level below the temporary root, so that escapes from it can be seen).
struct Library {
    // The order of these members matters: the data path is built from the root, and the presets
    // path from the data path. Neither folder is created here, so a test starts without a presets
    // folder.
    TempFolder root;
    PageRig rig;
    std::string data = root.file("data");
    std::string presets = data + "/Presets";

    // The folder is set after the Instance exists, which works because the library asks the host
    // for it at the time of a request.
    Library() { rig.host.userData = data; }

    std::string request(const std::string& name, const std::string& args = "[]") { return rig.request(name, args); }
    // Takes the text of one preset object and wraps it as the only argument. The answer is the
    // reply's JSON text, "true" or "false", not a bool.
    std::string save(const std::string& presetJson) { return request("savePreset", "[" + presetJson + "]"); }
    Json list() { return parseJson(request("listPresets")); }

    // Writes a preset file by hand, as another program or an older version might.
    void put(const std::string& relative, const std::string& text) { root.write("data/Presets/" + relative, text); }
    // The file name and the name inside the file are given separately so that they can differ. The
    // inner name goes in unescaped and must need no JSON escapes.
    void putPreset(const std::string& relative, const std::string& name) {
        put(relative, R"({"format":"velquorin-preset","name":")" + name + R"(","values":{"volume":0.5}})");
    }
    bool exists(const std::string& relative) const { return fs::exists(presets + "/" + relative); }
    std::string read(const std::string& relative) const { return readFileText(presets + "/" + relative); }

    // Every regular file below the temporary root, relative to it, sorted.
    std::vector<std::string> allFiles() const {
        // The walk starts at the temporary root rather than at the presets folder, so a file that
        // escaped one level up is found too. Folders are left out, which means a leftover empty
        // folder needs its own check.
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root.path()).string());
        // Directory iteration has no fixed order; sorting lets two results be compared directly.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(PresetNames, CleaningRemovesTheForbiddenCharactersAndTrimsSpaces) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Removing the separators is what defuses a path: "../../etc/passwd" loses its slashes and
    // stays behind as the harmless single name "....etcpasswd". The case with control characters
    // gives its length because a plain literal would end at the first NUL; its seven bytes include
    // the literal's closing NUL, which is removed as well.
    const Case cases[] = {
        {"  Soft: Glass?  ", "Soft Glass"},
        {"???", ""},
        {"   ", ""},
        {"\"#@,;:<>*^|?\\/", ""},
        {"Warm  Pad", "Warm  Pad"},  // inner spaces stay
        {"../../etc/passwd", "....etcpasswd"},
        {"..\\..\\boot", "....boot"},
        {"/abs/path", "abspath"},
        {std::string("a\0b\tc\x7f", 7), "abc"},  // control characters would cut or spoil the path
        {"\xC3\xA9t\xC3\xA9 \xE2\x99\xAA", "\xC3\xA9t\xC3\xA9 \xE2\x99\xAA"},
        {"\t Pad \t", "Pad"},                            // controls go first, then the spaces they uncovered
        {"\xC2\xA0Pad\xC2\xA0", "\xC2\xA0Pad\xC2\xA0"},  // only the space character is trimmed
        {". .", ". ."},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanFileName(c.in), c.out) << c.in;
}

TEST(PresetLibrary, SaveWritesTheTwoSpaceIndentedFileUnderTheCleanedName) {
    Library lib;
    EXPECT_EQ(lib.save(R"({"name":"  Soft: Glass?  ","pack":"","values":{}})"), "true");
    // The comparison is byte for byte: keys in alphabetical order, absent text members written as
    // empty ones, no line feed at the end, and the cleaned name in the file as well as in its
    // path.
    EXPECT_EQ(lib.read("Soft Glass.velquorin"),
              "{\n"
              "  \"author\": \"\",\n"
              "  \"category\": \"\",\n"
              "  \"description\": \"\",\n"
              "  \"format\": \"velquorin-preset\",\n"
              "  \"name\": \"Soft Glass\",\n"
              "  \"pack\": \"\",\n"
              "  \"values\": {},\n"
              "  \"version\": 1\n"
              "}");
    EXPECT_EQ(lib.allFiles(), (std::vector<std::string>{"data/Presets/Soft Glass.velquorin"}));
}

TEST(PresetLibrary, SavedPresetsListBackWithTheirPackAndCopiedMembers) {
    Library lib;
    // The pack " Warm " is trimmed before it becomes a folder. The version and format given here
    // must lose against the library's own values, and the unknown member must vanish.
    const std::string full =
        R"({"name":"Lead","pack":" Warm ","author":"Ann","category":"Leads","description":"Bright",)"
        R"("values":{"volume":0.25,"cutoff":[1,2]},"tables":["Pad.wav"],"samples":{"0":"Factory/Hit.wav"},)"
        R"("mods":[{"id":"volume"}],"macros":{"names":["M1"]},"junk":"not kept","version":7,"format":"x"})";
    EXPECT_EQ(lib.save(full), "true");
    // The values may be of any JSON type, here an array, while an author that is no text is stored
    // as empty.
    EXPECT_EQ(lib.save(R"({"name":"Bass","values":[1,2,3],"author":5})"), "true");

    const Json stored = parseJson(lib.read("Warm/Lead.velquorin"));
    EXPECT_FALSE(stored.contains("junk"));
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["format"], "velquorin-preset");

    // Bass comes first because its file name sorts before the folder "Warm". The optional members,
    // such as tables and macros, appear just for the preset that has them.
    EXPECT_EQ(lib.request("listPresets"),
              R"([{"author":"","category":"","description":"","name":"Bass","pack":"","values":[1,2,3]},)"
              R"({"author":"Ann","category":"Leads","description":"Bright","macros":{"names":["M1"]},)"
              R"("mods":[{"id":"volume"}],"name":"Lead","pack":"Warm","samples":{"0":"Factory/Hit.wav"},)"
              R"("tables":["Pad.wav"],"values":{"cutoff":[1,2],"volume":0.25}}])");
}

TEST(PresetLibrary, RefusedSavesWriteNothing) {
    struct Case {
        const char* label;
        std::string args;
    };
    const Case cases[] = {
        {"name of removed characters only", R"([{"name":"???","values":{}}])"},
        {"no name", R"([{"values":{}}])"},
        {"name that is no text", R"([{"name":5,"values":{}}])"},
        {"no values", R"([{"name":"Pad"}])"},
        {"pack of two dots", R"([{"name":"Pad","pack":"..","values":{}}])"},
        {"pack of one dot", R"([{"name":"Pad","pack":" . ","values":{}}])"},
        {"pack that cleans to dots", R"([{"name":"Pad","pack":"./.","values":{}}])"},
        {"preset that is no object", R"(["Pad"])"},
        {"no argument", "[]"},
    };
    for (const Case& c : cases) {
        Library lib;
        EXPECT_EQ(lib.request("savePreset", c.args), "false") << c.label;
        EXPECT_TRUE(lib.allFiles().empty()) << c.label;
        EXPECT_FALSE(fs::exists(lib.presets + "/..velquorin")) << c.label;
    }
}

TEST(PresetLibrary, HostileNamesAndPacksStayInsideThePresetsFolder) {
    Library lib;
    const char* hostile[] = {"../../escape", "/tmp/abs", "..\\..\\win", "a/../../b", "..", "."};
    int n = 0;
    for (const char* text : hostile) {
        // Even ".." works as a name, because the extension makes it the ordinary file name
        // "...velquorin". Json(text).dump() supplies the quotes and escapes the backslashes.
        EXPECT_EQ(lib.save(R"({"name":)" + Json(text).dump() + R"(,"values":{}})"), "true") << text;
        // The result is not checked, since the packs ".." and "." are refused while the others are
        // cleaned and accepted. What counts is where the files end up, which the loop below
        // examines.
        lib.save(R"({"name":"P)" + std::to_string(++n) + R"(","pack":)" + Json(text).dump() + R"(,"values":{}})");
    }
    // The JSON escape turns into a real NUL inside the name, which would end the path early in a C
    // call if cleaning did not remove it.
    EXPECT_EQ(lib.save(R"({"name":"Nul\u0000Cut","values":{}})"), "true");
    for (const std::string& f : lib.allFiles()) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.rfind("data/Presets/", 0), 0u);
        // The relative path is counted by its parts: "tmpabs/P2.velquorin" has two, a preset
        // without a pack has one.
        const fs::path inside = fs::relative(lib.root.path() / f, lib.presets);
        EXPECT_LE(std::distance(inside.begin(), inside.end()), 2) << "at most one pack folder deep";
    }
    EXPECT_TRUE(lib.exists("NulCut.velquorin"));
    EXPECT_TRUE(lib.exists("....escape.velquorin"));
    EXPECT_TRUE(lib.exists("tmpabs/P2.velquorin")) << "a cleaned pack is an ordinary folder";
}

// A preset name is meant to exist once across all packs, so a save looks for the name in the whole
// library and not just in the target folder. The blocks below cover what happens to the file it
// finds, each with a library of its own.
TEST(PresetLibrary, SavingUnderAnExistingNameMovesOrReplacesIt) {
    {
        SCOPED_TRACE("into another pack: the old file and its emptied folder go");
        Library lib;
        lib.putPreset("Cold/Soft Glass.velquorin", "Soft Glass");
        EXPECT_EQ(lib.save(R"({"name":"Soft Glass","pack":"Warm","values":{"v":2}})"), "true");
        EXPECT_TRUE(lib.exists("Warm/Soft Glass.velquorin"));
        EXPECT_FALSE(lib.exists("Cold"));
    }
    {
        SCOPED_TRACE("a folder that holds more stays");
        Library lib;
        lib.putPreset("Cold/Soft Glass.velquorin", "Soft Glass");
        lib.putPreset("Cold/Other.velquorin", "Other");
        EXPECT_EQ(lib.save(R"({"name":"Soft Glass","values":{}})"), "true");
        EXPECT_TRUE(lib.exists("Soft Glass.velquorin"));
        EXPECT_FALSE(lib.exists("Cold/Soft Glass.velquorin"));
        EXPECT_TRUE(lib.exists("Cold/Other.velquorin"));
    }
    {
        SCOPED_TRACE("pack names differ in letter case: a different folder here");
        Library lib;
        lib.putPreset("Warm/Soft Glass.velquorin", "Soft Glass");
        // Packs are compared exactly, so "warm" is a move away from "Warm" and the emptied old
        // folder goes. This expects a file system that tells letter cases apart.
        EXPECT_EQ(lib.save(R"({"name":"Soft Glass","pack":"warm","values":{}})"), "true");
        EXPECT_TRUE(lib.exists("warm/Soft Glass.velquorin"));
        EXPECT_FALSE(lib.exists("Warm"));
    }
    {
        SCOPED_TRACE("same folder: replaced in place");
        Library lib;
        EXPECT_EQ(lib.save(R"({"name":"Pad","pack":"Warm","values":{"v":1}})"), "true");
        EXPECT_EQ(lib.save(R"({"name":"Pad","pack":"Warm","values":{"v":2}})"), "true");
        EXPECT_EQ(parseJson(lib.read("Warm/Pad.velquorin"))["values"], parseJson(R"({"v":2})"));
        EXPECT_EQ(lib.allFiles(), (std::vector<std::string>{"data/Presets/Warm/Pad.velquorin"}));
    }
    {
        SCOPED_TRACE("only the first file of that name counts: when it is the one written, the others stay");
        Library lib;
        lib.putPreset("A/Lead.velquorin", "Lead");
        lib.putPreset("B/Lead.velquorin", "Lead");
        // The lookup stops at A/Lead, the first match, which is also the file being written.
        // Nothing is left to remove, so the copy in B is never considered.
        EXPECT_EQ(lib.save(R"({"name":"Lead","pack":"A","values":{}})"), "true");
        EXPECT_TRUE(lib.exists("A/Lead.velquorin"));
        EXPECT_TRUE(lib.exists("B/Lead.velquorin"));
    }
}

TEST(PresetLibrary, AFailedWriteAnswersFalseAndRemovesNothing) {
    struct Case {
        const char* label;
        std::string preset;
        std::string blocker;  // what stands in the way, made before the save
    };
    const std::string longName(300, 'x');
    // The blocker is a path below the presets folder, and the folders above it are created with
    // it. "Warm" as a file prevents the pack folder; "Warm/Lead.velquorin/keep" turns the target's
    // own path into a folder that is not empty. The third case needs no blocker, as 300 characters
    // exceed what a file name may hold.
    const Case cases[] = {
        {"the pack folder is a file", R"({"name":"Lead","pack":"Warm","values":{}})", "Warm"},
        {"the target is a folder", R"({"name":"Lead","pack":"Warm","values":{}})", "Warm/Lead.velquorin/keep"},
        {"a name the file system refuses", R"({"name":")" + longName + R"(","values":{}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library lib;
        // An older preset of the same name lies in another pack. It may go only after the new file
        // is safely in place, so a failed save must leave it alone.
        lib.putPreset("Cold/Lead.velquorin", "Lead");
        lib.putPreset("Cold/" + longName.substr(0, 200) + ".velquorin", "long");
        const std::string older = lib.read("Cold/Lead.velquorin");
        if (!c.blocker.empty()) lib.put(c.blocker, "blocker");
        // Taken after the blocker is made, so the blocker itself belongs to the expected files.
        const std::vector<std::string> before = lib.allFiles();

        EXPECT_EQ(lib.save(c.preset), "false");
        EXPECT_EQ(lib.read("Cold/Lead.velquorin"), older) << "the older copy elsewhere stays";
        EXPECT_EQ(lib.allFiles(), before) << "no temporary file is left behind";
    }
}

TEST(PresetLibrary, AWriteThatFailsHalfwayKeepsTheOldFileWhole) {
    Library lib;
    EXPECT_EQ(lib.save(R"({"name":"Pad","pack":"Warm","values":{"v":1}})"), "true");
    const std::string old = lib.read("Warm/Pad.velquorin");
    const std::string big(64 * 1024, 'z');
    {
        // The preset holds a 64 KiB text, so the write breaks off after 4096 bytes. Writing
        // straight into Pad.velquorin would leave it cut short. The inner scope lifts the limit
        // again before the checks.
        FileSizeLimit limit(4096);
        EXPECT_EQ(lib.save(R"({"name":"Pad","pack":"Warm","values":{"v":")" + big + R"("}})"), "false");
    }
    EXPECT_EQ(lib.read("Warm/Pad.velquorin"), old);
    EXPECT_EQ(lib.allFiles(), (std::vector<std::string>{"data/Presets/Warm/Pad.velquorin"}));
}

// A file name may take 255 bytes: a preset name of 245 characters and the extension.
TEST(PresetLibrary, NamesUpToTheLongestLegalFileNameAreSaved) {
    Library lib;
    // With the ten bytes of ".velquorin" these names make 248, 254 and 255 bytes. They leave 7, 1
    // and 0 bytes to spare, so a temporary file named by adding a longer suffix to the full name
    // would be refused although the final name is legal.
    for (const size_t length : {size_t{238}, size_t{244}, size_t{245}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'L');
        EXPECT_EQ(lib.save(R"({"name":")" + name + R"(","pack":"Long","values":{}})"), "true");
        EXPECT_TRUE(lib.exists("Long/" + name + ".velquorin"));
        // Each name is the beginning of the next longer one and so sorts before it, which puts the
        // newest preset last in the list.
        EXPECT_EQ(lib.list().back()["name"], name);
    }
    const std::vector<std::string> saved = lib.allFiles();
    EXPECT_EQ(saved.size(), 3u) << "no temporary file is left behind";
    // One more character makes a name the file system refuses.
    EXPECT_EQ(lib.save(R"({"name":")" + std::string(246, 'L') + R"(","values":{}})"), "false");
    EXPECT_EQ(lib.allFiles(), saved);
}

TEST(PresetLibrary, ListingTakesValidPresetsOneFolderDeepInNameOrder) {
    Library lib;
    lib.putPreset("a.velquorin", "a");
    lib.putPreset("B/c.velquorin", "c");
    lib.putPreset("B/C/d.velquorin", "d");  // too deep
    lib.putPreset("e.VELQUORIN", "e");      // the extension is matched exactly
    lib.putPreset("f.json", "f");
    lib.putPreset("Pad.velquorin", "Pad file");
    lib.putPreset("Pad/x.velquorin", "Pad pack");
    lib.put("other.velquorin", R"({"format":"another-format","values":{}})");
    // A file counts as a preset when it holds an object with the right format and a "values"
    // member. This one lacks the format and the next one the values; the two after it are broken
    // JSON and an array around a valid preset.
    lib.put("nofmt.velquorin", R"({"values":{}})");
    lib.put("novalues.velquorin", R"({"format":"velquorin-preset","name":"nv"})");
    lib.put("broken.velquorin", R"({"format":"velquorin-preset","values":)");
    lib.put("array.velquorin", R"([{"format":"velquorin-preset","values":{}}])");
    lib.put("empty.velquorin", "");
    // A "values" member of null is still present, so the preset is listed. Without a name in the
    // file, its stem "stem only" serves as the name, and the same happens below where the name is
    // a number.
    lib.put("stem only.velquorin", R"({"format":"velquorin-preset","values":null})");
    lib.put("odd.velquorin", R"({"format":"velquorin-preset","values":1,"name":7,"author":[1]})");
    // A folder with the preset extension must not be taken for a file.
    fs::create_directories(lib.presets + "/folder.velquorin");
    // UTF-16 order differs from byte order above U+FFFF: the emoji sorts before U+FF5E.
    lib.putPreset("\xEF\xBD\x9E.velquorin", "fullwidth tilde");
    // In UTF-16 this character starts with the unit D83D, below FF5E, while its first UTF-8 byte
    // F0 is above the tilde's EF. Sorting by bytes would swap the two.
    lib.putPreset("\xF0\x9F\x98\x80.velquorin", "emoji");
    lib.putPreset("Bad/\xFF.velquorin", "bytes");

    const Json list = lib.list();
    std::vector<std::string> seen;
    for (const Json& e : list) seen.push_back(e["pack"].get<std::string>() + "|" + e["name"].get<std::string>());
    // The order follows the path and not the name inside the file, one path part at a time: the
    // folder "Pad" is the beginning of "Pad.velquorin" and comes first, although '.' is a lower
    // character than '/'. Capitals come before small letters, so "a" follows "Pad".
    EXPECT_EQ(seen, (std::vector<std::string>{"B|c", "Bad|bytes", "Pad|Pad pack", "|Pad file", "|a", "|odd",
                                              "|stem only", "|emoji", "|fullwidth tilde"}));
    const Json& odd = list[5];
    EXPECT_EQ(odd["author"], "") << "a member of another type reads as empty";
    EXPECT_EQ(odd["values"], 1);
    EXPECT_TRUE(list[6]["values"].is_null());
}

TEST(PresetLibrary, FileNamesThatAreNotUtf8StillListAsValidText) {
    Library lib;
    lib.put("\xFF\xFE/Nameless.velquorin", R"({"format":"velquorin-preset","values":{}})");
    const std::string reply = lib.request("listPresets");
    const Json list = parseJson(reply);
    ASSERT_EQ(list.size(), 1u);
    // Each of the two invalid bytes becomes one replacement character, U+FFFD, which keeps the
    // reply valid UTF-8.
    EXPECT_EQ(list[0]["pack"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(list[0]["name"], "Nameless");
}

TEST(PresetLibrary, DeleteRemovesTheFirstFileOfThatNameAndItsEmptiedPack) {
    Library lib;
    EXPECT_EQ(lib.request("deletePreset", R"(["Lead"])"), "false") << "no presets folder yet";
    // B is created before A, so deleting from A first shows that the sorted order decides and not
    // the order of creation.
    lib.putPreset("B/Lead.velquorin", "Lead");
    lib.putPreset("A/Lead.velquorin", "Lead");
    lib.putPreset("A/Keep.velquorin", "Keep");

    // The argument is cleaned just like a saved name, so " Lead? " finds "Lead".
    EXPECT_EQ(lib.request("deletePreset", R"([" Lead? "])"), "true");
    EXPECT_FALSE(lib.exists("A/Lead.velquorin"));
    EXPECT_TRUE(lib.exists("A/Keep.velquorin")) << "the folder still holds a preset";
    EXPECT_TRUE(lib.exists("B/Lead.velquorin"));

    EXPECT_EQ(lib.request("deletePreset", R"(["Lead"])"), "true");
    EXPECT_FALSE(lib.exists("B")) << "the emptied pack folder goes";
    EXPECT_EQ(lib.request("deletePreset", R"(["Lead"])"), "false");
    EXPECT_EQ(lib.request("deletePreset", R"([5])"), "false");
    // Cleaning leaves "..Keep", which matches no preset.
    EXPECT_EQ(lib.request("deletePreset", R"(["../Keep"])"), "false") << "no path reaches past the name";
    EXPECT_TRUE(lib.exists("A/Keep.velquorin"));
}

TEST(PresetLibrary, WithoutAUserDataFolderNothingIsReadOrWritten) {
    Library lib;
    lib.rig.host.userData = "";
    EXPECT_EQ(lib.request("listPresets"), "[]");
    EXPECT_EQ(lib.save(R"({"name":"Pad","values":{}})"), "false");
    EXPECT_EQ(lib.request("deletePreset", R"(["Pad"])"), "false");
    // Joining an empty folder with "/Presets" would give a path at the root of the file system; a
    // save must stop before it builds one.
    EXPECT_FALSE(fs::exists("/Presets/Pad.velquorin"));
}

// ---- Export and import through the file dialogs ----

TEST(PresetDialogs, ExportAsksForTheTypeOfTheSuggestedNameAndWritesCrLf) {
    struct Case {
        std::string suggested;
        std::string title;
        std::string extension;
    };
    // The extension is what follows the last dot, so "My.Bank.velquorin" gives "velquorin", and a
    // name without a dot falls back to the same. The title speaks of a pack just for
    // "velquorinpack".
    const Case cases[] = {
        {"Bank.velquorinpack", "Export the pack", "velquorinpack"},
        {"Bank", "Export the preset", "velquorin"},
        {"Bank.json", "Export the preset", "json"},
        {"", "Export the preset", "velquorin"},
        {"My.Bank.velquorin", "Export the preset", "velquorin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        Library lib;
        // This object is not handed to the library, yet the requests below reach it, so it has to
        // exist before a request opens a dialog.
        ScriptedFileDialogs dialogs;
        const std::string target = lib.root.file("out.file");
        dialogs.choose(target);
        // The text mixes both line ends: a lone line feed gains a carriage return, while an
        // existing CR LF must not become CR CR LF.
        EXPECT_EQ(lib.request("exportPreset", Json::array({c.suggested, "a\nb\r\nc\n"}).dump()), "true");
        ASSERT_EQ(dialogs.requests().size(), 1u);
        const FileDialogRequest& r = dialogs.requests()[0];
        EXPECT_EQ(r.kind, FileDialogRequest::Kind::Save);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.defaultExtension, c.extension);
        EXPECT_EQ(r.pattern, "*." + c.extension);
        EXPECT_EQ(r.defaultName, c.suggested);
        EXPECT_EQ(readFileText(target), "a\r\nb\r\nc\r\n") << "line feeds become CR LF, once";
    }
}

TEST(PresetDialogs, ExportAnswersFalseWhenCancelledOrUnwritable) {
    Library lib;
    ScriptedFileDialogs dialogs;
    const std::string existing = lib.root.write("kept.velquorinpack", "old pack");
    dialogs.cancel();
    dialogs.choose(lib.root.file("no/such/folder/x.velquorin"));
    dialogs.choose(lib.root.path().string());  // a folder, not a file
    // The three answers are used up in the order they were queued: the cancelled dialog, the
    // folder that does not exist, and the path that is itself a folder.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lib.request("exportPreset", R"(["x.velquorin","text"])"), "false") << i;

    // A write that fails halfway leaves the file it would have replaced whole.
    dialogs.choose(existing);
    {
        // The 8192 characters pass the limit of 1024, so the write fails partway, after the dialog
        // has already returned the existing file.
        FileSizeLimit limit(1024);
        EXPECT_EQ(lib.request("exportPreset", Json::array({"kept.velquorinpack", std::string(8192, 'p')}).dump()),
                  "false");
    }
    EXPECT_EQ(readFileText(existing), "old pack");
}

TEST(PresetDialogs, ImportRepliesTheFileTextOrNull) {
    Library lib;
    ScriptedFileDialogs dialogs;
    const std::string pack = lib.root.write("Bank.velquorinpack", "{\"presets\":[]}\r\nline \"two\"\n");
    // The literal is split because a hex escape takes in all hex digits that follow, and the
    // letter b is one of them.
    const std::string notUtf8 = lib.root.write("bytes.json", std::string("a\xFF"
                                                                         "b"));
    dialogs.choose(pack);
    dialogs.cancel();
    dialogs.choose(lib.root.file("missing.velquorin"));
    dialogs.choose(notUtf8);

    // Import returns the text as it is in the file: the CR LF and the lone line feed both survive,
    // unlike on export.
    EXPECT_EQ(parseJson(lib.request("importPreset")), Json("{\"presets\":[]}\r\nline \"two\"\n"));
    EXPECT_EQ(lib.request("importPreset"), "null");
    EXPECT_EQ(lib.request("importPreset"), "\"\"") << "an unreadable file gives the empty text";
    EXPECT_EQ(parseJson(lib.request("importPreset")), Json("a\xEF\xBF\xBD"
                                                           "b"));

    // Cancelled and failed imports count too, as each of them opened a dialog.
    ASSERT_EQ(dialogs.requests().size(), 4u);
    const FileDialogRequest& r = dialogs.requests()[0];
    EXPECT_EQ(r.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(r.title, "Import a preset or a pack");
    EXPECT_EQ(r.extensions, (std::vector<std::string>{"velquorin", "velquorinpack", "json"}));
    EXPECT_EQ(r.filterLabel, "Files");
}

TEST(PresetDialogs, PageRequestsRunWhileTheDialogIsOpen) {
    // The dialog's nested loop keeps serving the page; the export replies when it closes.
    Library lib;
    ScriptedFileDialogs dialogs;
    const std::string target = lib.root.file("Bank.velquorinpack");
    // The function stands in for the dialog's nested message loop. It runs while request 1 is
    // still waiting, and the path it returns is the user's choice.
    dialogs.inside([&](const FileDialogRequest&) {
        EXPECT_TRUE(lib.rig.instance->onUiMessage(
            R"({"msg":"VELQ","id":2,"name":"savePreset","args":[{"name":"Pad","values":{}}]})"));
        return target;
    });
    // Posted directly instead of through request(), which would fail here because it accepts
    // exactly one reply and two are due.
    EXPECT_TRUE(lib.rig.instance->onUiMessage(
        R"({"msg":"VELQ","id":1,"name":"exportPreset","args":["Bank.velquorinpack","pack"]})"));
    const std::vector<test::PageScript> got = lib.rig.take();
    ASSERT_EQ(got.size(), 2u);
    // The inner request replies first, although it was posted second; the page has to match
    // replies by id and not by order.
    EXPECT_EQ(got[0].id, 2);
    EXPECT_EQ(got[0].json, "true");
    EXPECT_EQ(got[1].id, 1);
    EXPECT_EQ(got[1].json, "true");
    EXPECT_TRUE(lib.exists("Pad.velquorin"));
    EXPECT_EQ(readFileText(target), "pack");
}

TEST(PresetDialogs, ACompletionAfterTheInstanceIsGoneDoesNothing) {
    for (const char* request : {"exportPreset", "importPreset"}) {
        SCOPED_TRACE(request);
        Library lib;
        ScriptedFileDialogs dialogs;
        const std::string target = lib.root.write("file.velquorin", "old");
        dialogs.inside([&](const FileDialogRequest&) {
            // This destroys the Instance whose onUiMessage() is still running further up the
            // stack. After the dialog returns, that call may touch none of its members and has to
            // learn from a separately held alive token that it must stop.
            lib.rig.instance.reset();  // the editor and its plug-in close while the dialog is open
            return target;
        });
        const std::string message =
            std::string(R"({"msg":"VELQ","id":9,"name":")") + request + R"(","args":["file.velquorin","new"]})";
        EXPECT_TRUE(lib.rig.instance->onUiMessage(message));
        // The host belongs to the rig and outlives the Instance, so its list of scripts can still
        // be read.
        EXPECT_TRUE(lib.rig.host.scripts.empty()) << "no reply from a destroyed Instance";
        // The path was chosen and "new" was ready to be written, so the old text proves that the
        // export stopped after the dialog.
        EXPECT_EQ(readFileText(target), "old");
    }
}

}  // namespace
}  // namespace velquorin
