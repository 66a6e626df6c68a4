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
#include "config/disk_buffers.h"
#include "config/generator/generator.h"
#include "config/loader.h"
#include "config/product.h"
#include "logger/logger.h"
#include "process/context.h"
#include "process/daemon_signals.h"
#include "process/manager.h"
#include "process/passed_sockets.h"
#include "process/pid_file.h"
#include "process/run.h"
#include "util/disk_space.h"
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
    std::string logLevel;
    std::string version;
    // The collector release the document is written for, and its name as
    // the collector gives it; a reload keeps both.
    VersionNumber release;
    std::string releaseName;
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

// Loads the configuration and checks that its file inputs can be read;
// what the loader warns about is recorded once the logger is set up.
Result<Config> loadChecked(const product::Places& places, LoadReport& report) {
    auto cfg = load(places.configDir(), &report);
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));
    if (auto access = cfg->checkAccess(); !access) {
        return fail(configError(wrap(access.error(), "access check failed")));
    }
    return cfg;
}

// The collector refuses buffers larger than the file system of the data
// directory: such a configuration is refused here, with the numbers, before
// anything runs. Buffers larger than its free space are worth a warning.
// When the file system cannot be asked, the collector's own check remains.
Status checkDiskBuffers(const product::Places& places, const Config& cfg) {
    auto log = logger::log();
    const std::string dataDir = places.dataDir();
    const DiskBufferUse use = diskBuffersOf(cfg);
    auto space = diskSpaceOf(dataDir);
    if (!space) {
        log->warn("cannot compare the disk buffers with the data directory's file system", {{"error", space.error()}});
        return {};
    }
    TRY(checkBuffersFit(use, *space, dataDir));
    if (auto warning = freeSpaceWarning(use, *space)) {
        log->warn("disk buffers larger than the free space", {{"buffers_bytes", static_cast<int64_t>(use.totalBytes)},
                                                              {"free_bytes", static_cast<int64_t>(space->freeBytes)},
                                                              {"mount_point", space->mountPoint},
                                                              {"warning", *warning}});
    }
    return {};
}

DocumentOptions documentOptions(const product::Places& places, VersionNumber release, const std::string& releaseName,
                                const LoadReport& report) {
    return {.release = release,
            .redactTokens = false,
            .collectorVersion = releaseName,
            .configSha256 = report.contents.hexDigest(),
            .places = places};
}

void logWarnings(const LoadReport& report) {
    auto log = logger::log();
    for (const ConfigWarning& w : report.warnings) {
        log->warn("configuration warning", {{"file", w.place.file},
                                            {"line", w.place.line},
                                            {"column", w.place.column},
                                            {"warning", w.message}});
    }
}

// Everything up to a written document, in the order that makes a failed
// start harmless: nothing is written or run before the configuration is known
// good and this daemon holds the lock.
Result<std::variant<Prepared, Stopped>> prepare(const product::Places& places, process::SignalReader& stops,
                                                std::optional<process::PidFile>& pidFile, size_t passedSockets) {
    LoadReport report;
    Config cfg = TRY(loadChecked(places, report));
    logger::init(cfg.logLevel, cfg.logFormat);
    auto log = logger::log();
    logWarnings(report);
    TRY(checkDiskBuffers(places, cfg));
    TRY(checkPassedSockets(cfg, passedSockets));
    if (auto stop = TRY(pendingStop(stops))) return *stop;

    const std::string pidPath = places.pidFilePath();
    TRY_WRAP(ensureDirectory(dirName(pidPath), RunDirMode), "failed to create the PID file's directory");
    pidFile.emplace(TRY(process::PidFile::acquire(pidPath)));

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
    ready.version = std::move(*version);
    log->info("vector found", {{"version", ready.version}});
    log->info("configuration loaded", {{"forwarders", static_cast<int64_t>(cfg.forwarders.size())}});
    if (auto stop = TRY(pendingStop(stops))) return *stop;

    const vector::DocumentRelease target = vector::documentRelease(ready.version);
    if (!target.warning.empty()) log->warn(target.warning);
    ready.release = target.release;
    ready.releaseName = vector::releaseName(ready.version);
    ready.configPath =
        TRY_WRAP(writeVectorConfigFile(cfg, documentOptions(places, ready.release, ready.releaseName, report)),
                 "failed to write Vector config");
    log->debug("vector config written", {{"path", ready.configPath}});
    // The collector refuses to start without its data directory.
    TRY_WRAP(ensureDirectory(places.dataDir(), DataDirMode), "failed to create data directory");
    ready.logLevel = cfg.logLevel;
    if (auto stop = TRY(pendingStop(stops))) return *stop;
    return ready;
}

// Hands the heap that the configuration and its document used back to the
// system: the daemon then waits for weeks with what waiting needs.
void releaseFreedMemory() { ::malloc_trim(0); }

// Loads and checks the configuration again and writes the collector's
// document when it differs from the one on disk.
Result<bool> reloadConfiguration(const product::Places& places, VersionNumber release, const std::string& releaseName) {
    LoadReport report;
    Config cfg = TRY(loadChecked(places, report));
    logWarnings(report);
    TRY(checkDiskBuffers(places, cfg));
    const std::string text = TRY_WRAP(generateVectorConfig(cfg, documentOptions(places, release, releaseName, report)),
                                      "failed to write Vector config");
    // One byte more than the new document is enough to tell them apart.
    auto current = readFile(places.vectorConfigPath(), text.size() + 1);
    if (current && *current == text) return false;
    TRY_WRAP(writeVectorDocument(text, places), "failed to write Vector config");
    return true;
}

}  // namespace

Status startDaemon(const product::Places& places) {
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

    auto step = prepare(places, *stops, pidFile, sockets.fds.size());
    releaseFreedMemory();
    if (!step) return fail(step.error());
    if (auto* stopped = std::get_if<Stopped>(&*step)) {
        logger::log()->info("received signal, shutting down gracefully", {{"signal", logger::Signal{stopped->signal}}});
        return {};
    }
    const Prepared ready = std::get<Prepared>(std::move(*step));

    logger::log()->info("starting vector daemon");
    auto manager = process::newManager(ready.binary, ready.configPath, ready.logLevel);
    manager->setLogPath(places.vectorLogPath());
    manager->setPidFile(&*pidFile);
    manager->setPassedSockets(std::move(sockets));
    manager->setReload([places, release = ready.release, name = ready.releaseName] {
        auto changed = reloadConfiguration(places, release, name);
        releaseFreedMemory();
        return changed;
    });
    TRY_WRAP(manager->start(process::Context::background()), "vector process failed");
    return {};
}

}  // namespace mlf::commands
