// Choosing the record a sink is written as, and reading a sink back.
#include <yaml-cpp/yaml.h>

#include "config/generator/document.h"

namespace mlf {

// Returned when a sink holds neither record.
const Error ErrSinkWithoutConfig("VectorSink has neither HTTP nor S3 configuration");

Result<std::variant<VectorSinkConfig, VectorS3SinkConfig>> VectorSink::MarshalYAML() const {
    // S3 is checked first, so when both records are set the S3 one is written and HTTP is ignored.
    if (S3) return *S3;
    if (HTTP) return *HTTP;
    return fail(ErrSinkWithoutConfig);
}

namespace {

// Reads the keys of one mapping node into record fields; keys that are not
// asked for are ignored, missing keys leave the field as it is.
class Decoder {
public:
    // Holds one node; each reader looks a key up and leaves the field untouched when the key is
    // absent or null, so values set before decoding survive.
    explicit Decoder(const YAML::Node& node) : node_(node) {}

    Status mapping() const {
        // A null node counts as an empty mapping, so a key with no value decodes as a record with
        // no keys set.
        if (node_.IsMap() || node_.IsNull()) return {};
        return fail(mismatch(node_, "a mapping"));
    }

    Status text(const char* key, std::string& field) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        if (!value.IsScalar()) return fail(mismatch(value, fmt::format("a text for {}", key)));
        // Any scalar is accepted as text, including unquoted numbers and booleans.
        field = value.Scalar();
        return {};
    }

    Status integer(const char* key, int64_t& field) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        int64_t parsed = 0;
        // A scalar that does not convert fails; for example "10MB" for max_size fails with "an
        // integer for max_size".
        if (!value.IsScalar() || !YAML::convert<int64_t>::decode(value, parsed)) {
            return fail(mismatch(value, fmt::format("an integer for {}", key)));
        }
        field = parsed;
        return {};
    }

    Status boolean(const char* key, bool& field) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        bool parsed = false;
        // Same as integer: a scalar that does not convert to a boolean fails instead of being
        // ignored.
        if (!value.IsScalar() || !YAML::convert<bool>::decode(value, parsed)) {
            return fail(mismatch(value, fmt::format("a boolean for {}", key)));
        }
        field = parsed;
        return {};
    }

    Status texts(const char* key, std::vector<std::string>& field) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        if (!value.IsSequence()) return fail(mismatch(value, fmt::format("a list for {}", key)));
        // Built in a local list so a bad item leaves the field as it was.
        std::vector<std::string> out;
        for (const YAML::Node& item : value) {
            if (!item.IsScalar()) return fail(mismatch(item, fmt::format("a text in {}", key)));
            out.push_back(item.Scalar());
        }
        field = std::move(out);
        return {};
    }

    Status headers(const char* key, HeaderMap& field) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        if (!value.IsMap()) return fail(mismatch(value, fmt::format("a mapping for {}", key)));
        HeaderMap out;
        for (const auto& entry : value) {
            if (!entry.first.IsScalar() || !entry.second.IsScalar()) {
                // The error points at the value node even when the key is the part that is not a
                // text.
                return fail(mismatch(entry.second, fmt::format("a text in {}", key)));
            }
            out[entry.first.Scalar()] = entry.second.Scalar();
        }
        field = std::move(out);
        return {};
    }

    // A nested record, decoded by `decode` into a new record.
    template <typename Record, typename Fn>
    Status record(const char* key, std::optional<Record>& field, Fn decode) const {
        const YAML::Node value = node_[key];
        if (!value || value.IsNull()) return {};
        // The nested node must be a mapping or null before its decoder runs.
        Decoder nested(value);
        TRY(nested.mapping());
        // Decoded into a fresh record and assigned only on success, so a failure midway leaves the
        // optional as it was; an existing record is replaced, not merged.
        Record out{};
        TRY(decode(nested, out));
        field = std::move(out);
        return {};
    }

private:
    static Error mismatch(const YAML::Node& node, const std::string& wanted) {
        const YAML::Mark mark = node.Mark();
        // Mark lines count from zero, so one is added for the message.
        return makeError("yaml: line {}: cannot decode a node as {}", mark.line + 1, wanted);
    }

    YAML::Node node_;
};

