#include "process/manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/product.h"
#include "logger/logger.h"
#include "process/daemon_signals.h"
#include "process/notify.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace mlf::process {

namespace {

constexpr mode_t LogFileMode = 0640;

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

// Tells the service manager, when there is one. Failing to reach it is no
// reason to stop the collector, but it is worth a record: the service manager
// then believes the daemon is not ready, or still reloading.
void notify(std::string_view state) {
    if (auto sent = notifyServiceManager(state); !sent) {
        logger::log()->warn("failed to notify the service manager", {{"error", sent.error()}});
    }
}

// An error followed by a note in parentheses; the error stays the cause.
class NotedError final : public ErrorNode {
public:
    NotedError(Error cause, std::string note) : cause_(std::move(cause)), note_(std::move(note)) {}
    std::string message() const override { return cause_.message() + " (" + note_ + ")"; }
    const Error* cause() const override { return &cause_; }

private:
    Error cause_;
    std::string note_;
};

}  // namespace

std::vector<std::string> collectorEnvironment(const std::vector<std::string>& inherited, const std::string& logLevel) {
    constexpr std::string_view CollectorPrefix = "VECTOR_";
    constexpr std::string_view LogKey = "VECTOR_LOG=";
    constexpr std::string_view AllowKey = "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=";
    std::vector<std::string> env;
    env.reserve(inherited.size() + 2);
    for (const auto& entry : inherited) {
        // The collector reads its own settings from variables of its prefix:
        // inherited ones would add configuration files, watch them, shorten
        // or lengthen its shutdown and so on behind the daemon's back. Only
        // the two set below reach it (the child's getenv takes the first
        // entry of a name, so an inherited one must go rather than merely
        // precede ours).
        if (entry.starts_with(CollectorPrefix)) continue;
        env.push_back(entry);
    }
    env.push_back(std::string(LogKey) + logLevel);
    // A variable, not the command-line flag: releases that predate the switch
    // ignore an unknown variable but refuse an unknown flag.
    env.push_back(std::string(AllowKey) + "true");
    return env;
}

std::vector<std::string> collectorArguments(const std::string& configPath) {
    return {"--config", configPath, "--graceful-shutdown-limit-secs",
            std::to_string(CollectorGracefulShutdownLimit.count())};
}

Manager::Manager(std::string binary, std::string configPath, std::string logLevel,
                 std::chrono::milliseconds settleDelay, std::chrono::milliseconds gracefulTimeout)
    : binary_(std::move(binary)),
      configPath_(std::move(configPath)),
      logLevel_(std::move(logLevel)),
      logPath_(product::vectorLogPath()),
      settleDelay_(settleDelay),
      gracefulTimeout_(gracefulTimeout) {}

std::unique_ptr<Manager> newManager(std::string binary, std::string configPath, std::string logLevel,
                                    std::chrono::milliseconds settleDelay, std::chrono::milliseconds gracefulTimeout) {
    return std::make_unique<Manager>(std::move(binary), std::move(configPath), std::move(logLevel), settleDelay,
                                     gracefulTimeout);
}

pid_t Manager::childPid() const {
    if (!cmd_ || !cmd_->process) return -1;
    return cmd_->process->pid();
}

Status Manager::start(const Context& ctx) {
    auto log = logger::log();
    cancelFd_ = ctx.fd();

    // SIGINT, SIGTERM and SIGHUP no longer act by themselves: they are read
    // from a signalfd.
    auto signals = SignalReader::open({SIGINT, SIGTERM, SIGHUP});
    if (!signals) return fail(wrap(signals.error(), "failed to watch signals"));

    if (auto started = startVector(); !started) return fail(wrap(started.error(), "failed to start Vector"));
    notify("READY=1");

    enum { ChildEnd, Signals, Cancel, Requests };
    for (;;) {
        // A reload may have restarted the collector: its pidfd is taken anew.
        pollfd fds[4] = {
            {cmd_->process->pidfd(), POLLIN, 0},
            {signals->fd(), POLLIN, 0},
            {ctx.fd(), POLLIN, 0},
            {reloadSocket_.get(), POLLIN, 0},
        };
        if (auto ready = waitReady(fds, 4); !ready) {
            // Without a way to wait, stopping the child is the only safe course.
            if (auto stopped = stop(); !stopped) log->warn("failed to stop vector", {{"error", stopped.error()}});
            return fail(wrap(ready.error(), "failed to wait for vector"));
        }
        const bool ended = fds[ChildEnd].revents != 0;
        // The child's end is collected as soon as it is known, so that a stop
        // taken now sees a child that is already gone; its result is kept
        // for the return below.
        if (ended) (void)waitForProcess();

        if (fds[Cancel].revents != 0) {
            log->info("context cancelled, shutting down");
            return stop();
        }
        if (fds[Signals].revents != 0) {
            auto sig = signals->take();
            if (!sig) {
                if (auto stopped = stop(); !stopped) log->warn("failed to stop vector", {{"error", stopped.error()}});
                return fail(wrap(sig.error(), "failed to read signals"));
            }
            if (*sig && **sig != SIGHUP) {
                log->info("received signal, shutting down gracefully", {{"signal", logger::Signal{**sig}}});
                return stop();
            }
            // A collector that has already ended has nothing left to reload.
            if (*sig && !ended) reload(true);
        } else if (fds[Requests].revents != 0 && !ended) {
            reload(false);
        }
        if (!broken_) {
            closeLogFile();
            return fail(broken_.error());
        }
        if (ended) {
            closeLogFile();
            Status result = waitForProcess();
            if (!result) return fail(withLogTail(wrap(result.error(), "vector process exited with error")));
            // Nobody asked it to end: the service manager restarts the
            // service whichever way it ended, and the record says why.
            log->error("vector exited on its own (exit status 0)", {{"vector_log", logTail()}});
            return {};
        }
    }
}

