#include "config/generator/generator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "config/generator/document.h"
#include "config/generator/document_yaml.h"
#include "config/generator/sinks.h"
#include "config/generator/sources.h"
#include "config/generator/yaml_writer.h"
#include "config/product.h"
#include "config/validate.h"
#include "util/natural_order.h"
#include "util/overloaded.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/write_file.h"
#include "version.h"

namespace mlf {
namespace {

constexpr mode_t ConfigDirMode = 0750;
constexpr mode_t ConfigFileMode = 0640;

// From this release on the collector refuses unknown keys under `api`, and
// `playground` is no longer one of its keys.
constexpr VersionNumber FirstReleaseWithoutPlayground{0, 55};

constexpr std::string_view RedactedToken = "[REDACTED]";

// More than one forwarder's part of the document takes with long names,
// paths and tokens (typically 700 bytes).
constexpr size_t BytesPerForwarder = 4096;

Error noDefinition(const std::string& name) {
    return makeError("failed to build forwarder {}: no definition", quote(name));
}

// The name inside a ${NAME} token, or empty for any other token.
std::string referencedName(const std::string& token) {
    if (token.size() > 3 && token.starts_with("${") && token.ends_with("}")) {
        return token.substr(2, token.size() - 3);
    }
    return {};
}

// Letters, digits and -._~+/, then any number of '=' (a bearer token).
bool isBearerTokenValue(std::string_view value) {
    const size_t end = value.find_last_not_of('=') + 1;  // npos + 1 == 0
    if (end == 0) return false;
    return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == '+' || c == '/';
    });
}

// A token that the operator supplied as ${NAME} is written as a reference
// again, for the collector (which inherits our environment) to fill in, so
// that the secret does not land in the file. Only names and values that
// cannot change the document's structure once inserted are written so.
void referToEnvironment(VectorAuthConfig& auth, const std::string& originalToken) {
    const std::string name = referencedName(originalToken);
    if (isWritableEnvName(name) && isBearerTokenValue(auth.token)) auth.tokenEnvVar = name;
}

// The token of an HTTP output resolved from the environment, on the caller's
// copy; the original text is returned. S3 sinks use no token: an S3 output
// carries none.
Result<std::string> resolveToken(OutputDestination& destination) {
    return std::visit(Overloaded{
                          [](HttpOutput& out) -> Result<std::string> {
                              // A token read from a file is the collector's to read.
                              if (!out.auth || out.auth->token.fromFile()) return std::string();
                              std::string original = *out.auth->token.written();
                              TRY(resolveAuthFromEnv(&*out.auth));
                              return original;
                          },
                          [](S3Output&) -> Result<std::string> { return std::string(); },
                      },
                      destination);
}

// The sink built for a resolved token refers to the environment where it can.
void referToEnvironment(VectorSink& sink, const std::string& originalToken) {
    std::visit(Overloaded{
                   [&](VectorHttpSinkConfig& http) {
                       if (http.auth) referToEnvironment(*http.auth, originalToken);
                   },
                   [](VectorS3SinkConfig&) {},
               },
               sink);
}

// A token that would be written as its value is replaced; one written as a
// reference to the environment shows no secret and stays.
// The same for the other secrets written as values: a key's pass phrase, and
// the credentials in a proxy's URL.
void redactWrittenToken(VectorSink& sink) {
    auto redactProxy = [](std::optional<VectorProxyConfig>& proxy) {
        if (!proxy) return;
        for (auto* url : {&proxy->http, &proxy->https}) {
            if (*url && (*url)->envVar.empty() && (*url)->backend.empty()) (*url)->text = redactUrl((*url)->text);
        }
    };
    std::visit(Overloaded{
                   [&](VectorHttpSinkConfig& http) {
                       if (http.auth && http.auth->tokenEnvVar.empty() && !http.auth->secret) {
                           http.auth->token = RedactedToken;
                       }
                       if (http.tls && http.tls->keyPass && http.tls->keyPass->envVar.empty() &&
                           http.tls->keyPass->backend.empty()) {
                           http.tls->keyPass->text = RedactedToken;
                       }
                       redactProxy(http.proxy);
                   },
                   [&](VectorS3SinkConfig& s3) { redactProxy(s3.proxy); },
               },
               sink);
}

// The id of the component that feeds a forwarder's sink.
std::string sinkInputOf(const std::string& name, const Forwarder& fwd) {
    if (hasSyslogTransform(fwd.input)) return std::string(product::SyslogTransformPrefix) + name;
    return name;
}

Result<VectorSource> sourceFor(const std::string& name, const Forwarder& fwd, SecretRefs& refs) {
    return TRY_WRAP(buildSourceConfig(fwd, refs), "failed to build forwarder {}", quote(name));
}

