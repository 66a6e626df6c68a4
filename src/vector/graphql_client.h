// A small client for the collector's GraphQL API: every source and sink of
// the running pipeline with a few cumulative counters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "util/error.h"

namespace mlf::vector {

struct ComponentMetrics {
    int64_t EventsProcessed = 0;
    int64_t EventsSent = 0;
    int64_t BytesSent = 0;
    int64_t Errors = 0;
    double EventsPerSec = 0;

    bool operator==(const ComponentMetrics&) const = default;
};

struct Metrics {
    std::map<std::string, ComponentMetrics> Sources;
    std::map<std::string, ComponentMetrics> Sinks;
};

// How many components one request asks for per connection. More pages are
// requested for as long as the answer says there are any.
inline constexpr int MetricsPageSize = 100;

class Client {
public:
    Client(std::string endpoint, http::Options options)
        : endpoint_(std::move(endpoint)), http_(std::move(options)) {}

    // Every source and sink with its counters, gathered page by page.
    Result<Metrics> GetMetrics() const;

    // Posts one query and returns the "data" member of the answer (null when
    // the answer has none).
    Result<nlohmann::json> query(std::string_view queryText) const;

    const std::string& endpoint() const { return endpoint_; }
    const http::Options& options() const { return http_; }

private:
    std::string endpoint_;
    http::Options http_;
};

// A client posting to endpoint, with a 5-second limit per exchange.
Client NewClient(std::string endpoint);

// The "data" member of one answer body (null when the answer has none), or
// the answer's first GraphQL error.
Result<nlohmann::json> decodeAnswer(const std::string& body);

// The counters of every node in a data object. Missing or mistyped levels
// contribute nothing; this never fails.
Result<Metrics> parseMetrics(const nlohmann::json& data);

// Where the next page of one connection starts; `active` false leaves the
// connection out of the query.
struct PageRequest {
    bool active = true;
    std::string after;  // cursor; empty for the first page
};

// The metrics query text, asking for pageSize components of each active
// connection together with its paging state.
std::string metricsQuery(const PageRequest& sources, const PageRequest& sinks, int pageSize = MetricsPageSize);

}  // namespace mlf::vector
