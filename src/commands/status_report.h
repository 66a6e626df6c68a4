// The report of `status`, apart from where its facts come from: the process
// finder and the metrics source are parameters, so the report is tested with
// plain stand-ins and the command wires in the PID file and the collector's
// API.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "commands/daemon_state.h"
#include "util/error.h"
#include "vector/collector_api.h"
#include "vector/components.h"
#include "vector/metrics_answer.h"

namespace mlf::commands::status {

struct Processes {
    std::optional<pid_t> daemon;     // the running daemon
    std::optional<pid_t> collector;  // its running collector child
    std::string executable;          // the collector executable the daemon starts, empty when unknown
};

class ProcessFinder {
public:
    virtual ~ProcessFinder() = default;
    // Which of the daemon and its collector run; an error when that cannot be
    // told.
    virtual Result<Processes> find() = 0;
    // Whether the collector executable is there (after find()).
    virtual bool collectorInstalled() = 0;
    // What that executable answers to --version (after find()).
    virtual Result<std::string> installedVersion() = 0;
};

// What the collector's metrics endpoint told.
struct Delivery {
    std::string address;  // where it was asked; empty when off or not known
    bool off = false;     // the configuration has no endpoint
    // The figures, or why there are none (the configuration could not be
    // read, the endpoint did not answer or answered nonsense).
    Result<vector::DeliveryMetrics> metrics = vector::DeliveryMetrics{};
};

class MetricsSource {
public:
    virtual ~MetricsSource() = default;
    virtual Result<bool> health() = 0;
    virtual Result<vector::Readings> components() = 0;
    virtual Result<std::string> version() = 0;
    // The delivery figures of the metrics endpoint the configuration names.
    virtual Delivery delivery() = 0;
};

// The daemon's own record of what it runs (state.json), and the
// configuration as it is on disk now.
class SupervisionSource {
public:
    virtual ~SupervisionSource() = default;
    virtual Result<DaemonState> state() = 0;
    // The digest of the configuration files now, as the daemon computes it.
    virtual std::string configOnDisk() = 0;
};

// Where the product's files are, as the report shows them.
struct Paths {
    std::string configDir;     // as configured, joined as plain text
    std::string vectorConfig;  // the generated document
    std::string vectorLog;     // the collector's output
    std::string pidFile;
};

enum class Format { Text, Json };

struct Options {
    bool verbose = false;
    Format output = Format::Text;
    // One line (or the JSON object) and an exit status telling whether the
    // daemon and the collector run and the collector is healthy.
    bool check = false;
};

struct ForwarderCounts {
    int64_t eventsIn = 0;
    int64_t eventsOut = 0;
};

// Event counts of the pipeline: sums saturate at the largest value.
struct Totals {
    int64_t eventsIn = 0;   // events emitted by all sources
    int64_t eventsOut = 0;  // events sent by all sinks
    int64_t sources = 0;
    int64_t transforms = 0;
    int64_t sinks = 0;
    int64_t components = 0;  // sources + transforms + sinks
    // By source id, in ascending byte order. A sink counts for the forwarder
    // named by its id without the sink prefix; one matching no source counts
    // only in the total.
    std::map<std::string, ForwarderCounts> forwarders;
};

Totals summarize(const vector::Metrics& metrics);

// A buffer this full (in percent of its bytes or of its events, whichever is
// fuller) fails --check.
inline constexpr int64_t BufferFullPercent = 95;

// The delivery figures of one forwarder: those of its source, its parsing
// step and its sink added up; the buffer is the sink's.
struct ForwarderDelivery {
    bool reported = false;  // the endpoint named one of its components
    vector::ComponentDelivery figures;
    // How full the buffer is, in whole percent; nullopt when its size or its
    // limit is not known.
    std::optional<int64_t> fillPercent;
};

// By forwarder name, in ascending byte order: every forwarder whose sink the
// API listed (`readings`, may be null) or the endpoint named.
std::map<std::string, ForwarderDelivery> deliveryByForwarder(const vector::DeliveryMetrics& metrics,
                                                             const vector::Metrics* readings);

// Writes the report for `options` and returns the exit status: 0, or with
// Check, 1 unless everything runs and is healthy, the last reload (if any)
// succeeded and no forwarder is left out. Without `supervision` the
// daemon's own record is not shown.
int writeStatus(std::ostream& out, ProcessFinder& processes, MetricsSource& metrics, const Paths& paths,
                const Options& options, SupervisionSource* supervision = nullptr);

}  // namespace mlf::commands::status