VectorRemapTransformConfig transformFor(const std::string& name) {
    VectorRemapTransformConfig transform;
    transform.type = "remap";
    transform.inputs = {name};
    transform.source = ". = parse_syslog!(.message)";
    transform.dropOnAbort = true;
    return transform;
}

// Whether the output carries a token that its sink uses.
bool carriesToken(const OutputDestination& destination) {
    return std::visit(Overloaded{
                          [](const HttpOutput& out) { return out.auth.has_value(); },
                          [](const S3Output&) { return false; },
                      },
                      destination);
}

// The variable of a ${NAME} token that is not set in this environment, when
// the document can refer to it instead (the name can be written); else empty.
std::string unsetVariable(const OutputDestination& destination) {
    const auto* http = std::get_if<HttpOutput>(&destination);
    if (http == nullptr || !http->auth || http->auth->type != AuthTypeBearer || http->auth->token.fromFile()) return {};
    const std::string name = referencedName(*http->auth->token.written());
    if (!isWritableEnvName(name) || std::getenv(name.c_str()) != nullptr) return {};
    return name;
}

// The forwarder a sink is built from. An HTTP output's token is resolved on
// `copy`, so that the configuration keeps the reference; `original` gets
// the token as written. A token whose variable is not set stays unresolved
// when the options allow it; `unset` then names the variable.
Result<const Forwarder*> withResolvedToken(const std::string& name, const Forwarder& fwd, Forwarder& copy,
                                           std::string& original, std::string& unset, const DocumentOptions& options) {
    if (!carriesToken(fwd.output.destination)) return &fwd;
    if (options.unsetTokens != nullptr) {
        unset = unsetVariable(fwd.output.destination);
        if (!unset.empty()) return &fwd;
    }
    copy = fwd;
    auto token = resolveToken(copy.output.destination);
    if (!token) {
        return fail(wrapf(std::move(token).error(), "failed to resolve credentials for forwarder {}", quote(name)));
    }
    original = std::move(*token);
    return &copy;
}

// The sink's token is the reference to a variable that is not set here.
void referToUnset(VectorSink& sink, const std::string& variable) {
    if (auto* http = std::get_if<VectorHttpSinkConfig>(&sink); http != nullptr && http->auth) {
        http->auth->tokenEnvVar = variable;
    }
}

Result<VectorSink> sinkFor(const std::string& name, const Forwarder& fwd, const Config& cfg,
                           const DocumentOptions& options, SecretRefs& refs) {
    Forwarder copy;
    std::string original;
    std::string unset;
    const Forwarder* resolved = TRY(withResolvedToken(name, fwd, copy, original, unset, options));
    VectorSink sink = TRY_WRAP(buildSinkConfig(sinkInputOf(name, fwd), name, *resolved, cfg, refs),
                               "failed to build sink for forwarder {}", quote(name));
    if (!unset.empty()) {
        referToUnset(sink, unset);
        options.unsetTokens->push_back({name, unset});
    } else if (!original.empty()) {
        referToEnvironment(sink, original);
    }
    if (options.redactTokens) redactWrittenToken(sink);
    return sink;
}

// The collector's metrics are kept for scraping this long after they were
// last seen; the build and configuration metrics are sent again well within it.
constexpr int64_t ExporterFlushPeriodSecs = 60;
constexpr int64_t BuildMetricsIntervalSecs = 15;
static_assert(BuildMetricsIntervalSecs < ExporterFlushPeriodSecs);

VectorStaticMetricsSourceConfig buildMetricsFor(const DocumentOptions& options) {
    VectorStaticMetricsSourceConfig source;
    source.type = "static_metrics";
    source.metricNamespace = product::MetricsNamespace;
    source.intervalSecs = BuildMetricsIntervalSecs;
    source.metrics = {
        {"build_info", "absolute", {{"version", AgentVersion}, {"vector_version", options.collectorVersion}}, 1},
        {"config_info", "absolute", {{"sha256", options.configSha256}}, 1},
    };
    return source;
}

VectorPrometheusExporterSinkConfig exporterFor(std::string address) {
    VectorPrometheusExporterSinkConfig sink;
    sink.type = "prometheus_exporter";
    sink.inputs = {std::string(product::InternalMetricsSource), std::string(product::BuildMetricsSource)};
    sink.address = std::move(address);
    sink.flushPeriodSecs = ExporterFlushPeriodSecs;
    return sink;
}

// Builds every component forwarder by forwarder in byte order, the order
// in which failures are reported, and stops at the first failure.
Status checkInByteOrder(const Config& cfg, const DocumentOptions& options) {
    for (const auto& [name, entry] : cfg.forwarders) {
        if (!entry) return fail(noDefinition(name));
        Forwarder copy;
        std::string original;
        std::string unset;
        TRY(withResolvedToken(name, *entry, copy, original, unset, options));
        SecretRefs refs;
        TRY(sourceFor(name, *entry, refs));
        TRY(sinkFor(name, *entry, cfg, options, refs));
    }
    return {};
}

