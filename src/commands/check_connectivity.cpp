// check-connectivity: probes the destination of every forwarder (or of the
// one named) and prints a report.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/s3/s3.h"
#include "commands/handlers.h"
#include "config/loader.h"
#include "config/validate.h"
#include "types/auth.h"
#include "util/overloaded.h"
#include "util/quote.h"

namespace mlf::commands {
namespace {

// Written and flushed at once, so that a slow probe shows the progress so far.
void emit(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The outcome of one forwarder's test.
Status probe(const std::string& name, const S3Output& output) {
    emit(fmt::format("[{}] s3://{} ({})\n", name, output.Bucket, output.Region));
    return api::CheckS3Connectivity(output.Bucket, output.Region);
}

Status probe(const api::Client& client, const std::string& name, const HttpOutput& output) {
    std::optional<SourceAuthConfig> auth = output.Auth;  // resolved on a copy
    Status resolved = auth ? ResolveAuthFromEnv(&*auth) : Status{};
    emit(fmt::format("[{}] {}\n", name, output.URL));
    if (!resolved) return resolved;
    return client.SendEvent(output.URL, auth ? &*auth : nullptr, "{}");
}

Status probe(const api::Client& client, const std::string& name, const ForwarderOutput& output) {
    return std::visit(Overloaded{
                          [&](const HttpOutput& http) { return probe(client, name, http); },
                          [&](const S3Output& s3) { return probe(name, s3); },
                      },
                      output.Destination);
}

}  // namespace

Status runCheckConnectivity(const std::string& forwarder) {
    auto cfg = Load();
    if (!cfg) return fail(wrap(cfg.error(), "failed to load config"));
    api::Client client = api::NewClient(cfg->InsecureSkipVerify);

    std::vector<std::string> names;
    if (!forwarder.empty()) {
        if (!cfg->Forwarders.contains(forwarder)) return fail(forwarderNotFound(forwarder, cfg->Forwarders));
        names.push_back(forwarder);
    } else {
        // The map keeps its names in ascending byte order.
        for (const auto& entry : cfg->Forwarders) names.push_back(entry.first);
    }

    emit(fmt::format("Testing connectivity to {} destination(s)...\n\n", names.size()));
    int succeeded = 0;
    int failed = 0;
    for (const std::string& name : names) {
        const std::optional<Forwarder>& fwd = cfg->Forwarders.at(name);
        Status st = fwd ? probe(client, name, fwd->Output) : fail(Error("forwarder has no configuration"));
        if (st) {
            emit("    Success\n\n");
            ++succeeded;
        } else {
            emit(fmt::format("    Failed: {}\n\n", st.error().message()));
            ++failed;
        }
    }
    emit(fmt::format("Summary:\n  Success: {}\n  Failed:  {}\n", succeeded, failed));
    if (failed > 0) return fail(makeError("connectivity test failed for {} forwarder(s)", failed));
    return {};
}

}  // namespace mlf::commands
