/*
 * Tests the status client against a fake of the collector's API: its default settings, the health
 * check, how failures are worded, and how per-forwarder event counts are paired from sources and
 * sinks. Each test that reaches the fake holds a Port8686Lock for its whole body, and it sets up
 * the fake before calling NewClient.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_api.h"
#include "support/process.h"

namespace mlf::api {
namespace {

using namespace std::chrono_literals;
using test::FakeApi;
using test::FakeComponent;

TEST(StatusClient, NewClientSettings) {
    // NewClient(false) keeps a 10 s timeout and verifies certificates; NewClient(true) turns
    // verification off.
    EXPECT_EQ(NewClient(false).options().timeout, 10s);
    EXPECT_TRUE(NewClient(false).options().verifyTls);
    EXPECT_FALSE(NewClient(true).options().verifyTls);
}

TEST(StatusClient, HealthIsStatus200Only) {
    test::Port8686Lock lock;
    FakeApi api;
    // Only 200 counts as healthy: 204 is also a success but still gives false, while 503 and 500
    // are answers rather than errors.
    for (auto [status, want] : {std::pair{200, true}, {503, false}, {204, false}, {500, false}}) {
        SCOPED_TRACE(status);
        api.setHealthStatus(status);
        auto healthy = NewClient(false).VectorHealth();
        ASSERT_TRUE(healthy) << healthy.error().message();
        EXPECT_EQ(*healthy, want);
    }
    // One GET without a body for each round, so four in all.
    auto reqs = api.requests("/health");
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].body, "");
}

TEST(StatusClient, NothingListening) {
    test::Port8686Lock lock;
    // No FakeApi exists here, so nothing answers; both calls fail with their wrapping prefix
    // rather than returning false or empty figures.
    auto healthy = NewClient(false).VectorHealth();
    ASSERT_FALSE(healthy);
    EXPECT_TRUE(healthy.error().message().starts_with("failed to query Vector health: ")) << healthy.error().message();
    auto metrics = NewClient(false).VectorMetrics();
    ASSERT_FALSE(metrics);
    EXPECT_TRUE(metrics.error().message().starts_with("failed to get Vector metrics: failed to query Vector API: "))
        << metrics.error().message();
}

TEST(StatusClient, MetricsFailureIsWrapped) {
    test::Port8686Lock lock;
    FakeApi api;
    api.setGraphQLAnswer(500, "boom");
    auto metrics = NewClient(false).VectorMetrics();
    ASSERT_FALSE(metrics);
    EXPECT_EQ(metrics.error().message(), "failed to get Vector metrics: vector API returned 500: boom");
}

TEST(StatusClient, MetricsPerForwarder) {
    struct Want {
        int64_t in, out;
    };
    struct Case {
        const char* name;
        std::vector<FakeComponent> sources;
        std::vector<FakeComponent> sinks;
        std::map<std::string, Want> forwarders;
        int64_t eventsIn, eventsOut;
    };
    // The third value of each FakeComponent is its event count. A sink named with the sink prefix
    // plus a source name is paired with that source, and an unprefixed sink is paired with a
    // source of the same name. A sink that matches no source still adds to EventsOut but makes no
    // forwarder: in "ghost sink", EventsOut is 7 while app's out is 0.
    const Case cases[] = {
        {"matched pair", {{"app", 0, 100, 0}}, {{"morvane_sink_app", 0, 99, 0}}, {{"app", {100, 99}}}, 100, 99},
        {"ghost sink", {{"app", 0, 100, 0}}, {{"morvane_sink_ghost", 0, 7, 0}}, {{"app", {100, 0}}}, 100, 7},
        {"unprefixed sink", {{"audit", 0, 5, 0}}, {{"audit", 0, 4, 0}}, {{"audit", {5, 4}}}, 5, 4},
        {"prefix is case-sensitive", {{"x", 0, 5, 0}}, {{"Morvane_sink_x", 0, 4, 0}}, {{"x", {5, 0}}}, 5, 4},
        {"bare prefix is the empty name", {{"", 0, 3, 0}}, {{"morvane_sink_", 0, 2, 0}}, {{"", {3, 2}}}, 3, 2},
        {"two sinks for one name: the last handled wins, both count",
         {{"app", 0, 10, 0}},
         {{"app", 0, 1, 0}, {"morvane_sink_app", 0, 2, 0}},
         {{"app", {10, 2}}},
         10,
         3},
        {"nothing", {}, {}, {}, 0, 0},
    };
    test::Port8686Lock lock;
    FakeApi api;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.setComponents(c.sources, c.sinks);
        auto m = NewClient(false).VectorMetrics();
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->SourcesCount, static_cast<int64_t>(c.sources.size()));
        EXPECT_EQ(m->SinksCount, static_cast<int64_t>(c.sinks.size()));
        EXPECT_EQ(m->ComponentsTotal, m->SourcesCount + m->SinksCount);
        EXPECT_EQ(m->EventsIn, c.eventsIn);
        EXPECT_EQ(m->EventsOut, c.eventsOut);
        ASSERT_EQ(m->Forwarders.size(), c.forwarders.size());
        for (const auto& [name, want] : c.forwarders) {
            ASSERT_TRUE(m->Forwarders.contains(name)) << name;
            EXPECT_EQ(m->Forwarders.at(name)->EventsIn, want.in) << name;
            EXPECT_EQ(m->Forwarders.at(name)->EventsOut, want.out) << name;
        }
    }
}

TEST(StatusClient, MoreThanTenForwarders) {
    std::vector<FakeComponent> sources, sinks;
    for (int i = 0; i < 25; ++i) {
        std::string name = "fwd" + std::to_string(i);
        sources.push_back({name, 0, static_cast<double>(i + 1), 0});
        sinks.push_back({"morvane_sink_" + name, 0, static_cast<double>(i), 0});
    }
    test::Port8686Lock lock;
    FakeApi api;
    // The fake is given 10 as a third argument, yet all 25 sources and sinks must come back
    // counted.
    api.setComponents(sources, sinks, 10);
    auto m = NewClient(false).VectorMetrics();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->SourcesCount, 25);
    EXPECT_EQ(m->SinksCount, 25);
    EXPECT_EQ(m->EventsIn, 325);   // 1 + ... + 25
    EXPECT_EQ(m->EventsOut, 300);  // 0 + ... + 24
    // The last pair, fwd24, shows that the final sink was paired too.
    EXPECT_EQ(m->Forwarders.at("fwd24")->EventsOut, 24);
}

}  // namespace
}  // namespace mlf::api
