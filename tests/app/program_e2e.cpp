// The standalone program as a user runs it, under a virtual display: unattended
// screenshots, the editor's size, the single-instance rule, the screenshot key and the
// preferences.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_rig.h"

namespace velquorin {
namespace {

using namespace std::chrono_literals;
using namespace velquorin::test;

class StandaloneProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VELQUORIN_PROGRAM") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs VELQUORIN_PROGRAM and a display";
    }
};

// The page fills the picture from its first row to its last: it has drawn, and it sits at
// the client area's origin at the size the client area has.
void expectTheEditorFills(const Picture& picture) {
    EXPECT_EQ(picture.translucent(), 0u);
    EXPECT_GT(picture.share(kPageBackground), 0.9);
    EXPECT_GT(picture.rowShare(0, kPageBackground), 0.9);
    EXPECT_GT(picture.rowShare(picture.height - 1, kPageBackground), 0.9);
}

// The picture shows the editor's page, not the empty window before the page has drawn.
TEST_F(StandaloneProgram, ScreenshotShowsTheDrawnEditorAtTheWindowScale) {
    struct Case {
        const char* scale;
        int width;
        int height;
    };
    for (const Case& c : {Case{"1", 1540, 968}, Case{"2", 3080, 1936}}) {
        SCOPED_TRACE(std::string("GDK_SCALE=") + c.scale);
        ProgramRig rig;
        const std::string path = rig.tmpFolder() + "/shot.png";
        ASSERT_EQ(rig.run({"--screenshot", path}, {{"GDK_SCALE", c.scale}}), 0);
        Picture picture;
        ASSERT_TRUE(picture.load(path));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        expectTheEditorFills(picture);
    }
}

TEST_F(StandaloneProgram, FailedScreenshotStillEndsNormally) {
    ProgramRig rig;
    const std::string path = rig.tmpFolder() + "/no/such/folder/shot.png";
    EXPECT_EQ(rig.run({"--screenshot", path}), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StandaloneProgram, SecondInstanceDefersToTheFirstAndEnds) {
    ProgramRig rig;
    const pid_t first = rig.start({"--no-io"});
    ASSERT_GT(first, 0);
    const std::string socket = rig.runtimeFolder() + "/Velquorin.sock";
    for (int i = 0; i < 1500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(socket));

    const std::string path = rig.tmpFolder() + "/second.png";
    const auto begin = std::chrono::steady_clock::now();
    const pid_t second = rig.start({"--screenshot", path});
    ASSERT_GT(second, 0);
    EXPECT_EQ(ProgramRig::wait(second, 30s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The first instance keeps running until it is told to end.
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
    ::kill(first, SIGTERM);
    ProgramRig::wait(first, 30s);
}

TEST_F(StandaloneProgram, ScreenshotKeyWritesATimeStampedFileInTheTemporaryFolder) {
    if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    ProgramRig rig;
    const pid_t program = rig.start({"--no-io"});
    ASSERT_GT(program, 0);
    ASSERT_EQ(ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velquorin$",
                                "windowfocus", "--sync", "key", "--clearmodifiers", "ctrl+shift+s"},
                               60s),
              0);
    // The question "Open it?" comes up; Escape answers it without opening anything.
    ASSERT_EQ(ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Screenshot Saved$",
                                "sleep", "0.3", "key", "Escape"},
                               60s),
              0);

    const std::vector<std::string> names = filesIn(rig.tmpFolder());
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    const std::string prefix = "Velquorin_screenshot_";
    ASSERT_EQ(name.size(), prefix.size() + 15 + 4) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    const std::string stamp = name.substr(prefix.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i)
        EXPECT_TRUE(i == 8 ? stamp[i] == '_' : std::isdigit(static_cast<unsigned char>(stamp[i]))) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");

    Picture picture;
    ASSERT_TRUE(picture.load(rig.tmpFolder() + "/" + name));
    EXPECT_EQ(picture.width, 1540);
    EXPECT_EQ(picture.height, 968);

    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);
    ::kill(program, SIGTERM);
    ProgramRig::wait(program, 30s);
}

// A page asks for another editor size: the client area below the menu bar takes exactly
// that size and the page fills it; the window's size bounds are the editor's plus the
// menu bar.
TEST_F(StandaloneProgram, EditorResizeGivesThePageTheRequestedSize) {
    if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    ProgramRig rig;
    // Scale 1.25 of 1600 x 1000.
    rig.usePage(R"(<!DOCTYPE html><html><head><style>html, body { margin: 0; height: 100%; background: #202024; }
</style><script>
window.__velqReply = function () {};
window.__velqEvent = function () {};
window.addEventListener("DOMContentLoaded", function () {
  window.chrome.webview.postMessage({ msg: "VELQ", id: 1, name: "setScale", args: [1.25, 1600, 1000] });
});
</script></head><body></body></html>)");
    const pid_t program = rig.start({"--no-io"});
    ASSERT_GT(program, 0);

    WindowGeometry window;
    for (int i = 0; i < 600 && !(findWindow("Velquorin", window) && window.width == 2000); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(window.width, 2000);

    // The page may still be drawing at its new size.
    Picture picture;
    ASSERT_TRUE(screenshotByKey(rig, picture, [](const Picture& p) {
        return p.rowShare(0, kPageBackground) > 0.9 && p.rowShare(p.height - 1, kPageBackground) > 0.9;
    }));
    EXPECT_EQ(picture.width, 2000);
    EXPECT_EQ(picture.height, 1250);
    expectTheEditorFills(picture);

    ASSERT_TRUE(findWindow("Velquorin", window));
    const int menuBar = window.height - picture.height;
    EXPECT_GT(menuBar, 0);
    EXPECT_EQ(window.minWidth, 513);
    EXPECT_EQ(window.minHeight, 322 + menuBar);
    EXPECT_EQ(window.maxWidth, 4620);
    EXPECT_EQ(window.maxHeight, 2904 + menuBar);

    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);
    ::kill(program, SIGTERM);
    ProgramRig::wait(program, 30s);
}

