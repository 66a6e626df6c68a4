// The operator-side HTTP client: the collector's health and metrics for
// `status`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"
#include "util/error.h"

namespace mlf::vector {
struct Metrics;
}

namespace mlf::api {

struct ForwarderMetrics {
    int64_t EventsIn = 0;
    int64_t EventsOut = 0;
};

struct VectorMetrics {
    int64_t ComponentsTotal = 0;
    int64_t EventsIn = 0;
    int64_t EventsOut = 0;
    int64_t SourcesCount = 0;
    int64_t SinksCount = 0;
    std::map<std::string, std::shared_ptr<ForwarderMetrics>> Forwarders;
};

class Client {
public:
    explicit Client(http::Options options) : options_(std::move(options)) {}

    // Whether GET /health on the collector's API answers 200.
    Result<bool> VectorHealth() const;

    // Event totals of the collector's sources and sinks, per forwarder.
    Result<::mlf::api::VectorMetrics> VectorMetrics() const;

    const http::Options& options() const { return options_; }

private:
    http::Options options_;
};

// The totals and the per-forwarder counts of the collector's components.
::mlf::api::VectorMetrics summarize(const vector::Metrics& metrics);

// A client with a 10-second limit per exchange, no proxy, and certificate
// verification unless insecureSkipVerify.
Client NewClient(bool insecureSkipVerify);

}  // namespace mlf::api
