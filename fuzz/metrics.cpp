// The collector's metrics answer, as `status` reads it: any body either
// decodes or fails with a message, and the totals are the sums of the
// components' counters (held at the largest count instead of overflowing).
#include <limits>
#include <string>

#include "api/client.h"
#include "common.h"
#include "vector/graphql_client.h"

namespace {

int64_t saturated(__int128 sum) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    return sum > most ? most : sum < least ? least : static_cast<int64_t>(sum);
}

// The answer of the GraphQL API (collector releases before 0.55).
void checkGraphqlAnswer(const std::string& body) {
    auto data = mlf::vector::decodeAnswer(body);
    if (!data) {
        FUZZ_EXPECT(!data.error().message().empty(), "a failed answer has no message");
        return;
    }
    auto metrics = mlf::vector::parseMetrics(*data);
    FUZZ_EXPECT(metrics.has_value(), "decoded data was refused: {}", metrics.error().message());

    const mlf::api::VectorMetrics totals = mlf::api::summarize(*metrics);
    __int128 in = 0;
    __int128 out = 0;
    for (const auto& [id, c] : metrics->Sources) in += c.EventsSent;
    for (const auto& [id, c] : metrics->Sinks) out += c.EventsSent;
    FUZZ_EXPECT(totals.SourcesCount == static_cast<int64_t>(metrics->Sources.size()) &&
                    totals.SinksCount == static_cast<int64_t>(metrics->Sinks.size()) &&
                    totals.ComponentsTotal == totals.SourcesCount + totals.SinksCount,
                "component counts are off");
    FUZZ_EXPECT(totals.EventsIn == saturated(in) && totals.EventsOut == saturated(out),
                "totals {} / {} are not the sums of the components", totals.EventsIn, totals.EventsOut);
    for (const auto& [id, fwd] : totals.Forwarders) {
        FUZZ_EXPECT(fwd != nullptr && metrics->Sources.contains(id), "forwarder {} has no source", id);
        FUZZ_EXPECT(fwd->EventsIn == metrics->Sources.at(id).EventsSent, "forwarder {}: events in changed", id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(mlf::fuzz::asText(data, size));
    checkGraphqlAnswer(body);
    // The answer of the gRPC API (0.55 on) goes through its own decoder: give
    // it the same body here once it exists.
    return 0;
}
