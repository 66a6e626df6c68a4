#include "config/generator/document_yaml.h"

#include <vector>

#include "util/natural_order.h"

namespace mlf {
namespace {

YamlNode textList(const std::vector<std::string>& texts) {
    YamlNode list = YamlNode::list();
    for (const std::string& text : texts) list.push(YamlNode::text(text));
    return list;
}

// The keys of a map in natural order.
template <typename Map>
std::vector<std::string> naturalKeys(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map) keys.push_back(key);
    sortNatural(keys);
    return keys;
}

YamlNode headersNode(const HeaderMap& headers) {
    YamlNode node = YamlNode::map();
    for (const std::string& key : naturalKeys(headers)) node.add(key, YamlNode::text(headers.at(key)));
    return node;
}

YamlNode node(const VectorFileSourceConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("include", textList(r.Include));
    if (!r.Exclude.empty()) n.add("exclude", textList(r.Exclude));
    if (!r.ReadFrom.empty()) n.add("read_from", YamlNode::text(r.ReadFrom));
    return n;
}

YamlNode node(const VectorSyslogSourceConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("mode", YamlNode::text(r.Mode));
    n.add("address", YamlNode::text(r.Address));
    if (r.MaxLength != 0) n.add("max_length", YamlNode::integer(r.MaxLength));
    return n;
}

YamlNode node(const VectorSocketSourceConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("mode", YamlNode::text(r.Mode));
    n.add("address", YamlNode::text(r.Address));
    if (r.MaxLength != 0) n.add("max_length", YamlNode::integer(r.MaxLength));
    if (r.Framing) {
        YamlNode framing = YamlNode::map();
        framing.add("method", YamlNode::text(r.Framing->Method));
        if (r.Framing->NewlineDelimited) {
            YamlNode limits = YamlNode::map();
            limits.add("max_length", YamlNode::integer(r.Framing->NewlineDelimited->MaxLength));
            framing.add("newline_delimited", std::move(limits));
        }
        n.add("framing", std::move(framing));
    }
    YamlNode decoding = YamlNode::map();
    decoding.add("codec", YamlNode::text(r.Decoding.Codec));
    n.add("decoding", std::move(decoding));
    return n;
}

YamlNode node(const VectorRemapTransformConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("inputs", textList(r.Inputs));
    n.add("source", YamlNode::text(r.Source));
    n.add("drop_on_abort", YamlNode::boolean(r.DropOnAbort));
    return n;
}

YamlNode node(const VectorEncodingConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("codec", YamlNode::text(r.Codec));
    if (!r.Headers.empty()) n.add("headers", headersNode(r.Headers));
    return n;
}

YamlNode node(const VectorRequestConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("concurrency", YamlNode::integer(r.Concurrency));
    n.add("retry_attempts", YamlNode::integer(r.RetryAttempts));
    n.add("retry_initial_backoff_secs", YamlNode::integer(r.RetryInitialBackoffSecs));
    n.add("retry_max_duration_secs", YamlNode::integer(r.RetryMaxDurationSecs));
    if (!r.Headers.empty()) n.add("headers", headersNode(r.Headers));
    return n;
}

YamlNode node(const VectorTLSConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("verify_certificate", YamlNode::boolean(r.VerifyCertificate));
    n.add("verify_hostname", YamlNode::boolean(r.VerifyHostname));
    return n;
}

YamlNode node(const VectorAuthConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("strategy", YamlNode::text(r.Strategy));
    n.add("token", r.TokenEnvVar.empty() ? YamlNode::text(r.Token) : YamlNode::envRef(r.TokenEnvVar));
    return n;
}

YamlNode node(const VectorBatchConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("max_events", YamlNode::integer(r.MaxEvents));
    n.add("max_bytes", YamlNode::integer(r.MaxBytes));
    n.add("timeout_secs", YamlNode::integer(r.TimeoutSecs));
    return n;
}

YamlNode node(const VectorS3BatchConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("max_bytes", YamlNode::integer(r.MaxBytes));
    n.add("timeout_secs", YamlNode::integer(r.TimeoutSecs));
    return n;
}

YamlNode node(const VectorBufferConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("max_size", YamlNode::integer(r.MaxSize));
    n.add("when_full", YamlNode::text(r.WhenFull));
    return n;
}

YamlNode node(const VectorHealthcheckConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("enabled", YamlNode::boolean(r.Enabled));
    return n;
}

template <typename Record>
void addIfPresent(YamlNode& n, const char* key, const std::optional<Record>& record) {
    if (record) n.add(key, node(*record));
}

YamlNode node(const VectorHTTPSinkConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("inputs", textList(r.Inputs));
    n.add("uri", YamlNode::text(r.URI));
    n.add("method", YamlNode::text(r.Method));
    addIfPresent(n, "encoding", r.Encoding);
    addIfPresent(n, "request", r.Request);
    addIfPresent(n, "tls", r.TLS);
    addIfPresent(n, "auth", r.Auth);
    addIfPresent(n, "batch", r.Batch);
    addIfPresent(n, "buffer", r.Buffer);
    addIfPresent(n, "healthcheck", r.Healthcheck);
    return n;
}

YamlNode node(const VectorS3SinkConfig& r) {
    YamlNode n = YamlNode::map();
    n.add("type", YamlNode::text(r.Type));
    n.add("inputs", textList(r.Inputs));
    n.add("bucket", YamlNode::text(r.Bucket));
    n.add("region", YamlNode::text(r.Region));
    if (!r.KeyPrefix.empty()) n.add("key_prefix", YamlNode::text(r.KeyPrefix));
    if (!r.FilenameExtension.empty()) n.add("filename_extension", YamlNode::text(r.FilenameExtension));
    n.add("compression", YamlNode::text(r.Compression));
    addIfPresent(n, "encoding", r.Encoding);
    addIfPresent(n, "batch", r.Batch);
    addIfPresent(n, "buffer", r.Buffer);
    addIfPresent(n, "healthcheck", r.Healthcheck);
    return n;
}

}  // namespace

YamlNode sinkNode(const VectorSink& sink) {
    return std::visit([](const auto& record) { return node(record); }, sink);
}

Result<std::string> renderVectorConfig(const VectorConfig& config) {
    YamlNode root = YamlNode::map();
    root.add("data_dir", YamlNode::text(config.DataDir));

    YamlNode api = YamlNode::map();
    api.add("enabled", YamlNode::boolean(config.API.Enabled));
    api.add("address", YamlNode::text(config.API.Address));
    if (config.API.Playground) api.add("playground", YamlNode::boolean(*config.API.Playground));
    root.add("api", std::move(api));

    YamlNode sources = YamlNode::map();
    for (const std::string& id : naturalKeys(config.Sources)) {
        sources.add(id, std::visit([](const auto& record) { return node(record); },
                                   config.Sources.at(id)));
    }
    root.add("sources", std::move(sources));

    if (!config.Transforms.empty()) {
        YamlNode transforms = YamlNode::map();
        for (const std::string& id : naturalKeys(config.Transforms)) {
            transforms.add(id, node(config.Transforms.at(id)));
        }
        root.add("transforms", std::move(transforms));
    }

    YamlNode sinks = YamlNode::map();
    for (const std::string& id : naturalKeys(config.Sinks)) {
        sinks.add(id, sinkNode(config.Sinks.at(id)));
    }
    root.add("sinks", std::move(sinks));
    return renderYaml(root);
}

}  // namespace mlf
