/*
 * Runs test code in a forked child and returns the string the code produced. When the tests run as
 * root, the child first drops its supplementary groups, then its group and user, to UnprivilegedId
 * before calling the body. It writes the result into a pipe, and the parent reads that pipe until
 * end of file or the deadline. On timeout the parent kills the child, then reaps it, and returns
 * the text only after a clean zero exit. ReachableBinary copies the forwarder into its own
 * temporary directory and opens both to every user, so such a child can run it.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace mlf::test {

std::optional<std::string> runUnprivileged(const std::function<std::string()>& body,
                                           std::chrono::milliseconds timeout) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0) {
            // Groups and the group id must change before the user id, because once the user id is
            // no longer root those calls are refused. Any failure exits nonzero, which the parent
            // turns into nullopt.
            if (setgroups(0, nullptr) != 0 || setgid(UnprivilegedId) != 0 || setuid(UnprivilegedId) != 0) _exit(90);
        }
        const std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            // A short write is resumed from done; a failed write exits nonzero so a partial result
            // is never reported as success.
            if (n <= 0) _exit(91);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // The parent closes its copy of the write end so that read returns 0 once the child exits,
    // which ends the loop below.
    close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // An idle or interrupted poll just retries; the deadline check at the top of the loop is
        // what ends a silent child.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The child is killed only on timeout; waitpid then reaps it in both cases so no zombie is
    // left.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

ReachableBinary::ReachableBinary() : path_(dir_.sub("morvane-log-forwarder")) {
    std::filesystem::copy_file(forwarderBinary(), path_);
    // The directory needs the search bit and the copy needs the execute bit for others, or the
    // unprivileged user cannot reach or run the binary.
    if (chmod(dir_.path().c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot open the copy of the executable to every user");
    }
}

}  // namespace mlf::test
