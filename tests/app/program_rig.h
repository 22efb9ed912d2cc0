#pragma once
// Runs the standalone program as a user would, under a virtual display. The program's path
// comes in VELQUORIN_PROGRAM; each rig gets its own home, temporary, runtime and settings
// folders, and may give the program an editor page of its own.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace velquorin::test {

class ProgramRig {
public:
    ProgramRig();

    std::string tmpFolder() const { return root_.file("tmp"); }
    std::string runtimeFolder() const { return root_.file("run"); }
    std::string configFolder() const { return root_.file("config"); }
    std::string file(const std::string& name) const { return root_.file(name); }

    // The program runs from a copy of its own with this page as its editor.
    void usePage(const std::string& html);

    pid_t start(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& extra = {}) const;
    // The exit code, or -1 when it did not end in time (it is then ended).
    static int wait(pid_t pid, std::chrono::seconds limit);
    // Runs a helper tool from PATH; its exit code, or -1.
    static int tool(const std::vector<std::string>& arguments, std::chrono::seconds limit);
    int run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {}) const;

private:
    TempFolder root_;
    std::string program_;
};

bool haveTool(const char* name);
// Waits for a visible window of that title and focuses it.
bool focusWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(60), int attempts = 5);
// Types keys into the focused window.
bool typeKeys(const std::string& keys);
// True when a visible window of that title (a regular expression) is there now.
bool windowShown(const std::string& title);
// A top-level window as the X server has it: its size and the size bounds it gives a
// window manager (0 where it gives none).
struct WindowGeometry {
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
};
// The mapped top-level window of that exact title; false when there is none.
bool findWindow(const std::string& title, WindowGeometry& geometry);

// The files in a folder, by name.
std::vector<std::string> filesIn(const std::string& folder);

// A PNG read into R,G,B,A pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    bool load(const std::string& path);
    // The share of pixels of this colour, in the whole picture or in one row.
    double share(unsigned rgb) const;
    double rowShare(int y, unsigned rgb) const;
    size_t translucent() const;
};

// Ctrl+Shift+S in the main window, the question answered, and the file it wrote read (and
// removed); tried up to five times, a second apart, until the picture is a good one.
// False when a step failed.
bool screenshotByKey(const ProgramRig& rig, Picture& picture, const std::function<bool(const Picture&)>& good);

// The editor pages' background: what a screenshot of the editor shows most.
inline constexpr unsigned kPageBackground = 0x202024;

}  // namespace velquorin::test
