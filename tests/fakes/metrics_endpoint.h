// The stand-in for the collector's metrics endpoint: metrics_endpoint.py, whose
// text the Prometheus client library writes, on an ephemeral port of
// 127.0.0.1, run with /usr/bin/python3 and ended by its pid. What it answers
// is set per case with a scenario (see the script).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background.h"
#include "support/process.h"

namespace mlf::test {

// One sample of the scenario: a metric of the collector (its name with the
// exporter's prefix), its labels and its value (a number, or "NaN", "+Inf",
// "-Inf").
struct StandInMetric {
    std::string name;
    std::map<std::string, std::string> labels;
    nlohmann::json value;
};

// The collector's figures of one forwarder's sink, as its exporter names and
// labels them: buffer gauges, discards by intent, errors, responses by status
// and request errors. Counters at 0 are left out, as the collector leaves out
// what it has not counted yet.
struct SinkFigures {
    int64_t bufferBytes = 0, bufferMaxBytes = 0, bufferEvents = 0, bufferMaxEvents = 0;
    int64_t discarded = 0, discardedIntentionally = 0, bufferDiscarded = 0;
    int64_t errors = 0;
    std::map<std::string, int64_t> responses;  // by status code
    int64_t requestErrors = 0;
};
std::vector<StandInMetric> sinkMetrics(const std::string& sinkId, const SinkFigures& f);

// The scenario entry "metrics" for these samples.
nlohmann::json metricsScenario(const std::vector<StandInMetric>& metrics);

class MetricsEndpoint {
public:
    // Listens on an ephemeral port of 127.0.0.1; throws when it does not come
    // up within 20 seconds.
    MetricsEndpoint();
    ~MetricsEndpoint() = default;
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Replaces what the stand-in answers from the next request on.
    void setScenario(const nlohmann::json& scenario);

    // The request lines received so far.
    std::vector<std::string> requests() const;

private:
    TempDir dir_;
    std::optional<BackgroundProcess> process_;
    int port_ = 0;
};

}  // namespace mlf::test
