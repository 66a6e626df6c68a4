// The collector's metrics answers, as `status` reads them: any body either
// decodes or fails with a message, and the totals are the sums of the
// components' counters (held at the largest count instead of overflowing).
#include <limits>
#include <string>

#include "commands/status_report.h"
#include "common.h"
#include "vector/graphql_answer.h"
#include "vector/grpc_answer.h"

namespace {

int64_t saturated(__int128 sum) {
    constexpr int64_t Most = std::numeric_limits<int64_t>::max();
    return sum > Most ? Most : static_cast<int64_t>(sum);
}

// Whatever decoded: no counter is negative, and the report's totals are the
// sums of the counters.
void checkTotals(const mlf::vector::Metrics& metrics) {
    namespace status = mlf::commands::status;
    const status::Totals totals = status::summarize(metrics);
    __int128 in = 0;
    __int128 out = 0;
    for (const auto& [id, c] : metrics.sources) {
        FUZZ_EXPECT(c.eventsSent >= 0 && c.eventsProcessed >= 0 && c.bytesSent >= 0, "source {}: negative", id);
        in += c.eventsSent;
    }
    for (const auto& [id, c] : metrics.sinks) {
        FUZZ_EXPECT(c.eventsSent >= 0 && c.eventsProcessed >= 0 && c.bytesSent >= 0, "sink {}: negative", id);
        out += c.eventsSent;
    }
    FUZZ_EXPECT(totals.sources == static_cast<int64_t>(metrics.sources.size()) &&
                    totals.sinks == static_cast<int64_t>(metrics.sinks.size()) &&
                    totals.transforms == static_cast<int64_t>(metrics.transforms.size()) &&
                    totals.components == totals.sources + totals.transforms + totals.sinks,
                "component counts are off");
    FUZZ_EXPECT(totals.eventsIn == saturated(in) && totals.eventsOut == saturated(out),
                "totals {} / {} are not the sums of the components", totals.eventsIn, totals.eventsOut);
    for (const auto& [id, fwd] : totals.forwarders) {
        FUZZ_EXPECT(metrics.sources.contains(id), "forwarder {} has no source", id);
        FUZZ_EXPECT(fwd.eventsIn == metrics.sources.at(id).eventsSent, "forwarder {}: events in changed", id);
        FUZZ_EXPECT(fwd.eventsOut >= 0, "forwarder {}: events out negative", id);
    }
}

template <typename T>
void expectMessage(const mlf::Result<T>& r) {
    if (!r) FUZZ_EXPECT(!r.error().message().empty(), "a failed answer has no message");
}

// The answer of the GraphQL API (collector releases before 0.55).
void checkGraphqlAnswer(std::string_view body) {
    auto page = mlf::vector::decodeMetricsAnswer(body, {});
    expectMessage(page);
    if (page) checkTotals(page->metrics);
}

// The answer of the gRPC API (0.55 on): the framed message, then the
// components it lists.
void checkGrpcAnswer(std::string_view body) {
    auto message = mlf::vector::grpcMessage(body);
    expectMessage(message);
    if (!message) return;
    auto metrics = mlf::vector::decodeComponents(*message);
    expectMessage(metrics);
    if (metrics) checkTotals(*metrics);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(mlf::fuzz::asText(data, size));
    checkGraphqlAnswer(body);
    checkGrpcAnswer(body);
    // The unframed message too, so that the decoder sees inputs the framing
    // would have refused.
    auto metrics = mlf::vector::decodeComponents(body);
    expectMessage(metrics);
    if (metrics) checkTotals(*metrics);
    return 0;
}
