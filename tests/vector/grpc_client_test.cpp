// The gRPC client against a real gRPC server (the stand-in of
// fakes/observability_api.py on a free port).
#include "vector/grpc_client.h"

#include <gtest/gtest.h>

#include "support/vector_printers.h"

#include <chrono>

#include "fakes/fake_api.h"
#include "fakes/observability_api.h"

namespace mlf::vector {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::componentsAnswer;
using test::GrpcComponent;
using test::ObservabilityApi;

// A single ObservabilityApi server serves the whole suite. It is started once on port 0, so it
// gets a free port, and each test sets the scenario it needs before making its calls.
class GrpcClientTest : public ::testing::Test {
protected:
    // The server is held by a raw pointer that is created here and deleted in TearDownTestSuite,
    // so it lives exactly as long as the suite.
    static void SetUpTestSuite() { api_ = new ObservabilityApi(0); }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }
    // Each call makes a new client whose deadline is measured from the moment the client is
    // created, with a default of 5 s.
    ObservabilityClient client(std::chrono::milliseconds limit = 5s) const {
        return ObservabilityClient(api_->baseUrl(), Deadline::in(limit));
    }
    static ObservabilityApi* api_;
};

ObservabilityApi* GrpcClientTest::api_ = nullptr;

// Seventy-five components, three for each forwarder, must all arrive in one answer. For i = 24 the
// source shows 25 events and 1024 received bytes, and the sink shows 25 events received, 24 sent
// and 524 bytes.
TEST_F(GrpcClientTest, TwentyFiveForwarders) {
    std::vector<GrpcComponent> all;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "fwd" + std::to_string(i);
        // The fields are given in the order id, type, received bytes, received events, sent bytes,
        // sent events, as the expected metrics below confirm.
        all.push_back({name, "SOURCE", 1000 + i, std::nullopt, std::nullopt, i + 1});
        all.push_back({"parse_syslog_" + name, "TRANSFORM", std::nullopt, i, std::nullopt, i});
        all.push_back({"morvane_sink_" + name, "SINK", std::nullopt, i + 1, 500 + i, i});
    }
    api_->setScenario({{"components", componentsAnswer(all)}});
    auto m = client().getComponents();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->sources.size(), 25u);
    EXPECT_EQ(m->transforms.size(), 25u);
    EXPECT_EQ(m->sinks.size(), 25u);
    EXPECT_EQ(m->sources.at("fwd24"), (ComponentMetrics{25, 25, 1024}));
    EXPECT_EQ(m->sinks.at("morvane_sink_fwd24"), (ComponentMetrics{25, 24, 524}));
    // One unary call asking for everything: limit 0, the empty message.
    const auto calls = api_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["method"], "GetComponents");
    EXPECT_EQ(calls.back()["request_hex"], "");
}

