// Reload requests: the daemon listens on a Unix socket beside its PID file;
// a connection is a request, and the daemon answers it with the one line
// that tells the outcome of the reload that followed it, then closes it.
// Unlike a signal, a connection cannot be merged with another request, so
// each requester learns the outcome of a reload that began after it asked.
#pragma once

#include <chrono>
#include <string>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

// The daemon did not answer in time: "no answer within <time>".
class NoAnswerError final : public ErrorNode {
public:
    explicit NoAnswerError(std::string limit) : limit(std::move(limit)) {}
    std::string message() const override { return "no answer within " + limit; }
    std::string limit;
};

// Listens at `path` (a stale socket there is replaced: the caller holds the
// daemon's lock), reachable by the owner only.
Result<Fd> listenForReloads(const std::string& path);

// Asks the daemon listening at `path` to reload and returns its outcome line
// without the line break. Waits at most `limit` (`limitText` names it in the
// NoAnswerError).
Result<std::string> requestReload(const std::string& path, std::chrono::milliseconds limit,
                                  const std::string& limitText);

}  // namespace mlf::process
