/*
 * Checks how per-user data and temporary folders are picked from environment variables, and how
 * folders and files meant for the current user alone are created. The first two tests feed tables
 * of variable values through a scoped setter, so a row's changes are undone before the next row
 * begins. The creation tests work in a fresh temporary folder, plant links, pipes, directories or
 * foreign-owned entries at the requested path, and check both the refusal and that nothing behind
 * the path changed. Environment variables belong to the whole process, so these rows must not run
 * in parallel threads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, std::optional<std::string> value) {
        // The old value is copied into a string before apply runs, because setenv can invalidate
        // the pointer getenv returned. nullopt records an unset variable, which is not the same as
        // one set to "".
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        apply(name, value);
    }
    ~ScopedEnv() {
        // Reverse order matters when one name is set twice. Going from A to B to C saves A and
        // then B, so the undo writes B first and ends on A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads the home folder of the effective user from the account database, not from HOME, which
// gives the rows without a usable HOME an independent expected value. Returns "" when there is no
// entry.
std::string accountHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(KnownFolders, LocalAppDataFollowsTheXdgRules) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt dataHome, home;
        std::string expected;
    };
    const std::string account = accountHome();
    // A relative or empty XDG_DATA_HOME counts as unset, and a relative HOME does too. Trailing
    // slashes are dropped before joining: "/home/u/" gives "/home/u/.local/share", and "/" gives
    // "/.local/share" with a single slash.
    const Case cases[] = {
        {"/data/x", "/home/u", "/data/x"},
        {"/data/x/", "/home/u", "/data/x"},
        {"relative/x", "/home/u", "/home/u/.local/share"},
        {"", "/home/u/", "/home/u/.local/share"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/", "/.local/share"},
        {std::nullopt, std::nullopt, account.empty() ? "" : account + "/.local/share"},
        {std::nullopt, "not/absolute", account.empty() ? "" : account + "/.local/share"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("XDG_DATA_HOME", c.dataHome);
        env.set("HOME", c.home);
        EXPECT_EQ(localAppDataFolder(), c.expected)
            << c.dataHome.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

TEST(KnownFolders, TempFolderEndsWithASlash) {
    using Opt = std::optional<std::string>;
    // Here the result ends in exactly one slash whether or not TMPDIR had one, so callers can
    // append a file name directly.
    const std::pair<Opt, std::string> cases[] = {
        {"/var/tmp/x", "/var/tmp/x/"},
        {"/var/tmp/x/", "/var/tmp/x/"},
        {"relative", "/tmp/"},
        {std::nullopt, "/tmp/"},
        {"", "/tmp/"},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv env;
        env.set("TMPDIR", value);
        EXPECT_EQ(tempFilesFolder(), expected) << value.value_or("(unset)");
    }
}

TEST(KnownFolders, OwnedFolderIsCreatedPrivateAndNeverALink) {
    TempFolder tmp;
    const std::string fresh = tmp.file("fresh");
    ASSERT_TRUE(createOwnedFolder(fresh));
    struct stat info {};
    // lstat describes the entry itself, where stat would follow a link and report its target.
    ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(createOwnedFolder(fresh)) << "an own folder is taken again";

    fs::create_directory(tmp.path() / "target");
    // The link leads to a real directory of the same user, so a check that followed it would find
    // nothing to refuse.
    fs::create_directory_symlink(tmp.path() / "target", tmp.path() / "link");
    EXPECT_FALSE(createOwnedFolder(tmp.file("link"))) << "a planted link is refused";
    tmp.write("file", std::string("x"));
    EXPECT_FALSE(createOwnedFolder(tmp.file("file")));
    // Only the last component may be created: "no" does not exist, so the call fails instead of
    // building the parents.
    EXPECT_FALSE(createOwnedFolder(tmp.file("no/parent")));
    EXPECT_FALSE(createOwnedFolder(""));
}

TEST(KnownFolders, OwnedFileIsCreatedPrivateTruncatedAndNeverALink) {
    TempFolder tmp;
    const std::string path = tmp.file("shot.png");
    int fd = createOwnedFile(path);
    ASSERT_GE(fd, 0);
    // These six bytes give the second createOwnedFile something to empty. Without them the later
    // size of 0 would prove nothing.
    ASSERT_EQ(::write(fd, "abcdef", 6), 6);
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fd = createOwnedFile(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::file_size(path), 0u) << "an own file is emptied";

    const std::string victim = tmp.write("victim", std::string("keep me"));
    fs::create_symlink(victim, tmp.path() / "link.png");
    EXPECT_EQ(createOwnedFile(tmp.file("link.png")), -1) << "a planted link is refused";
    EXPECT_EQ(fs::file_size(victim), 7u);

    // An open that creates files and follows links would make "nowhere" here, hence the check on
    // the target as well as on the result.
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling.png");
    EXPECT_EQ(createOwnedFile(tmp.file("dangling.png")), -1);
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere")) << "nothing is created through the link";

    // Nobody reads from this pipe, so a plain blocking open for writing would hang the test.
    ASSERT_EQ(::mkfifo(tmp.file("pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(createOwnedFile(tmp.file("pipe.png")), -1) << "a pipe neither blocks nor counts";
    fs::create_directory(tmp.path() / "dir.png");
    EXPECT_EQ(createOwnedFile(tmp.file("dir.png")), -1);
}

TEST(KnownFolders, SomeoneElsesFileOrFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file owned by another user";
    TempFolder tmp;
    const uid_t nobody = 65534;
    const std::string file = tmp.write("planted.png", std::string("theirs"));
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    EXPECT_EQ(createOwnedFile(file), -1);
    // Truncating as part of the open would empty the file before its owner could be checked. The 6
    // is the length of "theirs".
    EXPECT_EQ(fs::file_size(file), 6u) << "refused before anything is emptied";

    const std::string folder = tmp.file("planted-dir");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    EXPECT_FALSE(createOwnedFolder(folder));
}

}  // namespace
}  // namespace velquorin
