/*
 * Turns one forwarder into the sink record for its kind of output. buildSinkConfig picks the HTTP
 * or S3 builder from the output's destination, and each builder fills its fixed fields, its proxy
 * block, its encoding and the disk buffer; the HTTP builder also adds TLS and auth. Every secret
 * met on the way goes through the caller's SecretRefs, which returns the text to write and records
 * the backends the document's secret section needs, so one SecretRefs should serve every builder
 * of one document. Errors arise from an unparsable buffer size or an unsupported auth type and
 * pass up through TRY.
 */
#include "config/generator/sinks.h"

#include <fmt/format.h>

#include "config/defaults.h"
#include "config/product.h"
#include "util/bytesize.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "version.h"

namespace mlf {
namespace {

// Fixed limits written into every HTTP sink's batch record, in the order events, bytes, seconds;
// no forwarder setting changes them.
constexpr int64_t HttpBatchMaxEvents = 5000;
constexpr int64_t HttpBatchMaxBytes = 1000000;
constexpr int64_t HttpBatchTimeoutSecs = 5;
// Retry timing written into every HTTP sink's request record.
constexpr int64_t RetryInitialBackoffSecs = 1;
constexpr int64_t RetryMaxDurationSecs = 10;
// S3 batches take only a byte limit and a timeout, with no event count.
constexpr int64_t S3BatchMaxBytes = 10000000;
constexpr int64_t S3BatchTimeoutSecs = 60;

// The disk buffer: the forwarder's size, else the configured default.
Result<VectorBufferConfig> buildBuffer(const Forwarder& fwd, const Config& cfg) {
    // An empty forwarder size counts as unset, so the configured default is parsed instead; a
    // parse failure names whichever text was tried.
    const std::string& text = fwd.output.bufferSize.empty() ? cfg.defaultSourceBufferSize : fwd.output.bufferSize;
    auto size = parseByteSize(text);
    if (!size) return fail(wrapf(std::move(size).error(), "invalid buffer size {}", quote(text)));
    VectorBufferConfig buffer;
    buffer.type = "disk";
    buffer.maxSize = static_cast<int64_t>(*size);
    buffer.whenFull = whenFullName(whenFullOf(fwd));
    return buffer;
}

}  // namespace

std::optional<VectorProxyConfig> buildProxy(const ProxySetting& own, const std::optional<ProxySettings>& main,
                                            SecretRefs& refs) {
    // `proxy: off` gives a record with enabled false rather than no record, so the main file's
    // proxy is not used for this sink.
    if (std::holds_alternative<ProxyOff>(own)) return VectorProxyConfig{false, {}, {}, {}};
    // effectiveProxy chooses between the output's own settings and the main file's; null means
    // neither applies and the sink gets no proxy block.
    const ProxySettings* proxy = effectiveProxy(own, main);
    if (proxy == nullptr) return std::nullopt;
    VectorProxyConfig out;
    // Proxy addresses are secret sources, so one held in a file is written as a reference and its
    // backend is recorded in refs.
    if (proxy->http) out.http = refs.textOf(*proxy->http);
    if (proxy->https) out.https = refs.textOf(*proxy->https);
    out.noProxy = proxy->noProxy;
    return out;
}

std::optional<VectorTlsConfig> buildSinkTls(const std::optional<TlsSettings>& tls, bool insecureSkipVerify,
                                            SecretRefs& refs) {
    // With neither settings nor the global skip flag, the sink gets no TLS block at all.
    if (!tls && !insecureSkipVerify) return std::nullopt;
    VectorTlsConfig out;
    // The global flag turns both checks off first; the output's own settings below may turn them
    // back on.
    if (insecureSkipVerify) {
        out.verifyCertificate = false;
        out.verifyHostname = false;
    }
    // With only the global flag, the block holds just the two disabled checks.
    if (!tls) return out;
    out.caFile = tls->caFile;
    out.crtFile = tls->certFile;
    out.keyFile = tls->keyFile;
    if (tls->keyPass) out.keyPass = refs.textOf(*tls->keyPass);
    out.serverName = tls->serverName;
    // A forwarder that verifies overrides the global default for both checks,
    // unless it sets the host name check itself.
    if (tls->verifyCertificate) {
        out.verifyCertificate = *tls->verifyCertificate;
        // Example: the global flag set and verifyCertificate true gives both checks true; adding
        // verifyHostname false then leaves certificate true and hostname false.
        if (*tls->verifyCertificate && insecureSkipVerify) out.verifyHostname = true;
    }
    // Applied last, so an explicit host name setting wins over both the global flag and
    // verifyCertificate.
    if (tls->verifyHostname) out.verifyHostname = *tls->verifyHostname;
    return out;
}

Result<VectorSink> buildSinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                   const Config& cfg, SecretRefs& refs) {
    // Each branch lifts its own record into a VectorSink; an error from either builder is returned
    // unchanged.
    return std::visit(Overloaded{
                          [&](const HttpOutput& output) -> Result<VectorSink> {
                              return TRY(buildHttpSinkConfig(sourceId, fwd, output, cfg, refs));
                          },
                          [&](const S3Output& output) -> Result<VectorSink> {
                              return TRY(buildS3SinkConfig(sourceId, name, fwd, output, cfg, refs));
                          },
                      },
                      fwd.output.destination);
}

