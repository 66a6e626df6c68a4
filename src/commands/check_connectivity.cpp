// check-connectivity: probes the destination of every forwarder (or of the
// one named) and prints a report.
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/probe.h"
#include "api/s3/s3.h"
#include "commands/handlers.h"
#include "config/loader.h"
#include "config/validate.h"
#include "types/auth.h"
#include "util/duration.h"
#include "util/in_order.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "util/redact.h"

namespace mlf::commands {
namespace {

// Probes run side by side, at most this many at a time; the report still
// reads in name order.
constexpr size_t MaxProbesAtOnce = 16;

struct Limits {
    http::Options http;
    std::chrono::milliseconds s3;
};

// The line that opens a forwarder's block. Names, addresses and buckets are
// configuration text, printed escaped like everything from outside; a URL's
// credentials and query are not shown.
std::string headLine(const std::string& name, const ForwarderOutput& output) {
    return std::visit(Overloaded{
                          [&](const HttpOutput& http) {
                              return fmt::format("[{}] {}\n", printable(name), printable(redactUrl(http.url)));
                          },
                          [&](const S3Output& s3) {
                              return fmt::format("[{}] s3://{} ({})\n", printable(name), printable(s3.bucket),
                                                 printable(s3.region));
                          },
                      },
                      output.destination);
}

Status probe(const Limits& limits, const HttpOutput& output) {
    std::optional<SourceAuthConfig> auth = output.auth;  // resolved on a copy
    if (auth) TRY(resolveAuthFromEnv(&*auth));
    return api::sendEvent(output.url, auth ? &*auth : nullptr, "{}", limits.http);
}

Status probe(const Limits& limits, const S3Output& output) {
    return api::checkS3Connectivity(output.bucket, output.region, limits.s3);
}

// The outcome of one forwarder's test. Runs on a worker thread: it only
// reads the configuration and writes nothing.
Status probe(const Limits& limits, const ForwarderOutput& output) {
    return std::visit([&](const auto& destination) { return probe(limits, destination); }, output.destination);
}

Result<std::optional<std::chrono::milliseconds>> parseTimeoutFlag(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto parsed = parseDuration(text);
    if (!parsed) return fail(wrapf(parsed.error(), "invalid value {} for flag {}", quote(text), quote("--timeout")));
    return *parsed;
}

// The names to test: those asked for (each must be configured; one not
// configured fails before any test), else every forwarder; in byte order,
// each once.
Result<std::vector<std::string>> chosenNames(const std::vector<std::string>& asked, const ForwarderMap& forwarders) {
    std::set<std::string> names;
    for (const std::string& name : asked) {
        if (name.empty()) continue;
        if (!forwarders.contains(name)) return fail(forwarderNotFound(name, forwarders));
        names.insert(name);
    }
    if (names.empty()) {
        for (const auto& entry : forwarders) names.insert(entry.first);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

Status runCheckConnectivity(const product::Places& places, const std::vector<std::string>& forwarders,
                            const std::string& timeout, std::ostream& out) {
    // Every line is flushed at once, so that a slow probe shows the progress so far.
    auto emit = [&out](std::string_view text) { out << text << std::flush; };
    const std::optional<std::chrono::milliseconds> limit = TRY(parseTimeoutFlag(timeout));
    auto cfg = load(places.configDir());
    if (!cfg) return fail(wrap(cfg.error(), "failed to load config"));
    const Limits limits{api::httpProbeOptions(cfg->insecureSkipVerify, limit.value_or(api::HttpProbeTimeout)),
                        limit.value_or(api::S3ProbeTimeout)};
    const std::vector<std::string> names = TRY(chosenNames(forwarders, cfg->forwarders));

    emit(fmt::format("Testing connectivity to {} destination(s)...\n\n", names.size()));
    int succeeded = 0;
    int failed = 0;
    const auto output = [&](size_t i) -> const std::optional<Forwarder>& { return cfg->forwarders.at(names[i]); };
    runInOrder<Status>(
        names.size(), MaxProbesAtOnce,
        [&](size_t i) -> Status {
            const std::optional<Forwarder>& fwd = output(i);
            return fwd ? probe(limits, fwd->output) : fail(Error("forwarder has no configuration"));
        },
        [&](size_t i) {
            if (const std::optional<Forwarder>& fwd = output(i)) emit(headLine(names[i], fwd->output));
        },
        [&](size_t, Status&& st) {
            if (st) {
                emit("    Success\n\n");
                ++succeeded;
            } else {
                // The message may quote a peer's answer: escaped, so that no
                // answer moves the cursor or forges a line.
                emit(fmt::format("    Failed: {}\n\n", printable(st.error().message())));
                ++failed;
            }
        });
    emit(fmt::format("Summary:\n  Success: {}\n  Failed:  {}\n", succeeded, failed));
    if (failed > 0) return fail(makeError("connectivity test failed for {} forwarder(s)", failed));
    return {};
}

}  // namespace mlf::commands
