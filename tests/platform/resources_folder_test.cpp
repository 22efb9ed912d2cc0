/*
 * Checks how the folder with the web page is found from a module's path: beside the module, then
 * one level up, then a fixed fallback. The lookup tests build small trees in a temporary folder
 * and compare the answer with the path that should win. The remaining tests map an address in
 * memory to the program or library file that holds it, and check that the lookup by address agrees
 * with the lookup by path.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "platform/resources_folder.h"
#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(ResourcesFolder, FirstCandidateHoldingThePageWins) {
    struct Case {
        const char* what;
        bool besideModule;     // <tree>/bin/Resources/web/index.html
        bool oneUp;            // <tree>/Resources/web/index.html
        const char* expected;  // relative to the tree; nullptr: the fallback
    };
    const Case cases[] = {
        {"beside the module", true, false, "bin/Resources"},
        {"one level up", false, true, "Resources"},
        {"both: beside wins", true, true, "bin/Resources"},
        {"neither", false, false, nullptr},
    };
    for (const Case& c : cases) {
        // A new tree for each row keeps a page written for one row from satisfying the next.
        TempFolder tree;
        const std::string module = tree.write("bin/Velquorin", std::string("program"));
        if (c.besideModule) tree.write("bin/Resources/web/index.html", std::string("<html>"));
        if (c.oneUp) tree.write("Resources/web/index.html", std::string("<html>"));
        const std::string expected = c.expected ? (tree.path() / c.expected).string() : fallbackResourcesFolder();
        EXPECT_EQ(findResourcesFolderForModuleFile(module), expected) << c.what;
    }
}

TEST(ResourcesFolder, APageThatIsNotAFileDoesNotCount) {
    TempFolder tree;
    const std::string module = tree.write("bin/Velquorin", std::string("program"));
    // index.html exists here, but as a directory, so a bare existence check would stop at
    // bin/Resources. The other page beside it does not help either, and the search has to go one
    // level up.
    fs::create_directories(tree.path() / "bin/Resources/web/index.html");  // a folder
    tree.write("bin/Resources/web/other.html", std::string("<html>"));
    tree.write("Resources/web/index.html", std::string("<html>"));
    EXPECT_EQ(findResourcesFolderForModuleFile(module), (tree.path() / "Resources").string());
}

TEST(ResourcesFolder, FallbackIsTheInstallPrefixShareFolderEvenWhenMissing) {
    const std::string fallback = fallbackResourcesFolder();
    ASSERT_FALSE(fallback.empty());
    EXPECT_TRUE(fs::path(fallback).is_absolute());
    // The path is checked from its end backwards, which leaves the install prefix in front of
    // "share" open.
    EXPECT_EQ(fs::path(fallback).filename(), "Velquorin");
    EXPECT_EQ(fs::path(fallback).parent_path().filename(), "Tandrel");
    EXPECT_EQ(fs::path(fallback).parent_path().parent_path().filename(), "share");
    EXPECT_EQ(findResourcesFolderForModuleFile(""), fallback);
    TempFolder empty;
    // No file is written at this path: a module that does not exist still gets the fallback, not
    // an error.
    EXPECT_EQ(findResourcesFolderForModuleFile(empty.file("Velquorin")), fallback);
}

TEST(ResourcesFolder, ModuleFileOfTheProgramIsItsAbsoluteFile) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A null address stands for the program itself. The kernel's link gives its absolute path,
    // whatever name it was started by.
    EXPECT_EQ(moduleFileOf(nullptr), self);
    // An address inside this test program names the program, however it was started.
    static int marker = 0;
    EXPECT_EQ(moduleFileOf(&marker), self);
    // An address inside a shared library names that library.
    void* open = reinterpret_cast<void*>(&::dlopen);
    // Where the library lives differs between systems, so only its being absolute, existing and
    // distinct from the program is checked.
    const std::string library = moduleFileOf(open);
    EXPECT_TRUE(fs::path(library).is_absolute()) << library;
    EXPECT_NE(library, self);
    EXPECT_TRUE(fs::exists(library)) << library;
}

TEST(ResourcesFolder, LooksBesideTheModuleThatHoldsTheAddress) {
    // The program's own folder holds no page, so the lookup falls back.
    static int marker = 0;
    const fs::path beside = fs::path(moduleFileOf(&marker)).parent_path() / "Resources/web/index.html";
    if (fs::exists(beside)) GTEST_SKIP() << "a page is installed beside the test program";
    EXPECT_EQ(findResourcesFolder(&marker), findResourcesFolderForModuleFile(moduleFileOf(&marker)));
}

}  // namespace
}  // namespace velquorin
