#include "process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "util/sys_error.h"
#include "util/signals.h"

namespace mlf::process {

const Error ErrProcessDone("process already finished");

std::string ExitError::message() const {
    if (Signal == 0) return "exit status " + std::to_string(ExitCode);
    std::string text = "signal: " + signalName(Signal);
    if (CoreDumped) text += " (core dumped)";
    return text;
}

namespace {

// Called through syscall(2): the C library's header for them does not declare
// them with C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Owns the posix_spawn attribute objects for one call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int addOutput(posix_spawn_file_actions_t* actions, int fd, int target) {
    if (fd >= 0) return posix_spawn_file_actions_adddup2(actions, fd, target);
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<Child> Child::Spawn(const Command& cmd) {
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = addOutput(&setup.actions, cmd.Stdout, STDOUT_FILENO);
    if (rc == 0) rc = addOutput(&setup.actions, cmd.Stderr, STDERR_FILENO);
    // Whatever else is open in this process stays out of the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The supervisor blocks SIGINT and SIGTERM for itself; the child must not
    // inherit the block, or the SIGTERM meant for it would never arrive.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return fail(sysError(rc, "prepare", cmd.Path));

    std::vector<std::string> argv{cmd.Path};
    argv.insert(argv.end(), cmd.Args.begin(), cmd.Args.end());
    std::vector<std::string> envv = cmd.Env;
    std::vector<char*> argp = pointers(argv);
    std::vector<char*> envp = pointers(envv);

    pid_t pid = -1;
    rc = posix_spawn(&pid, cmd.Path.c_str(), &setup.actions, &setup.attr, argp.data(), envp.data());
    if (rc != 0) return fail(sysError(rc, "spawn", cmd.Path));

    // Until it is reaped, the child's process number cannot be reused, so
    // opening the pidfd now reaches the right process even if it has ended.
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        int err = errno;
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(sysError(err, "pidfd_open"));
    }
    return Child(pid, pidfd);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        reaped_ = std::exchange(other.reaped_, true);
    }
    return *this;
}

Child::~Child() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

Status Child::Signal(int sig) {
    if (reaped_ || pidfd_ < 0) return fail(ErrProcessDone);
    if (pidfdSendSignal(pidfd_, sig) == 0) return {};
    if (errno == ESRCH) return fail(ErrProcessDone);
    return fail(sysError(errno, "pidfd_send_signal"));
}

Status Child::Wait() {
    if (reaped_ || pidfd_ < 0) return fail(sysError(ECHILD, "wait"));
    siginfo_t info{};
    int rc;
    while ((rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    if (rc < 0) {
        int err = errno;
        // Nothing left to wait for: the process is gone for us.
        if (err == ECHILD) reaped_ = true;
        return fail(sysError(err, "wait"));
    }
    reaped_ = true;
    if (info.si_code == CLD_EXITED && info.si_status == 0) return {};
    auto end = std::make_shared<ExitError>();
    if (info.si_code == CLD_EXITED) {
        end->ExitCode = info.si_status;
    } else {
        end->Signal = info.si_status;
        end->CoreDumped = info.si_code == CLD_DUMPED;
    }
    return fail(Error(std::move(end)));
}

}  // namespace mlf::process
