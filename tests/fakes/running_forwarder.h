// The built executable running in the background, for tests that signal it
// while it runs: its pid, its output as it arrives, and a bounded end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace mlf::test {

class RunningForwarder {
public:
    // Starts the forwarder with the arguments; env entries are set (a value)
    // or removed (nullopt) on top of this process's environment.
    RunningForwarder(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env);
    // The same, started through `wrapper` (a program and its arguments that
    // runs the forwarder in its own place, as systemd-socket-activate does).
    RunningForwarder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env);
    // Kills (by its pid) and reaps a forwarder that is still running.
    ~RunningForwarder();
    RunningForwarder(const RunningForwarder&) = delete;
    RunningForwarder& operator=(const RunningForwarder&) = delete;

    pid_t pid() const { return pid_; }

    // Collects output until standard output holds `text` or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    void signal(int sig) const;

    // Closes our end of its standard output, as a reader that has had
    // enough (`| head`) does: its later writes there fail.
    void closeOutput();

    // Waits for the end, at most `timeout` (then kills it), and returns the
    // status and everything written to standard output and error.
    RunResult finish(std::chrono::milliseconds timeout);

    const std::string& out() const { return out_; }

private:
    // Reads what is available, waiting at most until deadline; false once
    // both streams are closed.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace mlf::test