// Answers given as JSON scenarios must decode: a component with no metrics (the trailing false),
// one with only a sent-events count, and a newer message type whose extra fields are ignored. Only
// the sources are compared.
TEST_F(GrpcClientTest, AnswersThatRead) {
    struct Case {
        const char* name;
        json answer;
        std::map<std::string, ComponentMetrics> sources;
    };
    const Case cases[] = {
        {"a component without metrics", componentsAnswer({{"app", "SOURCE", {}, {}, {}, {}, false}}), {{"app", {}}}},
        {"a component with some counters", componentsAnswer({{"app", "SOURCE", {}, {}, {}, 7}}), {{"app", {7, 7, 0}}}},
        {"fields a later release added",
         json{{"type", "FutureGetComponentsResponse"},
              {"message",
               {{"cursor", "c"},
                {"total", 1},
                {"components",
                 {{{"componentId", "app"},
                   {"componentType", "COMPONENT_TYPE_SOURCE"},
                   {"description", "tails /var/log"},
                   {"startedAt", "1700000000"},
                   {"primaryOutput", {{"outputId", "x"}}},
                   {"shardSizes", {"1", "2"}},
                   {"drift", "-5"},
                   {"metrics", {{"sentEventsTotal", "9"}, {"sentEventsRate", 1.5}, {"bufferCount", 4}}}}}}}}},
         {{"app", {9, 9, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api_->setScenario({{"components", c.answer}});
        auto m = client().getComponents();
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->sources, c.sources);
    }
}

// Each failure has a fixed form. A gRPC status reads "vector API returned gRPC status N (NAME): "
// followed by the server's text, which arrives intact including é and %. A bad body gets "failed
// to decode response: " before the decoder's error, and a transport failure starts with "failed to
// query Vector API: ". None of these may carry NotGrpcAnswer.
TEST_F(GrpcClientTest, FailuresAndTheirMessages) {
    const std::string prefix = "failed to decode response: ";
    struct Case {
        const char* name;
        json scenario;
        std::string want;
        bool prefixOnly = false;
    };
    const Case cases[] = {
        {"error status",
         {{"components_error", {{"code", "UNAVAILABLE"}, {"message", "not ready: caf\u00e9 100%"}}}},
         "vector API returned gRPC status 14 (UNAVAILABLE): not ready: caf\u00e9 100%"},
        {"unimplemented",
         {{"components_error", {{"code", "UNIMPLEMENTED"}, {"message", ""}}}},
         "vector API returned gRPC status 12 (UNIMPLEMENTED): "},
        {"not a message", {{"components", {{"raw_hex", "ffffffff"}}}}, prefix + "truncated varint"},
        {"negative counter",
         {{"components", componentsAnswer({{"a", "SINK", {}, {}, {}, -1}})}},
         prefix + "component 0: counter sent_events_total is negative (-1)"},
        {"length prefix beyond the body",
         {{"components", componentsAnswer({{"app", "SOURCE", {}, {}, {}, 1}})}, {"tamper", "length"}},
         prefix + "the message prefix announces 1013 bytes, but only 13 follow"},
        {"compressed flag",
         {{"components", componentsAnswer({{"app", "SOURCE", {}, {}, {}, 1}})}, {"tamper", "compressed"}},
         prefix + "the message is compressed, although no compression was asked for"},
        {"answer too large",
         {{"components", {{"huge_id", 20 * 1024 * 1024}}}},
         "failed to query Vector API: answer too large: more than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api_->setScenario(c.scenario);
        auto m = client().getComponents();
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), c.want);
        // find searches the error for a NotGrpcAnswer. Its absence shows the failure was charged
        // to the answer or the transport, not to a server that does not speak gRPC.
        EXPECT_EQ(find<NotGrpcAnswer>(m.error()), nullptr) << "a gRPC server answered";
    }
}

// The scenario sets drip_ms to 100 while the client's deadline is 700 ms. The call must fail as a
// query failure rather than a decoding failure, and it must return well within 3 s.
TEST_F(GrpcClientTest, TheDeadlineEndsASlowAnswer) {
    api_->setScenario({{"components", componentsAnswer({{"app", "SOURCE", {}, {}, {}, 1}})}, {"drip_ms", 100}});
    const auto start = std::chrono::steady_clock::now();
    auto m = client(700ms).getComponents();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message().starts_with("failed to query Vector API: ")) << m.error().message();
    EXPECT_EQ(find<NotGrpcAnswer>(m.error()), nullptr);
    // 3 s is over four times the 700 ms limit, so this check fails only when the client goes far
    // beyond its deadline.
    EXPECT_LT(took, 3s);
}

// getVersion passes on the API's version text whole, platform, commit and date included, and it
// calls GetMeta. A status error is worded like the components one, here with code 7,
// PERMISSION_DENIED.
TEST_F(GrpcClientTest, Version) {
    api_->setScenario({{"meta", test::metaAnswer("0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01)")}});
    auto v = client().getVersion();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, "0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01)");
    EXPECT_EQ(api_->calls().back()["method"], "GetMeta");

    api_->setScenario({{"meta_error", {{"code", "PERMISSION_DENIED"}, {"message", "no"}}}});
    auto denied = client().getVersion();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "vector API returned gRPC status 7 (PERMISSION_DENIED): no");
}

// Two addresses that are not a gRPC server: a running FakeApi, and the address of a FakeApi that
// has already been destroyed. Both must fail with a NotGrpcAnswer somewhere in the error, unlike
// every failure of the suite above.
TEST(GrpcClient, WhatIsNotAGrpcServer) {
    test::FakeApi http1(0);
    std::string closed;
    {
        test::FakeApi gone(0);
        closed = gone.url("");
    }
    for (const std::string& base : {http1.url(""), closed}) {
        SCOPED_TRACE(base);
        auto m = ObservabilityClient(base, Deadline::in(5s)).getComponents();
        ASSERT_FALSE(m);
        EXPECT_NE(find<NotGrpcAnswer>(m.error()), nullptr) << m.error().message();
    }
}

}  // namespace
}  // namespace mlf::vector
