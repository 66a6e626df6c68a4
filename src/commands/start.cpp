// The start command: load and check the configuration, take the daemon's
// lock, find the collector, write its configuration and supervise it until it
// ends or a stop signal arrives; SIGHUP reloads the configuration meanwhile.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "commands/handlers.h"
#include "commands/supervision.h"
#include "config/generator/generator.h"
#include "config/host_check.h"
#include "config/loader.h"
#include "config/product.h"
#include "config/secret_files.h"
#include "logger/logger.h"
#include "process/context.h"
#include "process/daemon_signals.h"
#include "process/manager.h"
#include "process/passed_sockets.h"
#include "process/pid_file.h"
#include "process/reload_socket.h"
#include "process/run.h"
#include "util/duration.h"
#include "util/file.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/sys_error.h"
#include "vector/release.h"
#include "vector/vector.h"

namespace mlf::commands {
namespace {

// The collector's data directory is private to the service, like the
// directory of the generated document.
constexpr mode_t DataDirMode = 0750;
// The directory of the PID file is readable by everyone, so is `status`.
constexpr mode_t RunDirMode = 0755;

// What the supervisor needs once the configuration has been turned into the
// collector's document; everything else is released before the long wait.
struct Prepared {
    std::string binary;
    std::string configPath;
    Running running;
};

// A stop signal taken before the collector runs: the whole start ends, and
// successfully, as it would have after stopping the collector.
struct Stopped {
    int signal;
};

// Creates a directory whose parent exists (the generated document's, /run, or
// the configuration directory) unless it is already there.
Status ensureDirectory(const std::string& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysError(err == EEXIST ? ENOTDIR : err, "mkdir", dir));
}

// The stop signal that is pending, if any; taking it ends the start.
Result<std::optional<Stopped>> pendingStop(process::SignalReader& stops) {
    auto sig = TRY_WRAP(stops.take(), "failed to read signals");
    if (!sig) return std::optional<Stopped>();
    return std::optional<Stopped>(Stopped{*sig});
}

// Which of the sockets passed by socket activation a listen address takes,
// counting from 1 (systemd is systemd#1), or 0 for an address of its own.
size_t passedSocketIndex(std::string_view address) {
    if (address == "systemd") return 1;
    if (!address.starts_with("systemd#")) return 0;
    address.remove_prefix(8);
    size_t index = 0;
    std::from_chars(address.data(), address.data() + address.size(), index);
    return index;
}

// A listener on a socket that was not passed would fail the collector's
// start with a message of its own; this says which forwarder, and why.
Status checkPassedSockets(const Config& cfg, size_t passed) {
    for (const auto& [name, forwarder] : cfg.forwarders) {
        if (!forwarder || forwarder->input.type != "syslog") continue;
        const size_t index = passedSocketIndex(forwarder->input.address);
        if (index <= passed) continue;
        const std::string count = passed == 0   ? "no socket was"
                                  : passed == 1 ? "1 socket was"
                                                : std::to_string(passed) + " sockets were";
        return fail(configError(makeError("forwarder {} listens on {}, but {} passed by socket activation (LISTEN_FDS)",
                                          quote(name), quote(forwarder->input.address), count)));
    }
    return {};
}

// Loads the configuration; what the loader warns about is recorded once the
// logger is set up.
Result<Config> loadConfig(const product::Places& places, LoadReport& report) {
    auto cfg = load(places.configDir(), &report);
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));
    return cfg;
}

