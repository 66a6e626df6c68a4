#include "config/generator/document_yaml.h"

#include "util/natural_order.h"

namespace mlf {

DocumentWriter::DocumentWriter(std::string& out) : w_(out) {}

void DocumentWriter::begin(const std::string& dataDir, const VectorAPIConfig& api) {
    w_.beginMap();
    text("data_dir", dataDir);
    w_.key("api");
    record(api);
}

void DocumentWriter::beginSection(std::string_view key) {
    w_.key(key);
    w_.beginMap();
}

void DocumentWriter::component(std::string_view id, const VectorSource& source) {
    w_.key(id);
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

void DocumentWriter::endSection() { w_.endMap(); }

Status DocumentWriter::finish() {
    w_.endMap();
    return w_.finish();
}

void DocumentWriter::text(std::string_view key, const std::string& value) {
    w_.key(key);
    w_.text(value);
}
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
void DocumentWriter::texts(std::string_view key, const std::vector<std::string>& values) {
    w_.key(key);
    w_.beginList();
    for (const std::string& value : values) w_.text(value);
    w_.endList();
}
void DocumentWriter::headers(const HeaderMap& headers) {
    if (headers.empty()) return;
    w_.key("headers");
    w_.beginMap();
    for (const auto* entry : naturalEntries(headers)) text(entry->first, entry->second);
    w_.endMap();
}
template <typename Record>
void DocumentWriter::nested(std::string_view key, const std::optional<Record>& value) {
    if (!value) return;
    w_.key(key);
    record(*value);
}

void DocumentWriter::record(const VectorAPIConfig& r) {
    w_.beginMap();
    boolean("enabled", r.Enabled);
    text("address", r.Address);
    if (r.Playground) boolean("playground", *r.Playground);
    w_.endMap();
}

void DocumentWriter::record(const VectorFileSourceConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    texts("include", r.Include);
    if (!r.Exclude.empty()) texts("exclude", r.Exclude);
    textIfSet("read_from", r.ReadFrom);
    w_.endMap();
}

void DocumentWriter::record(const VectorSyslogSourceConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    text("mode", r.Mode);
    text("address", r.Address);
    if (r.MaxLength != 0) integer("max_length", r.MaxLength);
    w_.endMap();
}

void DocumentWriter::record(const VectorSocketSourceConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    text("mode", r.Mode);
    text("address", r.Address);
    if (r.MaxLength != 0) integer("max_length", r.MaxLength);
    nested("framing", r.Framing);
    w_.key("decoding");
    w_.beginMap();
    text("codec", r.Decoding.Codec);
    w_.endMap();
    w_.endMap();
}

void DocumentWriter::record(const VectorSocketFramingConfig& r) {
    w_.beginMap();
    text("method", r.Method);
    if (r.NewlineDelimited) {
        w_.key("newline_delimited");
        w_.beginMap();
        integer("max_length", r.NewlineDelimited->MaxLength);
        w_.endMap();
    }
    w_.endMap();
}

void DocumentWriter::record(const VectorRemapTransformConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    texts("inputs", r.Inputs);
    text("source", r.Source);
    boolean("drop_on_abort", r.DropOnAbort);
    w_.endMap();
}

void DocumentWriter::record(const VectorEncodingConfig& r) {
    w_.beginMap();
    text("codec", r.Codec);
    headers(r.Headers);
    w_.endMap();
}

void DocumentWriter::record(const VectorRequestConfig& r) {
    w_.beginMap();
    integer("concurrency", r.Concurrency);
    integer("retry_attempts", r.RetryAttempts);
    integer("retry_initial_backoff_secs", r.RetryInitialBackoffSecs);
    integer("retry_max_duration_secs", r.RetryMaxDurationSecs);
    headers(r.Headers);
    w_.endMap();
}

void DocumentWriter::record(const VectorTLSConfig& r) {
    w_.beginMap();
    boolean("verify_certificate", r.VerifyCertificate);
    boolean("verify_hostname", r.VerifyHostname);
    w_.endMap();
}

void DocumentWriter::record(const VectorAuthConfig& r) {
    w_.beginMap();
    text("strategy", r.Strategy);
    w_.key("token");
    if (r.TokenEnvVar.empty()) {
        w_.text(r.Token);
    } else {
        w_.envRef(r.TokenEnvVar);
    }
    w_.endMap();
}

void DocumentWriter::record(const VectorBatchConfig& r) {
    w_.beginMap();
    integer("max_events", r.MaxEvents);
    integer("max_bytes", r.MaxBytes);
    integer("timeout_secs", r.TimeoutSecs);
    w_.endMap();
}

void DocumentWriter::record(const VectorS3BatchConfig& r) {
    w_.beginMap();
    integer("max_bytes", r.MaxBytes);
    integer("timeout_secs", r.TimeoutSecs);
    w_.endMap();
}

void DocumentWriter::record(const VectorBufferConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    integer("max_size", r.MaxSize);
    text("when_full", r.WhenFull);
    w_.endMap();
}

void DocumentWriter::record(const VectorHealthcheckConfig& r) {
    w_.beginMap();
    boolean("enabled", r.Enabled);
    w_.endMap();
}

void DocumentWriter::record(const VectorHTTPSinkConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    texts("inputs", r.Inputs);
    text("uri", r.URI);
    text("method", r.Method);
    nested("encoding", r.Encoding);
    nested("request", r.Request);
    nested("tls", r.TLS);
    nested("auth", r.Auth);
    nested("batch", r.Batch);
    nested("buffer", r.Buffer);
    nested("healthcheck", r.Healthcheck);
    w_.endMap();
}

void DocumentWriter::record(const VectorS3SinkConfig& r) {
    w_.beginMap();
    text("type", r.Type);
    texts("inputs", r.Inputs);
    text("bucket", r.Bucket);
    text("region", r.Region);
    textIfSet("key_prefix", r.KeyPrefix);
    textIfSet("filename_extension", r.FilenameExtension);
    text("compression", r.Compression);
    nested("encoding", r.Encoding);
    nested("batch", r.Batch);
    nested("buffer", r.Buffer);
    nested("healthcheck", r.Healthcheck);
    w_.endMap();
}

}  // namespace mlf
