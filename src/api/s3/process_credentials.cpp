#include "api/s3/process_credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "api/s3/remote_credentials.h"

extern char** environ;

namespace mlf::api::s3 {
namespace {

Error sysError(const char* what) { return makeError("{}: {}", what, std::strerror(errno)); }

// Reads the child's output until it closes it or the deadline passes.
Result<std::string> readAll(int fd, const Deadline& deadline) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto left = deadline.remaining();
        if (!left) return fail(left.error());
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left->count(), 1000)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("poll"));
        }
        if (rc == 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("read"));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Result<Credentials> run(const std::string& command, const Deadline& deadline) {
    TRY(deadline.remaining());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(sysError("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return fail(makeError("failed to start it: {}", std::strerror(rc)));
    }
    auto output = readAll(fds[0], deadline);
    close(fds[0]);
    if (!output) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!output) return fail(output.error());
    if (WIFSIGNALED(status)) return fail(makeError("it was ended by signal {}", WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return fail(makeError("it exited with status {}", WEXITSTATUS(status)));

    auto doc = nlohmann::json::parse(*output, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(Error("its output is not a JSON object"));
    auto version = doc.find("Version");
    if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
        return fail(Error("its output does not have Version 1"));
    }
    return parseJsonCredentials(*output, "SessionToken", "credential_process");
}

}  // namespace

Result<Credentials> processCredentials(const std::string& command, const Deadline& deadline) {
    auto creds = run(command, deadline);
    if (!creds) return fail(wrap(creds.error(), "credential_process"));
    return creds;
}

}  // namespace mlf::api::s3
