/*
 * Checks how a target is turned into a URI and which URIs reach the launcher. A recorder swaps
 * itself in as the process-wide launcher and puts the previous one back when it is destroyed, so
 * recorders must end in reverse order of creation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell_open.h"

namespace velquorin {
namespace {

// Records what would be launched instead of launching it.
class RecordingLauncher {
public:
    RecordingLauncher() {
        // The callback holds this object's address, so the recorder must stay in place until its
        // destructor has removed the callback.
        previous_ = setShellLauncher([this](const std::string& uri) { launched.push_back(uri); });
    }
    ~RecordingLauncher() { setShellLauncher(std::move(previous_)); }
    std::vector<std::string> launched;

private:
    ShellLauncher previous_;
};

TEST(ShellOpen, PathsBecomeEscapedFileUrisAndLinksPassUnchanged) {
    struct Case {
        std::string target;
        std::string uri;  // "" when nothing is launched
    };
    // The percent sign is escaped too, so "100%" becomes "100%25" and cannot be read as the start
    // of an escape. Non-ASCII text is escaped byte by byte.
    const Case cases[] = {
        {"/home/u/.local/share/Velquorin/Presets", "file:///home/u/.local/share/Velquorin/Presets"},
        {"/tmp/My Pad #1?.json", "file:///tmp/My%20Pad%20%231%3F.json"},
        {"/tmp/100%.wav", "file:///tmp/100%25.wav"},
        // Shell syntax stays text: the whole target is one argument of the handler.
        {"/tmp/a; rm -rf ~ && `id` $(id) | cat",
         "file:///tmp/a%3B%20rm%20-rf%20~%20&&%20%60id%60%20$(id)%20%7C%20cat"},
        {"/tmp/\xC3\xA9t\xC3\xA9", "file:///tmp/%C3%A9t%C3%A9"},
        {"https://example.com/manual?x=1&y=2#top", "https://example.com/manual?x=1&y=2#top"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"relative/folder", ""},
        {"", ""},
    };
    // One recorder spans all rows, so the final comparison covers order and count, and shows that
    // rows with an empty URI launched nothing.
    RecordingLauncher recorder;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(shellUriFor(c.target), c.uri) << c.target;
        openWithShell(c.target);
        if (!c.uri.empty()) expected.push_back(c.uri);
    }
    EXPECT_EQ(recorder.launched, expected);
}

TEST(ShellOpen, RestoringTheLauncherStopsTheRecording) {
    std::vector<std::string> seen;
    ShellLauncher previous = setShellLauncher([&](const std::string& uri) { seen.push_back(uri); });
    openWithShell("/a");
    {
        RecordingLauncher inner;
        openWithShell("/b");
        EXPECT_EQ(inner.launched, std::vector<std::string>{"file:///b"});
    }
    openWithShell("/c");
    EXPECT_EQ(seen, (std::vector<std::string>{"file:///a", "file:///c"}));
    // The callback refers to the local vector, so it must be removed before that goes away.
    setShellLauncher(std::move(previous));
}

}  // namespace
}  // namespace velquorin