// With the devices off the dialog still opens and closes with OK or Cancel, and nothing
// is written.
TEST_F(StandaloneProgram, PreferencesInNoIoModeOpenAndCloseWithoutWritingSettings) {
    if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    ProgramRig rig;
    const std::string config = rig.tmpFolder() + "/config";
    const pid_t program = rig.start({"--no-io"}, {{"XDG_CONFIG_HOME", config}});
    ASSERT_GT(program, 0);
    for (const char* close : {"alt+o", "Escape"}) {
        SCOPED_TRACE(close);
        ASSERT_TRUE(focusWindow("Velquorin"));
        ASSERT_TRUE(typeKeys("ctrl+comma"));
        ASSERT_TRUE(focusWindow("Preferences"));
        // Typed into the focused dialog: it may be gone before the key is released.
        ASSERT_TRUE(typeKeys(close));
        // The dialog has gone and the program runs on.
        for (int i = 0;
             i < 50 && ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^Preferences$"}, 10s) == 0;
             ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^Preferences$"}, 10s), 0);
        EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(config));

    ::kill(program, SIGTERM);
    ProgramRig::wait(program, 30s);
}

// With the devices on, the file's choices are read at start and OK writes the dialog's
// choices back, whether or not this machine's devices could open.
TEST_F(StandaloneProgram, PreferencesOkWritesTheSettingsFile) {
    if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    ProgramRig rig;
    const std::string config = rig.tmpFolder() + "/config";
    const std::string ini = config + "/Velquorin/settings.ini";
    std::filesystem::create_directories(config + "/Velquorin");
    std::ofstream(ini) << "driver=no-such-driver\nbuffer_size=99999\nmidi_input_channel=3\n";
    const pid_t program = rig.start({}, {{"XDG_CONFIG_HOME", config}});
    ASSERT_GT(program, 0);
    // A machine without devices says so in a modal box first; answer it.
    const auto answerErrorBox = [] {
        if (focusWindow("Error", 10s, 2)) typeKeys("Return");
    };
    ASSERT_TRUE(focusWindow("Velquorin"));
    answerErrorBox();
    ASSERT_TRUE(focusWindow("Velquorin"));
    ASSERT_TRUE(typeKeys("ctrl+comma"));
    ASSERT_TRUE(focusWindow("Preferences"));
    ASSERT_TRUE(typeKeys("alt+o"));

    std::string text;
    for (int i = 0; i < 300 && text.find("buffer_size=512") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(ini);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The unknown driver is kept for when it comes back; the bad buffer size became the default.
    EXPECT_NE(text.find("driver=no-such-driver\n"), std::string::npos) << text;
    EXPECT_NE(text.find("buffer_size=512\n"), std::string::npos) << text;
    EXPECT_NE(text.find("midi_input_channel=3\n"), std::string::npos) << text;
    answerErrorBox();

    // A pick reaches the file: Home on the driver list (the first field) is "Default".
    const auto readIni = [&ini] {
        std::ifstream in(ini);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(focusWindow("Velquorin"));
    ASSERT_TRUE(typeKeys("ctrl+comma"));
    ASSERT_TRUE(focusWindow("Preferences"));
    ASSERT_TRUE(typeKeys("Home"));
    ASSERT_TRUE(typeKeys("alt+o"));
    for (int i = 0; i < 300 && readIni().find("driver=\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(readIni().find("driver=\n"), std::string::npos) << readIni();
    answerErrorBox();

    // Cancel after a pick changes nothing.
    const std::string before = readIni();
    ASSERT_TRUE(focusWindow("Velquorin"));
    ASSERT_TRUE(typeKeys("ctrl+comma"));
    ASSERT_TRUE(focusWindow("Preferences"));
    ASSERT_TRUE(typeKeys("End"));
    ASSERT_TRUE(typeKeys("Escape"));
    ASSERT_TRUE(focusWindow("Velquorin"));
    EXPECT_NE(ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^(Preferences|Error)$"}, 10s), 0);
    EXPECT_EQ(readIni(), before);
    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);

    ::kill(program, SIGTERM);
    ProgramRig::wait(program, 30s);
}

}  // namespace
}  // namespace velquorin
