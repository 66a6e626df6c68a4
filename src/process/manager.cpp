#include "process/manager.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "config/product.h"
#include "logger/logger.h"
#include "process/notify.h"
#include "util/sys_error.h"
#include "util/paths.h"
#include "vector/vector.h"

extern char** environ;

namespace mlf::process {

namespace {

// Closes a descriptor when the scope ends.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

timespec toTimespec(std::chrono::nanoseconds d) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(d.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(d.count() % 1000000000);
    return ts;
}

// One sleep for the whole delay, resumed after an interruption.
void sleepFor(std::chrono::milliseconds delay) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    timespec add = toTimespec(delay);
    deadline.tv_sec += add.tv_sec;
    deadline.tv_nsec += add.tv_nsec;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// This process's environment with VECTOR_LOG replaced by the given level.
std::vector<std::string> childEnvironment(const std::string& logLevel) {
    constexpr std::string_view key = "VECTOR_LOG=";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // The child's getenv takes the first entry of a name, so an inherited
        // one must go rather than merely precede ours.
        if (entry.starts_with(key)) continue;
        env.emplace_back(entry);
    }
    env.push_back(std::string(key) + logLevel);
    return env;
}

// Blocks until one of the descriptors is ready; entries with fd -1 are
// skipped by poll.
Status waitReady(pollfd* fds, nfds_t count) {
    for (;;) {
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
        int n = ::poll(fds, count, -1);
        if (n > 0) return {};
        if (n < 0 && errno != EINTR) return fail(sysError(errno, "poll"));
    }
}

}  // namespace

Manager::Manager(std::string configPath, std::string logLevel, std::chrono::milliseconds settleDelay,
                 std::chrono::milliseconds gracefulTimeout)
    : configPath_(std::move(configPath)),
      logLevel_(std::move(logLevel)),
      logPath_(product::vectorLogPath()),
      settleDelay_(settleDelay),
      gracefulTimeout_(gracefulTimeout) {}

Manager::~Manager() { closeLogFile(); }

std::unique_ptr<Manager> NewManager(std::string configPath, std::string logLevel,
                                    std::chrono::milliseconds settleDelay,
                                    std::chrono::milliseconds gracefulTimeout) {
    return std::make_unique<Manager>(std::move(configPath), std::move(logLevel), settleDelay, gracefulTimeout);
}

pid_t Manager::childPid() const {
    if (!cmd_ || !cmd_->process) return -1;
    return cmd_->process->pid();
}

Status Manager::Start(const Context& ctx) {
    auto log = logger::Log();

    // SIGINT and SIGTERM no longer end the program: they are blocked (for
    // good) and read from a signalfd. Blocking before the signalfd exists
    // loses nothing, since a blocked signal stays pending.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int rc = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (rc != 0) return fail(wrap(sysError(rc, "pthread_sigmask"), "failed to watch signals"));
    FdGuard signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.get() < 0) return fail(wrap(sysError(errno, "signalfd"), "failed to watch signals"));

    if (auto started = startVector(); !started) return fail(wrap(started.error(), "failed to start Vector"));
    Child& child = *cmd_->process;
    log->info("vector started", {{"pid", static_cast<int64_t>(child.pid())}, {"log_path", logPath_}});
    // Under a service manager that asked for it, the service is ready now.
    (void)notifyServiceManager("READY=1");

    enum { ChildEnd, Signals, Cancel };
    pollfd fds[3] = {
        {child.pidfd(), POLLIN, 0},
        {signals.get(), POLLIN, 0},
        {ctx.fd(), POLLIN, 0},
    };
    for (;;) {
        if (auto ready = waitReady(fds, 3); !ready) {
            // Without a way to wait, stopping the child is the only safe course.
            (void)Stop();
            return fail(wrap(ready.error(), "failed to wait for vector"));
        }
        // The child's end is collected as soon as it is known, so that a
        // stop taken now sees a child that is already gone.
        if (fds[ChildEnd].revents != 0) (void)waitForProcess();

        if (fds[Cancel].revents != 0) {
            log->info("context cancelled, shutting down");
            return Stop();
        }
        if (fds[Signals].revents != 0) {
            signalfd_siginfo info{};
            ssize_t n = ::read(signals.get(), &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info)) {
                log->info("received signal, shutting down gracefully",
                          {{"signal", logger::Signal{static_cast<int>(info.ssi_signo)}}});
                return Stop();
            }
        }
        if (fds[ChildEnd].revents != 0) {
            closeLogFile();
            Status result = waitForProcess();
            if (!result) return fail(wrap(result.error(), "vector process exited with error"));
            log->info("vector process exited cleanly");
            return {};
        }
    }
}

