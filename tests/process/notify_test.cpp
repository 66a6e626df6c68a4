/*
 * Checks notifyServiceManager against its NOTIFY_SOCKET variable: with it unset the call succeeds
 * without sending, with it set the state string arrives as one datagram at a filesystem or
 * abstract socket, and with nothing bound there an ENOENT error comes back. ScopedEnv sets the
 * variable for one test, and bindDatagram and receive play the listening service manager.
 */
#include "process/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "util/sys_error.h"

namespace mlf::process {
namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied because a later setenv may overwrite the string getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char* name_;
    std::optional<std::string> old_;
};

// A datagram socket bound at `path` (a leading '@' makes it abstract).
int bindDatagram(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // The length counts the path bytes exactly, with no trailing NUL, so an abstract name is
    // matched byte for byte.
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
    // Two seconds bounds a lost datagram, so the test fails rather than hangs.
    timeval tv{2, 0};  // bounded receive
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string receive(int fd) {
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A timeout or error gives -1, and so an empty string that fails the comparison.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(NotifyTest, WithoutSocketNothingIsSent) {
    ScopedEnv env("NOTIFY_SOCKET", nullptr);
    EXPECT_TRUE(notifyServiceManager("READY=1").has_value());
}

TEST(NotifyTest, SendsStateToPathAndAbstractSockets) {
    test::TempDir dir;
    // The pid keeps abstract names from clashing between test runs.
    const std::string paths[] = {dir.sub("notify.sock"), "@mlf-notify-test-" + std::to_string(getpid())};
    for (const std::string& path : paths) {
        int fd = bindDatagram(path);
        ScopedEnv env("NOTIFY_SOCKET", path.c_str());
        ASSERT_TRUE(notifyServiceManager("READY=1").has_value()) << path;
        EXPECT_EQ(receive(fd), "READY=1") << path;
        ASSERT_TRUE(notifyServiceManager("STOPPING=1").has_value()) << path;
        EXPECT_EQ(receive(fd), "STOPPING=1") << path;
        close(fd);
    }
}

TEST(NotifyTest, UnreachableSocketIsAnError) {
    test::TempDir dir;
    std::string path = dir.sub("missing.sock");
    ScopedEnv env("NOTIFY_SOCKET", path.c_str());
    auto result = notifyServiceManager("READY=1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "failed to notify service manager: sendto " + path + ": no such file or directory");
    EXPECT_EQ(errnoOf(result.error()), ENOENT);
}

}  // namespace
}  // namespace mlf::process