// Everything up to a written document, in the order that makes a failed
// start harmless: nothing is written or run before the configuration is known
// good and this daemon holds the lock.
Result<std::variant<Prepared, Stopped>> prepare(const product::Places& places, process::SignalReader& stops,
                                                std::optional<process::PidFile>& pidFile, size_t passedSockets,
                                                Fd& reloadSocket) {
    LoadReport report;
    Config cfg = TRY(loadConfig(places, report));
    logger::init(cfg.logLevel, cfg.logFormat);
    auto log = logger::log();
    logLoadWarnings(report);
    // One forwarder that cannot run here does not keep the others from it.
    const HostReport host = checkHost(cfg);
    logHostReport(host);
    if (host.leftOut.size() == cfg.forwarders.size() && !cfg.forwarders.empty()) {
        return fail(configError(makeError("no forwarder can run on this host: {}", describeLeftOut(host.leftOut))));
    }
    Config runnable = withoutLeftOut(cfg, host);
    TRY(checkDiskBuffers(places, runnable));
    TRY(checkPassedSockets(runnable, passedSockets));
    if (auto stop = TRY(pendingStop(stops))) return *stop;

    const std::string pidPath = places.pidFilePath();
    TRY_WRAP(ensureDirectory(dirName(pidPath), RunDirMode), "failed to create the PID file's directory");
    pidFile.emplace(TRY(process::PidFile::acquire(pidPath)));
    // Requests that come before the collector runs wait in the socket's queue.
    if (auto listening = process::listenForReloads(places.reloadSocketPath())) {
        reloadSocket = std::move(*listening);
    } else {
        log->warn("reload requests cannot be taken, SIGHUP still reloads", {{"error", listening.error()}});
    }

    log->info("starting morvane log forwarder");
    log->info("checking vector installation");
    Prepared ready;
    ready.binary = vector::findVectorBinary();
    if (ready.binary.empty()) return fail(vector::notFoundError());
    // status tells where the collector is from this record, whatever the
    // environment of whoever asks; the collector runs fine without it.
    if (auto recorded = pidFile->setExecutable(ready.binary); !recorded) {
        log->warn("failed to record the collector's executable", {{"error", recorded.error()}});
    }
    auto version = vector::getVersion();
    if (!version && is(version.error(), process::ErrStopSignal)) {
        if (auto stop = TRY(pendingStop(stops))) return *stop;
    }
    if (!version) return fail(wrap(version.error(), "vector is installed but version check failed"));
    Running& running = ready.running;
    running.version = std::move(*version);
    log->info("vector found", {{"version", running.version}});
    log->info("configuration loaded", {{"forwarders", static_cast<int64_t>(runnable.forwarders.size())}});
    if (auto stop = TRY(pendingStop(stops))) return *stop;

    const vector::DocumentRelease target = vector::documentRelease(running.version);
    if (!target.warning.empty()) log->warn(target.warning);
    running.release = target.release;
    running.releaseName = vector::releaseName(running.version);
    // What the configuration itself makes impossible to generate (a value
    // that cannot be written) is a configuration error: restarting cannot
    // mend it.
    auto document =
        generateVectorConfig(runnable, documentOptions(places, running.release, running.releaseName, report));
    if (!document) {
        return fail(configError(
            wrap(wrap(document.error(), "failed to generate Vector config"), "failed to write Vector config")));
    }
    ready.configPath = TRY_WRAP(writeVectorDocument(*document, places), "failed to write Vector config");
    log->debug("vector config written", {{"path", ready.configPath}});
    // The collector refuses to start without its data directory.
    TRY_WRAP(ensureDirectory(places.dataDir(), DataDirMode), "failed to create data directory");
    running.document = std::move(*document);
    running.cfg = std::move(runnable);
    running.leftOut = host.leftOut;
    running.configSha256 = report.contents.hexDigest();
    running.secretsSha256 = secretFilesDigest(running.cfg);
    if (auto stop = TRY(pendingStop(stops))) return *stop;
    return ready;
}

// Hands the heap that the configuration and its document used back to the
// system: the daemon then waits for weeks with what waiting needs.
void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace

Status startDaemon(const product::Places& places, const std::string& reloadWait) {
    SupervisionLimits limits;
    if (!reloadWait.empty()) {
        auto wait = parseDuration(reloadWait);
        if (!wait) return fail(wrapf(wait.error(), "invalid value {} for flag \"--reload-wait\"", quote(reloadWait)));
        limits.confirmWait = *wait;
    }
    // SIGINT and SIGTERM have been held since the first instruction; until
    // the collector runs, a pending one ends the start between two steps,
    // and wakes the version query (the only step that waits on another
    // program). SIGHUP stays pending for the supervisor: a configuration that
    // changed while it was being read is read again then.
    auto stops = process::SignalReader::open({SIGINT, SIGTERM});
    if (!stops) return fail(wrap(stops.error(), "failed to watch signals"));
    // Before any other program starts: none of them may take the sockets
    // the service manager passed for the collector.
    process::PassedSockets sockets = TRY(process::takePassedSockets());
    std::optional<process::PidFile> pidFile;
    Fd reloadSocket;

    auto step = prepare(places, *stops, pidFile, sockets.fds.size(), reloadSocket);
    releaseFreedMemory();
    if (!step) return fail(step.error());
    if (auto* stopped = std::get_if<Stopped>(&*step)) {
        logger::log()->info("received signal, shutting down gracefully", {{"signal", logger::Signal{stopped->signal}}});
        return {};
    }
    Prepared ready = std::get<Prepared>(std::move(*step));
    const std::string logLevel = ready.running.cfg.logLevel;
    Supervision supervision(places, ready.binary, std::move(ready.running), limits);
    if (auto recorded = supervision.recordStart(); !recorded) {
        logger::log()->warn("failed to write the daemon's state", {{"error", recorded.error()}});
    }

    logger::log()->info("starting vector daemon");
    auto manager = process::newManager(ready.binary, ready.configPath, logLevel);
    manager->setLogPath(places.vectorLogPath());
    manager->setPidFile(&*pidFile);
    manager->setPassedSockets(std::move(sockets));
    manager->setReloadSocket(std::move(reloadSocket));
    manager->setReload([&supervision](process::Manager& m) {
        std::string outcome = supervision.reload(m);
        releaseFreedMemory();
        return outcome;
    });
    TRY_WRAP(manager->start(process::Context::background()), "vector process failed");
    return {};
}

}  // namespace mlf::commands
