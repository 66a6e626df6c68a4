// The sinks that deliver a forwarder's events to its destination.
#pragma once

#include <optional>
#include <string>

#include "config/generator/document.h"
#include "config/generator/secrets.h"
#include "config/models.h"

namespace mlf {

// The sink of the forwarder's kind of output. fwd carries its resolved token
// (unless the token is read from a file, which becomes a reference in
// `refs`, as do the other secrets read from files).
Result<VectorSink> buildSinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                   const Config& cfg, SecretRefs& refs);

Result<VectorHttpSinkConfig> buildHttpSinkConfig(const std::string& sourceId, const Forwarder& fwd,
                                                 const HttpOutput& output, const Config& cfg, SecretRefs& refs);

Result<VectorS3SinkConfig> buildS3SinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                             const S3Output& output, const Config& cfg, SecretRefs& refs);

// No record for no auth; a bearer record for type "bearer"; any other type
// fails with "unsupported auth type: <type>".
Result<std::optional<VectorAuthConfig>> buildAuthConfig(const std::optional<SourceAuthConfig>& auth, SecretRefs& refs);

// The TLS block of an HTTP sink: the output's settings, the checks as the
// output sets them, else as insecure_skip_verify does; none when neither
// says anything.
std::optional<VectorTlsConfig> buildSinkTls(const std::optional<TlsSettings>& tls, bool insecureSkipVerify,
                                            SecretRefs& refs);

// The proxy block of a sink: the output's own, `enabled: false` for
// `proxy: off`, else the main file's; none when no proxy is configured.
std::optional<VectorProxyConfig> buildProxy(const ProxySetting& own, const std::optional<ProxySettings>& main,
                                            SecretRefs& refs);

// Whether the events travel as JSON records rather than as lines of text:
// syslog parsed to JSON, the journal's entries (their fields), and lines a
// file input joins into one event, whose inner line breaks would read as
// boundaries between events in newline-delimited text.
bool sendsRecords(const ForwarderInput& input);

// "json" when the events travel as records (sendsRecords), otherwise "text".
std::string s3EncodingCodec(const Forwarder& fwd);

}  // namespace mlf
