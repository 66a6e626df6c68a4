// The program's entry: stamps the version, runs the command tree, and turns
// a failure into one error record on standard error and the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/root.h"
#include "logger/logger.h"
#include "process/daemon_signals.h"
#include "util/error.h"
#include "version.h"

#ifndef MLF_VERSION
#define MLF_VERSION "dev"
#endif

namespace {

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
    const mlf::Status result =
        mlf::commands::execute(*root, args, std::cout, [](const mlf::commands::Command& cmd) {
            // Nothing to report it to yet; a command that keeps the daemon's
            // dispositions still works, it only ignores SIGPIPE and SIGUSR1/2.
            if (!mlf::commands::isDaemonCommand(cmd)) (void)mlf::process::releaseDaemonSignals();
        });
    std::cout.flush();
    std::fflush(stdout);

    if (!result) {
        if (mlf::find<mlf::QuietExit>(result.error()) == nullptr) {
            writeAll(STDERR_FILENO, mlf::logger::errorRecord(result.error().message()));
        }
        std::_Exit(mlf::exitCodeFor(result.error()));
    }
    return 0;
}
