// The client of the collector's gRPC observability API (the releases from
// 0.55 on): unary calls over HTTP/2 without TLS on the API address.
#pragma once

#include <string>
#include <string_view>

#include "util/deadline.h"
#include "util/error.h"
#include "vector/components.h"

namespace mlf::vector {

// The record in an error's chain when what answered (or failed to) is not a
// gRPC server: nothing listening, an HTTP/1 server, an HTTP/2 answer without
// a gRPC status, or a library without HTTP/2. Another API may then be asked.
class NotGrpcAnswer final : public ErrorNode {
public:
    explicit NotGrpcAnswer(Error cause) : cause_(std::move(cause)) {}
    std::string message() const override { return cause_.message(); }
    const Error* cause() const override { return &cause_; }

private:
    Error cause_;
};

class ObservabilityClient {
public:
    // Calls the service below baseUrl ("http://127.0.0.1:8686"); every call
    // together must be done by deadline.
    ObservabilityClient(std::string baseUrl, Deadline deadline) : baseUrl_(std::move(baseUrl)), deadline_(deadline) {}

    // GetComponents with limit 0 (all components, one answer).
    Result<Metrics> getComponents() const;

    // GetMeta: the running collector's version text.
    Result<std::string> getVersion() const;

private:
    // The message of a successful answer to an empty request.
    Result<std::string> call(std::string_view method) const;

    std::string baseUrl_;
    Deadline deadline_;
};

}  // namespace mlf::vector
