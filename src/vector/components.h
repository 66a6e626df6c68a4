// The running pipeline as the collector's API describes it, whichever API
// answered: every source, transform and sink with its cumulative counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace mlf::vector {

// The largest answer of the collector's API that is read; a longer one fails
// with "answer too large".
inline constexpr size_t MaxAnswerBytes = size_t{16} * 1024 * 1024;

// Counters of one component; a counter the collector has not reported yet is
// 0. For a source, EventsProcessed and EventsSent both hold the events it
// emitted and BytesSent the bytes it received; for a sink they hold the
// events received, the events sent and the bytes sent.
struct ComponentMetrics {
    int64_t eventsProcessed = 0;
    int64_t eventsSent = 0;
    int64_t bytesSent = 0;

    bool operator==(const ComponentMetrics&) const = default;
};

// Components by id. An id listed twice keeps its last record.
struct Metrics {
    std::map<std::string, ComponentMetrics> sources;
    std::map<std::string, ComponentMetrics> sinks;
    std::set<std::string> transforms;  // only counted
};

}  // namespace mlf::vector
