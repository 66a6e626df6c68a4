#include "vector/graphql_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_api.h"

namespace mlf::vector {

void PrintTo(const ComponentMetrics& c, std::ostream* os) {
    *os << "{" << c.EventsProcessed << "," << c.EventsSent << "," << c.BytesSent << "," << c.Errors << ","
        << c.EventsPerSec << "}";
}

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeApi;
using test::FakeComponent;

// The first request of a metrics query, as sent.
const std::string FirstPageBody =
    R"({"query":"\n\t{\n\t\tsources(first: 100) {\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n\t\t\t\tendCursor\n\t\t\t}\n)"
    R"(\t\t\tnodes {\n\t\t\t\tcomponentId\n\t\t\t\tcomponentType\n\t\t\t\tmetrics {\n\t\t\t\t\treceivedBytesTotal {\n)"
    R"(\t\t\t\t\t\treceivedBytesTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentEventsTotal {\n\t\t\t\t\t\tsentEventsTotal\n)"
    R"(\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t\tsinks(first: 100) {\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n)"
    R"(\t\t\t\tendCursor\n\t\t\t}\n\t\t\tnodes {\n\t\t\t\tcomponentId\n\t\t\t\tcomponentType\n\t\t\t\tmetrics {\n)"
    R"(\t\t\t\t\treceivedEventsTotal {\n\t\t\t\t\t\treceivedEventsTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentEventsTotal {\n)"
    R"(\t\t\t\t\t\tsentEventsTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentBytesTotal {\n\t\t\t\t\t\tsentBytesTotal\n\t\t\t\t\t}\n)"
    R"(\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n\t"})";

TEST(GraphQLClient, NewClientLimitsEachExchangeToFiveSeconds) {
    Client c = NewClient("http://127.0.0.1:8686/graphql");
    EXPECT_EQ(c.endpoint(), "http://127.0.0.1:8686/graphql");
    EXPECT_EQ(c.options().timeout, 5s);
}

TEST(GraphQLClient, SendsTheQueryAsCompactJson) {
    FakeApi api(0);
    auto m = NewClient(api.url("/graphql")).GetMetrics();
    ASSERT_TRUE(m) << m.error().message();
    auto reqs = api.requests("/graphql");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, FirstPageBody);
    ASSERT_EQ(reqs[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
    // Without the paging arguments and fields the text is the fixed 450-byte query.
    std::string text = json::parse(reqs[0].body)["query"];
    for (std::string cut : {"(first: 100)", "\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n\t\t\t\tendCursor\n\t\t\t}"}) {
        for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
    }
    EXPECT_EQ(text.size(), 450u);
}

TEST(GraphQLClient, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string want;       // whole message, or its beginning when prefixOnly
        bool prefixOnly = false;
    };
    const Case cases[] = {
        {"server error", 500, "boom\n", "vector API returned 500: boom\n"},
        {"no content", 204, "", "vector API returned 204: "},
        {"other 2xx", 201, R"({"data":{}})", R"(vector API returned 201: {"data":{}})"},
        {"not JSON", 200, "<html>", "failed to decode response: ", true},
        {"empty body", 200, "", "failed to decode response: ", true},
        {"data is text", 200, R"({"data":"x"})", "failed to decode response: ", true},
        {"data is a list", 200, R"({"data":[1]})", "failed to decode response: ", true},
        {"answer is a list", 200, R"([{"data":{}}])", "failed to decode response: ", true},
        {"errors not a list", 200, R"({"errors":{"message":"x"}})", "failed to decode response: ", true},
        {"message not text", 200, R"({"errors":[{"message":5}]})", "failed to decode response: ", true},
        {"first error only", 200, R"({"data":{"sources":{}},"errors":[{"message":"first"},{"message":"second"}]})",
         "GraphQL error: first"},
        {"error without message", 200, R"({"errors":[{"path":["x"]}]})", "GraphQL error: "},
        {"null error", 200, R"({"errors":[null]})", "GraphQL error: "},
    };
    FakeApi api(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.setGraphQLAnswer(c.status, c.body);
        auto m = NewClient(api.url("/graphql")).GetMetrics();
        ASSERT_FALSE(m);
        if (c.prefixOnly) {
            EXPECT_TRUE(m.error().message().starts_with(c.want)) << m.error().message();
            EXPECT_GT(m.error().message().size(), c.want.size()) << "the decoder's reason is missing";
        } else {
            EXPECT_EQ(m.error().message(), c.want);
        }
    }
}

