// The start command: load and check the configuration, find the collector,
// write its configuration and supervise it until it ends or a stop signal
// arrives.
#include <cstdint>

#include "commands/handlers.h"
#include "config/generator/generator.h"
#include "config/loader.h"
#include "logger/logger.h"
#include "process/context.h"
#include "process/manager.h"
#include "vector/release.h"
#include "vector/vector.h"

namespace mlf::commands {

Status startDaemon() {
    LoadReport report;
    auto cfg = Load({}, &report);
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));

    logger::Init(cfg->LogLevel, cfg->LogFormat);
    auto log = logger::Log();
    for (const ConfigWarning& w : report.warnings) {
        log->warn("configuration warning", {{"file", w.place.file},
                                            {"line", w.place.line},
                                            {"column", w.place.column},
                                            {"warning", w.message}});
    }

    if (auto access = cfg->CheckAccess(); !access) {
        return fail(configError(wrap(access.error(), "access check failed")));
    }

    log->info("starting morvane log forwarder");
    log->info("checking vector installation");
    if (!vector::IsInstalled()) {
        return fail(vector::NotFoundError());
    }
    std::string version = TRY_WRAP(vector::GetVersion(), "vector is installed but version check failed");
    log->info("vector found", {{"version", version}});
    log->info("configuration loaded", {{"forwarders", static_cast<int64_t>(cfg->Forwarders.size())}});

    const VersionNumber release = vector::documentRelease(version);
    std::string configPath = TRY_WRAP(WriteVectorConfigFile(*cfg, release), "failed to write Vector config");
    log->debug("vector config written", {{"path", configPath}});

    log->info("starting vector daemon");
    auto manager = process::NewManager(configPath, cfg->LogLevel);
    TRY_WRAP(manager->Start(process::Context::Background()), "vector process failed");
    return {};
}

}  // namespace mlf::commands
