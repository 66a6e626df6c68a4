// The running collector's local API, whichever form it serves: gRPC (the
// releases from 0.55 on) or GraphQL (up to 0.54), both next to a plain
// GET /health on one address. Which one is decided by what answers there,
// not by the executable on disk: after an upgrade the old collector may
// still be the one running.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/deadline.h"
#include "util/error.h"
#include "vector/components.h"
#include "vector/grpc_client.h"
#include "vector/metrics_answer.h"

namespace mlf::vector {

enum class ApiKind { Grpc, GraphQL };

// "gRPC API" / "GraphQL API", as reports name them.
std::string_view apiName(ApiKind kind);
// "grpc" / "graphql", for machine-readable output.
std::string_view apiId(ApiKind kind);

struct Readings {
    ApiKind kind = ApiKind::Grpc;
    Metrics components;
};

// Asks the gRPC API and, when what answered is not a gRPC server (a
// NotGrpcAnswer in the chain) and time is left, the GraphQL API. A failure is
// that of the last API asked.
template <typename T>
Result<std::pair<ApiKind, T>> askEither(const std::function<Result<T>()>& grpc,
                                        const std::function<Result<T>()>& graphql, const Deadline& deadline) {
    auto first = grpc();
    if (first) return std::pair{ApiKind::Grpc, std::move(*first)};
    if (find<NotGrpcAnswer>(first.error()) == nullptr || deadline.passed()) return fail(first.error());
    auto second = graphql();
    if (second) return std::pair{ApiKind::GraphQL, std::move(*second)};
    return fail(second.error());
}

class CollectorApi {
public:
    // baseUrl: "http://127.0.0.1:8686". The health question has its own
    // limit; the components and version questions share one deadline, which
    // starts with the first of them.
    explicit CollectorApi(std::string baseUrl, std::chrono::milliseconds healthLimit = std::chrono::seconds(10),
                          std::chrono::milliseconds queryLimit = std::chrono::seconds(5))
        : baseUrl_(std::move(baseUrl)), healthLimit_(healthLimit), queryLimit_(queryLimit) {}

    // Whether GET /health answers 200.
    Result<bool> health() const;

    // Every component with its counters, and which API told.
    Result<Readings> components();

    // The running collector's version text, from the API that answered the
    // components question when it was asked.
    Result<std::string> version();

    // The delivery figures of the collector's metrics endpoint at `address`
    // ("127.0.0.1:9598"): GET /metrics, within the deadline of the components
    // and version questions.
    Result<DeliveryMetrics> delivery(std::string_view address);

private:
    const Deadline& deadline();

    std::string baseUrl_;
    std::chrono::milliseconds healthLimit_;
    std::chrono::milliseconds queryLimit_;
    std::optional<Deadline> deadline_;
    std::optional<ApiKind> kind_;
};

}  // namespace mlf::vector
