// The records of the generated collector document. Fields are listed in the
// order in which they are written; an optional member or an empty value
// marked "omitted when empty" is not written at all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mlf {

// A text of the document that is either written as it is or, for a secret
// the collector reads itself, as the reference SECRET[backend.key].
struct VectorSecretText {
    std::string text;     // the text, when no reference
    std::string envVar;   // when set, written as the reference ${envVar} instead
    std::string backend;  // when set, written as SECRET[backend.key] instead
    std::string key;      // the key of that reference
    bool operator==(const VectorSecretText&) const = default;
};

// TLS of a sink (a client) or of a listener. Omitted when empty: the files,
// key_pass and server_name; the two checks when unset.
struct VectorTlsConfig {
    std::optional<bool> enabled;              // enabled (listeners only)
    std::string caFile;                       // ca_file
    std::string crtFile;                      // crt_file
    std::string keyFile;                      // key_file
    std::optional<VectorSecretText> keyPass;  // key_pass
    std::string serverName;                   // server_name
    std::optional<bool> verifyCertificate;    // verify_certificate
    std::optional<bool> verifyHostname;       // verify_hostname
    bool operator==(const VectorTlsConfig&) const = default;
};

// A sink's proxies; `enabled: false` alone for a sink that goes direct.
struct VectorProxyConfig {
    std::optional<bool> enabled;            // enabled
    std::optional<VectorSecretText> http;   // http
    std::optional<VectorSecretText> https;  // https
    std::vector<std::string> noProxy;       // no_proxy, omitted when empty
    bool operator==(const VectorProxyConfig&) const = default;
};

// A backend of the `secret` section: a directory whose files are the keys.
struct VectorDirectorySecretBackend {
    std::string type;                       // type: directory
    std::string path;                       // path, written as a reference when pathEnvVar is set
    std::string pathEnvVar;                 // not a key: the variable that holds path
    bool removeTrailingWhitespace = false;  // remove_trailing_whitespace
    bool operator==(const VectorDirectorySecretBackend&) const = default;
};

struct VectorApiConfig {
    bool enabled = false;  // enabled
    std::string address;   // address, host:port
    // playground, written only for releases that still accept the key
    std::optional<bool> playground;
    bool operator==(const VectorApiConfig&) const = default;
};

// Lines joined into one event: a line matching the start pattern begins one,
// and the mode says how the condition pattern ends it.
struct VectorMultilineConfig {
    std::string startPattern;      // start_pattern
    std::string conditionPattern;  // condition_pattern
    std::string mode;              // mode
    int64_t timeoutMs = 0;         // timeout_ms
    bool operator==(const VectorMultilineConfig&) const = default;
};

struct VectorFileSourceConfig {
    std::string type;                                // type
    std::vector<std::string> include;                // include
    std::vector<std::string> exclude;                // exclude, omitted when empty
    std::string readFrom;                            // read_from, omitted when empty
    std::optional<VectorMultilineConfig> multiline;  // multiline
    bool operator==(const VectorFileSourceConfig&) const = default;
};

// Journal fields and the values each may have.
using VectorJournalMatches = std::map<std::string, std::vector<std::string>>;

// The journal, read through journalctl. Its place (the cursor) is kept in the
// document's data directory, under the component's id.
struct VectorJournaldSourceConfig {
    std::string type;                       // type
    std::vector<std::string> includeUnits;  // include_units, omitted when empty
    std::vector<std::string> excludeUnits;  // exclude_units, omitted when empty
    VectorJournalMatches includeMatches;    // include_matches, omitted when empty
    VectorJournalMatches excludeMatches;    // exclude_matches, omitted when empty
    bool currentBootOnly = true;            // current_boot_only
    bool sinceNow = false;                  // since_now
    std::string journalDirectory;           // journal_directory, omitted when empty
    std::vector<std::string> extraArgs;     // extra_args, omitted when empty
    bool operator==(const VectorJournaldSourceConfig&) const = default;
};

struct VectorSyslogSourceConfig {
    std::string type;                    // type
    std::string mode;                    // mode
    std::string address;                 // address
    int64_t maxLength = 0;               // max_length, omitted when zero
    std::optional<VectorTlsConfig> tls;  // tls
    bool operator==(const VectorSyslogSourceConfig&) const = default;
};

// The limit of newline framing; the collector reads it only from here.
struct VectorNewlineDelimitedConfig {
    int64_t maxLength = 0;  // max_length
    bool operator==(const VectorNewlineDelimitedConfig&) const = default;
};

struct VectorSocketFramingConfig {
    std::string method;                                            // method
    std::optional<VectorNewlineDelimitedConfig> newlineDelimited;  // newline_delimited
    bool operator==(const VectorSocketFramingConfig&) const = default;
};

struct VectorSocketDecodingConfig {
    std::string codec;  // codec
    bool operator==(const VectorSocketDecodingConfig&) const = default;
};

struct VectorSocketSourceConfig {
    std::string type;                                  // type
    std::string mode;                                  // mode
    std::string address;                               // address
    int64_t maxLength = 0;                             // max_length, omitted when zero
    std::optional<VectorSocketFramingConfig> framing;  // framing
    VectorSocketDecodingConfig decoding;               // decoding
    std::optional<VectorTlsConfig> tls;                // tls
    bool operator==(const VectorSocketSourceConfig&) const = default;
};

// A value of the `sources` map: written as the record it holds.
using VectorSource = std::variant<VectorFileSourceConfig, VectorSyslogSourceConfig, VectorSocketSourceConfig,
                                  VectorJournaldSourceConfig>;

