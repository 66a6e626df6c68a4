// The program's entry: stamps the version, runs the command tree, and turns
// a failure into one error record on standard error and the exit status.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/root.h"
#include "logger/logger.h"
#include "process/daemon_signals.h"
#include "util/error.h"
#include "util/fd_stream.h"
#include "version.h"

#ifndef MLF_VERSION
#define MLF_VERSION "dev"
#endif

namespace {

// How long the daemon's final record waits for standard error to take it.
constexpr std::chrono::seconds DaemonLastRecordLimit{1};

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    mlf::AgentVersion = MLF_VERSION;

    // The daemon takes SIGINT, SIGTERM and SIGHUP through a signalfd, which
    // needs them blocked in every thread: block them before anything else
    // runs, so that every thread started later inherits the mask and none
    // can end `start` halfway. Every other command gets them back right
    // before it runs and so dies on Ctrl-C as usual.
    if (auto held = mlf::process::holdDaemonSignals(); !held) {
        writeAll(STDERR_FILENO, mlf::logger::errorRecord(held.error().message()));
        std::_Exit(1);
    }

    auto root = mlf::commands::newRootCmd(MLF_VERSION);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Commands write their output through this stream, which keeps the
    // reason when a write fails.
    mlf::FdOutputStream out(STDOUT_FILENO);
    bool daemon = false;
    const mlf::Status result = mlf::commands::execute(*root, args, out, [&daemon](const mlf::commands::Command& cmd) {
        daemon = mlf::commands::isDaemonCommand(cmd);
        // Nothing to report it to yet; a command that keeps the daemon's
        // dispositions still works, it only ignores SIGPIPE and SIGUSR1/2.
        if (!daemon) (void)mlf::process::releaseDaemonSignals();
    });
    // The tree has flushed the stream it handed out; what stdio may still
    // hold is written now, and a failure to do so fails the run like any
    // other.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (result && !flushed) {
        writeAll(STDERR_FILENO, mlf::logger::errorRecord(mlf::commands::outputFailed(errno).message()));
        std::_Exit(1);
    }

    if (!result) {
        if (mlf::find<mlf::QuietExit>(result.error()) == nullptr) {
            const std::string record = mlf::logger::errorRecord(result.error().message());
            // The daemon's end is not held up by a reader that has stopped
            // reading (the service manager restarts it meanwhile); an
            // operator's command waits for its reader, as programs do.
            if (daemon) {
                (void)mlf::logger::writeWithin(STDERR_FILENO, record, DaemonLastRecordLimit);
            } else {
                writeAll(STDERR_FILENO, record);
            }
        }
        std::_Exit(mlf::exitCodeFor(result.error()));
    }
    return 0;
}
