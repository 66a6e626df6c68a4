// `status`: whether the daemon and the collector run, the collector's health
// and event counts, and where the files are. The daemon's PID file tells
// which processes run and which executable the daemon starts, the collector's
// local API the rest; the executable is asked its version only when the API
// does not tell it.
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "commands/daemon_state.h"
#include "commands/handlers.h"
#include "commands/status_report.h"
#include "config/loader.h"
#include "config/product.h"
#include "process/pid_file.h"
#include "util/quote.h"
#include "vector/collector_api.h"
#include "vector/vector.h"

namespace mlf::commands {
namespace {

// "Running" means: the daemon holds the lock of its PID file and the PID on
// its first line is alive; the collector is the PID on the second line, alive
// and the daemon's child. Other processes of the host, whatever their names,
// do not count. A process that exists but may not be looked at (another
// user's, behind /proc mounted with hidepid) counts as running: its parent
// cannot be told, and the PID file names it.
class PidFileFinder final : public status::ProcessFinder {
public:
    explicit PidFileFinder(std::string path) : path_(std::move(path)) {}

    Result<status::Processes> find() override {
        const process::PidFileState state = TRY_WRAP(process::inspectPidFile(path_), "failed to read the PID file");
        status::Processes found;
        if (!state.locked || !process::processAlive(state.daemon)) return found;
        found.daemon = state.daemon;
        if (state.collector && process::processAlive(*state.collector)) {
            const std::optional<pid_t> parent = process::parentOf(*state.collector);
            if (!parent || *parent == state.daemon) found.collector = *state.collector;
        }
        // The daemon's record; a daemon that has not found its collector yet
        // has none, and then the executable is looked for as start would.
        executable_ = state.executable.empty() ? vector::findVectorBinary() : state.executable;
        found.executable = executable_;
        return found;
    }

    bool collectorInstalled() override {
        struct stat st {};
        return !executable_.empty() && ::stat(executable_.c_str(), &st) == 0;
    }

    Result<std::string> installedVersion() override {
        if (!collectorInstalled()) return fail(vector::ErrBinaryNotFound);
        return vector::getVersion(executable_);
    }

private:
    std::string path_;
    std::string executable_;
};

class ApiSource final : public status::MetricsSource {
public:
    explicit ApiSource(std::string configDir) : configDir_(std::move(configDir)) {}

    Result<bool> health() override { return api_.health(); }
    Result<vector::Readings> components() override { return api_.components(); }
    Result<std::string> version() override { return api_.version(); }

    // The endpoint the main file names (the default when it names none).
    status::Delivery delivery() override {
        status::Delivery d;
        auto setting = metricsAddressSetting(configDir_);
        if (!setting) {
            d.metrics = fail(wrapf(setting.error(), "the metrics address is not known"));
            return d;
        }
        if (*setting == product::MetricsOff) {
            d.off = true;
            return d;
        }
        d.address = setting->empty() ? std::string(product::DefaultMetricsAddress) : *setting;
        d.metrics = api_.delivery(d.address);
        return d;
    }

private:
    std::string configDir_;
    vector::CollectorApi api_{product::apiBaseUrl()};
};

class StateFile final : public status::SupervisionSource {
public:
    explicit StateFile(product::Places places) : places_(std::move(places)) {}
    Result<DaemonState> state() override {
        return TRY_WRAP(readState(places_.statePath()), "failed to read the daemon's state");
    }
    std::string configOnDisk() override {
        LoadReport report;
        (void)load(places_.configDir(), &report);
        return report.contents.hexDigest();
    }

private:
    product::Places places_;
};

}  // namespace

Status showStatus(const product::Places& places, std::ostream& out, const StatusFlags& flags) {
    status::Options options;
    options.verbose = flags.verbose;
    options.check = flags.check;
    if (flags.output == "json") {
        options.output = status::Format::Json;
    } else if (!flags.output.empty() && flags.output != "text") {
        return fail(makeError("invalid value {} for flag \"--output\": must be text or json", quote(flags.output)));
    }
    const status::Paths paths{places.configDir(), places.vectorConfigPath(), places.vectorLogPath(),
                              places.pidFilePath()};
    PidFileFinder finder(paths.pidFile);
    ApiSource source(paths.configDir);
    StateFile state(places);
    const int code = status::writeStatus(out, finder, source, paths, options, &state);
    if (code != 0) return fail(quietExit(code));
    return {};
}

}  // namespace mlf::commands
