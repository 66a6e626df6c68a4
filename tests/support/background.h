// Helper servers that tests start and end themselves (a TLS endpoint, a
// proxy): each runs as a child whose id the test keeps and ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mlf::test {

// A free TCP port on 127.0.0.1, as the kernel hands one out.
int freeLoopbackPort();

class BackgroundProcess {
public:
    // Starts argv[0] (searched on PATH) with standard output and error to
    // `logPath`; `error()` says why when it could not start.
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath);
    // SIGTERM, at most 5 s to end, then SIGKILL; always reaped.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits, at most `limit`, until 127.0.0.1:port accepts connections;
    // false (with error() set) when the process ended or the time ran out.
    bool waitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits, at most `limit`, until the process has written the file `path`
    // (a stand-in that writes its port there once it listens); the file's
    // text, or nullopt (with error() set) when the process ended or the time
    // ran out.
    std::optional<std::string> waitForFile(const std::string& path,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string logPath_;
    std::string error_;
};

}  // namespace mlf::test