void Manager::reload(bool bySignal) {
    auto log = logger::log();
    // Requests that arrived before this reload began get its outcome.
    std::vector<Fd> waiting = acceptRequests();
    // systemd asks for the time of the request in the same message, so that
    // it can tell this reload from an earlier one.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    notify(
        fmt::format("RELOADING=1\nMONOTONIC_USEC={}", static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
    if (bySignal) {
        log->info("received signal, reloading configuration", {{"signal", logger::Signal{SIGHUP}}});
    } else {
        log->info("reload requested, reloading configuration");
    }

    std::string outcome;
    if (!reload_) {
        log->warn("reload is not available, vector keeps its configuration");
        outcome = "rejected: reload is not available";
    } else {
        outcome = reload_(*this);
    }
    // The outcome goes only to a requester that is still reading; one that
    // has gone, or reads nothing, must not hold up the daemon.
    outcome += '\n';
    for (const Fd& request : waiting) {
        (void)::send(request.get(), outcome.data(), outcome.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    notify("READY=1");
}

std::vector<Fd> Manager::acceptRequests() {
    std::vector<Fd> accepted;
    if (!reloadSocket_) return accepted;
    for (;;) {
        Fd request(::accept4(reloadSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!request) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                logger::log()->warn("failed to take a reload request", {{"error", sysError(errno, "accept")}});
            }
            return accepted;
        }
        accepted.push_back(std::move(request));
    }
}

Status Manager::hangUp() {
    if (!cmd_ || !cmd_->process) return fail(ErrProcessDone);
    return cmd_->process->signal(SIGHUP);
}

Status Manager::restart(const std::string& logLevel) {
    TRY_WRAP(terminate(), "failed to stop vector");
    closeLogFile();
    logLevel_ = logLevel;
    if (auto started = startVector(); !started) {
        // Nothing runs now: the main loop ends the daemon with this error.
        broken_ = fail(wrap(started.error(), "failed to restart Vector"));
        return broken_;
    }
    return {};
}

Result<WaitEnd> Manager::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds interval) {
    if (!cmd_ || !cmd_->process || !broken_) return WaitEnd::CollectorEnded;
    // Only polled, never read: a stop signal stays pending for the main loop.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    Fd stop(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop) return fail(sysError(errno, "signalfd"));
    Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) return fail(sysError(errno, "timerfd_create"));
    itimerspec spec{};
    spec.it_value = toTimespec(std::max(interval, std::chrono::milliseconds(1)));
    spec.it_interval = spec.it_value;
    if (::timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) return fail(sysError(errno, "timerfd_settime"));

    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return WaitEnd::Done;
        if (std::chrono::steady_clock::now() >= until) return WaitEnd::TimedOut;
        pollfd fds[4] = {
            {cmd_->process->pidfd(), POLLIN, 0},
            {stop.get(), POLLIN, 0},
            {cancelFd_, POLLIN, 0},
            {timer.get(), POLLIN, 0},
        };
        TRY(waitReady(fds, 4));
        if (fds[0].revents != 0) return WaitEnd::CollectorEnded;
        if (fds[1].revents != 0 || fds[2].revents != 0) return WaitEnd::StopPending;
        uint64_t ticks = 0;
        (void)::read(timer.get(), &ticks, sizeof ticks);
    }
}

