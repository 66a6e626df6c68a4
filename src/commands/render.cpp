// The render command: the collector document that `start` would write, on
// standard output, without writing a file or starting anything.
#include <ostream>
#include <string>

#include "commands/handlers.h"
#include "config/generator/generator.h"
#include "config/loader.h"
#include "util/quote.h"
#include "util/version_number.h"
#include "vector/release.h"
#include "vector/vector.h"

namespace mlf::commands {
namespace {

// The release named on the command line, else the installed collector's,
// else the newest supported.
Result<VersionNumber> targetRelease(const std::string& requested) {
    if (!requested.empty()) {
        auto release = parseVersionNumber(requested);
        if (!release) {
            return fail(makeError("invalid Vector version {}: expected a release such as {}", quote(requested),
                                  toString(vector::NewestSupported)));
        }
        return *release;
    }
    if (!vector::isInstalled()) return vector::NewestSupported;
    const std::string version = TRY_WRAP(vector::getVersion(), "vector is installed but version check failed");
    return vector::documentRelease(version);
}

}  // namespace

Status renderDocument(bool showSecrets, const std::string& vectorVersion, std::ostream& out) {
    auto cfg = load();
    if (!cfg) return fail(configError(wrap(cfg.error(), "failed to load config")));
    const VersionNumber release = TRY(targetRelease(vectorVersion));
    auto text = generateVectorConfig(*cfg, {.release = release, .redactTokens = !showSecrets});
    // Whatever stops the generation is in the configuration or its
    // environment, as it would be for `start`.
    if (!text) return fail(configError(wrap(text.error(), "failed to generate Vector config")));
    out << *text;
    return {};
}

}  // namespace mlf::commands
