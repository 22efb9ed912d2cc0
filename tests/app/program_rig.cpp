/*
 * Starts the program under test as a child process in a folder tree of its own and drives it from
 * outside through X11. ProgramRig's constructor makes the folders, usePage may swap in a private
 * copy of the program, and start or run then spawns it with an environment pointed at those
 * folders. The window helpers find, focus and type by title, mostly by running xdotool through
 * ProgramRig::tool. screenshotByKey joins the two sides: it sends the keys, takes the written file
 * from the rig's temporary folder and decodes it into a Picture for pixel counts.
 */
#include "tests/app/program_rig.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace velquorin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramRig::ProgramRig() {
    // Only these three are made here; the config folder is named in the environment but not
    // created.
    for (const char* sub : {"home", "tmp", "run"}) fs::create_directory(root_.path() / sub);
    ::chmod(runtimeFolder().c_str(), 0700);
    // Without the variable program_ stays empty: usePage then does nothing, start returns -1 and
    // run returns -2.
    if (const char* program = std::getenv("VELQUORIN_PROGRAM")) program_ = program;
}

void ProgramRig::usePage(const std::string& html) {
    if (program_.empty()) return;
    const fs::path copy = root_.path() / "bin" / "velquorin";
    fs::create_directories(copy.parent_path());
    std::error_code ec;
    // A hard link needs no copying but works only within one file system. The error code keeps a
    // failure from throwing, so the copy below can take over.
    fs::create_hard_link(program_, copy, ec);
    if (ec) fs::copy_file(program_, copy, fs::copy_options::overwrite_existing);
    root_.write("bin/Resources/web/index.html", html);
    // start reads program_ at each call, so the page counts only for programs started after this.
    program_ = copy.string();
}