// Writes the document after the header, building each component as it is
// written. The entries of the three sections come in the natural order of
// the forwarder names: the ids of a section share a prefix (or none), and a
// shared prefix that ends in a non-digit leaves the natural order of the
// rest unchanged.
Status writeDocument(const Config& cfg, const DocumentOptions& options, const std::string& dataDir, std::string& out) {
    const auto forwarders = naturalEntries(cfg.forwarders);
    VectorApiConfig api;
    api.enabled = true;
    api.address = product::ApiAddress;
    if (options.release < FirstReleaseWithoutPlayground) api.playground = false;

    SecretRefs refs;
    DocumentWriter doc(out);
    doc.begin(dataDir, api);
    doc.beginSection("sources");
    for (const auto* entry : forwarders) {
        if (!entry->second) return fail(noDefinition(entry->first));
        doc.component(entry->first, TRY(sourceFor(entry->first, *entry->second, refs)));
    }
    const std::string metricsAddress = metricsAddressOf(cfg);
    if (!metricsAddress.empty()) {
        doc.component(product::InternalMetricsSource, VectorInternalMetricsSourceConfig{"internal_metrics"});
        doc.component(product::BuildMetricsSource, buildMetricsFor(options));
    }
    doc.endSection();

    std::string id;  // reused for every prefixed id
    const bool anyTransform = std::any_of(forwarders.begin(), forwarders.end(),
                                          [](const auto* e) { return hasSyslogTransform(e->second->input); });
    if (anyTransform) {
        doc.beginSection("transforms");
        for (const auto* entry : forwarders) {
            if (!hasSyslogTransform(entry->second->input)) continue;
            id.assign(product::SyslogTransformPrefix).append(entry->first);
            doc.component(id, transformFor(entry->first));
        }
        doc.endSection();
    }

    doc.beginSection("sinks");
    for (const auto* entry : forwarders) {
        id.assign(product::SinkPrefix).append(entry->first);
        doc.component(id, TRY(sinkFor(entry->first, *entry->second, cfg, options, refs)));
    }
    if (!metricsAddress.empty()) doc.component(product::MetricsExporterSink, exporterFor(metricsAddress));
    doc.endSection();

    // The secrets read from files, in the order the components met them.
    if (!refs.backends().empty()) {
        doc.beginSection("secret");
        for (const auto& [backendId, backend] : refs.backends()) doc.component(backendId, backend);
        doc.endSection();
    }
    TRY_WRAP(doc.finish(), "failed to marshal YAML");
    return {};
}

}  // namespace

Result<std::string> generateVectorConfig(const Config& cfg, const DocumentOptions& options) {
    // The collector resolves a relative path against its own working
    // directory, and a reader of the file does not know ours: the document
    // names the configuration's places absolutely.
    const std::string configDir =
        TRY_WRAP(absolutePath(options.places.configDir()), "failed to find the configuration directory");
    const std::string dataDir = TRY_WRAP(absolutePath(options.places.dataDir()), "failed to find the data directory");
    std::string out;
    // Room for the whole text at once: pages reserved but never written are
    // not taken from the system, and no copy is made as the text grows.
    out.reserve(BytesPerForwarder * (cfg.forwarders.size() + 1));
    // The directory comes from the environment: a line break in it must not
    // end the comment and start keys of its own.
    out += "# Generated by Morvane Log Forwarder - DO NOT EDIT\n";
    out += "# This file is automatically generated from " + escapeDollars(printable(product::mainFileIn(configDir))) +
           "\n\n";
    if (options.unsetTokens != nullptr) options.unsetTokens->clear();
    if (Status written = writeDocument(cfg, options, dataDir, out); !written) {
        // The failure to report is that of the first forwarder in byte order
        // that fails, which need not be the first one written.
        TRY(checkInByteOrder(cfg, options));
        return fail(written.error());
    }
    return out;
}

Result<std::string> writeVectorConfigFile(const Config& cfg, const DocumentOptions& options) {
    // What the configuration itself makes impossible to generate (a token
    // variable that is not set, a value that cannot be written) is a
    // configuration error: restarting cannot mend it.
    auto generated = generateVectorConfig(cfg, options);
    if (!generated) return fail(configError(wrap(std::move(generated).error(), "failed to generate Vector config")));
    return writeVectorDocument(*generated, options.places);
}

Result<std::string> writeVectorDocument(const std::string& text, const product::Places& places) {
    const std::string path = places.vectorConfigPath();
    TRY_WRAP(makeDirs(dirName(path), ConfigDirMode), "failed to create config directory");
    TRY_WRAP(replaceFile(path, text, ConfigFileMode), "failed to write config file");
    return path;
}

}  // namespace mlf
