// Names and places the product's parts agree on: the generator writes them,
// the daemon, `status` and the package use them. Each is named here once.
#pragma once

#include <string>
#include <string_view>

namespace mlf::product {

// The service, and the name of each of its directories outside the
// configuration's (/var/lib/NAME, /var/log/NAME, /run/NAME).
inline constexpr std::string_view ServiceName = "morvane-log-forwarder";

// The collector's API, as the generated document configures it.
inline constexpr std::string_view ApiAddress = "127.0.0.1:8686";

// Ids of the generated components: a forwarder's sink, and the syslog parsing
// transform in front of it.
inline constexpr std::string_view SinkPrefix = "morvane_sink_";
inline constexpr std::string_view SyslogTransformPrefix = "parse_syslog_";

// The collector's metrics endpoint, as the generated document configures it
// unless the main file's metrics_address says otherwise ("off": none).
inline constexpr std::string_view DefaultMetricsAddress = "127.0.0.1:9598";
inline constexpr std::string_view MetricsOff = "off";
// Ids of the components that serve it; forwarder names may not begin with
// their prefix, so no forwarder's source can take one of them.
inline constexpr std::string_view MetricsPrefix = "morvane_metrics_";
inline constexpr std::string_view InternalMetricsSource = "morvane_metrics_internal";
inline constexpr std::string_view BuildMetricsSource = "morvane_metrics_build";
inline constexpr std::string_view MetricsExporterSink = "morvane_metrics_exporter";
// The namespace of the metrics this product adds itself: morvane_build_info
// and morvane_config_info.
inline constexpr std::string_view MetricsNamespace = "morvane";

// The prefix of the object keys an S3 output writes: the configured one,
// else "logs/NAME/%Y/%m/%d/" with the forwarder's name.
std::string s3KeyPrefix(std::string_view forwarder, std::string_view configured);

// The configuration directory holds the main file and the directory of
// forwarder files.
inline constexpr std::string_view MainFile = "morvane.conf";
inline constexpr std::string_view ForwardersDir = "forwarders.d";
// The two as shown to the operator, "DIR/morvane.conf" and
// "DIR/forwarders.d/": appended as written, not joined, so that the
// directory reads as it was given.
std::string mainFileIn(std::string_view configDir);
std::string forwardersDirIn(std::string_view configDir);

// Where the daemon's own records go (standard output, i.e. the journal): the
// command that shows them, "journalctl -u morvane-log-forwarder".
std::string journalCommand();
// The base of the collector's API: "http://127.0.0.1:8686".
std::string apiBaseUrl();

// The places of one run: inside the configuration directory named on the
// command line (--config) or by MORVANE_CONFIG, else the installed ones. The
// command line decides once, at the top, and the value is handed down.
class Places {
public:
    // `given`: the directory named, empty for the installed places.
    explicit Places(std::string given = {}) : given_(std::move(given)) {}

    // The directory as named, empty when none was.
    const std::string& given() const { return given_; }
    // The directory named, else /etc/morvane-log-forwarder.
    std::string configDir() const;
    // The generated document: DIR/vector.yaml, else
    // /var/lib/morvane-log-forwarder/vector.yaml.
    std::string vectorConfigPath() const;
    // The collector's data directory: DIR/data, else
    // /var/lib/morvane-log-forwarder/data.
    std::string dataDir() const;
    // The collector's output: DIR/vector.log, else
    // /var/log/morvane-log-forwarder/vector.log.
    std::string vectorLogPath() const;
    // The daemon's lock and PID file: DIR/morvane-log-forwarder.pid, else
    // /run/morvane-log-forwarder/morvane-log-forwarder.pid.
    std::string pidFilePath() const;
    // The daemon's state for `status` and `reload`, beside the PID file:
    // state.json.
    std::string statePath() const;
    // Where the daemon takes reload requests, beside the PID file: reload.sock.
    std::string reloadSocketPath() const;
    // A document that the collector is asked to check before it replaces the
    // generated one: the generated document's path with ".candidate" added.
    std::string candidatePath() const;

private:
    std::string given_;
};

// The value of MORVANE_CONFIG when set, else empty.
std::string configEnv();

// The places MORVANE_CONFIG names: the environment's default, where no
// command line names a directory.
Places placesFromEnvironment();

// The same places of placesFromEnvironment().
std::string configDir();
std::string vectorConfigPath();
std::string dataDir();
std::string vectorLogPath();
std::string pidFilePath();

}  // namespace mlf::product
