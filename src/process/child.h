// A child process held by a pidfd: started with fork and exec, signalled
// through the pidfd (never through a process number that may have been
// reused), and reaped exactly once. The one way this program starts another
// program: the collector directly, helper programs through run.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

// "process already finished": the child has been reaped, or the kernel says it
// no longer exists.
extern const Error ErrProcessDone;

// How a child ended when it did not exit with status 0: "exit status N", or
// "signal: <name>" with " (core dumped)" when a core image was written.
class ExitError final : public ErrorNode {
public:
    std::string message() const override;

    int exitCode = -1;  // the exit status, or -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    bool coreDumped = false;
};

// What to run and how. Standard input is always the null device.
struct ChildSpec {
    // Output targets besides a descriptor of ours.
    static constexpr int Null = -1;     // the null device
    static constexpr int Inherit = -2;  // this process's own stream

    std::string path;               // the executable, run as given (no PATH search)
    std::vector<std::string> args;  // the arguments after the program name
    std::vector<std::string> env;   // "NAME=value" entries
    int stdoutFd = Null;
    int stderrFd = Null;
    // A process group of its own, led by the child, so that everything it
    // starts can be ended together (signalGroup).
    bool ownGroup = false;
    // Sent to the child by the kernel when the thread that started it ends,
    // however it ends (SIGKILL included); 0 for none.
    int parentDeathSignal = 0;
    // Descriptors of ours the child gets as 3, 4, ... in this order (socket
    // activation); it gets no other.
    std::vector<int> passFds;
    // LISTEN_PID in the child's environment set to the child's own process
    // number, which is known only after the fork; an entry of that name in
    // env is replaced.
    bool setListenPid = false;
};

// This process's environment as "NAME=value" entries, to hand on.
std::vector<std::string> currentEnvironment();

class Child {
public:
    // Starts the program. The child gets an empty signal mask, every signal
    // at its default action, and no descriptor of ours beyond its standard
    // input, output and error and those of passFds. Every step of the set-up is checked: a failure
    // in the child (the exec included) is reported here as "<step> <path>:
    // <reason>", with "spawn" for the exec.
    static Result<Child> spawn(const ChildSpec& spec);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that has not been reaped is killed (SIGKILL, and its group
    // with it when it has one) and reaped: no path leaves a zombie.
    ~Child();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (before it is reaped).
    int pidfd() const { return pidfd_.get(); }
    bool reaped() const { return reaped_; }

    // Sends sig (0 probes). ErrProcessDone once the child is reaped or when
    // the kernel reports it gone.
    Status signal(int sig);

    // Sends sig to every process of the child's own group (ownGroup only).
    // Until the leader is reaped its number cannot name another group, so
    // call it before Wait.
    Status signalGroup(int sig);

    // Blocks until the child ends and reaps it: success for exit status 0,
    // an ExitError for any other end, a SysError when the wait call fails.
    // Call it once; the Manager guards its single wait.
    Status wait();

private:
    Child(pid_t pid, Fd pidfd, bool ownGroup)
        : pid_(pid), pidfd_(std::move(pidfd)), ownGroup_(ownGroup), reaped_(false) {}

    pid_t pid_ = -1;
    Fd pidfd_;
    bool ownGroup_ = false;
    bool reaped_ = true;
};

}  // namespace mlf::process
