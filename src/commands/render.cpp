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

// The release named on the command line, else the installed collector's,
// else the newest supported.
Result<vector::DocumentRelease> targetRelease(const std::string& requested) {
    if (!requested.empty()) {
        if (!parseVersionNumber(requested)) {
            return fail(makeError("invalid Vector version {}: expected a release such as {}", quote(requested),
                                  toString(vector::NewestSupported)));
        }
        return vector::documentReleaseFor(requested);
    }
    if (!vector::isInstalled()) return vector::DocumentRelease{vector::NewestSupported, {}};
    const std::string version = TRY_WRAP(vector::getVersion(), "vector is installed but version check failed");
    return vector::documentRelease(version);
}

}  // namespace

Status renderDocument(const RenderFlags& flags, std::ostream& out) {
    auto cfg = load();
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));
    const vector::DocumentRelease target = TRY(targetRelease(flags.vectorVersion));
    std::vector<UnsetToken> unset;
    auto text = generateVectorConfig(*cfg, {.release = target.release,
                                            .redactTokens = !flags.showSecrets,
                                            .unsetTokens = flags.strict ? nullptr : &unset});
    // Whatever stops the generation is in the configuration or its
    // environment, as it would be for `start`.
    if (!text) return fail(configError(wrap(text.error(), "failed to generate Vector config")));
    auto log = logger::log();
    if (!target.warning.empty()) log->warn(target.warning);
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