Result<VectorHttpSinkConfig> buildHttpSinkConfig(const std::string& sourceId, const Forwarder& fwd,
                                                 const HttpOutput& output, const Config& cfg, SecretRefs& refs) {
    VectorHttpSinkConfig sink;
    sink.type = "http";
    sink.inputs = {sourceId};
    sink.uri = output.url;
    sink.method = "post";
    // Compression None leaves the field unset rather than writing a name.
    if (output.compression != Compression::None) sink.compression = compressionName(output.compression);

    // Record-shaped events go as JSON and other known kinds as text; an input whose kind is
    // unknown gets no encoding.
    if (sendsRecords(fwd.input)) {
        sink.encoding = VectorEncodingConfig{"json"};
    } else if (fwd.input.kind()) {
        sink.encoding = VectorEncodingConfig{"text"};
    }

    sink.tls = buildSinkTls(output.tls, cfg.insecureSkipVerify, refs);
    sink.proxy = buildProxy(fwd.output.proxy, cfg.proxy, refs);

    // TRY turns an unsupported auth type into a failure of the whole sink.
    if (output.auth) sink.auth = TRY(buildAuthConfig(output.auth, refs));

    sink.batch = VectorBatchConfig{HttpBatchMaxEvents, HttpBatchMaxBytes, HttpBatchTimeoutSecs};

    VectorRequestConfig request;
    request.concurrency = cfg.concurrency;
    request.RetryInitialBackoffSecs = RetryInitialBackoffSecs;
    request.RetryMaxDurationSecs = RetryMaxDurationSecs;
    // Every request carries a header holding AgentVersion.
    request.headers = {{"X-Morvane-Log-Forwarder", AgentVersion}};
    sink.request = std::move(request);

    // Built last, so a bad buffer size fails the sink after everything else is filled.
    sink.buffer = TRY(buildBuffer(fwd, cfg));
    sink.healthcheck = VectorHealthcheckConfig{true};
    return sink;
}

Result<VectorS3SinkConfig> buildS3SinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                             const S3Output& output, const Config& cfg, SecretRefs& refs) {
    VectorS3SinkConfig sink;
    sink.type = "aws_s3";
    sink.inputs = {sourceId};
    sink.bucket = output.bucket;
    sink.region = output.region;
    // The object key prefix comes from the forwarder's name and the output's own prefix.
    sink.keyPrefix = product::s3KeyPrefix(name, output.keyPrefix);
    sink.filenameExtension = "_mlf.gz";
    sink.compression = "gzip";
    // Unlike the HTTP sink, the codec is always set, to "json" or "text".
    sink.encoding = VectorEncodingConfig{s3EncodingCodec(fwd)};
    sink.batch = VectorS3BatchConfig{S3BatchMaxBytes, S3BatchTimeoutSecs};
    sink.proxy = buildProxy(fwd.output.proxy, cfg.proxy, refs);
    sink.healthcheck = VectorHealthcheckConfig{false};
    sink.buffer = TRY(buildBuffer(fwd, cfg));
    return sink;
}

Result<std::optional<VectorAuthConfig>> buildAuthConfig(const std::optional<SourceAuthConfig>& auth, SecretRefs& refs) {
    // No auth is a success with an empty optional, not an error.
    if (!auth) return std::optional<VectorAuthConfig>();
    if (auth->type != AuthTypeBearer) return fail(makeError("unsupported auth type: {}", auth->type));
    VectorAuthConfig out;
    out.strategy = "bearer";
    // A written token goes inline in `token`; any other source goes into `secret` as the text refs
    // gives for it.
    if (const std::string* text = auth->token.written()) {
        out.token = *text;
    } else {
        out.secret = refs.textOf(auth->token);
    }
    return std::optional<VectorAuthConfig>(std::move(out));
}

bool sendsRecords(const ForwarderInput& input) {
    // An input whose kind is unknown counts as records only when parse is "json".
    return input.parse == "json" || input.kind() == InputKind::Journald ||
           (input.kind() == InputKind::File && input.multiline.has_value());
}

std::string s3EncodingCodec(const Forwarder& fwd) { return sendsRecords(fwd.input) ? "json" : "text"; }

}  // namespace mlf
