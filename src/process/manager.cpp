#include "process/manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/product.h"
#include "logger/logger.h"
#include "process/daemon_signals.h"
#include "process/notify.h"
#include "util/file.h"
#include "util/quote.h"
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

// The last lines of a log excerpt, without the final line break.
std::string_view lastLines(std::string_view text, size_t count) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    size_t begin = text.size();
    for (size_t seen = 0; begin > 0; --begin) {
        if (text[begin - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(begin);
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
                                    std::chrono::milliseconds settleDelay,
                                    std::chrono::milliseconds gracefulTimeout) {
    return std::make_unique<Manager>(std::move(binary), std::move(configPath), std::move(logLevel), settleDelay,
                                     gracefulTimeout);
}

pid_t Manager::childPid() const {
    if (!cmd_ || !cmd_->process) return -1;
    return cmd_->process->pid();
}

Status Manager::start(const Context& ctx) {
    auto log = logger::log();

    // SIGINT, SIGTERM and SIGHUP no longer act by themselves: they are read
    // from a signalfd.
    auto signals = SignalReader::open({SIGINT, SIGTERM, SIGHUP});
    if (!signals) return fail(wrap(signals.error(), "failed to watch signals"));

    if (auto started = startVector(); !started) return fail(wrap(started.error(), "failed to start Vector"));
    Child& child = *cmd_->process;
    if (pidFile_ != nullptr) {
        // status finds the collector through this line; the collector itself
        // runs fine without it.
        if (auto recorded = pidFile_->setCollector(child.pid()); !recorded) {
            log->warn("failed to record the collector's pid", {{"error", recorded.error()}});
        }
    }
    log->info("vector started", {{"pid", static_cast<int64_t>(child.pid())}, {"log_path", logPath_}});
    notify("READY=1");

    enum { ChildEnd, Signals, Cancel };
    pollfd fds[3] = {
        {child.pidfd(), POLLIN, 0},
        {signals->fd(), POLLIN, 0},
        {ctx.fd(), POLLIN, 0},
    };
    for (;;) {
        if (auto ready = waitReady(fds, 3); !ready) {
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
            if (*sig && !ended) reload();
        }
        if (ended) {
            closeLogFile();
            Status result = waitForProcess();
            if (!result) return fail(withLogTail(wrap(result.error(), "vector process exited with error")));
            log->info("vector process exited cleanly");
            return {};
        }
    }
}

void Manager::reload() {
    auto log = logger::log();
    // systemd asks for the time of the request in the same message, so that
    // it can tell this reload from an earlier one.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    notify(fmt::format("RELOADING=1\nMONOTONIC_USEC={}", static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
    log->info("received signal, reloading configuration", {{"signal", logger::Signal{SIGHUP}}});

    if (!reload_) {
        log->warn("reload is not available, vector keeps its configuration");
    } else if (auto changed = reload_(); !changed) {
        log->error("reload failed, vector keeps its configuration", {{"error", changed.error()}});
    } else if (!*changed) {
        log->info("vector configuration unchanged");
    } else {
        log->info("vector configuration changed, sending SIGHUP to vector");
        // A collector that has just ended is picked up by the main loop.
        if (auto sent = cmd_->process->signal(SIGHUP); !sent && !is(sent.error(), ErrProcessDone)) {
            log->error("failed to send SIGHUP to vector", {{"error", sent.error()}});
        }
    }
    notify("READY=1");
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

    auto child = Child::spawn(cmd_->spec);
    // The collector holds its own copies; the daemon listens on none.
    sockets_.fds.clear();
    if (!child) {
        closeLogFile();
        return fail(wrap(child.error(), "failed to start Vector"));
    }
    cmd_->process.emplace(std::move(*child));

    sleepFor(settleDelay_);

    // A child that ended during the delay has not been reaped yet, so it can
    // still be signalled; its end is then picked up by the wait.
    if (!cmd_->process->signal(0)) {
        closeLogFile();
        return fail(withLogTail(Error("vector process died immediately after start")));
    }
    return {};
}

Status Manager::stop() {
    auto log = logger::log();
    struct CloseOnReturn {
        Manager* m;
        ~CloseOnReturn() { m->closeLogFile(); }
    } closeOnReturn{this};

    if (!cmd_ || !cmd_->process) return {};
    Child& child = *cmd_->process;
    notify("STOPPING=1");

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
    if (auto killed = child.signal(SIGKILL); !killed) {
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
            waitErr_ = cmd_->process->wait();
        } else {
            waitErr_ = fail(sysError(ECHILD, "wait"));
        }
    }
    return waitErr_;
}

Error Manager::withLogTail(Error err) const {
    auto tail = readFileTail(logPath_, LogTailBytes, logStart_);
    std::string note;
    if (!tail) {
        note = "see " + printable(logPath_);
    } else if (std::string_view lines = lastLines(*tail, LogTailLines); lines.empty()) {
        note = "nothing written to " + printable(logPath_);
    } else {
        note = "last lines of " + printable(logPath_) + ": " + quote(lines);
    }
    return Error(std::make_shared<NotedError>(std::move(err), std::move(note)));
}

}  // namespace mlf::process
