/*
 * Finds the per-user data folder, the file this code was loaded from and the resources folder
 * belonging to that file. The module lookup yields a path whose parent folders the resources
 * lookup then probes for the page, before it turns to the system's data directories. Failed
 * lookups come back as empty strings, and nothing is cached, so environment changes show on the
 * next call.
 */
#include "plugin/host_folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velquorin {

namespace fs = std::filesystem;

namespace {

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Looks up the real user's entry, with 16384 bytes of buffer when sysconf gives no size. A home
// that is not absolute counts as none.
std::string accountHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] != '/')
        return {};
    return result->pw_dir;
}

bool holdsPage(const fs::path& folder) {
    std::error_code ec;
    // The error_code form reports a missing or unreadable path as false instead of throwing.
    return fs::is_regular_file(folder / "web" / "index.html", ec);
}

std::string programFile() {
    std::error_code ec;
    // The kernel's link gives the running program's absolute path, however it was started.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace

std::string localAppDataFolder() {
    std::string base = absoluteEnv("XDG_DATA_HOME");
    // The value is used as it stands, so a trailing slash in it is kept.
    if (!base.empty()) return base;
    std::string home = absoluteEnv("HOME");
    if (home.empty()) home = accountHome();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string moduleFileOfThisCode(bool standalone) {
    if (!standalone) {
        Dl_info info{};
        // Its address lies inside whichever module this code is linked into, which is what dladdr
        // looks up.
        static const int anchor = 0;
        if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
            // For the program itself dladdr gives its name as started, which may be relative.
            std::error_code ec;
            const fs::path file = fs::canonical(info.dli_fname, ec);
            const std::string program = programFile();
            // Equal paths mean the code is part of the program, and the fallback below gives that
            // same file. A path that cannot be resolved falls through as well.
            if (!ec && file.string() != program) return file.string();
        }
    }
    return programFile();
}

std::string resourcesFolderFor(const std::string& moduleFile) {
    if (!moduleFile.empty()) {
        const fs::path folder = fs::path(moduleFile).parent_path();
        // For "/opt/x/bin/m.so" this tries "/opt/x/bin/Resources", then "/opt/x/Resources".
        for (const fs::path& candidate : {folder / "Resources", folder.parent_path() / "Resources"})
            if (holdsPage(candidate)) return candidate.string();
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset.
    const std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // The first absolute entry wins: in "rel:/opt/share/" the entry "rel" is skipped, start moves
    // to 4, and the result is "/opt/share/Tandrel/Velquorin". After the last entry start is past
    // the list's size, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') {
            std::string base = entry;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            return base + "/Tandrel/Velquorin";
        }
        start = end + 1;
    }
    return {};
}

}  // namespace velquorin
