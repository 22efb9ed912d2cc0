/*
 * Exercises replaceFileAtomically and copyFileAtomically on a real folder and judges them by what
 * is on disk afterwards: the target's bytes or mode, and the names left in the folder. Each test
 * works in its own TempFolder and reads the result back through readAll and namesIn. The name
 * listing exposes leftover temporary files, which a look at the target's contents would miss.
 * Steps within a test build on each other, since a refused call is checked against the state that
 * earlier calls left.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/instance/file_size_limit.h"
#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::TempFolder;

std::string readAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a missing file and an empty one
    // look the same here; namesIn tells them apart.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no guaranteed order, so the names are sorted to compare equal to a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// The longest file name the file system takes: the temporary name beside it must not
// grow from it.
TEST(AtomicFile, ReplacesFilesWithNamesOfTheLongestLegalLength) {
    TempFolder folder;
    const std::string leaf(255, 'n');
    const std::string path = folder.file(leaf);
    ASSERT_TRUE(replaceFileAtomically(path, "first"));
    // The first call creates the file and this one has to replace an existing one.
    ASSERT_TRUE(replaceFileAtomically(path, "second"));
    EXPECT_EQ(readAll(path), "second");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{leaf});

    EXPECT_FALSE(replaceFileAtomically(folder.file(std::string(256, 'n')), "x")) << "too long for the file system";
    EXPECT_FALSE(replaceFileAtomically(folder.file("missing/file"), "x"));
    EXPECT_FALSE(replaceFileAtomically("", "x"));
    EXPECT_FALSE(replaceFileAtomically(folder.file("dir") + "/", "x"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{leaf});
}

TEST(AtomicFile, NewFilesGetTheModeAsked) {
    TempFolder folder;
    const std::string path = folder.file("private");
    ASSERT_TRUE(replaceFileAtomically(path, "x", 0600));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also carries the file type bits, so it is masked down to the permissions before
    // comparing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A disk that fills while writing: a replaced file keeps its old bytes, a copy leaves
// nothing; neither leaves a temporary file.
TEST(AtomicFile, AWriteThatFailsHalfwayLeavesNothingBehind) {
    TempFolder folder;
    const std::string big(100 * 1024, 'b');
    const std::string source = folder.file("outside/big.wav");
    fs::create_directories(folder.file("outside"));
    fs::create_directories(folder.file("in"));
    ASSERT_TRUE(replaceFileAtomically(source, big));
    const std::string replaced = folder.file("in/settings");
    ASSERT_TRUE(replaceFileAtomically(replaced, "old"));
    {
        // The limit lies between nothing and the 100 KiB being written, so writes start and then
        // fail at 41 KiB. The source and the old settings file are written before it applies, and
        // the block ends it before the later copy.
        FileSizeLimit limit(41 * 1024);
        EXPECT_FALSE(replaceFileAtomically(replaced, big));
        EXPECT_FALSE(copyFileAtomically(source, folder.file("in/big.wav")));
    }
    EXPECT_EQ(readAll(replaced), "old");
    EXPECT_EQ(namesIn(folder.file("in")), std::vector<std::string>{"settings"});

    // With room again the same copy goes through whole.
    ASSERT_TRUE(copyFileAtomically(source, folder.file("in/big.wav")));
    EXPECT_EQ(readAll(folder.file("in/big.wav")), big);
    EXPECT_EQ(namesIn(folder.file("in")), (std::vector<std::string>{"big.wav", "settings"}));
}

TEST(AtomicFile, CopyNeverOverwritesAndTakesOnlyRegularFiles) {
    TempFolder folder;
    const std::string source = folder.write("a", std::string("new"));
    const std::string taken = folder.write("b", std::string("old"));
    EXPECT_FALSE(copyFileAtomically(source, taken));
    EXPECT_EQ(readAll(taken), "old");

    const std::string pipe = folder.file("pipe");
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a copy that
    // opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(copyFileAtomically(pipe, folder.file("c"))) << "and does not block";
    EXPECT_FALSE(copyFileAtomically(folder.file("missing"), folder.file("c")));
    EXPECT_FALSE(copyFileAtomically(folder.path().string(), folder.file("c"))) << "a folder";
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"a", "b", "pipe"}));

    // The refused copies above aimed at this same name, so success here also shows that they did
    // not occupy it.
    ASSERT_TRUE(copyFileAtomically(source, folder.file("c")));
    EXPECT_EQ(readAll(folder.file("c")), "new");
}

}  // namespace
}  // namespace velquorin
