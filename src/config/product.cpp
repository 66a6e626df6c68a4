#include "config/product.h"

#include <cstdlib>

#include <fmt/format.h>

#include "util/paths.h"

namespace mlf::product {
namespace {

// `name` inside MORVANE_CONFIG when that is set, else inside `fallbackDir`.
std::string place(std::string_view fallbackDir, std::string_view name) {
    const std::string dir = configEnv();
    return joinPath(dir.empty() ? fallbackDir : std::string_view(dir), name);
}

// The service's directory below `base`, e.g. /var/lib/morvane-log-forwarder.
std::string serviceDir(std::string_view base) { return fmt::format("{}/{}", base, ServiceName); }

}  // namespace

std::string mainFileIn(std::string_view configDir) { return fmt::format("{}/{}", configDir, MainFile); }
std::string forwardersDirIn(std::string_view configDir) { return fmt::format("{}/{}/", configDir, ForwardersDir); }

std::string s3KeyPrefix(std::string_view forwarder, std::string_view configured) {
    return configured.empty() ? fmt::format("logs/{}/%Y/%m/%d/", forwarder) : std::string(configured);
}

std::string journalCommand() { return fmt::format("journalctl -u {}", ServiceName); }
std::string apiBaseUrl() { return fmt::format("http://{}", ApiAddress); }

std::string configEnv() {
    const char* v = std::getenv("MORVANE_CONFIG");
    return v ? std::string(v) : std::string();
}

std::string configDir() {
    std::string dir = configEnv();
    return dir.empty() ? serviceDir("/etc") : dir;
}

std::string vectorConfigPath() { return place(serviceDir("/var/lib"), "vector.yaml"); }
std::string dataDir() { return place(serviceDir("/var/lib"), "data"); }
std::string vectorLogPath() { return place(serviceDir("/var/log"), "vector.log"); }
std::string pidFilePath() { return place(serviceDir("/run"), fmt::format("{}.pid", ServiceName)); }
std::string statePath() { return place(serviceDir("/run"), "state.json"); }
std::string reloadSocketPath() { return place(serviceDir("/run"), "reload.sock"); }
std::string candidatePath() { return vectorConfigPath() + ".candidate"; }

}  // namespace mlf::product
