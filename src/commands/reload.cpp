// `reload`: asks the daemon of this configuration to reload and prints the
// outcome of that very reload, one line. The daemon is found through its PID
// file and asked through its reload socket (process/reload_socket.h).
#include <signal.h>

#include <cerrno>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "config/product.h"
#include "process/pid_file.h"
#include "process/reload_socket.h"
#include "util/duration.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace mlf::commands {
namespace {

constexpr std::chrono::seconds DefaultReloadTimeout{30};

// The outcomes that leave the daemon running what its files say.
bool succeeded(const std::string& line) { return line == "unchanged" || line.starts_with("applied (generation "); }

}  // namespace

Status requestDaemonReload(const product::Places& places, const std::string& timeout, std::ostream& out) {
    std::chrono::milliseconds limit = DefaultReloadTimeout;
    std::string limitText = formatDuration(limit);
    if (!timeout.empty()) {
        auto parsed = parseDuration(timeout);
        if (!parsed) return fail(wrapf(parsed.error(), "invalid value {} for flag \"--timeout\"", quote(timeout)));
        limit = *parsed;
        limitText = timeout;
    }
    const std::string pidPath = places.pidFilePath();
    const process::PidFileState state = TRY_WRAP(process::inspectPidFile(pidPath), "failed to read the PID file");
    if (!state.locked)
        return fail(makeError("no daemon is running for this configuration ({} is not locked)", pidPath));

    auto line = process::requestReload(places.reloadSocketPath(), limit, limitText);
    if (!line) {
        if (const auto* late = find<process::NoAnswerError>(line.error())) {
            out << late->message() << "\n";
            return fail(quietExit(1));
        }
        // A daemon started before this program was upgraded takes no
        // requests: it still reloads on SIGHUP, but cannot say how that went.
        const int err = errnoOf(line.error());
        if ((err == ENOENT || err == ECONNREFUSED) && state.daemon > 0 && ::kill(state.daemon, SIGHUP) == 0) {
            out << fmt::format(
                "sent SIGHUP to the daemon (pid {}), which reports no outcome: restart it to have "
                "its reloads verified\n",
                state.daemon);
            return fail(quietExit(1));
        }
        return fail(wrapf(line.error(), "failed to ask the daemon (pid {}) to reload", state.daemon));
    }
    out << *line << "\n";
    if (!succeeded(*line)) return fail(quietExit(1));
    return {};
}

}  // namespace mlf::commands
