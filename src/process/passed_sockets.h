// Sockets handed to the daemon by socket activation (LISTEN_FDS,
// LISTEN_PID, LISTEN_FDNAMES, descriptors from 3 on), to be handed on to the
// collector, whose listeners with the address systemd or systemd#N take
// them; the daemon itself listens on none.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

struct PassedSockets {
    std::vector<Fd> fds;  // in the order passed: systemd is the first, systemd#N the Nth
    std::string names;    // LISTEN_FDNAMES as passed, empty when none was
};

// Takes the descriptors passed to this process: LISTEN_PID must name it and
// LISTEN_FDS count them. They are marked close-on-exec, so that no program
// but the collector receives them, and the three variables are removed from
// the environment, so that no program takes them for its own. Variables
// meant for another process are removed as well, and nothing is taken. Call
// it before any thread starts. A count that names descriptors that are not
// open is an error.
Result<PassedSockets> takePassedSockets();

// The environment entries that hand `count` descriptors on: LISTEN_FDS and
// LISTEN_FDNAMES (the names passed, or "unknown" for each, as the service
// manager names descriptors it was not told a name for). LISTEN_PID is set by
// the child itself (ChildSpec::setListenPid).
std::vector<std::string> passedSocketsEnvironment(size_t count, const std::string& names);

// True for an entry LISTEN_PID=, LISTEN_FDS= or LISTEN_FDNAMES=.
bool isSocketActivationEntry(const std::string& entry);

}  // namespace mlf::process
