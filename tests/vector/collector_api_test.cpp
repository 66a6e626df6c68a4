/*
 * Tests CollectorApi, which reads health, component metrics and version from a collector over
 * either gRPC or GraphQL. It also tests askEither, the helper that chooses between the two.
 * askEither tries gRPC first and calls GraphQL only when the gRPC failure carries NotGrpcAnswer
 * and the deadline has time left. Fake servers stand in for each protocol, so the tests can check
 * which API answered, the HTTP health probe, the error prefixes when nothing listens, and that one
 * deadline covers every call made through a CollectorApi.
 */
#include "vector/collector_api.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_api.h"
#include "fakes/observability_api.h"

namespace mlf::vector {
namespace {

using namespace std::chrono_literals;

// Builds an error carrying NotGrpcAnswer, the marker askEither treats as "no gRPC server here" and
// so falls back on.
Error notGrpc(const std::string& message) { return Error(std::make_shared<NotGrpcAnswer>(Error(message))); }

// A gRPC status error from a real server is returned as is, without asking GraphQL. When both
// fail, the GraphQL error is reported. A passed deadline returns the gRPC error with no GraphQL
// attempt.
TEST(CollectorApi, AskEitherPrefersGrpcAndFallsBackOnlyWhenNoGrpcServerAnswered) {
    struct Case {
        const char* name;
        Result<int> grpc;
        Result<int> graphql;
        bool deadlinePassed;
        std::optional<ApiKind> kind;  // none: fails
        std::string want;             // value or message
        // Counts GraphQL callback runs, proving the callback is not invoked whenever gRPC decides
        // the outcome.
        int graphqlCalls;
    };
    const Case cases[] = {
        {"gRPC answers", 1, 2, false, ApiKind::Grpc, "1", 0},
        {"gRPC server fails", fail(Error("vector API returned gRPC status 14 (UNAVAILABLE): x")), 2, false,
         std::nullopt, "vector API returned gRPC status 14 (UNAVAILABLE): x", 0},
        {"no gRPC server, GraphQL answers", fail(notGrpc("refused")), 2, false, ApiKind::GraphQL, "2", 1},
        {"neither answers: the GraphQL error", fail(notGrpc("refused")), fail(Error("GraphQL refused")), false,
         std::nullopt, "GraphQL refused", 1},
        {"no time left for GraphQL", fail(notGrpc("timed out")), 2, true, std::nullopt, "timed out", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int graphqlCalls = 0;
        auto got = askEither<int>([&]() -> Result<int> { return c.grpc; },
                                  [&]() -> Result<int> {
                                      ++graphqlCalls;
                                      return c.graphql;
                                  },
                                  Deadline::in(c.deadlinePassed ? 0ms : 5s));
        EXPECT_EQ(graphqlCalls, c.graphqlCalls);
        if (c.kind) {
            ASSERT_TRUE(got) << got.error().message();
            // On success got holds a pair of the answering API and its value.
            EXPECT_EQ(got->first, *c.kind);
            EXPECT_EQ(std::to_string(got->second), c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.want);
        }
    }
}

TEST(CollectorApi, Names) {
    EXPECT_EQ(apiName(ApiKind::Grpc), "gRPC API");
    EXPECT_EQ(apiName(ApiKind::GraphQL), "GraphQL API");
    EXPECT_EQ(apiId(ApiKind::Grpc), "grpc");
    EXPECT_EQ(apiId(ApiKind::GraphQL), "graphql");
}

// Only status 200 counts as healthy; 204 and 5xx answers are successful queries with a false
// result, not errors.
TEST(CollectorApi, HealthIsStatus200Only) {
    test::FakeApi api(0);
    for (auto [status, want] : {std::pair{200, true}, {503, false}, {204, false}, {500, false}}) {
        SCOPED_TRACE(status);
        api.setHealthStatus(status);
        auto healthy = CollectorApi(api.url("")).health();
        ASSERT_TRUE(healthy) << healthy.error().message();
        EXPECT_EQ(*healthy, want);
    }
    // All four probes are plain GETs to /health with no body.
    auto reqs = api.requests("/health");
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].body, "");
}

TEST(CollectorApi, ReadsWhicheverApiAnswers) {
    test::FakeApi graphql(0);
    // This fake speaks only GraphQL, so components and version are reached through the fallback.
    graphql.setComponents({{"app", 0, 100, 0}}, {{"morvane_sink_app", 100, 99, 0}});
    graphql.setVersion("0.54.0 (x86_64-unknown-linux-gnu)");
    CollectorApi old(graphql.url(""));
    auto oldReadings = old.components();
    ASSERT_TRUE(oldReadings) << oldReadings.error().message();
    EXPECT_EQ(oldReadings->kind, ApiKind::GraphQL);
    EXPECT_EQ(oldReadings->components.sinks.at("morvane_sink_app").eventsSent, 99);
    auto oldVersion = old.version();
    ASSERT_TRUE(oldVersion) << oldVersion.error().message();
    EXPECT_EQ(*oldVersion, "0.54.0 (x86_64-unknown-linux-gnu)");

    test::ObservabilityApi grpc(0);
    // The gRPC fake answers health with 503, which gives false rather than an error, while
    // components and version arrive over gRPC.
    grpc.setScenario({{"components", test::componentsAnswer({{"app", "SOURCE", {}, {}, {}, 5}})},
                      {"meta", test::metaAnswer("0.57.0")},
                      {"health", 503}});
    CollectorApi current(grpc.baseUrl());
    auto health = current.health();
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_FALSE(*health);
    auto readings = current.components();
    ASSERT_TRUE(readings) << readings.error().message();
    EXPECT_EQ(readings->kind, ApiKind::Grpc);
    EXPECT_EQ(readings->components.sources.at("app").eventsSent, 5);
    auto version = current.version();
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(*version, "0.57.0");
}

TEST(CollectorApi, NothingListening) {
    // The fake is destroyed when the block ends, so the saved address has nothing listening on it.
    std::string closed;
    {
        test::FakeApi gone(0);
        closed = gone.url("");
    }
    CollectorApi api(closed);
    auto health = api.health();
    ASSERT_FALSE(health);
    // Each call wraps the transport failure in its own prefix; metrics and version add the shared
    // "failed to query Vector API" layer beneath it.
    EXPECT_TRUE(health.error().message().starts_with("failed to query Vector health: ")) << health.error().message();
    auto readings = api.components();
    ASSERT_FALSE(readings);
    EXPECT_TRUE(readings.error().message().starts_with("failed to get Vector metrics: failed to query Vector API: "))
        << readings.error().message();
    auto version = api.version();
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().message().starts_with("failed to get Vector version: failed to query Vector API: "))
        << version.error().message();
}

TEST(CollectorApi, OneDeadlineForEverything) {
    test::FakeApi graphql(0);
    graphql.setGraphQLDelay(400ms);
    // The 600 ms here bounds all calls on this instance together rather than each call, and the 10
    // s argument is not what stops the second call.
    CollectorApi api(graphql.url(""), 10s, 600ms);
    auto readings = api.components();  // takes 400 ms of the 600
    ASSERT_TRUE(readings) << readings.error().message();
    auto version = api.version();  // 400 ms more do not fit
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().message().starts_with("failed to get Vector version: failed to query Vector API: "))
        << version.error().message();
}

}  // namespace
}  // namespace mlf::vector
