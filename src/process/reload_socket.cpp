/*
 * Sets up the Unix stream socket that the daemon takes reload requests on, and the client side
 * that connects to it and reads the one-line outcome. listenForReloads replaces any file at the
 * path and binds under a temporary umask, so the socket is owner-only from its creation.
 * requestReload connects, then reads until the peer closes, the answer passes its size cap or the
 * deadline runs out, and returns the text before the first line feed. Both build their address
 * with addressOf.
 */
#include "process/reload_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/deadline.h"
#include "util/sys_error.h"

namespace mlf::process {
namespace {

// Requests that may wait while a reload runs.
constexpr int Backlog = 16;
// The longest outcome line read.
constexpr size_t MaxAnswer = 4096;

Result<sockaddr_un> addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its NUL must fit in sun_path, so a path exactly as long as sun_path is refused
    // with ENAMETOOLONG.
    if (path.size() >= sizeof addr.sun_path) return fail(sysError(ENAMETOOLONG, "socket", path));
    // The terminating NUL is copied too; both callers pass the full structure size.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

}  // namespace

Result<Fd> listenForReloads(const std::string& path) {
    const sockaddr_un addr = TRY(addressOf(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(sysError(errno, "socket", path));
    // A socket file left at the path would make bind fail with EADDRINUSE; a missing file is not
    // an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sysError(errno, "unlink", path));
    // Created owner-only from the start: nobody else may ask for reloads.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // errno is saved right after bind, and the old umask is restored on both outcomes.
    const int bindErr = errno;
    ::umask(old);
    if (bound != 0) return fail(sysError(bindErr, "bind", path));
    if (::listen(fd.get(), Backlog) != 0) return fail(sysError(errno, "listen", path));
    return fd;
}

Result<std::string> requestReload(const std::string& path, std::chrono::milliseconds limit,
                                  const std::string& limitText) {
    const Deadline deadline = Deadline::in(limit);
    const sockaddr_un addr = TRY(addressOf(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(sysError(errno, "socket", path));
    // A Unix socket connects at once or fails (a full backlog fails with
    // EAGAIN instead of waiting).
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(sysError(errno, "connect", path));
    }
    std::string answer;
    char buf[512];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        // Each round waits only for what is left of the one overall limit, so a series of short
        // reads cannot stretch it.
        const int n = ::poll(&p, 1, static_cast<int>(deadline.left().count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(sysError(errno, "poll", path));
        // A timeout becomes a NoAnswerError carrying the caller's text for the limit.
        if (n == 0) return fail(Error(std::make_shared<NoAnswerError>(limitText)));
        const ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(sysError(errno, "read", path));
        // The daemon closes after its line, so end of stream ends the read; past MaxAnswer bytes
        // reading stops and the line is looked for in what has arrived.
        if (got == 0) break;
        answer.append(buf, static_cast<size_t>(got));
        if (answer.size() > MaxAnswer) break;
    }
    const size_t end = answer.find('\n');
    if (end == std::string::npos) return fail(Error("the daemon closed the request without an answer"));
    return answer.substr(0, end);
}

}  // namespace mlf::process
