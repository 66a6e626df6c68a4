// The collector supervisor: runs the collector as a child for the whole life
// of the daemon, runs a reload on SIGHUP or a reload request, and stops it on
// SIGINT, SIGTERM or cancellation.
//
// Everything it waits for is a descriptor, so one poll expresses the state
// machine: the child's pidfd (readable once it has ended), a signalfd for
// SIGINT, SIGTERM and SIGHUP, the cancellation token, the reload socket and,
// while stopping or while a reload waits for the collector, a timerfd. It
// blocks until one of them is ready.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/child.h"
#include "process/context.h"
#include "process/passed_sockets.h"
#include "process/pid_file.h"
#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

// From SIGTERM to SIGKILL.
inline constexpr std::chrono::milliseconds VectorGracefulShutdownTimeout = std::chrono::seconds(65);
// The collector's own limit for draining its sinks once told to stop: it ends
// by itself before the SIGKILL above.
inline constexpr std::chrono::seconds CollectorGracefulShutdownLimit{60};
static_assert(CollectorGracefulShutdownLimit < VectorGracefulShutdownTimeout);
// Between starting the child and the liveness probe.
inline constexpr std::chrono::milliseconds VectorSettleDelay = std::chrono::milliseconds(500);
// How much of the collector's log a failure quotes: its last lines, within a size.
inline constexpr size_t LogTailLines = 5;
inline constexpr size_t LogTailBytes = 2048;

class Manager;

// What a reload does, given the supervisor to act through (hangUp, restart,
// waitUntil); it returns the one line that tells its outcome to whoever asked
// for it (see reload_socket.h).
using ReloadFn = std::function<std::string(Manager&)>;

// How a wait of waitUntil ended.
enum class WaitEnd {
    Done,            // the condition held
    TimedOut,        // the time ran out first
    CollectorEnded,  // the collector ended meanwhile
    StopPending,     // SIGINT or SIGTERM arrived, or the context was cancelled
};

class Manager {
public:
    // Runs `binary` with collectorArguments(configPath) and
    // collectorEnvironment(ours, logLevel).
    Manager(std::string binary, std::string configPath, std::string logLevel,
            std::chrono::milliseconds settleDelay = VectorSettleDelay,
            std::chrono::milliseconds gracefulTimeout = VectorGracefulShutdownTimeout);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // What SIGHUP and a reload request do; without it, both are logged and
    // change nothing.
    void setReload(ReloadFn reload) { reload_ = std::move(reload); }
    // A listening socket whose connections are reload requests: each is
    // answered with the outcome line of the reload that follows it.
    void setReloadSocket(Fd listener) { reloadSocket_ = std::move(listener); }
    // Where the collector's PID is recorded once it runs.
    void setPidFile(PidFile* pidFile) { pidFile_ = pidFile; }
    // Sockets passed to the daemon, handed on to the collector as 3, 4, ...
    // with LISTEN_FDS, LISTEN_FDNAMES and its own LISTEN_PID, at every start
    // (a restart included); ours stay open and are never accepted on.
    void setPassedSockets(PassedSockets sockets) { sockets_ = std::move(sockets); }

    // Where the collector's output goes, when not the places MORVANE_CONFIG
    // names; set before start().
    void setLogPath(std::string path) { logPath_ = std::move(path); }

    // Starts the collector and blocks until it has ended by itself or has
    // been stopped after a signal or cancellation. SIGINT, SIGTERM and SIGHUP
    // stay blocked for the calling thread afterwards. Run it once.
    Status start(const Context& ctx);

    // Stops the child: SIGTERM, then SIGKILL when the grace period runs out,
    // and reaps it either way. Closes the log file. Success when no child was
    // ever started.
    Status stop();

    // For a reload, while start() runs:
    // Sends SIGHUP to the collector.
    Status hangUp();
    // Stops the collector as stop() does and starts it again with `logLevel`
    // on the document at the same path; the daemon stays up.
    Status restart(const std::string& logLevel);
    // Blocks until `done` holds, asking it every `interval`, or `limit` has
    // passed; gives up early when the collector ends or a stop is pending
    // (the stop signal stays pending for the main loop).
    Result<WaitEnd> waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                              std::chrono::milliseconds interval);

    // The child's process number, or -1 before it was started.
    pid_t childPid() const;
    const std::string& logPath() const { return logPath_; }

private:
    // The command and, once started, the process handle.
    struct VectorCmd {
        ChildSpec spec;
        std::optional<Child> process;
    };

    Status startVector();
    // SIGTERM, the grace period, SIGKILL; the child is reaped on every path.
    Status terminate();
    // Runs a reload and answers every request that was waiting for it.
    void reload(bool bySignal);
    // The requests waiting on the reload socket, accepted.
    std::vector<Fd> acceptRequests();
    // The single wait for the child's end; later callers get the same result.
    Status waitForProcess();
    // Our copy of the descriptor only: the child holds its own, so closing
    // ours can lose none of its output and has nothing to report.
    void closeLogFile() { logFile_.reset(); }
    // `err` with the end of what the collector wrote in this run.
    Error withLogTail(Error err) const;
    // "last lines of PATH: ..." for this run, or where to look.
    std::string logTail() const;

    std::string binary_;
    std::string configPath_;
    std::string logLevel_;
    std::optional<VectorCmd> cmd_;
    std::string logPath_;
    Fd logFile_;
    off_t logStart_ = 0;  // where this run's output begins in the log
    bool waitOnce_ = false;
    Status waitErr_;
    ReloadFn reload_;
    Fd reloadSocket_;
    Status broken_;  // a restart that could not start the collector again
    PidFile* pidFile_ = nullptr;
    PassedSockets sockets_;
    int cancelFd_ = -1;  // the context of start(), for the waits of a reload

    std::chrono::milliseconds settleDelay_;
    std::chrono::milliseconds gracefulTimeout_;
};

// A Manager for the generated configuration at configPath that hands
// logLevel to the collector found at binary; nothing is opened or started.
std::unique_ptr<Manager> newManager(std::string binary, std::string configPath, std::string logLevel,
                                    std::chrono::milliseconds settleDelay = VectorSettleDelay,
                                    std::chrono::milliseconds gracefulTimeout = VectorGracefulShutdownTimeout);

// The collector's environment: ours without any variable whose name begins
// with VECTOR_ (the collector's own settings), then VECTOR_LOG set to
// logLevel and environment references in its configuration switched on for
// every release (VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=true).
std::vector<std::string> collectorEnvironment(const std::vector<std::string>& inherited, const std::string& logLevel);

// The collector's arguments: the document to run, and its own shutdown limit
// (CollectorGracefulShutdownLimit).
std::vector<std::string> collectorArguments(const std::string& configPath);

}  // namespace mlf::process
