// The daemon's PID file: one daemon per configuration, found by `status`.
//
// The file holds the daemon's PID on its first line, while the collector
// runs the collector's on the second (empty otherwise) and, once the daemon
// has found it, the path of the collector executable it starts on the third:
// `status` answers from what the daemon uses, not from the caller's
// environment. The daemon keeps an exclusive flock on
// it for its whole life; the kernel drops the lock when the daemon dies, so a
// stale file never blocks a start and "running" means "the lock is held".
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

class PidFile {
public:
    // Creates or opens `path` (0644, so any user's `status` can read it), takes
    // the lock and writes our PID. When another process holds the lock the
    // error is "already running (pid N)".
    static Result<PidFile> acquire(const std::string& path);

    // Rewrites the file with our PID and, when given, the collector's.
    Status setCollector(std::optional<pid_t> collector);
    // Records the collector executable the daemon starts, and rewrites the file.
    Status setExecutable(std::string executable);

    const std::string& path() const { return path_; }

private:
    PidFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    Status write();

    std::string path_;
    Fd fd_;
    std::optional<pid_t> collector_;
    std::string executable_;
};

// What a PID file says, as checked by somebody else than its owner.
struct PidFileState {
    bool locked = false;             // a live daemon holds the lock
    pid_t daemon = 0;                // first line, 0 when unreadable
    std::optional<pid_t> collector;  // second line, when present
    std::string executable;          // third line: the collector executable, empty when not recorded
};

// Reads the state without taking the lock for longer than the test. A file
// that does not exist reads as not locked; other failures are errors.
Result<PidFileState> inspectPidFile(const std::string& path);

// True when `pid` names a live process (including one we may not signal).
bool processAlive(pid_t pid);

// The parent PID of `pid` from /proc, or nothing when it cannot be read (a
// process of another user behind /proc mounted with hidepid, one that has
// just ended).
std::optional<pid_t> parentOf(pid_t pid);

}  // namespace mlf::process
