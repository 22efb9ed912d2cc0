/*
 * Checks that one holder per folder and name becomes the first instance and that later ones can
 * ask it to present itself. The tests work on real lock and socket files in a temporary folder:
 * acquire decides the role, askFirstToPresent sends a request, and takePresentRequests collects it
 * once the listening descriptor is readable. Further tests cover leftovers, foreign traffic, a
 * lock file that can't be used and the choice of folder.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

using Role = SingleInstance::Role;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied because setenv may invalidate the pointer from getenv. The name is
    // kept only as a pointer, so it must outlive the object, as a literal does. An empty optional
    // unsets the variable.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was not set before is unset again, which is not the same as setting it
        // to an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // poll gives 0 on a timeout, so a request that never arrives fails the test instead of hanging
    // it.
    return ::poll(&p, 1, timeoutMs) == 1;
}

TEST(SingleInstance, SecondHolderAsksTheFirstToPresent) {
    test::TempFolder folder;
    // A second acquire in the same process must also find the lock taken, so the test needs no
    // second program.
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    ASSERT_EQ(first->role(), Role::First);
    EXPECT_TRUE(first->holdsLock());
    ASSERT_GE(first->listenFd(), 0);
    EXPECT_FALSE(first->takePresentRequests());  // nobody asked yet

    auto second = SingleInstance::acquire(folder.path().string(), "Velquorin");
    EXPECT_EQ(second->role(), Role::Second);
    EXPECT_FALSE(second->holdsLock());
    EXPECT_LT(second->listenFd(), 0);
    EXPECT_TRUE(second->askFirstToPresent());

    // Waiting first keeps the test from looking before the request has reached the socket.
    ASSERT_TRUE(readable(first->listenFd(), 2000));
    EXPECT_TRUE(first->takePresentRequests());
    EXPECT_FALSE(first->takePresentRequests());  // taken once

    // A different name is a different program.
    EXPECT_EQ(SingleInstance::acquire(folder.path().string(), "Other")->role(), Role::First);
}

TEST(SingleInstance, LockIsFreeAgainWhenTheFirstEnds) {
    test::TempFolder folder;
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    ASSERT_EQ(first->role(), Role::First);
    first.reset();
    // The first instance takes its socket file away when it is destroyed.
    EXPECT_FALSE(std::filesystem::exists(folder.file("Velquorin.sock")));

    auto next = SingleInstance::acquire(folder.path().string(), "Velquorin");
    EXPECT_EQ(next->role(), Role::First);
    EXPECT_TRUE(next->holdsLock());
    EXPECT_GE(next->listenFd(), 0);
}

TEST(SingleInstance, StaleSocketFileFromACrashIsReplaced) {
    test::TempFolder folder;
    // An ordinary file stands in for the old socket. Binding to a path that exists fails, so
    // acquire has to clear it before it can listen.
    folder.write("Velquorin.sock", std::string("left over"));
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    ASSERT_EQ(first->role(), Role::First);
    ASSERT_GE(first->listenFd(), 0);
    auto second = SingleInstance::acquire(folder.path().string(), "Velquorin");
    EXPECT_TRUE(second->askFirstToPresent());
    ASSERT_TRUE(readable(first->listenFd(), 2000));
    EXPECT_TRUE(first->takePresentRequests());
}

TEST(SingleInstance, AnotherProcessIsTheSecondInstance) {
    test::TempFolder folder;
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    ASSERT_EQ(first->role(), Role::First);

    // The child inherits a copy of first with its open descriptors, and still a new acquire there
    // must come out as second.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto other = SingleInstance::acquire(folder.path().string(), "Velquorin");
        const bool ok = other->role() == Role::Second && other->askFirstToPresent();
        // _exit runs no destructors, so other is ended by hand. The inherited first and folder are
        // left alone for the same reason: destroying them here would remove files the parent still
        // uses.
        other.reset();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(readable(first->listenFd(), 2000));
    EXPECT_TRUE(first->takePresentRequests());
}

TEST(SingleInstance, OtherTrafficOnTheSocketIsNoRequest) {
    test::TempFolder folder;
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    ASSERT_GE(first->listenFd(), 0);

    // A connection without data, a short text and a long block: none may count as a request.
    for (const std::string& payload : {std::string(), std::string("hello\n"), std::string(4096, 'p')}) {
        SCOPED_TRACE(payload.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder.file("Velquorin.sock");
        // The extra byte copies the closing zero.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (!payload.empty()) {
            // Without MSG_NOSIGNAL, a peer that had closed the connection would end the test
            // process with SIGPIPE instead of failing the send.
            ASSERT_GT(::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL), 0);
        }
        ::close(fd);
        // A connection that is already closed still makes the listening socket readable, so each
        // round is taken before the next.
        ASSERT_TRUE(readable(first->listenFd(), 2000));
        EXPECT_FALSE(first->takePresentRequests());
    }
}

TEST(SingleInstance, UnusableLockFileStillLetsTheProgramRun) {
    test::TempFolder folder;
    // A link planted where the lock file goes is not followed.
    const std::string target = folder.file("elsewhere");
    // The link's target doesn't exist, so opening the lock file through the link would create it,
    // which the last check of this block would notice.
    ASSERT_EQ(::symlink(target.c_str(), folder.file("Velquorin.lock").c_str()), 0);
    auto linked = SingleInstance::acquire(folder.path().string(), "Velquorin");
    EXPECT_EQ(linked->role(), Role::First);
    EXPECT_FALSE(linked->holdsLock());
    EXPECT_FALSE(std::filesystem::exists(target));

    // No folder at all.
    auto none = SingleInstance::acquire("", "Velquorin");
    // Failing to lock is not taken as a sign of another instance: the role is still first, only
    // without the lock.
    EXPECT_EQ(none->role(), Role::First);
    EXPECT_FALSE(none->holdsLock());
    EXPECT_FALSE(none->askFirstToPresent());
}

TEST(SingleInstance, AskingWithNobodyListeningFails) {
    test::TempFolder folder;
    auto first = SingleInstance::acquire(folder.path().string(), "Velquorin");
    // Keep the lock but take the socket away, as between a crash and the next start.
    std::filesystem::remove(folder.file("Velquorin.sock"));
    auto second = SingleInstance::acquire(folder.path().string(), "Velquorin");
    // The role follows from the lock, which first still holds, and not from the socket.
    EXPECT_EQ(second->role(), Role::Second);
    EXPECT_FALSE(second->askFirstToPresent());
}

TEST(SingleInstance, FolderFromTheRuntimeDirectoryOrAnOwnFallback) {
    test::TempFolder runtime;
    test::TempFolder temp;
    // Set for the whole test, so the fallback folder lands in a temporary folder and not in the
    // real one.
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string() + "/");
        // The closing slash is dropped from the result.
        EXPECT_EQ(singleInstanceFolder(), runtime.path().string());
    }
    const std::string fallback = temp.path().string() + "/velquorin-" + std::to_string(::geteuid());
    // Unset, relative and missing directories all lead to the fallback. The first round finds no
    // such folder; the later ones must accept the one already there.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("relative/dir"),
          std::optional<std::string>(runtime.file("missing"))}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv xdg("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(singleInstanceFolder(), fallback);
        struct stat st {};
        // lstat does not follow links, so a link to a directory would fail the next check.
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the owner may enter the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

}  // namespace
}  // namespace velquorin
