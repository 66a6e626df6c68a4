/*
 * Runs `vector validate` as a child process and turns how it ends into a Verdict. runValidate
 * makes one run with the caller's environment and limits, capturing stdout and stderr together.
 * validateDocument runs the offline check first and, for releases before
 * FirstReleaseCompilingOffline, a second check that builds the components.
 */
#include "vector/validate.h"

#include <string_view>

#include "process/run.h"
#include "util/quote.h"
#include "util/strings.h"

namespace mlf::vector {
namespace {

// From this release on `validate --no-environment` compiles VRL programs too.
constexpr VersionNumber FirstReleaseCompilingOffline{0, 57};
// The collector's exit status for a document it refuses.
constexpr int InvalidStatus = 78;
// How many final lines of output become the reason given for a refused document.
constexpr size_t ReasonLines = 5;

Result<Verdict> runValidate(const std::string& binary, std::vector<std::string> args,
                            const std::vector<std::string>& env, const ValidateLimits& limits) {
    process::ChildSpec spec;
    spec.path = binary;
    spec.args = std::move(args);
    spec.env = env;
    process::RunLimits run;
    run.timeout = limits.timeout;
    run.outputLimit = limits.outputLimit;
    run.withStderr = true;
    process::RunOutcome outcome = TRY(process::runToEnd(std::move(spec), run));
    if (outcome.end) return Verdict{};
    const auto* end = find<process::ExitError>(outcome.end.error());
    // Only exit status 78 is a refusal; any other end of the run becomes an error, carrying the
    // last output line when there is one.
    if (end == nullptr || end->exitCode != InvalidStatus) {
        std::string_view said = lastLines(outcome.output, 1);
        if (said.empty()) return fail(outcome.end.error());
        return fail(wrapf(outcome.end.error(), "{}", quote(said)));
    }
    return Verdict{false, quote(lastLines(outcome.output, ReasonLines))};
}

}  // namespace

Result<Verdict> validateDocument(const std::string& binary, const std::string& path, VersionNumber release,
                                 const std::vector<std::string>& env, const ValidateLimits& limits) {
    Verdict offline = TRY_WRAP(runValidate(binary, {"validate", "--no-environment", path}, env, limits),
                               "vector validate --no-environment");
    // A refusal offline is final, and from 0.57 on the offline run has already compiled VRL. Only
    // a document accepted on an older release gets the second run, and that run's verdict replaces
    // the first.
    if (!offline.valid || !(release < FirstReleaseCompilingOffline)) return offline;
    return TRY_WRAP(runValidate(binary, {"validate", "--skip-healthchecks", path}, env, limits),
                    "vector validate --skip-healthchecks");
}

}  // namespace mlf::vector
