#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace velquorin {
namespace {

constexpr int kNameAttempts = 16;
constexpr size_t kCopyChunk = 64 * 1024;

// A file being written under a temporary name beside its target; removed again unless
// it was moved into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty() && !placed_) ::unlink(path_.c_str());
    }

    // Creates the file in the folder of target; false when the target names no file.
    bool create(const std::string& target, unsigned mode) {
        const size_t slash = target.rfind('/');
        const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") return false;
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string name =
                folder + ".velq-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + ".tmp";
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd_ >= 0) {
                path_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    bool write(const char* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // On disk before it is moved into place, so that a crash leaves the old file or the
    // new one, never a part of it.
    bool finish() {
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return synced && closed;
    }

    bool renameOver(const std::string& target) {
        placed_ = ::rename(path_.c_str(), target.c_str()) == 0;
        return placed_;
    }

    // Moves the file to target only when nothing is there yet.
    bool renameNew(const std::string& target) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            placed_ = true;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        // A file system without the exclusive rename: a new link fails as well when the
        // name is taken; the temporary name then goes.
        if (::link(path_.c_str(), target.c_str()) != 0) return false;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
};

}  // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
    TempFile temp;
    return temp.create(path, mode) && temp.write(bytes.data(), bytes.size()) && temp.finish() &&
           temp.renameOver(path);
}

bool copyFileAtomically(const std::string& source, const std::string& target) {
    // Non-blocking, and only a regular file: a pipe or device would never end.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    TempFile temp;
    ok = ok && temp.create(target, 0666);
    char buffer[kCopyChunk];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = temp.write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    return ok && temp.finish() && temp.renameNew(target);
}

}  // namespace velquorin
