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

constexpr int64_t HttpBatchMaxEvents = 5000;
constexpr int64_t HttpBatchMaxBytes = 1000000;
constexpr int64_t HttpBatchTimeoutSecs = 5;
constexpr int64_t RetryInitialBackoffSecs = 1;
constexpr int64_t RetryMaxDurationSecs = 10;
constexpr int64_t S3BatchMaxBytes = 10000000;
constexpr int64_t S3BatchTimeoutSecs = 60;

// The disk buffer: the forwarder's size, else the configured default.
Result<VectorBufferConfig> buildBuffer(const Forwarder& fwd, const Config& cfg) {
    const std::string& text =
        fwd.output.bufferSize.empty() ? cfg.defaultSourceBufferSize : fwd.output.bufferSize;
    auto size = parseByteSize(text);
    if (!size) return fail(wrapf(std::move(size).error(), "invalid buffer size {}", quote(text)));
    VectorBufferConfig buffer;
    buffer.type = "disk";
    buffer.maxSize = static_cast<int64_t>(*size);
    buffer.whenFull = whenFullName(whenFullOf(fwd));
    return buffer;
}

}  // namespace

Result<VectorSink> buildSinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                   const Config& cfg) {
    return std::visit(Overloaded{
                          [&](const HttpOutput& output) -> Result<VectorSink> {
                              return TRY(buildHttpSinkConfig(sourceId, fwd, output, cfg));
                          },
                          [&](const S3Output& output) -> Result<VectorSink> {
                              return TRY(buildS3SinkConfig(sourceId, name, fwd, output, cfg));
                          },
                      },
                      fwd.output.destination);
}

Result<VectorHttpSinkConfig> buildHttpSinkConfig(const std::string& sourceId, const Forwarder& fwd,
                                                 const HttpOutput& output, const Config& cfg) {
    VectorHttpSinkConfig sink;
    sink.type = "http";
    sink.inputs = {sourceId};
    sink.uri = output.url;
    sink.method = "post";

    if (sendsRecords(fwd.input)) {
        sink.encoding = VectorEncodingConfig{"json"};
    } else if (fwd.input.kind()) {
        sink.encoding = VectorEncodingConfig{"text"};
    }

    if (cfg.insecureSkipVerify) sink.tls = VectorTlsConfig{false, false};

    if (output.auth) sink.auth = TRY(buildAuthConfig(output.auth));

    sink.batch = VectorBatchConfig{HttpBatchMaxEvents, HttpBatchMaxBytes, HttpBatchTimeoutSecs};

    VectorRequestConfig request;
    request.concurrency = cfg.concurrency;
    request.RetryInitialBackoffSecs = RetryInitialBackoffSecs;
    request.RetryMaxDurationSecs = RetryMaxDurationSecs;
    request.headers = {{"X-Morvane-Log-Forwarder", AgentVersion}};
    sink.request = std::move(request);

    sink.buffer = TRY(buildBuffer(fwd, cfg));
    sink.healthcheck = VectorHealthcheckConfig{true};
    return sink;
}

Result<VectorS3SinkConfig> buildS3SinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                             const S3Output& output, const Config& cfg) {
    VectorS3SinkConfig sink;
    sink.type = "aws_s3";
    sink.inputs = {sourceId};
    sink.bucket = output.bucket;
    sink.region = output.region;
    sink.keyPrefix = product::s3KeyPrefix(name, output.keyPrefix);
    sink.filenameExtension = "_mlf.gz";
    sink.compression = "gzip";
    sink.encoding = VectorEncodingConfig{s3EncodingCodec(fwd)};
    sink.batch = VectorS3BatchConfig{S3BatchMaxBytes, S3BatchTimeoutSecs};
    sink.healthcheck = VectorHealthcheckConfig{false};
    sink.buffer = TRY(buildBuffer(fwd, cfg));
    return sink;
}

Result<std::optional<VectorAuthConfig>> buildAuthConfig(const std::optional<SourceAuthConfig>& auth) {
    if (!auth) return std::optional<VectorAuthConfig>();
    if (auth->type != AuthTypeBearer) return fail(makeError("unsupported auth type: {}", auth->type));
    VectorAuthConfig out;
    out.strategy = "bearer";
    out.token = auth->token;
    return std::optional<VectorAuthConfig>(std::move(out));
}

bool sendsRecords(const ForwarderInput& input) {
    return input.parse == "json" || input.kind() == InputKind::Journald ||
           (input.kind() == InputKind::File && input.multiline.has_value());
}

std::string s3EncodingCodec(const Forwarder& fwd) { return sendsRecords(fwd.input) ? "json" : "text"; }

}  // namespace mlf
