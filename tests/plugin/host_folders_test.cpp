/*
 * Checks the folders a hosted plug-in works with: its resources, the user's data folder and the
 * file of its own module. Resources are looked up beside the module, one level up, and then under
 * the first absolute entry of XDG_DATA_DIRS. The tests build a directory tree and set the
 * variables themselves, so that the expected paths do not depend on the machine.
 */
#include "plugin/host_folders.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/plugin/plugin_test_util.h"

namespace velquorin::test {
namespace {

namespace fs = std::filesystem;

class TempTree {
public:
    TempTree() {
        // The process id keeps test programs running at the same time apart. Ids are reused, so
        // anything left under that name is removed before the tree is built.
        root_ = fs::temp_directory_path() / ("velq-folders-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TempTree() { fs::remove_all(root_); }
    fs::path path(const std::string& relative) const { return root_ / relative; }
    void file(const std::string& relative) const {
        fs::create_directories(path(relative).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any lookup runs.
        std::ofstream(path(relative)) << "x";
    }

private:
    fs::path root_;
};

TEST(HostFolders, ResourcesAreFoundBesideTheModuleOrOneLevelUp) {
    TempTree tree;
    // Two entries are given so that the fallback rows also show that the first one is taken.
    ScopedEnv dirs("XDG_DATA_DIRS", "/opt/share:/usr/share");
    tree.file("beside/Resources/web/index.html");
    tree.file("bundle/Resources/web/index.html");
    tree.file("both/Resources/web/index.html");
    tree.file("both/lib/Resources/web/index.html");
    fs::create_directories(tree.path("dirpage/Resources/web/index.html"));  // a folder, not a page
    // "both" has a page in both places, and the one beside the module wins. An empty module path
    // goes straight to the fallback.
    struct Case {
        std::string module;
        std::string expected;
    } cases[] = {
        {tree.path("beside/Velquorin").string(), tree.path("beside/Resources").string()},
        {tree.path("bundle/x86_64-linux/Velquorin.so").string(), tree.path("bundle/Resources").string()},
        {tree.path("both/lib/Velquorin.clap").string(), tree.path("both/lib/Resources").string()},
        {tree.path("nowhere/Velquorin").string(), "/opt/share/Tandrel/Velquorin"},
        {tree.path("dirpage/Velquorin").string(), "/opt/share/Tandrel/Velquorin"},
        {"", "/opt/share/Tandrel/Velquorin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(resourcesFolderFor(c.module), c.expected);
    }
}

TEST(HostFolders, TheSharedDataFallbackTakesTheFirstAbsoluteEntry) {
    // Unset means the default, /usr/local/share. In "relative:/srv/data/" the first entry is
    // skipped and the second loses its trailing slash. With no absolute entry the result is empty,
    // not a relative path.
    struct Case {
        std::optional<std::string> dirs;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/usr/local/share/Tandrel/Velquorin"},
        {"relative:/srv/data/", "/srv/data/Tandrel/Velquorin"},
        {"only/relative", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv dirs("XDG_DATA_DIRS", c.dirs);
        // There is no page near this path, so the answer comes from the variable alone.
        EXPECT_EQ(resourcesFolderFor("/nonexistent/Velquorin"), c.expected);
    }
}

TEST(HostFolders, LocalApplicationDataFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"/data/home", "/home/u", "/data/home"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(localAppDataFolder(), c.expected);
    }
    // Without either variable, the account's home folder.
    ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const std::string fallback = localAppDataFolder();
    // The account's folder differs between machines, so only its being present and absolute is
    // checked.
    EXPECT_FALSE(fallback.empty());
    EXPECT_EQ(fallback.front(), '/');
}

TEST(HostFolders, TheModuleOfLinkedInCodeIsTheProgram) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // The tested code is linked into this program, not loaded as a module of its own, so both
    // values of the flag must name the same file.
    EXPECT_EQ(moduleFileOfThisCode(true), program);
    EXPECT_EQ(moduleFileOfThisCode(false), program);
}

}  // namespace
}  // namespace velquorin::test