Status Manager::startVector() {
    // Never waits: a FIFO in the log's place without a reader is refused
    // (ENXIO) instead of blocking the start. Never follows a symbolic link:
    // whoever can write the log's directory could otherwise have the
    // collector's output appended to any file we may write.
    Fd fd(::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, LogFileMode));
    if (!fd) {
        if (errno == ELOOP) {
            return fail(wrap(makeError("{} is a symbolic link, which is not followed", quote(logPath_)),
                             "failed to open log file"));
        }
        return fail(wrap(sysError(errno, "open", logPath_), "failed to open log file"));
    }
    // The child writes as any program does: blocking.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(wrap(sysError(errno, "fcntl", logPath_), "failed to open log file"));
    }
    struct stat st {};
    logStart_ = ::fstat(fd.get(), &st) == 0 ? st.st_size : 0;
    logFile_ = std::move(fd);

    cmd_.emplace();
    cmd_->spec.path = binary_;
    cmd_->spec.args = collectorArguments(configPath_);
    cmd_->spec.env = collectorEnvironment(currentEnvironment(), logLevel_);
    // Socket activation reaches the collector only as we hand it on: an
    // inherited variable describes descriptors it does not have.
    std::erase_if(cmd_->spec.env, isSocketActivationEntry);
    if (!sockets_.fds.empty()) {
        for (const Fd& fd : sockets_.fds) cmd_->spec.passFds.push_back(fd.get());
        for (auto& entry : passedSocketsEnvironment(sockets_.fds.size(), sockets_.names)) {
            cmd_->spec.env.push_back(std::move(entry));
        }
        cmd_->spec.setListenPid = true;
    }
    cmd_->spec.stdoutFd = logFile_.get();
    cmd_->spec.stderrFd = logFile_.get();
    // The collector stays in our process group, and follows us should we be
    // killed without a chance to stop it.
    cmd_->spec.parentDeathSignal = SIGTERM;

    // The daemon keeps its copies, never accepting on them, so that a
    // collector it restarts gets the same sockets.
    auto child = Child::spawn(cmd_->spec);
    if (!child) {
        closeLogFile();
        return fail(wrap(child.error(), "failed to start Vector"));
    }
    cmd_->process.emplace(std::move(*child));
    waitOnce_ = false;
    waitErr_ = {};

    sleepFor(settleDelay_);

    // A child that ended during the delay has not been reaped yet, so it can
    // still be signalled; its end is then picked up by the wait.
    if (!cmd_->process->signal(0)) {
        closeLogFile();
        return fail(withLogTail(Error("vector process died immediately after start")));
    }
    if (pidFile_ != nullptr) {
        // status finds the collector through this line; the collector itself
        // runs fine without it.
        if (auto recorded = pidFile_->setCollector(cmd_->process->pid()); !recorded) {
            logger::log()->warn("failed to record the collector's pid", {{"error", recorded.error()}});
        }
    }
    logger::log()->info("vector started",
                        {{"pid", static_cast<int64_t>(cmd_->process->pid())}, {"log_path", logPath_}});
    return {};
}

Status Manager::stop() {
    struct CloseOnReturn {
        Manager* m;
        ~CloseOnReturn() { m->closeLogFile(); }
    } closeOnReturn{this};

    if (!cmd_ || !cmd_->process) return {};
    notify("STOPPING=1");
    return terminate();
}

Status Manager::terminate() {
    auto log = logger::log();
    if (!cmd_ || !cmd_->process) return {};
    Child& child = *cmd_->process;

    if (!child.signal(0)) {
        log->debug("vector already stopped");
        return {};
    }

    log->info("sending SIGTERM to vector");
    if (auto sent = child.signal(SIGTERM); !sent) {
        if (is(sent.error(), ErrProcessDone)) {
            log->info("vector exited before SIGTERM");
            return {};
        }
        return fail(wrap(sent.error(), "failed to send SIGTERM"));
    }

    // Said once, so that a stop that takes its whole grace period does not
    // look like a hang.
    log->info(
        fmt::format("waiting for vector to stop (up to {} s)", static_cast<double>(gracefulTimeout_.count()) / 1000.0));

    // The grace period runs on a timerfd; should one not be available, the
    // poll itself is given the time limit.
    Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    int pollLimit = -1;
    itimerspec spec{};
    spec.it_value = toTimespec(gracefulTimeout_);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (!timer || ::timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) {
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
            if (errnoOf(result.error()) == ECHILD || (end != nullptr && end->signal == SIGINT)) {
                log->info("vector stopped after SIGTERM");
            } else {
                log->warn("vector stopped with error", {{"error", result.error()}});
            }
        }
        return {};
    }

    log->warn("vector did not stop gracefully, sending SIGKILL");
    if (auto killed = child.signal(SIGKILL); !killed && !is(killed.error(), ErrProcessDone)) {
        log->error("failed to kill vector", {{"error", killed.error()}});
    } else {
        log->warn("vector killed after timeout");
    }
    // SIGKILL cannot be caught: the wait ends, and no zombie is left.
    (void)waitForProcess();
    return {};
}

Status Manager::waitForProcess() {
    if (!waitOnce_) {
        waitOnce_ = true;
        if (cmd_ && cmd_->process) {
            waitErr_ = cmd_->process->wait();
        } else {
            waitErr_ = fail(sysError(ECHILD, "wait"));
        }
    }
    return waitErr_;
}

std::string Manager::logTail() const {
    auto tail = readFileTail(logPath_, LogTailBytes, logStart_);
    if (!tail) return "see " + printable(logPath_);
    std::string_view lines = lastLines(*tail, LogTailLines);
    if (lines.empty()) return "nothing written to " + printable(logPath_);
    return "last lines of " + printable(logPath_) + ": " + quote(lines);
}

Error Manager::withLogTail(Error err) const { return Error(std::make_shared<NotedError>(std::move(err), logTail())); }

}  // namespace mlf::process
