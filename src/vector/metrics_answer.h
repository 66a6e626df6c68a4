// Decoding the answer of the collector's metrics endpoint (GET /metrics of its
// exporter, the Prometheus text exposition format) from its bytes: a small
// parser of the format, and the delivery figures `status` shows, gathered by
// component. Pure functions: no I/O, no state. Metrics and labels the program
// does not read are skipped; a line that breaks the format fails the answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mlf::vector {

// Labels of one sample beyond this many fail the answer.
inline constexpr size_t MaxSampleLabels = 64;
// Components (or buffers) the delivery figures are kept for; an answer naming
// more fails.
inline constexpr size_t MaxDeliveryComponents = 10000;

// One sample line: `name{label="value",...} value [timestamp]`. The value is
// what the line says, NaN and infinities included; label values are
// unescaped. The views point into the text or into `unescaped`, and hold
// until the next line is read.
struct Sample {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> labels;
    double value = 0;
    // Label values that had escapes, unescaped; a deque keeps them in place.
    std::deque<std::string> unescaped;

    // The value of a label, or nullopt.
    std::optional<std::string_view> label(std::string_view labelName) const;
};

// Calls `each` for every sample line of `text`, in order; comments (# HELP,
// # TYPE and others) and empty lines are skipped. Fails at the first line that
// is not in the format ("line N: ..."), or with the first failure of `each`.
Status forEachSample(std::string_view text, const std::function<Status(const Sample&)>& each);

// HTTP answers of one component by status class.
struct Responses {
    int64_t informational = 0;  // 1xx
    int64_t success = 0;        // 2xx
    int64_t redirection = 0;    // 3xx
    int64_t clientError = 0;    // 4xx
    int64_t serverError = 0;    // 5xx
    int64_t other = 0;          // a status that is not a number from 100 to 599

    bool operator==(const Responses&) const = default;
};

// What the collector reports of one component's deliveries. Counters absent
// from the answer are 0 (the collector reports a counter once it counted
// something); a gauge absent from it is nullopt. Sums over label sets (a
// buffer's stages, a counter's tags) saturate at the largest value.
struct ComponentDelivery {
    // The buffer in front of a sink (buffer_size_bytes, buffer_size_events,
    // buffer_max_size_bytes, buffer_max_size_events).
    std::optional<int64_t> bufferBytes;
    std::optional<int64_t> bufferEvents;
    std::optional<int64_t> bufferMaxBytes;
    std::optional<int64_t> bufferMaxEvents;
    // component_discarded_events_total and buffer_discarded_events_total,
    // by their `intentional` tag ("true", anything else counts as not).
    int64_t discarded = 0;
    int64_t discardedIntentionally = 0;
    int64_t bufferDiscarded = 0;
    int64_t bufferDiscardedIntentionally = 0;
    int64_t errors = 0;         // component_errors_total
    Responses responses;        // http_client_responses_total by its `status` tag
    int64_t requestErrors = 0;  // http_client_errors_total
    // Samples of these metrics whose value is not a count (NaN, an infinity,
    // a negative number): left out of the figures above.
    int64_t valuesLeftOut = 0;

    bool operator==(const ComponentDelivery&) const = default;
};

struct DeliveryMetrics {
    // By component id (buffer figures by buffer_id, the id of the sink the
    // buffer is in front of), in ascending byte order.
    std::map<std::string, ComponentDelivery, std::less<>> components;
};

// The prefix the exporter puts in front of the collector's own metrics.
inline constexpr std::string_view CollectorMetricPrefix = "vector_";

// The delivery figures of an answer of the metrics endpoint. Samples without a
// component_id (or, for buffers, buffer_id) are left out.
Result<DeliveryMetrics> decodeDelivery(std::string_view text);

}  // namespace mlf::vector
