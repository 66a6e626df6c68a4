/*
 * Writes the generator's records as YAML through w_, with one record overload per record type.
 * Each overload opens a map, writes keys in the record's field order and closes it. Callers set
 * the document order: begin opens the root map and writes data_dir and api, then each
 * beginSection, component calls and endSection write one top-level section, and finish closes the
 * root and returns w_'s status. Optional members go through nested, which writes nothing when they
 * are absent, and secret texts go through secretText.
 */
#include "config/generator/document_yaml.h"

#include "util/natural_order.h"

namespace mlf {

DocumentWriter::DocumentWriter(std::string& out) : w_(out) {}

// The root map opened here stays open until finish, so begin must come first and finish last.
void DocumentWriter::begin(const std::string& dataDir, const VectorApiConfig& api) {
    w_.beginMap();
    text("data_dir", dataDir);
    w_.key("api");
    record(api);
}

// The section map stays open: each beginSection needs an endSection before the next section or
// before finish.
void DocumentWriter::beginSection(std::string_view key) {
    w_.key(key);
    w_.beginMap();
}

void DocumentWriter::component(std::string_view id, const VectorSource& source) {
    w_.key(id);
    // std::visit picks the record overload for the held alternative, so a new VectorSource
    // alternative without a matching record overload fails to compile.
    std::visit([this](const auto& r) { record(r); }, source);
}

void DocumentWriter::component(std::string_view id, const VectorRemapTransformConfig& transform) {
    w_.key(id);
    record(transform);
}

void DocumentWriter::component(std::string_view id, const VectorSink& sink) {
    w_.key(id);
    std::visit([this](const auto& r) { record(r); }, sink);
}

void DocumentWriter::component(std::string_view id, const VectorInternalMetricsSourceConfig& source) {
    w_.key(id);
    record(source);
}

void DocumentWriter::component(std::string_view id, const VectorStaticMetricsSourceConfig& source) {
    w_.key(id);
    record(source);
}

void DocumentWriter::component(std::string_view id, const VectorPrometheusExporterSinkConfig& sink) {
    w_.key(id);
    record(sink);
}

void DocumentWriter::component(std::string_view id, const VectorDirectorySecretBackend& backend) {
    w_.key(id);
    record(backend);
}

void DocumentWriter::endSection() { w_.endMap(); }

// This closes the root map opened in begin, after every section has been closed.
Status DocumentWriter::finish() {
    w_.endMap();
    return w_.finish();
}

void DocumentWriter::text(std::string_view key, const std::string& value) {
    w_.key(key);
    w_.text(value);
}
// Empty means unset here, so an empty string is never written as a value.
void DocumentWriter::textIfSet(std::string_view key, const std::string& value) {
    if (!value.empty()) text(key, value);
}
void DocumentWriter::integer(std::string_view key, int64_t value) {
    w_.key(key);
    w_.integer(value);
}
void DocumentWriter::boolean(std::string_view key, bool value) {
    w_.key(key);
    w_.boolean(value);
}
// An empty vector still writes the key with an empty list, so callers that omit empty lists check
// before calling, as exclude does.
void DocumentWriter::texts(std::string_view key, const std::vector<std::string>& values) {
    w_.key(key);
    w_.beginList();
    for (const std::string& value : values) w_.text(value);
    w_.endList();
}
void DocumentWriter::headers(const HeaderMap& headers) {
    // The headers key is left out entirely when there are no headers. Entries follow
    // naturalEntries' order, not the map's own order.
    if (headers.empty()) return;
    w_.key("headers");
    w_.beginMap();
    for (const auto* entry : naturalEntries(headers)) text(entry->first, entry->second);
    w_.endMap();
}
template <typename Record>
void DocumentWriter::nested(std::string_view key, const std::optional<Record>& value) {
    // An absent optional writes neither the key nor a value.
    if (!value) return;
    w_.key(key);
    record(*value);
}

void DocumentWriter::record(const VectorApiConfig& r) {
    w_.beginMap();
    boolean("enabled", r.enabled);
    text("address", r.address);
    // playground is written only when set, so records that leave it unset never produce the key.
    if (r.playground) boolean("playground", *r.playground);
    w_.endMap();
}

void DocumentWriter::record(const VectorFileSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    texts("include", r.include);
    // include is written even when empty, while exclude appears only when it has entries.
    if (!r.exclude.empty()) texts("exclude", r.exclude);
    textIfSet("read_from", r.readFrom);
    nested("multiline", r.multiline);
    w_.endMap();
}

void DocumentWriter::record(const VectorMultilineConfig& r) {
    w_.beginMap();
    text("start_pattern", r.startPattern);
    text("condition_pattern", r.conditionPattern);
    text("mode", r.mode);
    // timeout_ms is always written, so a record that bypassed fillDefaults emits 0.
    integer("timeout_ms", r.timeoutMs);
    w_.endMap();
}

void DocumentWriter::matches(std::string_view key, const VectorJournalMatches& matches) {
    if (matches.empty()) return;
    w_.key(key);
    w_.beginMap();
    // Each journal field becomes a key whose value is the list of its allowed values.
    for (const auto* entry : naturalEntries(matches)) texts(entry->first, entry->second);
    w_.endMap();
}

void DocumentWriter::record(const VectorJournaldSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    if (!r.includeUnits.empty()) texts("include_units", r.includeUnits);
    if (!r.excludeUnits.empty()) texts("exclude_units", r.excludeUnits);
    matches("include_matches", r.includeMatches);
    matches("exclude_matches", r.excludeMatches);
    // Both booleans are always written, defaults included.
    boolean("current_boot_only", r.currentBootOnly);
    boolean("since_now", r.sinceNow);
    textIfSet("journal_directory", r.journalDirectory);
    if (!r.extraArgs.empty()) texts("extra_args", r.extraArgs);
    w_.endMap();
}

void DocumentWriter::record(const VectorSyslogSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    text("mode", r.mode);
    text("address", r.address);
    // A maxLength of 0 means the key is omitted.
    if (r.maxLength != 0) integer("max_length", r.maxLength);
    nested("tls", r.tls);
    w_.endMap();
}

void DocumentWriter::record(const VectorSocketSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    text("mode", r.mode);
    text("address", r.address);
    if (r.maxLength != 0) integer("max_length", r.maxLength);
    nested("framing", r.framing);
    // decoding is a plain member, so its map and codec are always written, even with an empty
    // codec.
    w_.key("decoding");
    w_.beginMap();
    text("codec", r.decoding.codec);
    w_.endMap();
    nested("tls", r.tls);
    w_.endMap();
}

void DocumentWriter::record(const VectorSocketFramingConfig& r) {
    w_.beginMap();
    text("method", r.method);
    // The newline_delimited map appears only when its record is set.
    if (r.newlineDelimited) {
        w_.key("newline_delimited");
        w_.beginMap();
        integer("max_length", r.newlineDelimited->maxLength);
        w_.endMap();
    }
    w_.endMap();
}

void DocumentWriter::record(const VectorRemapTransformConfig& r) {
    w_.beginMap();
    text("type", r.type);
    texts("inputs", r.inputs);
    text("source", r.source);
    boolean("drop_on_abort", r.dropOnAbort);
    w_.endMap();
}

void DocumentWriter::record(const VectorEncodingConfig& r) {
    w_.beginMap();
    text("codec", r.codec);
    w_.endMap();
}

void DocumentWriter::record(const VectorRequestConfig& r) {
    w_.beginMap();
    integer("concurrency", r.concurrency);
    integer("retry_initial_backoff_secs", r.RetryInitialBackoffSecs);
    integer("retry_max_duration_secs", r.RetryMaxDurationSecs);
    headers(r.headers);
    w_.endMap();
}

void DocumentWriter::secretText(std::string_view key, const VectorSecretText& value) {
    w_.key(key);
    // backend takes precedence over envVar, and envVar over text. With both backend and envVar
    // set, only the secret reference is written, and text is ignored whenever either is set.
    if (!value.backend.empty()) {
        w_.secretRef(value.backend, value.key);
    } else if (!value.envVar.empty()) {
        w_.envRef(value.envVar);
    } else {
        w_.text(value.text);
    }
}

void DocumentWriter::record(const VectorTlsConfig& r) {
    w_.beginMap();
    if (r.enabled) boolean("enabled", *r.enabled);
    textIfSet("ca_file", r.caFile);
    textIfSet("crt_file", r.crtFile);
    textIfSet("key_file", r.keyFile);
    if (r.keyPass) secretText("key_pass", *r.keyPass);
    textIfSet("server_name", r.serverName);
    if (r.verifyCertificate) boolean("verify_certificate", *r.verifyCertificate);
    if (r.verifyHostname) boolean("verify_hostname", *r.verifyHostname);
    w_.endMap();
}

void DocumentWriter::record(const VectorProxyConfig& r) {
    w_.beginMap();
    if (r.enabled) boolean("enabled", *r.enabled);
    if (r.http) secretText("http", *r.http);
    if (r.https) secretText("https", *r.https);
    if (!r.noProxy.empty()) texts("no_proxy", r.noProxy);
    w_.endMap();
}

void DocumentWriter::record(const VectorDirectorySecretBackend& r) {
    w_.beginMap();
    text("type", r.type);
    w_.key("path");
    // With pathEnvVar set, path is written as a reference to that variable and the path field
    // itself is not written.
    if (r.pathEnvVar.empty()) {
        w_.text(r.path);
    } else {
        w_.envRef(r.pathEnvVar);
    }
    boolean("remove_trailing_whitespace", r.removeTrailingWhitespace);
    w_.endMap();
}

void DocumentWriter::record(const VectorAuthConfig& r) {
    w_.beginMap();
    text("strategy", r.strategy);
    w_.key("token");
    // Once secret is set, its backend and key are written as the reference whatever the other
    // fields hold. Otherwise tokenEnvVar, when set, replaces the plain token.
    if (r.secret) {
        w_.secretRef(r.secret->backend, r.secret->key);
    } else if (r.tokenEnvVar.empty()) {
        w_.text(r.token);
    } else {
        w_.envRef(r.tokenEnvVar);
    }
    w_.endMap();
}

void DocumentWriter::record(const VectorBatchConfig& r) {
    w_.beginMap();
    integer("max_events", r.maxEvents);
    integer("max_bytes", r.maxBytes);
    integer("timeout_secs", r.timeoutSecs);
    w_.endMap();
}

void DocumentWriter::record(const VectorS3BatchConfig& r) {
    w_.beginMap();
    integer("max_bytes", r.maxBytes);
    integer("timeout_secs", r.timeoutSecs);
    w_.endMap();
}

void DocumentWriter::record(const VectorBufferConfig& r) {
    w_.beginMap();
    // Every buffer field is always written, zero or empty values included.
    text("type", r.type);
    integer("max_size", r.maxSize);
    text("when_full", r.whenFull);
    w_.endMap();
}

void DocumentWriter::record(const VectorHealthcheckConfig& r) {
    w_.beginMap();
    boolean("enabled", r.enabled);
    w_.endMap();
}

void DocumentWriter::record(const VectorHttpSinkConfig& r) {
    w_.beginMap();
    text("type", r.type);
    texts("inputs", r.inputs);
    text("uri", r.uri);
    text("method", r.method);
    // HTTP compression is omitted when empty, whereas the S3 sink always writes it.
    textIfSet("compression", r.compression);
    nested("encoding", r.encoding);
    nested("request", r.request);
    nested("tls", r.tls);
    nested("proxy", r.proxy);
    nested("auth", r.auth);
    nested("batch", r.batch);
    nested("buffer", r.buffer);
    nested("healthcheck", r.healthcheck);
    w_.endMap();
}

void DocumentWriter::record(const VectorS3SinkConfig& r) {
    w_.beginMap();
    text("type", r.type);
    texts("inputs", r.inputs);
    text("bucket", r.bucket);
    text("region", r.region);
    textIfSet("key_prefix", r.keyPrefix);
    textIfSet("filename_extension", r.filenameExtension);
    text("compression", r.compression);
    nested("encoding", r.encoding);
    nested("batch", r.batch);
    nested("proxy", r.proxy);
    nested("buffer", r.buffer);
    nested("healthcheck", r.healthcheck);
    w_.endMap();
}

void DocumentWriter::record(const VectorInternalMetricsSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    w_.endMap();
}

void DocumentWriter::record(const VectorStaticMetric& r) {
    w_.beginMap();
    text("name", r.name);
    text("kind", r.kind);
    // tags is always written, even as an empty map, unlike headers.
    w_.key("tags");
    w_.beginMap();
    for (const auto* entry : naturalEntries(r.tags)) text(entry->first, entry->second);
    w_.endMap();
    // The value nests as {gauge: {value: N}}: the three endMap calls close gauge, value and the
    // metric's own map, in that order.
    w_.key("value");
    w_.beginMap();
    w_.key("gauge");
    w_.beginMap();
    integer("value", r.gauge);
    w_.endMap();
    w_.endMap();
    w_.endMap();
}

void DocumentWriter::record(const VectorStaticMetricsSourceConfig& r) {
    w_.beginMap();
    text("type", r.type);
    text("namespace", r.metricNamespace);
    integer("interval_secs", r.intervalSecs);
    w_.key("metrics");
    w_.beginList();
    // Each metric becomes one list item holding its own map.
    for (const VectorStaticMetric& metric : r.metrics) record(metric);
    w_.endList();
    w_.endMap();
}

void DocumentWriter::record(const VectorPrometheusExporterSinkConfig& r) {
    w_.beginMap();
    text("type", r.type);
    texts("inputs", r.inputs);
    text("address", r.address);
    integer("flush_period_secs", r.flushPeriodSecs);
    w_.endMap();
}

}  // namespace mlf
