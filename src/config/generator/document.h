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

struct VectorAPIConfig {
    bool Enabled = false;  // enabled
    std::string Address;   // address, host:port
    // playground, written only for releases that still accept the key
    std::optional<bool> Playground;
    bool operator==(const VectorAPIConfig&) const = default;
};

struct VectorFileSourceConfig {
    std::string Type;                  // type
    std::vector<std::string> Include;  // include
    std::vector<std::string> Exclude;  // exclude, omitted when empty
    std::string ReadFrom;              // read_from, omitted when empty
    bool operator==(const VectorFileSourceConfig&) const = default;
};

struct VectorSyslogSourceConfig {
    std::string Type;       // type
    std::string Mode;       // mode
    std::string Address;    // address
    int64_t MaxLength = 0;  // max_length, omitted when zero
    bool operator==(const VectorSyslogSourceConfig&) const = default;
};

// The limit of newline framing; the collector reads it only from here.
struct VectorNewlineDelimitedConfig {
    int64_t MaxLength = 0;  // max_length
    bool operator==(const VectorNewlineDelimitedConfig&) const = default;
};

struct VectorSocketFramingConfig {
    std::string Method;                                            // method
    std::optional<VectorNewlineDelimitedConfig> NewlineDelimited;  // newline_delimited
    bool operator==(const VectorSocketFramingConfig&) const = default;
};

struct VectorSocketDecodingConfig {
    std::string Codec;  // codec
    bool operator==(const VectorSocketDecodingConfig&) const = default;
};

struct VectorSocketSourceConfig {
    std::string Type;                                  // type
    std::string Mode;                                  // mode
    std::string Address;                               // address
    int64_t MaxLength = 0;                             // max_length, omitted when zero
    std::optional<VectorSocketFramingConfig> Framing;  // framing
    VectorSocketDecodingConfig Decoding;               // decoding
    bool operator==(const VectorSocketSourceConfig&) const = default;
};

// A value of the `sources` map: written as the record it holds.
using VectorSource =
    std::variant<VectorFileSourceConfig, VectorSyslogSourceConfig, VectorSocketSourceConfig>;

struct VectorRemapTransformConfig {
    std::string Type;                 // type
    std::vector<std::string> Inputs;  // inputs
    std::string Source;               // source, a remap program
    bool DropOnAbort = false;         // drop_on_abort
    bool operator==(const VectorRemapTransformConfig&) const = default;
};

using HeaderMap = std::map<std::string, std::string>;

struct VectorEncodingConfig {
    std::string Codec;  // codec
    HeaderMap Headers;  // headers, omitted when empty
    bool operator==(const VectorEncodingConfig&) const = default;
};

struct VectorRequestConfig {
    int64_t Concurrency = 0;              // concurrency
    int64_t RetryAttempts = 0;            // retry_attempts
    int64_t RetryInitialBackoffSecs = 0;  // retry_initial_backoff_secs
    int64_t RetryMaxDurationSecs = 0;     // retry_max_duration_secs
    HeaderMap Headers;                    // headers, omitted when empty
    bool operator==(const VectorRequestConfig&) const = default;
};

struct VectorTLSConfig {
    bool VerifyCertificate = false;  // verify_certificate
    bool VerifyHostname = false;     // verify_hostname
    bool operator==(const VectorTLSConfig&) const = default;
};

struct VectorAuthConfig {
    std::string Strategy;  // strategy
    std::string Token;     // token (the resolved value)
    // When set, the token is written as a reference to this environment
    // variable, which holds Token, instead of the value itself. Not a key of
    // its own and never read back.
    std::string TokenEnvVar;
    bool operator==(const VectorAuthConfig&) const = default;
};

struct VectorBatchConfig {
    int64_t MaxEvents = 0;    // max_events
    int64_t MaxBytes = 0;     // max_bytes
    int64_t TimeoutSecs = 0;  // timeout_secs
    bool operator==(const VectorBatchConfig&) const = default;
};

struct VectorS3BatchConfig {
    int64_t MaxBytes = 0;     // max_bytes
    int64_t TimeoutSecs = 0;  // timeout_secs
    bool operator==(const VectorS3BatchConfig&) const = default;
};

struct VectorBufferConfig {
    std::string Type;      // type
    int64_t MaxSize = 0;   // max_size, bytes
    std::string WhenFull;  // when_full
    bool operator==(const VectorBufferConfig&) const = default;
};

struct VectorHealthcheckConfig {
    bool Enabled = false;  // enabled
    bool operator==(const VectorHealthcheckConfig&) const = default;
};

// An HTTP sink.
struct VectorHTTPSinkConfig {
    std::string Type;                                    // type
    std::vector<std::string> Inputs;                     // inputs
    std::string URI;                                     // uri
    std::string Method;                                  // method
    std::optional<VectorEncodingConfig> Encoding;        // encoding
    std::optional<VectorRequestConfig> Request;          // request
    std::optional<VectorTLSConfig> TLS;                  // tls
    std::optional<VectorAuthConfig> Auth;                // auth
    std::optional<VectorBatchConfig> Batch;              // batch
    std::optional<VectorBufferConfig> Buffer;            // buffer
    std::optional<VectorHealthcheckConfig> Healthcheck;  // healthcheck
    bool operator==(const VectorHTTPSinkConfig&) const = default;
};

// An S3 sink.
struct VectorS3SinkConfig {
    std::string Type;                                    // type
    std::vector<std::string> Inputs;                     // inputs
    std::string Bucket;                                  // bucket
    std::string Region;                                  // region
    std::string KeyPrefix;                               // key_prefix, omitted when empty
    std::string FilenameExtension;                       // filename_extension, omitted when empty
    std::string Compression;                             // compression
    std::optional<VectorEncodingConfig> Encoding;        // encoding
    std::optional<VectorS3BatchConfig> Batch;            // batch
    std::optional<VectorBufferConfig> Buffer;            // buffer
    std::optional<VectorHealthcheckConfig> Healthcheck;  // healthcheck
    bool operator==(const VectorS3SinkConfig&) const = default;
};

// A value of the `sinks` map: written as the record it holds.
using VectorSink = std::variant<VectorHTTPSinkConfig, VectorS3SinkConfig>;

}  // namespace mlf
