// Decoding the answers of the collector's gRPC observability API from their
// bytes: the gRPC framing of a unary answer and the two messages the program
// reads. Pure functions: no I/O, no state. Fields the program does not know
// are skipped, so a newer collector that added some still reads.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "vector/components.h"

namespace mlf::vector {

// The one message of a unary answer's body: a 1-byte compression flag (0,
// since the request asks for no compression) and a 4-byte big-endian length
// in front of the message bytes, and nothing after them.
Result<std::string_view> grpcMessage(std::string_view body);

// GetComponentsResponse: sources, transforms and sinks with their counters.
// A component of another type is left out; a negative counter is an error.
Result<Metrics> decodeComponents(std::string_view message);

// The version text of GetMetaResponse.
Result<std::string> decodeMetaVersion(std::string_view message);

// The name of a gRPC status code ("UNAVAILABLE"), or "UNKNOWN STATUS".
std::string_view grpcStatusName(long code);

// A grpc-message value with its %XX escapes decoded; a malformed escape
// stays as it is.
std::string grpcMessageText(std::string_view value);

}  // namespace mlf::vector
