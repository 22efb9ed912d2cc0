/*
 * Lets one process per user win an flock() and passes later requests to show the window to it over
 * a Unix socket. acquire() settles the role: the winner goes on to listen, while a loser keeps
 * just the socket path for askFirstToPresent(). The winner calls takePresentRequests() when its
 * listening socket becomes readable.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/known_folders.h"

namespace velquorin {
namespace {

constexpr char kPresentRequest[] = "present\n";

bool isOwnFolder(const std::string& path) {
    // lstat() does not follow links, so a symbolic link is refused even when it leads to a folder
    // of this user.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107
    // characters fit and 108 do not.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int listenAt(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return -1;
    // Non-blocking, so that the accept loop in takePresentRequests() ends when no connection is
    // waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only the lock holder gets here, so a socket file left by a crashed holder is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string singleInstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (isOwnFolder(folder)) return folder;
    }
    const std::string folder = tempFilesFolder() + "velquorin-" + std::to_string(::geteuid());
    return createOwnedFolder(folder) ? folder : std::string();
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& folder, const std::string& name) {
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    if (folder.empty()) return self;
    self->socketPath_ = folder + "/" + name + ".sock";

    const std::string lockPath = folder + "/" + name + ".lock";
    // O_NOFOLLOW makes the open fail on a link. O_CLOEXEC matters for the lock too: a program
    // started from here would otherwise inherit the descriptor and keep the lock held after this
    // process ends.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return self;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return self;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close() may change errno. Only EWOULDBLOCK shows that another
        // process holds the lock; other errors leave the role at First.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) self->role_ = Role::Second;
        return self;
    }
    self->lockFd_ = fd;
    self->listenFd_ = listenAt(self->socketPath_);
    return self;
}

SingleInstance::~SingleInstance() {
    // The socket file is removed while the lock is still held. After the release a new first
    // instance could already have bound its own socket at this path, and the unlink would delete
    // that one.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // closing the last descriptor releases the lock
}

bool SingleInstance::takePresentRequests() {
    if (listenFd_ < 0) return false;
    bool present = false;
    for (;;) {
        // The accepted socket does not inherit the non-blocking mode on Linux, so recv() below
        // waits, up to the 0.2 seconds set for each call.
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        // The request is one short line sent whole before the sender closes; wait briefly
        // for it so a slow sender is not mistaken for an empty one.
        timeval timeout{0, 200000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[sizeof kPresentRequest] = {};
        size_t got = 0;
        // A stream may deliver the eight bytes in pieces, so reading goes on until all are there
        // or until the sender closes, the wait runs out or an error occurs.
        while (got < sizeof buffer - 1) {
            const ssize_t n = ::recv(client, buffer + got, sizeof buffer - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(client);
        if (got == sizeof kPresentRequest - 1 && std::memcmp(buffer, kPresentRequest, got) == 0) present = true;
    }
    return present;
}

bool SingleInstance::askFirstToPresent() const {
    sockaddr_un address;
    if (!fillAddress(socketPath_, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const size_t length = sizeof kPresentRequest - 1;
        // MSG_NOSIGNAL turns a connection closed at the other end into an error result instead of
        // a SIGPIPE, which would end the process.
        sent = ::send(fd, kPresentRequest, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    ::close(fd);
    return sent;
}

}  // namespace velquorin
