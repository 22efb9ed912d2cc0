// The standalone program as a user runs it, under a virtual display: unattended
// screenshots and the single-instance rule. The program's path comes in
// VELQUORIN_PROGRAM; each run gets its own home, temporary and runtime folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "tests/platform/temp_folder.h"

extern char** environ;

namespace velquorin {
namespace {

using namespace std::chrono_literals;

// One user's folders for the program's runs.
class ProgramRig {
public:
    ProgramRig() {
        for (const char* sub : {"home", "tmp", "run"}) std::filesystem::create_directory(root_.path() / sub);
        ::chmod(runtimeFolder().c_str(), 0700);
    }

    std::string tmpFolder() const { return root_.file("tmp"); }
    std::string runtimeFolder() const { return root_.file("run"); }

    pid_t start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {}) const {
        const char* program = std::getenv("VELQUORIN_PROGRAM");
        if (program == nullptr) return -1;
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env["HOME"] = root_.file("home");
        env["TMPDIR"] = tmpFolder();
        env["XDG_RUNTIME_DIR"] = runtimeFolder();
        env["XDG_DATA_HOME"] = root_.file("home/.local/share");
        // Leak reports from the windowing libraries are not ours to judge here.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        for (const auto& [k, v] : extra) env[k] = v;

        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        pid_t pid = -1;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    // The exit code, or -1 when it did not end in time (it is then ended).
    static int wait(pid_t pid, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    // Runs a helper tool from PATH with the rig's environment; its exit code, or -1.
    static int tool(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return wait(pid, limit);
    }

    int run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {}) const {
        const pid_t pid = start(arguments, extra);
        return pid < 0 ? -2 : wait(pid, 120s);
    }

private:
    test::TempFolder root_;
};

class StandaloneProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VELQUORIN_PROGRAM") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs VELQUORIN_PROGRAM and a display";
    }
};

TEST_F(StandaloneProgram, ScreenshotIsTheOpaqueEditorAtTheWindowScale) {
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

        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        int width = 0;
        int height = 0;
        int components = 0;
        unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                                      &components, 4);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        size_t translucent = 0;
        for (size_t i = 3; i < static_cast<size_t>(width) * static_cast<size_t>(height) * 4u; i += 4)
            if (pixels[i] != 255) ++translucent;
        EXPECT_EQ(translucent, 0u);
        stbi_image_free(pixels);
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

bool haveTool(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const std::string all = path;
    for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find(':', start), all.size());
        if (::access((all.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

TEST_F(StandaloneProgram, ScreenshotKeyWritesATimeStampedFileInTheTemporaryFolder) {
    if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    ProgramRig rig;
    const pid_t program = rig.start({"--no-io"});
    ASSERT_GT(program, 0);
    ASSERT_EQ(ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velquorin$", "windowfocus", "--sync",
                                "key", "--clearmodifiers", "ctrl+shift+s"},
                               60s),
              0);
    // The question "Open it?" comes up; Escape answers it without opening anything.
    ASSERT_EQ(ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Screenshot Saved$",
                                "sleep", "0.3", "key", "Escape"},
                               60s),
              0);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rig.tmpFolder()))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    const std::string prefix = "Velquorin_screenshot_";
    ASSERT_EQ(name.size(), prefix.size() + 15 + 4) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    const std::string stamp = name.substr(prefix.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i)
        EXPECT_TRUE(i == 8 ? stamp[i] == '_' : std::isdigit(static_cast<unsigned char>(stamp[i]))) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");

    int width = 0;
    int height = 0;
    int components = 0;
    EXPECT_EQ(stbi_info((rig.tmpFolder() + "/" + name).c_str(), &width, &height, &components), 1);
    EXPECT_EQ(width, 1540);
    EXPECT_EQ(height, 968);

    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);
    ::kill(program, SIGTERM);
    ProgramRig::wait(program, 30s);
}

// Waits for a visible window of that title and focuses it. A window coming or going
// while xdotool walks the tree can fail one search, so a failed one is tried again.
bool focusWindow(const std::string& title, std::chrono::seconds limit = 60s, int attempts = 5) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                              "windowfocus", "--sync"},
                             limit) == 0)
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// Types keys into the focused window.
bool typeKeys(const std::string& keys) {
    return ProgramRig::tool({"xdotool", "sleep", "0.3", "key", "--clearmodifiers", keys}, 30s) == 0;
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
        for (int i = 0; i < 50 && ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^Preferences$"},
                                                   10s) == 0;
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
    for (int i = 0; i < 300 && readIni().find("driver=\n") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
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
