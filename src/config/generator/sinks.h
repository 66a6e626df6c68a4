// The sinks that deliver a forwarder's events to its destination.
#pragma once

#include <optional>
#include <string>

#include "config/generator/document.h"
#include "config/models.h"

namespace mlf {

// The sink of the forwarder's kind of output. fwd carries its resolved token.
Result<VectorSink> buildSinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                   const Config& cfg);

Result<VectorHttpSinkConfig> buildHttpSinkConfig(const std::string& sourceId, const Forwarder& fwd,
                                                 const HttpOutput& output, const Config& cfg);

Result<VectorS3SinkConfig> buildS3SinkConfig(const std::string& sourceId, const std::string& name, const Forwarder& fwd,
                                             const S3Output& output, const Config& cfg);

// No record for no auth; a bearer record for type "bearer"; any other type
// fails with "unsupported auth type: <type>".
Result<std::optional<VectorAuthConfig>> buildAuthConfig(const std::optional<SourceAuthConfig>& auth);

// Whether the events travel as JSON records rather than as lines of text:
// syslog parsed to JSON, the journal's entries (their fields), and lines a
// file input joins into one event, whose inner line breaks would read as
// boundaries between events in newline-delimited text.
bool sendsRecords(const ForwarderInput& input);

// "json" when the events travel as records (sendsRecords), otherwise "text".
std::string s3EncodingCodec(const Forwarder& fwd);

}  // namespace mlf
