#include "config/generator/sinks.h"

#include <fmt/format.h>

#include "util/bytesize.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "version.h"

namespace mlf {
namespace {

constexpr int64_t httpBatchMaxEvents = 5000;
constexpr int64_t httpBatchMaxBytes = 1000000;
constexpr int64_t httpBatchTimeoutSecs = 5;
constexpr int64_t retryAttempts = 3;
constexpr int64_t retryInitialBackoffSecs = 1;
constexpr int64_t retryMaxDurationSecs = 10;
constexpr int64_t s3BatchMaxBytes = 10000000;
constexpr int64_t s3BatchTimeoutSecs = 60;

// The disk buffer: the forwarder's size, else the configured default.
Result<VectorBufferConfig> buildBuffer(const Forwarder& fwd, const Config& cfg) {
    const std::string& text =
        fwd.Output.BufferSize.empty() ? cfg.DefaultSourceBufferSize : fwd.Output.BufferSize;
    auto size = parseByteSize(text);
    if (!size) return fail(wrapf(std::move(size).error(), "invalid buffer size {}", quote(text)));
    VectorBufferConfig buffer;
    buffer.Type = "disk";
    buffer.MaxSize = static_cast<int64_t>(*size);
    buffer.WhenFull = fwd.Input.Type == "syslog" ? "drop_newest" : "block";
    return buffer;
}

}  // namespace

Result<VectorSink> buildSinkConfig(const std::string& sourceID, const std::string& name,
                                   const Forwarder& fwd, const Config& cfg) {
    return std::visit(
        Overloaded{
            [&](const HttpOutput& output) -> Result<VectorSink> {
                return TRY(buildHTTPSinkConfig(sourceID, fwd, output, cfg));
            },
            [&](const S3Output& output) -> Result<VectorSink> {
                return TRY(buildS3SinkConfig(sourceID, name, fwd, output, cfg));
            },
        },
        fwd.Output.Destination);
}

Result<VectorHTTPSinkConfig> buildHTTPSinkConfig(const std::string& sourceID, const Forwarder& fwd,
                                                 const HttpOutput& output, const Config& cfg) {
    VectorHTTPSinkConfig sink;
    sink.Type = "http";
    sink.Inputs = {sourceID};
    sink.URI = output.URL;
    sink.Method = "post";

    if (fwd.Input.Parse == "json") {
        sink.Encoding = VectorEncodingConfig{"json", {{"Content-Type", "application/json"}}};
    } else if (fwd.Input.Type == "file" || fwd.Input.Type == "syslog") {
        sink.Encoding = VectorEncodingConfig{"text", {{"Content-Type", "text/plain"}}};
    }

    if (cfg.InsecureSkipVerify) sink.TLS = VectorTLSConfig{false, false};

    if (output.Auth) sink.Auth = TRY(buildAuthConfig(output.Auth));

    sink.Batch = VectorBatchConfig{httpBatchMaxEvents, httpBatchMaxBytes, httpBatchTimeoutSecs};

    VectorRequestConfig request;
    request.Concurrency = cfg.Concurrency;
    request.RetryAttempts = retryAttempts;
    request.RetryInitialBackoffSecs = retryInitialBackoffSecs;
    request.RetryMaxDurationSecs = retryMaxDurationSecs;
    request.Headers = {{"X-Morvane-Log-Forwarder", AgentVersion}};
    sink.Request = std::move(request);

    sink.Buffer = TRY(buildBuffer(fwd, cfg));
    sink.Healthcheck = VectorHealthcheckConfig{true};
    return sink;
}

Result<VectorS3SinkConfig> buildS3SinkConfig(const std::string& sourceID, const std::string& name,
                                             const Forwarder& fwd, const S3Output& output,
                                             const Config& cfg) {
    VectorS3SinkConfig sink;
    sink.Type = "aws_s3";
    sink.Inputs = {sourceID};
    sink.Bucket = output.Bucket;
    sink.Region = output.Region;
    sink.KeyPrefix = output.KeyPrefix.empty() ? fmt::format("logs/{}/%Y/%m/%d/", name) : output.KeyPrefix;
    sink.FilenameExtension = "_mlf.gz";
    sink.Compression = "gzip";
    sink.Encoding = VectorEncodingConfig{s3EncodingCodec(fwd), {}};
    sink.Batch = VectorS3BatchConfig{s3BatchMaxBytes, s3BatchTimeoutSecs};
    sink.Healthcheck = VectorHealthcheckConfig{false};
    sink.Buffer = TRY(buildBuffer(fwd, cfg));
    return sink;
}

Result<std::optional<VectorAuthConfig>> buildAuthConfig(const std::optional<SourceAuthConfig>& auth) {
    if (!auth) return std::optional<VectorAuthConfig>();
    if (auth->Type != AuthTypeBearer) return fail(makeError("unsupported auth type: {}", auth->Type));
    VectorAuthConfig out;
    out.Strategy = "bearer";
    out.Token = auth->Token;
    return std::optional<VectorAuthConfig>(std::move(out));
}

std::string s3EncodingCodec(const Forwarder& fwd) {
    return fwd.Input.Parse == "json" ? "json" : "text";
}

}  // namespace mlf
