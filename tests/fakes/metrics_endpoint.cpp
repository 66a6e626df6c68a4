#include "fakes/metrics_endpoint.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mlf::test {
namespace {

using json = nlohmann::json;

// Resolved from MLF_SOURCE_DIR, so the script is found in the source tree wherever the tests run.
const std::string Script = std::string(MLF_SOURCE_DIR) + "/tests/fakes/metrics_endpoint.py";

}  // namespace

// Every sample carries the four component labels. with() merges extra labels into a copy, and
// insert keeps the extra value when a label is already present. The buffer gauges and the
// sent-events counter are always emitted.
std::vector<StandInMetric> sinkMetrics(const std::string& sinkId, const SinkFigures& f) {
    const std::map<std::string, std::string> component{
        {"component_id", sinkId}, {"component_kind", "sink"}, {"component_type", "http"}, {"host", "stand-in"}};
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(component.begin(), component.end());
        return more;
    };
    const auto buffer = with({{"buffer_id", sinkId}});
    std::vector<StandInMetric> out = {
        {"vector_buffer_size_bytes", buffer, f.bufferBytes},
        {"vector_buffer_max_size_bytes", buffer, f.bufferMaxBytes},
        {"vector_buffer_size_events", buffer, f.bufferEvents},
        {"vector_buffer_max_size_events", buffer, f.bufferMaxEvents},
        // The legacy gauges, with figures that must not be read.
        {"vector_buffer_byte_size", buffer, 123456789},
        {"vector_buffer_events", buffer, 123456789},
        {"vector_component_sent_events_total", component, 1000},
    };
    // Counters at zero are skipped; e.g. responses {"200": 5, "503": 0} add only one responses
    // sample, labelled status 200.
    auto counter = [&](const char* name, std::map<std::string, std::string> labels, int64_t n) {
        if (n != 0) out.push_back({name, std::move(labels), n});
    };
    counter("vector_component_discarded_events_total", with({{"intentional", "false"}}), f.discarded);
    counter("vector_component_discarded_events_total", with({{"intentional", "true"}}), f.discardedIntentionally);
    counter("vector_buffer_discarded_events_total", with({{"buffer_id", sinkId}, {"intentional", "false"}}),
            f.bufferDiscarded);
    counter("vector_component_errors_total", with({{"error_type", "request_failed"}, {"stage", "sending"}}), f.errors);
    for (const auto& [code, n] : f.responses)
        counter("vector_http_client_responses_total", with({{"status", code}}), n);
    counter("vector_http_client_errors_total", with({{"error_kind", "connection"}}), f.requestErrors);
    return out;
}

// The type comes from the name alone: a _total suffix makes a counter and anything else a gauge,
// so vector_buffer_size_bytes is a gauge.
json metricsScenario(const std::vector<StandInMetric>& metrics) {
    json list = json::array();
    for (const StandInMetric& m : metrics) {
        list.push_back({{"name", m.name},
                        {"type", m.name.ends_with("_total") ? "counter" : "gauge"},
                        {"labels", m.labels},
                        {"value", m.value}});
    }
    return list;
}

MetricsEndpoint::MetricsEndpoint() {
    const std::string ready = dir_.sub("ready");
    // The scenario file exists, as an empty object, before the script starts reading it.
    setScenario(json::object());
    std::vector<std::string> argv = {
        "/usr/bin/python3",       Script,    "--scenario", dir_.sub("scenario.json"), "--log",
        dir_.sub("requests.log"), "--ready", ready};
    process_.emplace(argv, dir_.sub("output.log"));
    // The ready file holds the port number; when it never appears, the process's error text goes
    // into the exception.
    auto port = process_->waitForFile(ready);
    if (!port) throw std::runtime_error("the metrics endpoint stand-in did not come up: " + process_->error());
    port_ = std::stoi(*port);
}

void MetricsEndpoint::setScenario(const json& scenario) {
    // Whole or not at all: the stand-in reads the file at every request.
    const std::string path = dir_.sub("scenario.json");
    dir_.write("scenario.json.tmp", scenario.dump());
    std::filesystem::rename(path + ".tmp", path);
}

std::vector<std::string> MetricsEndpoint::requests() const {
    std::vector<std::string> out;
    const std::string log = dir_.sub("requests.log");
    std::istringstream lines(std::filesystem::exists(log) ? readFile(log) : "");
    // Each log line is one JSON object whose "request" field is kept; json::parse throws on a line
    // that is not JSON.
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line)["request"]);
    return out;
}

}  // namespace mlf::test
