/*
 * Works out per-user folders from the environment and the account database, and creates folders
 * and files that must belong to the current user. The lookups fall from one source to the next
 * whenever a value is unset or not absolute. The two create functions accept something that
 * already exists only after checking its type and owner, and they compare with the effective user
 * id, the same id the account lookup uses.
 */
#include "platform/known_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velquorin {
namespace {

// A relative value is treated like an unset one, since it would depend on the current directory.
std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    // The text lies inside the local buffer, so it is copied into the returned string before the
    // buffer goes away.
    return found->pw_dir;
}

}  // namespace

std::string localAppDataFolder() {
    std::string data = absoluteEnv("XDG_DATA_HOME");
    if (!data.empty()) return withoutTrailingSlashes(data);
    std::string home = absoluteEnv("HOME");
    if (home.empty()) home = accountHome();
    if (home.empty()) return {};
    home = withoutTrailingSlashes(home);
    // A home of "/" is dropped here, giving "/.local/share" rather than "//.local/share".
    return (home == "/" ? "" : home) + "/.local/share";
}

std::string tempFilesFolder() {
    std::string temp = absoluteEnv("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    if (temp.back() != '/') temp += '/';
    return temp;
}

bool createOwnedFolder(const std::string& path) {
    if (path.empty()) return false;
    // An existing entry is no failure yet; the checks below decide whether it is acceptable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test.
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

int createOwnedFile(const std::string& path) {
    if (path.empty()) return -1;
    // No O_TRUNC yet: someone else's file must not be emptied before it is checked.
    // O_NONBLOCK keeps a planted pipe from blocking the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    // The checks use the descriptor, so they concern the very file that was opened, even if the
    // name is pointed elsewhere meanwhile. ftruncate comes last in the chain and runs only once
    // type and owner have passed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open; writers get an ordinary descriptor.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace velquorin
