/*
 * Starts the forwarder binary with posix_spawn and collects its standard output and error through
 * two pipes. The constructor leaves the object holding the pid and both read ends. pump is the
 * only place that reads them: it appends to out_ and err_ and sets a read end to -1 once it closes
 * it. waitForOutput and finish both loop over pump against a deadline. finish reaps the child and
 * sets reaped_, and from then on signal and the destructor leave the pid alone. closeOutput closes
 * the output end early, and pump skips that stream from then on.
 */
#include "fakes/running_forwarder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace mlf::test {

RunningForwarder::RunningForwarder(const std::vector<std::string>& args,
                                   const std::map<std::string, std::optional<std::string>>& env)
    : RunningForwarder({}, args, env) {}

RunningForwarder::RunningForwarder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                                   const std::map<std::string, std::optional<std::string>>& env) {
    // Both pipes are close-on-exec, so the child keeps only the copies dup2 places on descriptors
    // 1 and 2; the parent's write ends are closed after the spawn, so end of file arrives once the
    // child side has closed its ends.
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads it sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and the default action for SIGINT and SIGTERM,
    // whatever this test process blocks or ignores, so the signals the tests send take their
    // normal effect.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A wrapper, when given, comes first and the forwarder binary becomes one of its arguments.
    // posix_spawn does not search PATH, so argp[0] must be a usable path.
    std::vector<std::string> argv = wrapper;
    argv.push_back(forwarderBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = environmentWith(env);
    // The pointers point into argv and envv, which stay alive until posix_spawn has returned.
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : envv) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // The destructor does not run when a constructor throws, so both read ends are closed here
    // before throwing.
    if (rc != 0) {
        close(outFd_);
        close(errFd_);
        throw std::runtime_error("spawn failed");
    }
}

RunningForwarder::~RunningForwarder() {
    // A child that finish did not reap is killed and waited for; waitpid is retried only when
    // interrupted, so no zombie is left behind.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool RunningForwarder::pump(std::chrono::steady_clock::time_point deadline) {
    // Both streams are polled in one call; a closed stream has fd -1, which poll ignores.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // The time left is cut to whole milliseconds; a deadline already past becomes 0, so the call
    // only collects what is already waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    int n = poll(fds, 2, static_cast<int>(left.count()));
    // A timeout or a failed poll (an interrupt included) reads nothing but still reports the
    // streams as open; callers check their own deadline.
    if (n <= 0) return true;
    char buf[4096];
    int* targets[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        // One read of at most 4096 bytes per ready stream per call; a larger burst is collected by
        // later calls. A hang-up with no data left makes read return 0, which closes that stream.
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        if (r > 0) {
            sinks[i]->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            close(*targets[i]);
            *targets[i] = -1;
        }
    }
    return true;
}

// Only standard output is searched, and always the whole of out_, so text split across two reads
// is still found. If both streams close first, the result is whether the text arrived before they
// closed.
bool RunningForwarder::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!pump(deadline)) return out_.find(text) != std::string::npos;
    }
    return true;
}

void RunningForwarder::signal(int sig) const {
    // After finish has reaped the child, its pid may belong to another process, so no signal is
    // sent then.
    if (!reaped_) kill(pid_, sig);
}

void RunningForwarder::closeOutput() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
}

// Reads until both streams reach end of file. At the deadline it kills the child, marks timedOut
// and stops reading, so output still in the pipes is not collected. It then blocks in waitpid.
// Only the field that matches how the child ended, exitCode or termSignal, is set; the other keeps
// RunResult's default.
RunResult RunningForwarder::finish(std::chrono::milliseconds timeout) {
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
        pump(deadline);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    result.out = out_;
    result.err = err_;
    return result;
}

}  // namespace mlf::test