TEST(GraphQLClient, TransportFailuresAndBadEndpoints) {
    FakeApi api(0);
    api.setGraphQLDelay(2s);
    Client slow(api.url("/graphql"), http::Options{300ms, true});
    auto timedOut = slow.GetMetrics();
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().message().starts_with("failed to query Vector API: ")) << timedOut.error().message();

    std::string closed;
    {
        FakeApi gone(0);
        closed = gone.url("/graphql");
    }
    auto refused = NewClient(closed).GetMetrics();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("failed to query Vector API: ")) << refused.error().message();

    auto bad = NewClient("ht tp://127.0.0.1:8686/graphql").GetMetrics();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("failed to create request: ")) << bad.error().message();
    EXPECT_NE(find<http::InvalidRequest>(bad.error()), nullptr);

    auto unencodable = NewClient(api.url("/graphql")).query("{ sources \xff }");
    ASSERT_FALSE(unencodable);
    EXPECT_TRUE(unencodable.error().message().starts_with("failed to marshal request: "))
        << unencodable.error().message();
}

TEST(GraphQLClient, SuccessfulEnvelopes) {
    struct Case {
        const char* name;
        std::string body;
        size_t sources;
    };
    const Case cases[] = {
        {"data null", R"({"data":null})", 0},
        {"no data", R"({"extensions":{}})", 0},
        {"body null", "null", 0},
        {"empty errors", R"({"errors":[],"data":{"sources":{"nodes":[{"componentId":"a"}]}}})", 1},
        {"null errors", R"({"errors":null,"data":{"sources":{"nodes":[{"componentId":"a"}]}}})", 1},
        {"content after the first value",
         R"({"data":{"sources":{"nodes":[{"componentId":"a"}]}}} trailing {"errors":[{"message":"x"}]})", 1},
        {"extra members", R"({"data":{"sources":{"nodes":[{"componentId":"a"}]}},"more":[1,2]})", 1},
    };
    FakeApi api(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.setGraphQLAnswer(200, c.body);
        auto m = NewClient(api.url("/graphql")).GetMetrics();
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->Sources.size(), c.sources);
        EXPECT_TRUE(m->Sinks.empty());
    }
}

TEST(GraphQLClient, ParseMetricsIsLenient) {
    using Map = std::map<std::string, ComponentMetrics>;
    struct Case {
        const char* name;
        std::string data;
        Map sources;
        Map sinks;
    };
    const std::string okSink =
        R"({"componentId":"s","metrics":{"receivedEventsTotal":{"receivedEventsTotal":10},)"
        R"("sentEventsTotal":{"sentEventsTotal":9},"sentBytesTotal":{"sentBytesTotal":500}}})";
    const Case cases[] = {
        {"absent data", "null", {}, {}},
        {"sources not an object", R"({"sources":[],"sinks":"x"})", {}, {}},
        {"nodes not a list", R"({"sources":{"nodes":{}},"sinks":{"nodes":null}})", {}, {}},
        {"source counters",
         R"({"sources":{"nodes":[{"componentId":"app","metrics":{"sentEventsTotal":{"sentEventsTotal":42.0},)"
         R"("receivedBytesTotal":{"receivedBytesTotal":1000.0}}}]}})",
         {{"app", {42, 42, 1000, 0, 0}}},
         {}},
        {"sink counters", R"({"sinks":{"nodes":[)" + okSink + "]}}", {}, {{"s", {10, 9, 500, 0, 0}}}},
        {"null counters",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":null,"receivedBytesTotal":null}}]}})",
         {{"a", {}}},
         {}},
        {"no metrics", R"({"sinks":{"nodes":[{"componentId":"a"}]}})", {}, {{"a", {}}}},
        {"metrics not an object", R"({"sinks":{"nodes":[{"componentId":"a","metrics":"x"}]}})", {}, {{"a", {}}}},
        {"counter not an object", R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":5}}]}})",
         {{"a", {}}},
         {}},
        {"skipped nodes", R"({"sources":{"nodes":[{"componentId":7},"a",null,{"componentType":"file"}]}})", {}, {}},
        {"truncation toward zero",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":7.99},)"
         R"("receivedBytesTotal":{"receivedBytesTotal":-3.7}}}]}})",
         {{"a", {7, 7, -3, 0, 0}}},
         {}},
        {"first numeric member",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"a":"x","b":3,"c":4}}}]}})",
         {{"a", {3, 3, 0, 0, 0}}},
         {}},
        {"later node wins",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":1}}},)"
         R"({"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":2}}}]}})",
         {{"a", {2, 2, 0, 0, 0}}},
         {}},
        {"source and sink with one id", R"({"sources":{"nodes":[{"componentId":"s"}]},"sinks":{"nodes":[)" + okSink +
                                            "]}}",
         {{"s", {}}},
         {{"s", {10, 9, 500, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parseMetrics(json::parse(c.data));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Sources, c.sources);
        EXPECT_EQ(m->Sinks, c.sinks);
    }
}

std::vector<FakeComponent> components(const std::string& prefix, int n) {
    std::vector<FakeComponent> out;
    for (int i = 0; i < n; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "%s%02d", prefix.c_str(), i);
        out.push_back(FakeComponent{id, 100.0 + i, 10.0 + i, 1000.0 + i});
    }
    return out;
}

