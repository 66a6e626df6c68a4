// The signals the daemon takes as events instead of by their default
// actions: SIGINT and SIGTERM stop it, SIGHUP reloads its configuration.
// They are blocked in every thread from the first instruction on (a blocked
// signal waits, pending, until it is read from a signalfd), so that no step
// of `start` can be cut short by one, and none is ever lost.
#pragma once

#include <initializer_list>
#include <optional>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

// Blocks SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE (a failed write to a
// closed standard output is an error of that write, not the end of the
// daemon), SIGUSR1 and SIGUSR2. Call it first, before any thread starts, so
// that every thread inherits the mask.
Status holdDaemonSignals();

// Puts every signal holdDaemonSignals changed back to its default, for the
// commands that are not the daemon: they end on Ctrl-C as usual.
Status releaseDaemonSignals();

// A signalfd for some of the held signals.
class SignalReader {
public:
    // Blocks `signals` in the calling thread (nothing is lost: a signal that
    // arrived before stays pending) and opens the descriptor.
    static Result<SignalReader> open(std::initializer_list<int> signals);

    // Readable while one of the signals is pending.
    int fd() const { return fd_.get(); }

    // The next pending signal, without waiting; nothing when none is pending.
    Result<std::optional<int>> take();

private:
    explicit SignalReader(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

}  // namespace mlf::process
