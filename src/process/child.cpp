#include "process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "util/signals.h"
#include "util/sys_error.h"

extern char** environ;

namespace mlf::process {

const Error ErrProcessDone("process already finished");

std::string ExitError::message() const {
    if (signal == 0) return "exit status " + std::to_string(exitCode);
    std::string text = "signal: " + signalName(signal);
    if (coreDumped) text += " (core dumped)";
    return text;
}

namespace {

// Called through syscall(2): the C library's header for them does not declare
// them with C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The steps of the child's set-up, as its failure report names them.
enum class Step : int { Signals, Group, ParentDeath, ParentGone, Stdin, Stdout, Stderr, Descriptors, Exec };

const char* stepName(Step step) {
    switch (step) {
        case Step::Signals: return "reset signals for";
        case Step::Group: return "setpgid";
        case Step::ParentDeath: return "prctl";
        case Step::ParentGone: return "parent ended before";
        case Step::Stdin: return "open standard input for";
        case Step::Stdout: return "redirect standard output of";
        case Step::Stderr: return "redirect standard error of";
        case Step::Descriptors: return "close descriptors for";
        case Step::Exec: return "spawn";
    }
    return "spawn";
}

// What a child whose set-up failed writes to its parent before it exits.
struct Report {
    Step step;
    int err;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Everything the child needs, prepared before fork: after fork a threaded
// process may only make async-signal-safe calls, so nothing in the child
// allocates or takes a lock.
struct Prepared {
    const char* path;
    char** argv;
    char** envp;
    int stdoutFd;
    int stderrFd;
    bool ownGroup;
    int deathSignal;
    pid_t parent;
    int reportFd;
    const int* passFds;  // passCount descriptors for 3, 4, ...
    int* lifted;         // room for passCount descriptors
    int passCount;
    char* listenPid;  // the digits of "LISTEN_PID=" in envp, room for ListenPidDigits, or null
};

// Room for the digits of any process number and the final NUL.
constexpr size_t ListenPidDigits = 24;

// Writes `value` in decimal at `out` (room for ListenPidDigits); no
// allocation, so the child may call it.
void writeDecimal(char* out, long value) {
    char digits[ListenPidDigits];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < ListenPidDigits - 1);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

[[noreturn]] void failChild(const Prepared& p, Step step, int err) {
    const Report report{step, err};
    // The pipe holds far more than one report; a failed write leaves the
    // parent with an end of file, which it reads as a failed exec.
    ssize_t ignored = ::write(p.reportFd, &report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

// Puts `source` (a descriptor, Null or Inherit) on `target`. Sources were
// moved above the standard descriptors first, so no dup2 overwrites one that
// a later step still reads.
bool redirect(int source, int target, int openFlags) {
    if (source == ChildSpec::Inherit) return true;
    if (source == ChildSpec::Null) {
        const int fd = ::open("/dev/null", openFlags | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::dup2(fd, target) == target;
        ::close(fd);
        return ok;
    }
    return ::dup2(source, target) == target;  // dup2 clears close-on-exec on the target
}

// A descriptor the child was given, moved to `floor` or above (above the
// standard descriptors and those being passed); the Null and Inherit markers
// are returned as they are.
int lift(int source, int floor) {
    if (source < 0 || source >= floor) return source;
    return ::fcntl(source, F_DUPFD_CLOEXEC, floor);
}

// Marks every descriptor from `first` on close-on-exec (rather than closing
// them, so that the report pipe stays usable until the exec).
bool closeOthersOnExec(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t last = std::min<rlim_t>(limit.rlim_cur, 1 << 16);
    for (int fd = first; static_cast<rlim_t>(fd) < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return true;
}

[[noreturn]] void runChild(Prepared p) {
    // Dispositions set to "ignore" survive exec (the daemon ignores SIGPIPE,
    // SIGUSR1 and SIGUSR2); the program gets the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        // The C library reserves a few real-time signals and refuses them
        // (EINVAL); those were never ours to change.
        if (::sigaction(sig, &dfl, nullptr) != 0 && errno != EINVAL) failChild(p, Step::Signals, errno);
    }
    if (p.ownGroup && ::setpgid(0, 0) != 0) failChild(p, Step::Group, errno);
    if (p.deathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, p.deathSignal) != 0) failChild(p, Step::ParentDeath, errno);
        // The parent may have ended between fork and prctl: then the signal
        // will never come, and nobody waits for this process.
        if (::getppid() != p.parent) failChild(p, Step::ParentGone, ESRCH);
    }
    // Everything still needed moves above the places of the standard and
    // the passed descriptors before any of those is filled.
    const int floor = STDERR_FILENO + 1 + p.passCount;
    if (p.passCount > 0) {
        const int report = lift(p.reportFd, floor);
        if (report == -1) failChild(p, Step::Descriptors, errno);
        p.reportFd = report;
        for (int i = 0; i < p.passCount; ++i) {
            p.lifted[i] = ::fcntl(p.passFds[i], F_DUPFD_CLOEXEC, floor);
            if (p.lifted[i] == -1) failChild(p, Step::Descriptors, errno);
        }
    }
    const int out = lift(p.stdoutFd, floor);
    if (out == -1 && p.stdoutFd >= 0) failChild(p, Step::Stdout, errno);
    const int err = lift(p.stderrFd, floor);
    if (err == -1 && p.stderrFd >= 0) failChild(p, Step::Stderr, errno);
    if (!redirect(ChildSpec::Null, STDIN_FILENO, O_RDONLY)) failChild(p, Step::Stdin, errno);
    if (!redirect(out, STDOUT_FILENO, O_WRONLY)) failChild(p, Step::Stdout, errno);
    if (!redirect(err, STDERR_FILENO, O_WRONLY)) failChild(p, Step::Stderr, errno);
    for (int i = 0; i < p.passCount; ++i) {
        // dup2 clears close-on-exec on the target.
        if (::dup2(p.lifted[i], STDERR_FILENO + 1 + i) != STDERR_FILENO + 1 + i) failChild(p, Step::Descriptors, errno);
    }
    if (!closeOthersOnExec(floor)) failChild(p, Step::Descriptors, errno);
    if (p.listenPid != nullptr) writeDecimal(p.listenPid, static_cast<long>(::getpid()));

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.path, p.argv, p.envp);
    failChild(p, Step::Exec, errno);
}

// Reaps a child that failed before its exec.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads the child's failure report; nothing (end of file) means the exec
// succeeded and closed the pipe.
std::optional<Report> readReport(int fd) {
    Report report{};
    ssize_t n;
    while ((n = ::read(fd, &report, sizeof report)) < 0 && errno == EINTR) {
    }
    if (n == 0) return std::nullopt;
    if (n != static_cast<ssize_t>(sizeof report)) return Report{Step::Exec, n < 0 ? errno : EIO};
    return report;
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

Result<Child> Child::spawn(const ChildSpec& spec) {
    std::vector<std::string> argv{spec.path};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envv;
    envv.reserve(spec.env.size() + 1);
    for (const auto& entry : spec.env) {
        if (spec.setListenPid && entry.starts_with("LISTEN_PID=")) continue;
        envv.push_back(entry);
    }
    constexpr std::string_view ListenPidKey = "LISTEN_PID=";
    if (spec.setListenPid) envv.push_back(std::string(ListenPidKey) + std::string(ListenPidDigits, '\0'));
    std::vector<char*> argp = pointers(argv);
    std::vector<char*> envp = pointers(envv);
    char* listenPid = spec.setListenPid ? envv.back().data() + ListenPidKey.size() : nullptr;
    std::vector<int> lifted(spec.passFds.size());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sysError(errno, "pipe"));
    Fd reportRead(fds[0]);
    Fd reportWrite(fds[1]);

    const Prepared prepared{spec.path.c_str(),
                            argp.data(),
                            envp.data(),
                            spec.stdoutFd,
                            spec.stderrFd,
                            spec.ownGroup,
                            spec.parentDeathSignal,
                            ::getpid(),
                            reportWrite.get(),
                            spec.passFds.data(),
                            lifted.data(),
                            static_cast<int>(spec.passFds.size()),
                            listenPid};

    // No signal handler may run in the child before it has reset them all.
    sigset_t all, old;
    sigfillset(&all);
    if (const int rc = pthread_sigmask(SIG_SETMASK, &all, &old); rc != 0) return fail(sysError(rc, "pthread_sigmask"));
    const pid_t pid = ::fork();
    if (pid == 0) runChild(prepared);
    const int forkErr = errno;
    if (const int rc = pthread_sigmask(SIG_SETMASK, &old, nullptr); rc != 0 && pid > 0) {
        // The mask could not be put back; the child must not outlive the error.
        ::kill(pid, SIGKILL);
        reap(pid);
        return fail(sysError(rc, "pthread_sigmask"));
    }
    if (pid < 0) return fail(sysError(forkErr, "fork", spec.path));

    reportWrite.reset();
    if (auto report = readReport(reportRead.get())) {
        reap(pid);
        return fail(sysError(report->err, stepName(report->step), spec.path));
    }

    // Until it is reaped, the child's process number cannot be reused, so
    // opening the pidfd now reaches the right process even if it has ended.
    Fd pidfd(pidfdOpen(pid));
    if (!pidfd) {
        const int err = errno;
        ::kill(pid, SIGKILL);
        reap(pid);
        return fail(sysError(err, "pidfd_open"));
    }
    return Child(pid, std::move(pidfd), spec.ownGroup);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), pidfd_(std::move(other.pidfd_)), ownGroup_(other.ownGroup_), reaped_(other.reaped_) {
    other.reaped_ = true;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child gone(std::move(*this));  // reaped on leaving this scope
        pid_ = other.pid_;
        pidfd_ = std::move(other.pidfd_);
        ownGroup_ = other.ownGroup_;
        reaped_ = other.reaped_;
        other.reaped_ = true;
    }
    return *this;
}

Child::~Child() {
    if (reaped_ || !pidfd_) return;
    if (ownGroup_) (void)signalGroup(SIGKILL);
    (void)signal(SIGKILL);
    (void)wait();
}

Status Child::signal(int sig) {
    if (reaped_ || !pidfd_) return fail(ErrProcessDone);
    if (pidfdSendSignal(pidfd_.get(), sig) == 0) return {};
    if (errno == ESRCH) return fail(ErrProcessDone);
    return fail(sysError(errno, "pidfd_send_signal"));
}

Status Child::signalGroup(int sig) {
    if (!ownGroup_) return fail(Error("the process has no group of its own"));
    if (reaped_ || !pidfd_) return fail(ErrProcessDone);
    // The leader is not reaped, so its number still names its group.
    if (::kill(-pid_, sig) == 0) return {};
    if (errno == ESRCH) return fail(ErrProcessDone);
    return fail(sysError(errno, "kill"));
}

Status Child::wait() {
    if (reaped_ || !pidfd_) return fail(sysError(ECHILD, "wait"));
    siginfo_t info{};
    int rc;
    while ((rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    if (rc < 0) {
        const int err = errno;
        // Nothing left to wait for: the process is gone for us.
        if (err == ECHILD) reaped_ = true;
        return fail(sysError(err, "wait"));
    }
    reaped_ = true;
    if (info.si_code == CLD_EXITED && info.si_status == 0) return {};
    auto end = std::make_shared<ExitError>();
    if (info.si_code == CLD_EXITED) {
        end->exitCode = info.si_status;
    } else {
        end->signal = info.si_status;
        end->coreDumped = info.si_code == CLD_DUMPED;
    }
    return fail(Error(std::move(end)));
}

}  // namespace mlf::process