Status decodeEncoding(const Decoder& d, VectorEncodingConfig& r) {
    TRY(d.text("codec", r.Codec));
    return d.headers("headers", r.Headers);
}

Status decodeBuffer(const Decoder& d, VectorBufferConfig& r) {
    TRY(d.text("type", r.Type));
    TRY(d.integer("max_size", r.MaxSize));
    return d.text("when_full", r.WhenFull);
}

Status decodeHealthcheck(const Decoder& d, VectorHealthcheckConfig& r) {
    return d.boolean("enabled", r.Enabled);
}

Status decodeHTTP(const Decoder& d, VectorSinkConfig& r) {
    TRY(d.text("type", r.Type));
    TRY(d.texts("inputs", r.Inputs));
    TRY(d.text("uri", r.URI));
    TRY(d.text("method", r.Method));
    // Keys are read in this order and the first failing one stops decoding, leaving earlier fields
    // already filled.
    TRY(d.record("encoding", r.Encoding, decodeEncoding));
    TRY(d.record("request", r.Request, [](const Decoder& n, VectorRequestConfig& q) -> Status {
        TRY(n.integer("concurrency", q.Concurrency));
        TRY(n.integer("retry_attempts", q.RetryAttempts));
        TRY(n.integer("retry_initial_backoff_secs", q.RetryInitialBackoffSecs));
        TRY(n.integer("retry_max_duration_secs", q.RetryMaxDurationSecs));
        return n.headers("headers", q.Headers);
    }));
    TRY(d.record("tls", r.TLS, [](const Decoder& n, VectorTLSConfig& t) -> Status {
        TRY(n.boolean("verify_certificate", t.VerifyCertificate));
        return n.boolean("verify_hostname", t.VerifyHostname);
    }));
    TRY(d.record("auth", r.Auth, [](const Decoder& n, VectorAuthConfig& a) -> Status {
        TRY(n.text("strategy", a.Strategy));
        return n.text("token", a.Token);
    }));
    TRY(d.record("batch", r.Batch, [](const Decoder& n, VectorBatchConfig& b) -> Status {
        TRY(n.integer("max_events", b.MaxEvents));
        TRY(n.integer("max_bytes", b.MaxBytes));
        return n.integer("timeout_secs", b.TimeoutSecs);
    }));
    TRY(d.record("buffer", r.Buffer, decodeBuffer));
    return d.record("healthcheck", r.Healthcheck, decodeHealthcheck);
}

Status decodeS3(const Decoder& d, VectorS3SinkConfig& r) {
    TRY(d.text("type", r.Type));
    TRY(d.texts("inputs", r.Inputs));
    TRY(d.text("bucket", r.Bucket));
    TRY(d.text("region", r.Region));
    TRY(d.text("key_prefix", r.KeyPrefix));
    TRY(d.text("filename_extension", r.FilenameExtension));
    TRY(d.text("compression", r.Compression));
    TRY(d.record("encoding", r.Encoding, decodeEncoding));
    TRY(d.record("batch", r.Batch, [](const Decoder& n, VectorS3BatchConfig& b) -> Status {
        TRY(n.integer("max_bytes", b.MaxBytes));
        return n.integer("timeout_secs", b.TimeoutSecs);
    }));
    TRY(d.record("buffer", r.Buffer, decodeBuffer));
    return d.record("healthcheck", r.Healthcheck, decodeHealthcheck);
}

}  // namespace

Status VectorSink::UnmarshalYAML(const YAML::Node& node) {
    // yaml-cpp may throw while nodes are read; the exception's message becomes the returned error.
    try {
        const Decoder decoder(node);
        TRY(decoder.mapping());
        std::string type;
        // The type is read first to choose the record; anything other than "aws_s3", a missing
        // type included, decodes as HTTP.
        TRY(decoder.text("type", type));
        if (type == "aws_s3") {
            // emplace starts from a default record, so keys absent from the node keep their
            // defaults; the other record is left as it was.
            S3.emplace();
            return decodeS3(decoder, *S3);
        }
        HTTP.emplace();
        // The HTTP decoder reads the type again into its own record.
        return decodeHTTP(decoder, *HTTP);
    } catch (const YAML::Exception& e) {
        return fail(Error(e.what()));
    }
}

}  // namespace mlf
