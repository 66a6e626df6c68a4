// Running the built executable (or any program) from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mlf::test {

// Whether the peak memory of a run measures the program: under the
// sanitizers it measures their shadow memory and quarantine as well, so bounds
// on it are checked in the ordinary build only.
#ifdef MLF_SANITIZED_BUILD
inline constexpr bool PeakMemoryIsTheProgramsOwn = false;
#else
inline constexpr bool PeakMemoryIsTheProgramsOwn = true;
#endif

// Whether the program's leak check at exit makes a thread of its own: under
// the sanitizers it does, so a run that may make no thread checks no leaks.
#ifdef MLF_SANITIZED_BUILD
inline constexpr bool LeakCheckNeedsAThread = true;
#else
inline constexpr bool LeakCheckNeedsAThread = false;
#endif

struct RunResult {
    int exitCode = -1;   // exit status, or -1 when ended by a signal
    int termSignal = 0;  // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;
    std::string err;
    long peakRssKb = 0;                    // the child's peak resident set (wait4)
    std::chrono::milliseconds elapsed{0};  // from start to exit
};

struct RunOptions {
    // Variables to set (a value) or remove (nullopt) on top of this process's
    // environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdinText;
    std::string cwd;
    std::chrono::milliseconds timeout{20000};
};

// This process's environment with the overrides applied: a value sets the
// variable, nullopt removes it. Entries come out as NAME=VALUE.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& overrides);

// Runs argv[0] (searched on PATH when it has no '/') with the arguments and
// waits for it, at most options.timeout; on time-out the child is killed.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the built morvane-log-forwarder with the arguments.
RunResult runForwarder(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the built executable.
std::string forwarderBinary();

// True once the process has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(pid_t pid);

// A fresh directory under the system temporary directory, removed with its
// contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string sub(const std::string& relative) const;
    // Writes a file (creating parent directories) and returns its path.
    std::string write(const std::string& relative, const std::string& content, int mode = 0644) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// Held by tests that bind 127.0.0.1:8686, so that no two of them run at
// the same time, whichever test executables or build trees they live in.
class Port8686Lock {
public:
    Port8686Lock();
    ~Port8686Lock();
    Port8686Lock(const Port8686Lock&) = delete;
    Port8686Lock& operator=(const Port8686Lock&) = delete;

private:
    int fd_ = -1;
    int legacyFd_ = -1;
};

}  // namespace mlf::test
