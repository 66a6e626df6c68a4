// Running a helper program to its end and taking what it prints: the
// collector's version query, a credential command. The helper gets a process
// group of its own, so whatever it leaves behind ends with it; its output is
// capped and its run has a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "process/child.h"
#include "util/error.h"

namespace mlf::process {

// The run was given up because SIGINT or SIGTERM arrived while they are
// blocked (the daemon's case). The signal stays pending for the caller to take.
extern const Error ErrStopSignal;

// The helper did not end within its time: "time limit of N ms reached".
class TimeLimitError final : public ErrorNode {
public:
    explicit TimeLimitError(std::chrono::milliseconds limit) : limit(limit) {}
    std::string message() const override;
    std::chrono::milliseconds limit;
};

// The helper printed more than the limit: "output longer than N bytes".
class OutputLimitError final : public ErrorNode {
public:
    explicit OutputLimitError(size_t limit) : limit(limit) {}
    std::string message() const override;
    size_t limit;
};

struct RunLimits {
    size_t outputLimit = size_t{64} * 1024;    // bytes of standard output
    std::chrono::milliseconds timeout{10000};  // from the start to the helper's end
    // Once the helper has ended, how long output that is still on its way
    // (written by something it started) is awaited before its group is ended.
    std::chrono::milliseconds grace{100};
    // Standard error goes into the same capture as standard output.
    bool withStderr = false;
};

// What a helper printed and how it ended: `end` is success for exit status
// 0, else the ExitError.
struct RunOutcome {
    std::string output;
    Status end;
};

// Runs the program described (its stdoutFd is replaced by a pipe to us; ownGroup and a
// parent-death SIGKILL are forced) until the helper ends, and returns what it
// wrote to standard output. Whatever is left of its process group afterwards
// is ended with SIGKILL. Errors: the spawn failure; an ExitError when it did
// not exit with status 0; TimeLimitError, OutputLimitError or ErrStopSignal,
// after its whole group was killed and the helper reaped.
Result<std::string> runCaptured(ChildSpec spec, const RunLimits& limits);

// Runs like runCaptured, but a helper that ended with another status than 0
// is not a failure: its output is kept with its end. The other errors are
// runCaptured's.
Result<RunOutcome> runToEnd(ChildSpec spec, const RunLimits& limits);

}  // namespace mlf::process
