#pragma once
// One running program per user: the first instance holds an exclusive lock on a file in
// the per-user runtime folder and listens on a local socket beside it; a later instance
// finds the lock taken, asks the first one through the socket to present its window, and
// ends. The kernel drops the lock when its holder exits or crashes.

#include <memory>
#include <string>

namespace velquorin {

// $XDG_RUNTIME_DIR when it is absolute and a folder; else a folder of this user's own,
// "velquorin-<uid>" in the temporary-files folder (created 0700 when missing). "" when
// neither can be had. No trailing "/".
std::string singleInstanceFolder();

class SingleInstance {
public:
    enum class Role {
        First,   // this process holds the lock and listens for requests
        Second,  // another process holds the lock
    };

    // Takes the lock "<folder>/<name>.lock" when it is free. A lock file that cannot be
    // opened (no folder, a link, not ours) makes this process the first instance without a
    // lock: the program still runs.
    static std::unique_ptr<SingleInstance> acquire(const std::string& folder, const std::string& name);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    bool holdsLock() const { return lockFd_ >= 0; }

    // First instance: the non-blocking listening socket to watch for readability, or -1
    // when none could be made.
    int listenFd() const { return listenFd_; }
    // First instance: accepts every pending connection; true when one of them asked for
    // the window to be presented.
    bool takePresentRequests();

    // Second instance: asks the first instance to present its window. False when it could
    // not be reached (the caller ends all the same).
    bool askFirstToPresent() const;

private:
    SingleInstance() = default;

    Role role_ = Role::First;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string socketPath_;
};

}  // namespace velquorin
