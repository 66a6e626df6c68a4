// Decoding the answers of the collector's GraphQL API (the releases up to
// 0.54) from their bytes. Pure functions: no I/O, no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"
#include "vector/components.h"

namespace mlf::vector {

// Where the next page of one connection (sources, transforms, sinks) starts;
// `active` false leaves the connection out of the query.
struct PageRequest {
    bool active = true;
    std::string after;  // cursor; empty for the first page
};

struct PageCursors {
    PageRequest sources, transforms, sinks;
    bool any() const { return sources.active || transforms.active || sinks.active; }
};

// One answer of the metrics query: its components and where the next page of
// each connection starts.
struct GraphQLPage {
    Metrics metrics;
    PageCursors next;
};

// The answer's envelope: "data" (an object, or null when absent) and the
// messages of "errors". Only the first JSON value of the body is read.
// (Its implicit members are noexcept exactly when its members' are; the
// exception-escape check misreads the JSON value's.)
struct Envelope {  // NOLINT(bugprone-exception-escape)
    nlohmann::json data;
    std::vector<std::string> errors;
};
Result<Envelope> decodeEnvelope(std::string_view body);

// The components of a data object. Levels that are missing or of another
// type contribute nothing; a counter that is negative or not a number is an
// error of the answer. Fractions are truncated toward zero; counters beyond
// the 64-bit range count as its largest value.
Result<Metrics> parseMetrics(const nlohmann::json& data);

// A status-200 body of the metrics query asked with `asked`: fails with
// "failed to decode response: ..." or "GraphQL error: <first message>".
Result<GraphQLPage> decodeMetricsAnswer(std::string_view body, const PageCursors& asked);

// The running collector's version text from a status-200 body of the meta
// query.
Result<std::string> decodeVersionAnswer(std::string_view body);

}  // namespace mlf::vector
