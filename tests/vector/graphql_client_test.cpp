/*
 * Tests GraphQLClient against a fake collector HTTP server. It covers the exact body posted, and
 * how status codes, bodies, transport failures and malformed URLs turn into error messages. It
 * also covers the limits on answer size and total time, and the paging that fetches sources, sinks
 * and transforms 100 at a time until each connection is done. Each client gets a Deadline that
 * spans every request it makes, including all pages of one getMetrics call.
 */
#include "vector/graphql_client.h"

#include <gtest/gtest.h>

#include "support/vector_printers.h"

#include <chrono>

#include "api/http.h"
#include "fakes/fake_api.h"

namespace mlf::vector {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeApi;
using test::FakeComponent;

// Each call builds a fresh client whose deadline starts now, so cases never share one budget.
GraphQLClient clientOf(const FakeApi& api, std::chrono::milliseconds limit = 5s) {
    return GraphQLClient(api.url("/graphql"), Deadline::in(limit));
}

// The first request of a metrics query, as sent.
const std::string FirstPageBody =
    R"({"query":"\n\t{\n\t\tsources(first: 100) {\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n\t\t\t\tendCursor\n\t\t\t}\n)"
    R"(\t\t\tnodes {\n\t\t\t\tcomponentId\n\t\t\t\tcomponentType\n\t\t\t\tmetrics {\n\t\t\t\t\treceivedBytesTotal {\n)"
    R"(\t\t\t\t\t\treceivedBytesTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentEventsTotal {\n\t\t\t\t\t\tsentEventsTotal\n)"
    R"(\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t\tsinks(first: 100) {\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n)"
    R"(\t\t\t\tendCursor\n\t\t\t}\n\t\t\tnodes {\n\t\t\t\tcomponentId\n\t\t\t\tcomponentType\n\t\t\t\tmetrics {\n)"
    R"(\t\t\t\t\treceivedEventsTotal {\n\t\t\t\t\t\treceivedEventsTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentEventsTotal {\n)"
    R"(\t\t\t\t\t\tsentEventsTotal\n\t\t\t\t\t}\n\t\t\t\t\tsentBytesTotal {\n\t\t\t\t\t\tsentBytesTotal\n\t\t\t\t\t}\n)"
    R"(\t\t\t\t}\n\t\t\t}\n\t\t}\n\t\ttransforms(first: 100) {\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n)"
    R"(\t\t\t\tendCursor\n\t\t\t}\n\t\t\tnodes {\n\t\t\t\tcomponentId\n\t\t\t}\n\t\t}\n\t}\n\t"})";

TEST(GraphQLClient, SendsTheQueryAsCompactJson) {
    FakeApi api(0);
    auto m = clientOf(api).getMetrics();
    ASSERT_TRUE(m) << m.error().message();
    auto reqs = api.requests("/graphql");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, FirstPageBody);
    ASSERT_EQ(reqs[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
    // Without the paging and the transforms the text is the fixed 450-byte query.
    std::string text = json::parse(reqs[0].body)["query"];
    // Erases from the start of the transforms block up to the final closing line, leaving only the
    // sources and sinks parts.
    text.erase(text.find("\n\t\ttransforms"), text.rfind("\n\t}") - text.find("\n\t\ttransforms"));
    for (std::string cut : {"(first: 100)", "\n\t\t\tpageInfo {\n\t\t\t\thasNextPage\n\t\t\t\tendCursor\n\t\t\t}"}) {
        // Removes every occurrence, because both the sources and the sinks blocks carry the page
        // size and pageInfo.
        for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
    }
    EXPECT_EQ(text.size(), 450u);
}

// Any status other than 200 is an error quoting the body, even 201 with valid JSON. A body over
// 512 bytes is cut to 512 and followed by "...", as the 600-byte case shows. A 200 answer is
// decoded, and the parser's position prefix is kept.
TEST(GraphQLClient, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"server error", 500, "boom\n", "vector API returned 500: boom\n"},
        {"no content", 204, "", "vector API returned 204: "},
        {"other 2xx", 201, R"({"data":{}})", R"(vector API returned 201: {"data":{}})"},
        {"long error body", 503, std::string(600, 'x'), "vector API returned 503: " + std::string(512, 'x') + "..."},
        {"not JSON", 200, "<html>",
         "failed to decode response: parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: '<'"},
        {"GraphQL error", 200, R"({"errors":[{"message":"no"}]})", "GraphQL error: no"},
    };
    // One fake is reused, and setGraphQLAnswer replaces its answer before each case.
    FakeApi api(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.setGraphQLAnswer(c.status, c.body);
        auto m = clientOf(api).getMetrics();
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), c.want);
    }
}

