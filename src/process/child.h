// A child process held by a pidfd: started with posix_spawn, signalled through
// the pidfd (never through a process number that may have been reused), and
// reaped exactly once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace mlf::process {

// "process already finished": the child has been reaped, or the kernel says it
// no longer exists.
extern const Error ErrProcessDone;

// How a child ended when it did not exit with status 0: "exit status N", or
// "signal: <name>" with " (core dumped)" when a core image was written.
class ExitError final : public ErrorNode {
public:
    std::string message() const override;

    int ExitCode = -1;  // the exit status, or -1 when ended by a signal
    int Signal = 0;     // the signal that ended it, or 0
    bool CoreDumped = false;
};

// What to run. Standard input is always the null device; an output of -1 is
// the null device too.
struct Command {
    std::string Path;               // the executable, run as given (no PATH search)
    std::vector<std::string> Args;  // the arguments after the program name
    std::vector<std::string> Env;   // "NAME=value" entries
    int Stdout = -1;
    int Stderr = -1;
};

class Child {
public:
    // Starts the command. The child gets an empty signal mask, the default
    // dispositions of SIGINT and SIGTERM, and no descriptor of ours beyond
    // its standard input, output and error.
    static Result<Child> Spawn(const Command& cmd);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended.
    int pidfd() const { return pidfd_; }
    bool reaped() const { return reaped_; }

    // Sends sig (0 probes). ErrProcessDone once the child is reaped or when
    // the kernel reports it gone.
    Status Signal(int sig);

    // Blocks until the child ends and reaps it: success for exit status 0,
    // an ExitError for any other end, a SysError when the wait call fails.
    // Call it once; the Manager guards its single wait.
    Status Wait();

private:
    Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

}  // namespace mlf::process