struct VectorRemapTransformConfig {
    std::string type;                 // type
    std::vector<std::string> inputs;  // inputs
    std::string source;               // source, a remap program
    bool dropOnAbort = false;         // drop_on_abort
    bool operator==(const VectorRemapTransformConfig&) const = default;
};

using HeaderMap = std::map<std::string, std::string>;

// The collector sets the content type of a request from the codec itself.
struct VectorEncodingConfig {
    std::string codec;  // codec
    bool operator==(const VectorEncodingConfig&) const = default;
};

// No limit of attempts: a request is retried until it is delivered (or
// refused for good), and the disk buffer holds what waits meanwhile.
struct VectorRequestConfig {
    int64_t concurrency = 0;              // concurrency
    int64_t RetryInitialBackoffSecs = 0;  // retry_initial_backoff_secs
    int64_t RetryMaxDurationSecs = 0;     // retry_max_duration_secs
    HeaderMap headers;                    // headers, omitted when empty
    bool operator==(const VectorRequestConfig&) const = default;
};

struct VectorAuthConfig {
    std::string strategy;  // strategy
    std::string token;     // token (the resolved value)
    // When set, the token is written as a reference to this environment
    // variable, which holds token, instead of the value itself. Not a key of
    // its own and never read back.
    std::string tokenEnvVar;
    // When set, the token is this reference to a secret the collector reads.
    std::optional<VectorSecretText> secret{};
    bool operator==(const VectorAuthConfig&) const = default;
};

struct VectorBatchConfig {
    int64_t maxEvents = 0;    // max_events
    int64_t maxBytes = 0;     // max_bytes
    int64_t timeoutSecs = 0;  // timeout_secs
    bool operator==(const VectorBatchConfig&) const = default;
};

struct VectorS3BatchConfig {
    int64_t maxBytes = 0;     // max_bytes
    int64_t timeoutSecs = 0;  // timeout_secs
    bool operator==(const VectorS3BatchConfig&) const = default;
};

struct VectorBufferConfig {
    std::string type;      // type
    int64_t maxSize = 0;   // max_size, bytes
    std::string whenFull;  // when_full
    bool operator==(const VectorBufferConfig&) const = default;
};

struct VectorHealthcheckConfig {
    bool enabled = false;  // enabled
    bool operator==(const VectorHealthcheckConfig&) const = default;
};

// An HTTP sink.
struct VectorHttpSinkConfig {
    std::string type;                                    // type
    std::vector<std::string> inputs;                     // inputs
    std::string uri;                                     // uri
    std::string method;                                  // method
    std::string compression;                             // compression, omitted when empty
    std::optional<VectorEncodingConfig> encoding;        // encoding
    std::optional<VectorRequestConfig> request;          // request
    std::optional<VectorTlsConfig> tls;                  // tls
    std::optional<VectorProxyConfig> proxy;              // proxy
    std::optional<VectorAuthConfig> auth;                // auth
    std::optional<VectorBatchConfig> batch;              // batch
    std::optional<VectorBufferConfig> buffer;            // buffer
    std::optional<VectorHealthcheckConfig> healthcheck;  // healthcheck
    bool operator==(const VectorHttpSinkConfig&) const = default;
};

// An S3 sink.
struct VectorS3SinkConfig {
    std::string type;                                    // type
    std::vector<std::string> inputs;                     // inputs
    std::string bucket;                                  // bucket
    std::string region;                                  // region
    std::string keyPrefix;                               // key_prefix, omitted when empty
    std::string filenameExtension;                       // filename_extension, omitted when empty
    std::string compression;                             // compression
    std::optional<VectorEncodingConfig> encoding;        // encoding
    std::optional<VectorS3BatchConfig> batch;            // batch
    std::optional<VectorProxyConfig> proxy;              // proxy
    std::optional<VectorBufferConfig> buffer;            // buffer
    std::optional<VectorHealthcheckConfig> healthcheck;  // healthcheck
    bool operator==(const VectorS3SinkConfig&) const = default;
};

// A value of the `sinks` map: written as the record it holds.
using VectorSink = std::variant<VectorHttpSinkConfig, VectorS3SinkConfig>;

// The collector's own metrics (in its default namespace, "vector").
struct VectorInternalMetricsSourceConfig {
    std::string type;  // type
    bool operator==(const VectorInternalMetricsSourceConfig&) const = default;
};

// A gauge of fixed value and tags.
struct VectorStaticMetric {
    std::string name;   // name
    std::string kind;   // kind
    HeaderMap tags;     // tags
    int64_t gauge = 0;  // value: {gauge: {value: ...}}
    bool operator==(const VectorStaticMetric&) const = default;
};

// Metrics of fixed value, sent again every interval.
struct VectorStaticMetricsSourceConfig {
    std::string type;                         // type
    std::string metricNamespace;              // namespace
    int64_t intervalSecs = 0;                 // interval_secs
    std::vector<VectorStaticMetric> metrics;  // metrics
    bool operator==(const VectorStaticMetricsSourceConfig&) const = default;
};

// Serves the metrics of its inputs for scraping over HTTP.
struct VectorPrometheusExporterSinkConfig {
    std::string type;                 // type
    std::vector<std::string> inputs;  // inputs
    std::string address;              // address
    int64_t flushPeriodSecs = 0;      // flush_period_secs
    bool operator==(const VectorPrometheusExporterSinkConfig&) const = default;
};

}  // namespace mlf