// A time-out and a refused connection share the "failed to query Vector API: " prefix. A malformed
// URL fails earlier, while the request is built, and keeps an http::InvalidRequest that find can
// reach.
TEST(GraphQLClient, TransportFailuresAndBadEndpoints) {
    FakeApi api(0);
    // The 2 s delay is far beyond the 300 ms budget, so this request runs out of time.
    api.setGraphQLDelay(2s);
    auto timedOut = clientOf(api, 300ms).getMetrics();
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().message().starts_with("failed to query Vector API: ")) << timedOut.error().message();

    std::string closed;
    {
        FakeApi gone(0);
        closed = gone.url("/graphql");
    }
    auto refused = GraphQLClient(closed, Deadline::in(5s)).getMetrics();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("failed to query Vector API: ")) << refused.error().message();

    auto bad = GraphQLClient("ht tp://127.0.0.1:8686/graphql", Deadline::in(5s)).getMetrics();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("failed to create request: ")) << bad.error().message();
    EXPECT_NE(find<http::InvalidRequest>(bad.error()), nullptr);

    // The byte 0xff is not valid UTF-8, so the query cannot be serialized as JSON and the client
    // fails before sending.
    auto unencodable = clientOf(api).query("{ sources \xff }");
    ASSERT_FALSE(unencodable);
    EXPECT_TRUE(unencodable.error().message().starts_with("failed to marshal request: "))
        << unencodable.error().message();

    // A 0 ms deadline has already passed, so the call fails with a fixed message rather than a
    // transport error.
    auto late = GraphQLClient(api.url("/graphql"), Deadline::in(0ms)).getMetrics();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "failed to query Vector API: no answer within the time limit");
}

TEST(GraphQLClient, AnswersAreBounded) {
    FakeApi api(0);
    api.setHostile(test::Hostile::HugeBody);
    auto huge = clientOf(api).getMetrics();
    ASSERT_FALSE(huge);
    // 16777216 bytes is 16 MiB, the bound on a single answer.
    EXPECT_EQ(huge.error().message(), "failed to query Vector API: answer too large: more than 16777216 bytes");

    // Every page well within the limit, all of them together not.
    api.setHostile(test::Hostile::EndlessPages);
    // At 20 ms per page within a 1 s budget, the endless pages are cut off by the deadline. At
    // least three pages must have been requested, and the whole call must return well before 3 s.
    api.setGraphQLDelay(20ms);
    const auto start = std::chrono::steady_clock::now();
    auto endless = clientOf(api, 1s).getMetrics();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(endless);
    EXPECT_TRUE(endless.error().message().starts_with("failed to query Vector API: ")) << endless.error().message();
    EXPECT_GE(api.requests("/graphql").size(), 3u);
    EXPECT_LT(took, 3s);
}

