/*
 * Turns the product's fixed names into paths, commands and URLs, and works out where the files of
 * one run live. Places keeps the directory that was named, or an empty string when none was. Each
 * path method puts a fixed file name inside that directory, or, when it is empty, inside the
 * service's own directory below /etc, /var/lib, /var/log or /run. The free functions at the end
 * build a new Places from MORVANE_CONFIG on every call, so they follow the environment as it is at
 * that moment.
 */
#include "config/product.h"

#include <cstdlib>

#include <fmt/format.h>

#include "util/paths.h"

namespace mlf::product {
namespace {

// `name` inside the directory named when there is one, else inside `fallbackDir`.
std::string place(const std::string& given, std::string_view fallbackDir, std::string_view name) {
    // A named directory holds every file of the run together. So Places("/tmp/x").pidFilePath() is
    // "/tmp/x" joined with "morvane-log-forwarder.pid", while Places() puts that file below
    // /run/morvane-log-forwarder.
    return joinPath(given.empty() ? fallbackDir : std::string_view(given), name);
}

// The service's directory below `base`, e.g. /var/lib/morvane-log-forwarder.
std::string serviceDir(std::string_view base) { return fmt::format("{}/{}", base, ServiceName); }

}  // namespace

std::string mainFileIn(std::string_view configDir) { return fmt::format("{}/{}", configDir, MainFile); }
// The trailing slash is part of the result, so callers append a file name directly.
std::string forwardersDirIn(std::string_view configDir) { return fmt::format("{}/{}/", configDir, ForwardersDir); }

std::string s3KeyPrefix(std::string_view forwarder, std::string_view configured) {
    // The date tokens are left unexpanded here: forwarder "web" gives "logs/web/%Y/%m/%d/". A
    // configured prefix comes back exactly as given, with no check in this function.
    return configured.empty() ? fmt::format("logs/{}/%Y/%m/%d/", forwarder) : std::string(configured);
}

std::string journalCommand() { return fmt::format("journalctl -u {}", ServiceName); }
std::string apiBaseUrl() { return fmt::format("http://{}", ApiAddress); }

std::string configEnv() {
    const char* v = std::getenv("MORVANE_CONFIG");
    // An unset variable and one set to an empty string both give an empty result, which Places
    // treats as the installed layout.
    return v ? std::string(v) : std::string();
}

Places placesFromEnvironment() { return Places(configEnv()); }

// The named directory is returned exactly as given, with no joining or trailing slash added.
std::string Places::configDir() const { return given_.empty() ? serviceDir("/etc") : given_; }
std::string Places::vectorConfigPath() const { return place(given_, serviceDir("/var/lib"), "vector.yaml"); }
std::string Places::dataDir() const { return place(given_, serviceDir("/var/lib"), "data"); }
std::string Places::vectorLogPath() const { return place(given_, serviceDir("/var/log"), "vector.log"); }
std::string Places::pidFilePath() const {
    return place(given_, serviceDir("/run"), fmt::format("{}.pid", ServiceName));
}
std::string Places::statePath() const { return place(given_, serviceDir("/run"), "state.json"); }
std::string Places::reloadSocketPath() const { return place(given_, serviceDir("/run"), "reload.sock"); }
// Built from vectorConfigPath, so the candidate always sits in the same directory as the generated
// document, e.g. ".../vector.yaml.candidate".
std::string Places::candidatePath() const { return vectorConfigPath() + ".candidate"; }

// Each of these reads the environment afresh and does not cache a Places.
std::string configDir() { return placesFromEnvironment().configDir(); }
std::string vectorConfigPath() { return placesFromEnvironment().vectorConfigPath(); }
std::string dataDir() { return placesFromEnvironment().dataDir(); }
std::string vectorLogPath() { return placesFromEnvironment().vectorLogPath(); }
std::string pidFilePath() { return placesFromEnvironment().pidFilePath(); }

}  // namespace mlf::product
