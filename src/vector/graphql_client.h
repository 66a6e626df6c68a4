// The client of the collector's GraphQL API (the releases up to 0.54): every
// source, transform and sink of the running pipeline with a few cumulative
// counters, and the collector's version.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/deadline.h"
#include "util/error.h"
#include "vector/components.h"
#include "vector/graphql_answer.h"

namespace mlf::vector {

// How many components one request asks for per connection. More pages are
// requested for as long as the answer says there are any.
inline constexpr int MetricsPageSize = 100;

class GraphQLClient {
public:
    // Posts to endpoint; every request together must be done by deadline.
    GraphQLClient(std::string endpoint, Deadline deadline) : endpoint_(std::move(endpoint)), deadline_(deadline) {}

    // Every component with its counters, gathered page by page. Reaching the
    // deadline, or MaxAnswerBytes with all pages together, fails the whole
    // query: no partial counts.
    Result<Metrics> getMetrics() const;

    // The running collector's version text.
    Result<std::string> getVersion() const;

    // Posts one query and returns the "data" member of the answer (null when
    // the answer has none).
    Result<nlohmann::json> query(std::string_view queryText) const;

    const std::string& endpoint() const { return endpoint_; }
    const Deadline& deadline() const { return deadline_; }

private:
    // Posts one query; returns the body of a status-200 answer of at most
    // `limit` bytes.
    Result<std::string> post(std::string_view queryText, size_t limit = MaxAnswerBytes) const;

    std::string endpoint_;
    Deadline deadline_;
};

// The metrics query text, asking for pageSize components of each active
// connection together with its paging state.
std::string metricsQuery(const PageCursors& pages, int pageSize = MetricsPageSize);

}  // namespace mlf::vector
