/*
 * Queries the collector's local API: a GET on its health endpoint, and its component metrics
 * through a GraphQL client, which summarize folds into totals and per-forwarder counts. summarize
 * walks sources before sinks, because a sink's count is stored on the entry its source already
 * created; a sink with no matching source adds only to the totals. Failed requests come back
 * wrapped with a message.
 */
#include "config/product.h"
#include "api/client.h"

#include <string_view>

#include "vector/graphql_client.h"

namespace mlf::api {
namespace {

// The collector's local API, opened on the loopback address by the
// generated configuration.
const std::string HealthURL = std::string(product::ApiBaseUrl) + "/health";
const std::string GraphQLURL = std::string(product::ApiBaseUrl) + "/graphql";

// The sink of forwarder N is named with this prefix followed by N.
constexpr std::string_view SinkPrefix = product::SinkPrefix;

}  // namespace

Client NewClient(bool insecureSkipVerify) {
    http::Options options;
    options.timeout = std::chrono::seconds(10);
    options.verifyTls = !insecureSkipVerify;
    return Client(options);
}

Result<bool> Client::VectorHealth() const {
    http::Request request;
    request.method = "GET";
    request.url = HealthURL;
    auto response = http::perform(request, options_);
    if (!response) {
        // An InvalidRequest from the HTTP layer means the request was rejected before anything was
        // sent, so it gets its own message.
        if (find<http::InvalidRequest>(response.error()) != nullptr) {
            return fail(wrap(response.error(), "failed to create request"));
        }
        return fail(wrap(response.error(), "failed to query Vector health"));
    }
    // Any other status, a redirect included, reads as unhealthy rather than as an error.
    return response->status == 200;
}

Result<::mlf::api::VectorMetrics> Client::VectorMetrics() const {
    vector::Client metricsClient = vector::NewClient(GraphQLURL);
    auto metrics = metricsClient.GetMetrics();
    if (!metrics) return fail(wrap(metrics.error(), "failed to get Vector metrics"));
    return summarize(*metrics);
}

::mlf::api::VectorMetrics summarize(const vector::Metrics& m) {
    ::mlf::api::VectorMetrics out;
    out.SourcesCount = static_cast<int64_t>(m.Sources.size());
    out.SinksCount = static_cast<int64_t>(m.Sinks.size());
    // All sources first, so that every sink finds its forwarder's entry.
    for (const auto& [id, source] : m.Sources) {
        auto entry = std::make_shared<ForwarderMetrics>();
        entry->EventsIn = source.EventsSent;
        out.Forwarders[id] = entry;
        out.EventsIn += source.EventsSent;
    }
    for (const auto& [id, sink] : m.Sinks) {
        std::string_view name = id;
        // A sink named with the prefix followed by 3 becomes "3" and finds source "3"; an id
        // without the prefix is looked up unchanged.
        if (name.starts_with(SinkPrefix)) name.remove_prefix(SinkPrefix.size());
        if (auto it = out.Forwarders.find(std::string(name)); it != out.Forwarders.end()) {
            it->second->EventsOut = sink.EventsSent;
        }
        out.EventsOut += sink.EventsSent;
    }
    out.ComponentsTotal = out.SourcesCount + out.SinksCount;
    return out;
}

}  // namespace mlf::api
