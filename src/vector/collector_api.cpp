/*
 * Queries the running collector over HTTP. health() uses its own time limit, while components(),
 * version() and delivery() share one deadline made on first use. components() asks gRPC and, when
 * needed, GraphQL, and records which one answered, so a later version() goes straight to that API.
 */
#include "vector/collector_api.h"

#include "api/http.h"
#include "vector/graphql_client.h"

namespace mlf::vector {
namespace {

// GET /health answers a few bytes; more is not read.
constexpr size_t MaxHealthAnswer = size_t{64} * 1024;

// Says plainly why a failure of the GraphQL API was not preceded by an answer
// of the gRPC API.
template <typename T>
Result<T> withoutHttp2(Result<T> result) {
    if (result) return result;
    // Only a definite "not supported" from the HTTP library changes the message; an empty optional
    // or a supported HTTP/2 leaves the failure as it is.
    if (auto supported = http::http2Supported(); supported && !*supported) {
        return fail(wrapf(result.error(), "the gRPC API was not asked ({})", http::ErrNoHttp2.message()));
    }
    return result;
}

}  // namespace

std::string_view apiName(ApiKind kind) { return kind == ApiKind::Grpc ? "gRPC API" : "GraphQL API"; }

std::string_view apiId(ApiKind kind) { return kind == ApiKind::Grpc ? "grpc" : "graphql"; }

const Deadline& CollectorApi::deadline() {
    // Created once and never reset, so every later question draws on what is left of queryLimit_.
    if (!deadline_) deadline_ = Deadline::in(queryLimit_);
    return *deadline_;
}

Result<bool> CollectorApi::health() const {
    http::Request request;
    request.method = "GET";
    request.url = baseUrl_ + "/health";
    http::Options options;
    options.timeout = healthLimit_;
    options.bodyLimit = MaxHealthAnswer;
    auto response = http::perform(request, options);
    if (!response) {
        if (find<http::InvalidRequest>(response.error()) != nullptr) {
            return fail(wrap(response.error(), "failed to create request"));
        }
        return fail(wrap(response.error(), "failed to query Vector health"));
    }
    // Any answer is a success: a status other than 200 gives false, not a failure.
    return response->status == 200;
}

Result<Readings> CollectorApi::components() {
    const Deadline& by = deadline();
    const ObservabilityClient grpc(baseUrl_, by);
    const GraphQLClient graphql(baseUrl_ + "/graphql", by);
    auto answer = askEither<Metrics>([&] { return grpc.getComponents(); },
                                     [&] { return withoutHttp2(graphql.getMetrics()); }, by);
    if (!answer) return fail(wrap(answer.error(), "failed to get Vector metrics"));
    // Set only on success; after a failed components() call, version() still tries both APIs.
    kind_ = answer->first;
    return Readings{answer->first, std::move(answer->second)};
}

Result<std::string> CollectorApi::version() {
    const Deadline& by = deadline();
    const ObservabilityClient grpc(baseUrl_, by);
    const GraphQLClient graphql(baseUrl_ + "/graphql", by);
    Result<std::string> version = fail(Error("not asked"));
    // With a known kind there is no fallback: a failure of that API is the result.
    if (kind_ == ApiKind::Grpc) {
        version = grpc.getVersion();
    } else if (kind_ == ApiKind::GraphQL) {
        version = graphql.getVersion();
    } else {
        auto answer = askEither<std::string>([&] { return grpc.getVersion(); },
                                             [&] { return withoutHttp2(graphql.getVersion()); }, by);
        version = answer ? Result<std::string>(std::move(answer->second)) : fail(answer.error());
    }
    if (!version) return fail(wrap(version.error(), "failed to get Vector version"));
    return version;
}

Result<DeliveryMetrics> CollectorApi::delivery(std::string_view address) {
    const std::string url = "http://" + std::string(address) + "/metrics";
    // Shares the deadline of components() and version(), starting it here if neither ran yet.
    const std::chrono::milliseconds left = deadline().left();
    // A time limit of 0 would mean no limit at all to the HTTP library.
    if (left.count() == 0) return fail(makeError("failed to read {}: no time left", url));
    http::Request request;
    request.method = "GET";
    request.url = url;
    http::Options options;
    options.timeout = left;
    options.bodyLimit = MaxAnswerBytes;
    auto response = http::perform(request, options);
    if (!response) return fail(wrapf(response.error(), "failed to read {}", url));
    if (response->status != 200) return fail(makeError("failed to read {}: HTTP status {}", url, response->status));
    return decodeDelivery(response->body);
}

}  // namespace mlf::vector
