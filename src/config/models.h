// The configuration records: the main file and the forwarders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/auth.h"
#include "util/error.h"

namespace mlf {

// TLS settings of a connection, as written; every one is optional. An HTTP
// output uses all of them; a syslog listener has no server name or host
// name check (it is the server).
struct TlsSettings {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::optional<SecretSource> keyPass;
    std::optional<bool> verifyCertificate;
    std::optional<bool> verifyHostname;
    std::string serverName;
    bool operator==(const TlsSettings&) const = default;
};

// The proxies of the main file or of one output. A URL may carry
// credentials: it is a secret, shown redacted.
struct ProxySettings {
    std::optional<SecretSource> http;   // for http:// destinations
    std::optional<SecretSource> https;  // for https:// destinations
    std::vector<std::string> noProxy;   // hosts, domains and networks reached directly
    bool operator==(const ProxySettings&) const = default;
};

// An output's proxy: that of the main file (when it has one), none at all
// (`proxy: off`), or its own.
struct ProxyInherit {
    bool operator==(const ProxyInherit&) const = default;
};
struct ProxyOff {
    bool operator==(const ProxyOff&) const = default;
};
using ProxySetting = std::variant<ProxyInherit, ProxyOff, ProxySettings>;

// The proxies that apply to an output: the main file's unless it has its own
// or is off; null for none.
inline const ProxySettings* effectiveProxy(const ProxySetting& own, const std::optional<ProxySettings>& main) {
    if (const auto* p = std::get_if<ProxySettings>(&own)) return p;
    if (std::holds_alternative<ProxyOff>(own)) return nullptr;
    return main ? &*main : nullptr;
}

// How an HTTP output compresses its requests.
enum class Compression { None, Gzip, Zstd };

// "none", "gzip", "zstd": the word of the configuration and of the collector.
inline const char* compressionName(Compression c) {
    switch (c) {
        case Compression::None: return "none";
        case Compression::Gzip: return "gzip";
        case Compression::Zstd: break;
    }
    return "zstd";
}

// The kinds of input; the type as written names one of them.
enum class InputKind { File, Syslog, Journald };

// "file", "syslog" and "journald"; nullopt for any other text.
std::optional<InputKind> inputKindOf(std::string_view type);

// Where an input that keeps its place starts on its very first run: at the
// end (what arrives from now on) or at the beginning.
enum class ReadFrom { End, Beginning };

// "end" (or empty) and "beginning"; nullopt for any other text.
std::optional<ReadFrom> readFromOf(std::string_view text);

// Which lines after a start line belong to its event, by the condition
// pattern: `ContinueThrough` the lines that match, `ContinuePast` those and
// the one after them, `HaltBefore` the lines up to the first that matches
// (which begins the next event), `HaltWith` up to and including it.
enum class MultilineMode { HaltBefore, HaltWith, ContinueThrough, ContinuePast };

// "halt_before", "halt_with", "continue_through", "continue_past"; nullopt
// for any other text.
std::optional<MultilineMode> multilineModeOf(std::string_view text);
std::string_view multilineModeName(MultilineMode mode);

// A file input's joining of lines into events. The texts are kept as written
// for validation to point at; `timeoutMs` 0 means the default.
struct MultilineInput {
    std::string startPattern;
    std::string conditionPattern;
    std::string mode;
    int64_t timeoutMs = 0;
    bool operator==(const MultilineInput&) const = default;
};

// Journal fields and the values a field must have (any one of them).
using JournalMatches = std::map<std::string, std::vector<std::string>>;

struct ForwarderInput {
    std::string type;                         // "file", "syslog" or "journald"
    std::string path;                         // file: path pattern
    std::vector<std::string> excludes;        // file: patterns left out
    std::string readFrom;                     // file, journald: "beginning" or "end"
    std::string mode;                         // syslog: "tcp" or "udp"
    std::string address;                      // syslog: listen address
    std::string format;                       // "" or "syslog"
    std::string parse;                        // "" or "json"
    std::optional<TlsSettings> tls{};         // syslog over TCP: the listener's TLS
    std::optional<MultilineInput> multiline;  // file: lines joined into events
    std::vector<std::string> units;           // journald: units read, all when empty
    std::vector<std::string> excludeUnits;    // journald: units left out
    JournalMatches matches;                   // journald: entries read, all when empty
    JournalMatches excludeMatches;            // journald: entries left out
    std::string journalDirectory;             // journald: a journal kept elsewhere