Status Manager::startVector() {
    int fd = ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(wrap(sysError(errno, "open", logPath_), "failed to open log file"));
    logFile_ = fd;

    std::string binary = vector::FindVectorBinary();
    if (binary.empty()) {
        closeLogFile();
        return fail(vector::ErrBinaryNotFound);
    }

    cmd_.emplace();
    cmd_->spec.Path = binary;
    cmd_->spec.Args = {"--config", configPath_};
    cmd_->spec.Env = childEnvironment(logLevel_);
    cmd_->spec.Stdout = logFile_;
    cmd_->spec.Stderr = logFile_;

    auto child = Child::Spawn(cmd_->spec);
    if (!child) {
        closeLogFile();
        return fail(wrap(child.error(), "failed to start Vector"));
    }
    cmd_->process.emplace(std::move(*child));

    sleepFor(settleDelay_);

    // A child that ended during the delay has not been reaped yet, so it can
    // still be signalled; its end is then picked up by the wait.
    if (!cmd_->process->Signal(0)) {
        closeLogFile();
        return fail(Error("vector process died immediately after start"));
    }
    return {};
}

Status Manager::Stop() {
    auto log = logger::Log();
    struct CloseOnReturn {
        Manager* m;
        ~CloseOnReturn() { m->closeLogFile(); }
    } closeOnReturn{this};

    if (!cmd_ || !cmd_->process) return {};
    Child& child = *cmd_->process;
    (void)notifyServiceManager("STOPPING=1");

    if (!child.Signal(0)) {
        log->debug("vector already stopped");
        return {};
    }

    log->info("sending SIGTERM to vector");
    if (auto sent = child.Signal(SIGTERM); !sent) {
        if (is(sent.error(), ErrProcessDone)) {
            log->info("vector exited before SIGTERM");
            return {};
        }
        return fail(wrap(sent.error(), "failed to send SIGTERM"));
    }

    // The grace period runs on a timerfd; should one not be available, the
    // poll itself is given the time limit.
    FdGuard timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    int pollLimit = -1;
    itimerspec spec{};
    spec.it_value = toTimespec(gracefulTimeout_);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (timer.get() < 0 || ::timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) {
        pollLimit = static_cast<int>(gracefulTimeout_.count());
    }

    pollfd fds[2] = {{child.pidfd(), POLLIN, 0}, {timer.get(), POLLIN, 0}};
    int n;
    do {
        fds[0].revents = fds[1].revents = 0;
        n = ::poll(fds, 2, pollLimit);
    } while (n < 0 && errno == EINTR);

    if (n > 0 && fds[0].revents != 0) {
        Status result = waitForProcess();
        if (result) {
            log->info("vector stopped gracefully");
        } else {
            const auto* end = find<ExitError>(result.error());
            if (errnoOf(result.error()) == ECHILD || (end != nullptr && end->Signal == SIGINT)) {
                log->info("vector stopped after SIGTERM");
            } else {
                log->warn("vector stopped with error", {{"error", result.error()}});
            }
        }
        return {};
    }

    log->warn("vector did not stop gracefully, sending SIGKILL");
    if (auto killed = child.Signal(SIGKILL); !killed) {
        log->error("failed to kill vector", {{"error", killed.error()}});
    } else {
        log->warn("vector killed after timeout");
    }
    return {};
}

Status Manager::waitForProcess() {
    if (!waitOnce_) {
        waitOnce_ = true;
        if (cmd_ && cmd_->process) {
            waitErr_ = cmd_->process->Wait();
        } else {
            waitErr_ = fail(sysError(ECHILD, "wait"));
        }
    }
    return waitErr_;
}

Status Manager::closeLogFile() {
    if (logFile_ < 0) return {};
    int fd = std::exchange(logFile_, -1);
    if (::close(fd) != 0) return fail(sysError(errno, "close", logPath_));
    return {};
}

}  // namespace mlf::process