TEST(GraphQLClient, EveryComponentIsFetchedPageByPage) {
    FakeApi api(0);
    api.setComponents(components("src", 12), components("morvane_sink_src", 13));
    // The fixed query of old, without a page size, sees only ten of each.
    auto unpaged = NewClient(api.url("/graphql")).query(
        "{ sources { nodes { componentId } } sinks { nodes { componentId } } }");
    ASSERT_TRUE(unpaged) << unpaged.error().message();
    EXPECT_EQ((*unpaged)["sources"]["nodes"].size(), 10u);

    struct Case {
        int pageLimit;
        size_t requests;
    };
    for (const Case c : {Case{1000, 1}, Case{5, 3}, Case{12, 2}, Case{1, 13}}) {
        SCOPED_TRACE(c.pageLimit);
        FakeApi paged(0);
        paged.setComponents(components("src", 12), components("morvane_sink_src", 13), c.pageLimit);
        auto m = NewClient(paged.url("/graphql")).GetMetrics();
        ASSERT_TRUE(m) << m.error().message();
        ASSERT_EQ(m->Sources.size(), 12u);
        ASSERT_EQ(m->Sinks.size(), 13u);
        EXPECT_EQ(m->Sources["src11"], (ComponentMetrics{21, 21, 1011, 0, 0}));
        EXPECT_EQ(m->Sinks["morvane_sink_src12"], (ComponentMetrics{112, 22, 1012, 0, 0}));
        auto reqs = paged.requests("/graphql");
        EXPECT_EQ(reqs.size(), c.requests);
        if (c.pageLimit == 5) {
            std::string second = json::parse(reqs[1].body)["query"];
            EXPECT_NE(second.find("sources(first: 100, after: \"cursor-4\") {"), std::string::npos) << second;
            std::string third = json::parse(reqs[2].body)["query"];
            EXPECT_NE(third.find("sinks(first: 100, after: \"cursor-9\") {"), std::string::npos) << third;
        }
        if (c.pageLimit == 12) {
            std::string second = json::parse(reqs[1].body)["query"];
            EXPECT_EQ(second.find("sources("), std::string::npos) << "finished connection asked again: " << second;
            EXPECT_NE(second.find("sinks(first: 100, after: \"cursor-11\") {"), std::string::npos) << second;
        }
    }
}

TEST(GraphQLClient, PagingStopsWhenTheCursorDoesNotMove) {
    FakeApi api(0);
    api.setGraphQLAnswer(200, R"({"data":{"sources":{"pageInfo":{"hasNextPage":true,"endCursor":"same"},)"
                              R"("nodes":[{"componentId":"a"}]},"sinks":{"pageInfo":{"hasNextPage":true},"nodes":[]}}})");
    auto m = NewClient(api.url("/graphql")).GetMetrics();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Sources.size(), 1u);
    EXPECT_EQ(api.requests("/graphql").size(), 2u);
}

}  // namespace
}  // namespace mlf::vector
