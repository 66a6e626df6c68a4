// The daemon's state on record: state.json beside the PID file, written
// whole at start and after every reload, readable by every user (it holds no
// secret), read by `status` and `reload`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/host_check.h"
#include "util/error.h"

namespace mlf::commands {

// How a reload ended.
enum class ReloadOutcome { Applied, Unchanged, Rejected, RolledBack, Restarted };

// "applied", "unchanged", "rejected", "rolled_back", "restarted".
std::string_view outcomeId(ReloadOutcome outcome);

struct LastReload {
    std::string time;  // UTC, RFC 3339
    ReloadOutcome outcome = ReloadOutcome::Unchanged;
    std::string reason;         // why it was rejected, rolled back or forced a restart
    std::string restartReason;  // applied with a restart on purpose: why
    std::string line;           // the outcome line, as `reload` prints it
};

struct DaemonState {
    uint64_t generation = 1;   // of the document that runs; 1 at start
    std::string startedAt;     // UTC, RFC 3339
    std::string configSha256;  // of the configuration files it was made from
    std::string documentSha256;
    std::string vectorVersion;
    std::optional<LastReload> lastReload;
    std::vector<LeftOutForwarder> leftOut;
};

// The current time as "2026-12-18T01:02:03Z".
std::string utcNow();

// The digest of a text, in lower-case hexadecimal.
std::string textDigest(const std::string& text);

// Writes the state to `path` (the run's statePath()) whole (0644).
Status writeState(const DaemonState& state, const std::string& path);
// Reads it; an error when it is missing or unreadable.
Result<DaemonState> readState(const std::string& path);

}  // namespace mlf::commands
