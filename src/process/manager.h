// The collector supervisor: runs the collector as a child for the whole life
// of the daemon and stops it on SIGINT, SIGTERM or cancellation.
//
// Everything it waits for is a descriptor, so one poll expresses the state
// machine: the child's pidfd (readable once it has ended), a signalfd for
// SIGINT and SIGTERM, the cancellation token and, while stopping, a timerfd
// for the grace period. It blocks until one of them is ready.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "process/child.h"
#include "process/context.h"
#include "util/error.h"

namespace mlf::process {

// From SIGTERM to SIGKILL.
inline constexpr std::chrono::milliseconds VectorGracefulShutdownTimeout = std::chrono::seconds(65);
// Between starting the child and the liveness probe.
inline constexpr std::chrono::milliseconds VectorSettleDelay = std::chrono::milliseconds(500);

class Manager {
public:
    Manager(std::string configPath, std::string logLevel,
            std::chrono::milliseconds settleDelay = VectorSettleDelay,
            std::chrono::milliseconds gracefulTimeout = VectorGracefulShutdownTimeout);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Starts the collector and blocks until it has ended by itself or has
    // been stopped after a signal or cancellation. SIGINT and SIGTERM stay
    // blocked for the calling thread afterwards. Run it once.
    Status Start(const Context& ctx);

    // Stops the child: SIGTERM, then SIGKILL when the grace period runs out.
    // Closes the log file. Success when no child was ever started.
    Status Stop();

    // The child's process number, or -1 before it was started.
    pid_t childPid() const;
    const std::string& logPath() const { return logPath_; }

private:
    // The command and, once started, the process handle.
    struct VectorCmd {
        Command spec;
        std::optional<Child> process;
    };

    Status startVector();
    // The single wait for the child's end; later callers get the same result.
    Status waitForProcess();
    Status closeLogFile();

    std::string configPath_;
    std::string logLevel_;
    std::optional<VectorCmd> cmd_;
    std::string logPath_;
    int logFile_ = -1;
    bool waitOnce_ = false;
    Status waitErr_;

    std::chrono::milliseconds settleDelay_;
    std::chrono::milliseconds gracefulTimeout_;
};

// A Manager for the generated configuration at configPath that hands
// logLevel to the collector; nothing is opened or started.
std::unique_ptr<Manager> NewManager(std::string configPath, std::string logLevel,
                                    std::chrono::milliseconds settleDelay = VectorSettleDelay,
                                    std::chrono::milliseconds gracefulTimeout = VectorGracefulShutdownTimeout);


}  // namespace mlf::process
