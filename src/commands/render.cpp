// The render command: the collector document that `start` would write, on
// standard output, without writing a file or starting anything. Warnings go
// to standard error as records, so that the document stays whole.
#include <ostream>
#include <string>
#include <vector>

#include "commands/handlers.h"
#include "config/generator/generator.h"
#include "config/loader.h"
#include "logger/logger.h"
#include "util/quote.h"
#include "util/version_number.h"
#include "vector/release.h"
#include "vector/vector.h"

namespace mlf::commands {
namespace {

struct Target {
    vector::DocumentRelease document;
    std::string name;  // the release as the build metrics name it
};

// The release named on the command line, else the installed collector's,
// else the newest supported.
Result<Target> targetRelease(const std::string& requested) {
    if (!requested.empty()) {
        if (!parseVersionNumber(requested)) {
            return fail(makeError("invalid Vector version {}: expected a release such as {}", quote(requested),
                                  toString(vector::NewestSupported)));
        }
        return Target{vector::documentReleaseFor(requested), vector::releaseName("vector " + requested)};
    }
    if (!vector::isInstalled()) {
        return Target{vector::DocumentRelease{vector::NewestSupported, {}}, toString(vector::NewestSupported)};
    }
    const std::string version = TRY_WRAP(vector::getVersion(), "vector is installed but version check failed");
    return Target{vector::documentRelease(version), vector::releaseName(version)};
}

}  // namespace

Status renderDocument(const product::Places& places, const RenderFlags& flags, std::ostream& out) {
    LoadReport report;
    auto cfg = load(places.configDir(), &report);
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));
    const Target target = TRY(targetRelease(flags.vectorVersion));
    std::vector<UnsetToken> unset;
    auto text = generateVectorConfig(*cfg, {.release = target.document.release,
                                            .redactTokens = !flags.showSecrets,
                                            .unsetTokens = flags.strict ? nullptr : &unset,
                                            .collectorVersion = target.name,
                                            .configSha256 = report.contents.hexDigest(),
                                            .places = places});
    // Whatever stops the generation is in the configuration or its
    // environment, as it would be for `start`.
    if (!text) return fail(configError(wrap(text.error(), "failed to generate Vector config")));
    auto log = logger::log();
    if (!target.document.warning.empty()) log->warn(target.document.warning);
    for (const UnsetToken& t : unset) {
        log->warn(
            "token variable is not set here; the document refers to it, and start reads it from the "
            "service's environment",
            {{"forwarder", t.forwarder}, {"variable", t.variable}});
    }
    out << *text;
    return {};
}

}  // namespace mlf::commands