// Builds n fake components with two-digit ids and counters 100+i, 10+i and 1000+i. For i = 11 that
// gives src11 with 111, 21 and 1011; a source reads back as {21, 21, 1011} because both of its
// event fields come from the second counter.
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
    auto unpaged = clientOf(api).query("{ sources { nodes { componentId } } sinks { nodes { componentId } } }");
    ASSERT_TRUE(unpaged) << unpaged.error().message();
    EXPECT_EQ((*unpaged)["sources"]["nodes"].size(), 10u);

    struct Case {
        int pageLimit;
        size_t requests;
    };
    // pageLimit is how many nodes the fake returns per page, here for 12 sources and 13 sinks. A
    // limit of 1000 fits everything in 1 request. A limit of 5 gives sinks pages of 5, 5 and 3, so
    // 3 requests. A limit of 12 leaves one sink over, so 2 requests. A limit of 1 needs 13
    // requests.
    for (const Case c : {Case{1000, 1}, Case{5, 3}, Case{12, 2}, Case{1, 13}}) {
        SCOPED_TRACE(c.pageLimit);
        FakeApi paged(0);
        paged.setComponents(components("src", 12), components("morvane_sink_src", 13), c.pageLimit);
        paged.setTransforms({"parse_syslog_src01"});
        auto m = clientOf(paged).getMetrics();
        ASSERT_TRUE(m) << m.error().message();
        ASSERT_EQ(m->sources.size(), 12u);
        ASSERT_EQ(m->sinks.size(), 13u);
        EXPECT_EQ(m->transforms, std::set<std::string>{"parse_syslog_src01"});
        EXPECT_EQ(m->sources["src11"], (ComponentMetrics{21, 21, 1011}));
        EXPECT_EQ(m->sinks["morvane_sink_src12"], (ComponentMetrics{112, 22, 1012}));
        auto reqs = paged.requests("/graphql");
        EXPECT_EQ(reqs.size(), c.requests);
        if (c.pageLimit == 5) {
            std::string second = json::parse(reqs[1].body)["query"];
            // The fake's cursor names the index of the last node returned: after one source page
            // of five it is "cursor-4", and after two sink pages "cursor-9".
            EXPECT_NE(second.find("sources(first: 100, after: \"cursor-4\") {"), std::string::npos) << second;
            std::string third = json::parse(reqs[2].body)["query"];
            EXPECT_NE(third.find("sinks(first: 100, after: \"cursor-9\") {"), std::string::npos) << third;
        }
        if (c.pageLimit == 12) {
            std::string second = json::parse(reqs[1].body)["query"];
            // Sources and transforms were finished by the first page, so the second request asks
            // only for sinks, after "cursor-11".
            EXPECT_EQ(second.find("sources("), std::string::npos) << "finished connection asked again: " << second;
            EXPECT_EQ(second.find("transforms("), std::string::npos) << "finished connection asked again: " << second;
            EXPECT_NE(second.find("sinks(first: 100, after: \"cursor-11\") {"), std::string::npos) << second;
        }
    }
}

// Sources report "same" with hasNextPage true, and sinks report hasNextPage without a cursor, so
// only sources continue. The second request gets "same" back unchanged, and paging stops after two
// requests.
TEST(GraphQLClient, PagingStopsWhenTheCursorDoesNotMove) {
    FakeApi api(0);
    api.setGraphQLAnswer(200,
                         R"({"data":{"sources":{"pageInfo":{"hasNextPage":true,"endCursor":"same"},)"
                         R"("nodes":[{"componentId":"a"}]},"sinks":{"pageInfo":{"hasNextPage":true},"nodes":[]}}})");
    auto m = clientOf(api).getMetrics();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->sources.size(), 1u);
    EXPECT_EQ(api.requests("/graphql").size(), 2u);
}

// getVersion sends a fixed query without paging, and the full version string, build details
// included, comes back unchanged.
TEST(GraphQLClient, Version) {
    FakeApi api(0);
    api.setVersion("0.54.0 (x86_64-unknown-linux-gnu abc1234 2025-01-01)");
    auto v = clientOf(api).getVersion();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, "0.54.0 (x86_64-unknown-linux-gnu abc1234 2025-01-01)");
    auto reqs = api.requests("/graphql");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"query":"{ meta { versionString } }"})");
}

}  // namespace
}  // namespace mlf::vector