    // The kind the type names; nullopt before validation has refused a type
    // that names none.
    std::optional<InputKind> kind() const { return inputKindOf(type); }
    bool operator==(const ForwarderInput&) const = default;
};

// An HTTP ingestion endpoint.
struct HttpOutput {
    std::string url;
    std::optional<SourceAuthConfig> auth;
    std::optional<TlsSettings> tls{};
    Compression compression = Compression::None;
    bool operator==(const HttpOutput&) const = default;
};

// An S3 bucket. An auth record written for such an output is not kept: it
// would have no effect.
struct S3Output {
    std::string bucket;
    std::string region;
    std::string keyPrefix;
    bool operator==(const S3Output&) const = default;
};

// Where a forwarder delivers; every site that depends on the kind of output
// dispatches with std::visit, so a new kind does not compile until each
// handles it.
using OutputDestination = std::variant<HttpOutput, S3Output>;

// What the disk buffer does once it is full: hold the input back until
// there is room again, or drop the newest events.
enum class WhenFull { Block, DropNewest };

// "block", "drop_newest": the word of the configuration and of the collector.
inline const char* whenFullName(WhenFull w) { return w == WhenFull::Block ? "block" : "drop_newest"; }

// A file input waits while its buffer is full; a syslog listener cannot
// make its senders wait, so what does not fit is dropped.
inline WhenFull defaultWhenFull(const ForwarderInput& input) {
    return input.type == "syslog" ? WhenFull::DropNewest : WhenFull::Block;
}

// Whether a forwarder's events pass through a syslog parsing step of their
// own (its id is product::SyslogTransformPrefix + the forwarder's name): a
// file input whose syslog lines are parsed into JSON.
inline bool hasSyslogTransform(const ForwarderInput& input) {
    return input.type == "file" && input.format == "syslog" && input.parse == "json";
}

struct ForwarderOutput {
    // The type as written: "http", "s3", empty (meaning http) or a text that
    // validation refuses. Only validation reads it; the destination is S3
    // exactly when it is "s3", and HTTP otherwise.
    std::string type;
    OutputDestination destination;
    std::string bufferSize;
    // As written; fillDefaults() sets the input's default when it is not.
    std::optional<WhenFull> whenFull{};
    ProxySetting proxy{};
    bool operator==(const ForwarderOutput&) const = default;
};

// Outputs of either kind with a matching type.
inline ForwarderOutput httpOutput(std::string url, std::optional<SourceAuthConfig> auth = std::nullopt) {
    return {"http", HttpOutput{std::move(url), std::move(auth), {}, {}}, {}, {}, {}};
}
inline ForwarderOutput s3Output(std::string bucket, std::string region, std::string keyPrefix = {}) {
    return {"s3", S3Output{std::move(bucket), std::move(region), std::move(keyPrefix)}, {}, {}, {}};
}

struct Forwarder {
    ForwarderInput input;
    ForwarderOutput output;

    // Fills in the forwarder's defaults (fillDefaults, config/defaults.h) and
    // checks its own rules; returns every failure.
    Status validate();
    bool operator==(const Forwarder&) const = default;
};

// Forwarder names map to a record, or to nothing when the YAML value is null.
// std::map keeps the names in ascending byte order.
using ForwarderMap = std::map<std::string, std::optional<Forwarder>>;

struct Config {
    std::string defaultSourceBufferSize;
    std::string logLevel;
    std::string logFormat;
    bool insecureSkipVerify = false;
    int64_t concurrency = 0;
    // Where the collector serves its metrics: an address with a port, "off"
    // for none, empty for product::DefaultMetricsAddress.
    std::string metricsAddress;
    // The proxies every output uses unless it says otherwise; none when not
    // set (the collector's own environment then decides, as it always did).
    std::optional<ProxySettings> proxy;
    ForwarderMap forwarders;

    // Fills in the defaults (fillDefaults, config/defaults.h) and checks
    // every rule; returns every failure, not only the first.
    Status validate();

    // Checks that the file inputs' directories and matched files can be read,
    // and that journal inputs can read the journal here.
    Status checkAccess() const;
};

}  // namespace mlf