pid_t ProgramRig::start(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& extra) const {
    if (program_.empty()) return -1;
    // Keyed by name, so a later assignment replaces the inherited value instead of leaving two
    // entries for one variable.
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
    env["XDG_CONFIG_HOME"] = configFolder();
    // Leak reports from the windowing libraries are not ours to judge here.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // Last, so a test can override even the rig's own folders.
    for (const auto& [k, v] : extra) env[k] = v;

    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into envText's strings, so the vector must be complete before they are
    // taken: growing it could move the text. It must also outlive the spawn call.
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The caller owns the returned pid and has to pass it to wait, or the ended child stays a
    // zombie.
    if (::posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

int ProgramRig::wait(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid has no time limit of its own, so the child is polled without blocking every 20 ms.
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A death by signal is reported the way shells do it: SIGSEGV, number 11, gives 128 + 11 =
        // 139.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The blocking waitpid has already reaped the killed child. No exit code or signal result is
    // negative, so -1 stays distinct.
    return -1;
}

int ProgramRig::tool(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The tool gets the test's own environment, not the rig's, and is looked up in PATH by its
    // first argument.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return wait(pid, limit);
}

int ProgramRig::run(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& extra) const {
    const pid_t pid = start(arguments, extra);
    // -2 means the program never started; -1 is left for one that ran past the 120 seconds.
    return pid < 0 ? -2 : wait(pid, 120s);
}

bool haveTool(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const std::string all = path;
    for (size_t start = 0; start <= all.size();) {
        // With "/bin:/usr/bin", 13 characters long, end is 4 and then 13, where min turns npos
        // into the length; start becomes 14 and the loop stops.
        const size_t end = std::min(all.find(':', start), all.size());
        if (::access((all.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A window coming or going while xdotool walks the tree can fail one search, so a failed
// one is tried again.
bool focusWindow(const std::string& title, std::chrono::seconds limit, int attempts) {
    // The limit holds for each attempt, so with the defaults a missing window can cost five waits
    // of 60 seconds plus the pauses.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (ProgramRig::tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                              "windowfocus", "--sync"},
                             limit) == 0)
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

bool typeKeys(const std::string& keys) {
    // Success means that xdotool sent the keys, not that the program acted on them.
    return ProgramRig::tool({"xdotool", "sleep", "0.3", "key", "--clearmodifiers", keys}, 30s) == 0;
}

bool windowShown(const std::string& title) {
    // Without --sync the search answers at once instead of waiting for the window to appear.
    return ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 10s) == 0;
}

bool findWindow(const std::string& title, WindowGeometry& geometry) {
    // One connection for the whole run: an X server with no client left resets itself and
    // refuses a program that connects meanwhile.
    static Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool found = false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root window are looked at.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
            found = title == name;
            XFree(name);
            if (!found) continue;
            // Cleared on a match, so bounds the window doesn't give read 0; without a match the
            // caller's geometry is untouched.
            geometry = WindowGeometry{};
            geometry.width = attributes.width;
            geometry.height = attributes.height;
            XSizeHints hints{};
            long supplied = 0;
            if (XGetWMNormalHints(display, children[i], &hints, &supplied) != 0) {
                // The hint fields mean something only when their flag is set.
                if ((hints.flags & PMinSize) != 0) {
                    geometry.minWidth = hints.min_width;
                    geometry.minHeight = hints.min_height;
                }
                if ((hints.flags & PMaxSize) != 0) {
                    geometry.maxWidth = hints.max_width;
                    geometry.maxHeight = hints.max_height;
                }
            }
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

bool Picture::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int components = 0;
    unsigned char* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &components, 4);
    if (pixels == nullptr) return false;
    // Four components were asked for, so each pixel takes four bytes even when the PNG has no
    // alpha.
    rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    stbi_image_free(pixels);
    return true;
}

namespace {
// The colour is 0xRRGGBB, so 0x202024 matches the bytes 32, 32, 36; alpha is not compared.
bool isColour(const unsigned char* p, unsigned rgb) {
    return p[0] == ((rgb >> 16) & 0xFF) && p[1] == ((rgb >> 8) & 0xFF) && p[2] == (rgb & 0xFF);
}
}  // namespace

double Picture::share(unsigned rgb) const {
    if (rgba.empty()) return 0.0;
    size_t n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) n += isColour(&rgba[i], rgb) ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(rgba.size() / 4);
}

double Picture::rowShare(int y, unsigned rgb) const {
    // A row outside the picture counts as 0 rather than reading past the pixels.
    if (y < 0 || y >= height || width <= 0) return 0.0;
    size_t n = 0;
    for (int x = 0; x < width; ++x)
        n += isColour(&rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u], rgb)
                 ? 1
                 : 0;
    return static_cast<double>(n) / width;
}

size_t Picture::translucent() const {
    size_t n = 0;
    // Alpha is the fourth byte of each pixel, hence the start at 3.
    for (size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] != 255 ? 1 : 0;
    return n;
}

bool screenshotByKey(const ProgramRig& rig, Picture& picture, const std::function<bool(const Picture&)>& good) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(1s);
        // Keys go to whichever window has the focus, so each window is focused before its keys.
        // Escape answers the question that follows the save.
        if (!focusWindow("Velquorin") || !typeKeys("ctrl+shift+s") || !focusWindow("Screenshot Saved") ||
            !typeKeys("Escape"))
            return false;
        const std::vector<std::string> names = filesIn(rig.tmpFolder());
        // The folder must hold the screenshot and no other regular file, or it is unclear which
        // one to read.
        if (names.size() != 1) return false;
        const std::string path = rig.tmpFolder() + "/" + names[0];
        const bool loaded = picture.load(path);
        // Removed even when loading failed, and before the next attempt, which would otherwise
        // find two files.
        fs::remove(path);
        if (!loaded) return false;
        if (good(picture)) return true;
    }
    // Every step worked but no picture was good. The caller still gets true and the last picture,
    // so it has to check the picture itself.
    return true;
}

}  // namespace velquorin::test
