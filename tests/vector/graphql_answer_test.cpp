/*
 * Tests the decoding of GraphQL answers from the collector in three layers. decodeEnvelope reads
 * the outer object with its data and errors. parseMetrics turns the data object into sources,
 * sinks and transform ids. decodeMetricsAnswer and decodeVersionAnswer combine both, adding paging
 * cursors or extracting the version text. The cases fix which malformed shapes are tolerated as
 * empty, which are errors, and the exact wording of every error message.
 */
#include "vector/graphql_answer.h"

#include <gtest/gtest.h>

#include "support/vector_printers.h"

#include <limits>

namespace mlf::vector {
namespace {

using json = nlohmann::json;
using Map = std::map<std::string, ComponentMetrics>;

// Only the outer shape is judged here. A missing or null data, null or empty errors, extra members
// and anything after the first JSON value are accepted. A wrong type at the top, in data, in
// errors, in an error entry or in its message fails.
TEST(GraphQLAnswer, Envelopes) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;  // empty: decodes
        size_t errors = 0;  // messages of "errors" when it decodes
    };
    const Case cases[] = {
        {"data null", R"({"data":null})", ""},
        {"no data", R"({"extensions":{}})", ""},
        {"body null", "null", ""},
        {"empty errors", R"({"errors":[],"data":{}})", ""},
        {"null errors", R"({"errors":null,"data":{}})", ""},
        {"content after the first value", R"({"data":{}} trailing {"errors":[{"message":"x"}]})", ""},
        {"extra members", R"({"data":{},"more":[1,2]})", ""},
        {"two errors", R"({"errors":[{"message":"first"},{"message":"second"}]})", "", 2},
        {"not JSON", "<html>", "syntax error while parsing value - invalid literal; last read: '<'"},
        {"empty body", "",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"data is text", R"({"data":"x"})", "cannot decode string into the \"data\" object"},
        {"data is a list", R"({"data":[1]})", "cannot decode array into the \"data\" object"},
        {"answer is a list", R"([{"data":{}}])", "cannot decode array into the response object"},
        {"errors not a list", R"({"errors":{"message":"x"}})", "cannot decode object into the \"errors\" list"},
        {"error not a record", R"({"errors":[5]})", "cannot decode number into an error record"},
        {"message not text", R"({"errors":[{"message":5}]})", "cannot decode number into the \"message\" text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = decodeEnvelope(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(env) << env.error().message();
            EXPECT_EQ(env->errors.size(), c.errors);
        } else {
            ASSERT_FALSE(env);
            // Only the end of the message is compared, because the parser puts its own position
            // text in front of the wording the cases give.
            EXPECT_TRUE(env.error().message().ends_with(c.error)) << env.error().message();
        }
    }
}

// parseMetrics is lenient about structure. A level of the wrong type, a node without a text
// componentId, or a counter that is null or an empty object is skipped or left at zero rather than
// failing the whole parse.
TEST(GraphQLAnswer, ParseMetricsSkipsMistypedLevels) {
    struct Case {
        const char* name;
        std::string data;
        Map sources;
        Map sinks;
        std::set<std::string> transforms;
    };
    // A sink carrying all three sink counters, reused below so that a source and a sink can share
    // the id "s".
    const std::string okSink = R"({"componentId":"s","metrics":{"receivedEventsTotal":{"receivedEventsTotal":10},)"
                               R"("sentEventsTotal":{"sentEventsTotal":9},"sentBytesTotal":{"sentBytesTotal":500}}})";
    // The largest int64, the value a counter beyond 64 bits is clamped to.
    const int64_t max = std::numeric_limits<int64_t>::max();
    // For a source, the first two fields both come from sentEventsTotal (42 twice) and the bytes
    // from receivedBytesTotal. For a sink, 10, 9 and 500 map to receivedEventsTotal,
    // sentEventsTotal and sentBytesTotal. Numbers truncate toward zero (7.99 gives 7). A counter
    // object is read through the member named like the counter, otherwise its first member. A
    // later node with the same id replaces the earlier one.
    const Case cases[] = {
        {"absent data", "null", {}, {}, {}},
        {"connections not objects", R"({"sources":[],"sinks":"x","transforms":5})", {}, {}, {}},
        {"nodes not a list", R"({"sources":{"nodes":{}},"sinks":{"nodes":null}})", {}, {}, {}},
        {"source counters",
         R"({"sources":{"nodes":[{"componentId":"app","metrics":{"sentEventsTotal":{"sentEventsTotal":42.0},)"
         R"("receivedBytesTotal":{"receivedBytesTotal":1000.0}}}]}})",
         {{"app", {42, 42, 1000}}},
         {},
         {}},
        {"sink counters", R"({"sinks":{"nodes":[)" + okSink + "]}}", {}, {{"s", {10, 9, 500}}}, {}},
        {"transforms are counted",
         R"({"transforms":{"nodes":[{"componentId":"t1"},{"componentId":"t2"},{"x":1}]}})",
         {},
         {},
         {"t1", "t2"}},
        {"null counters",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":null,)"
         R"("receivedBytesTotal":{"receivedBytesTotal":null}}}]}})",
         {{"a", {}}},
         {},
         {}},
        {"empty counter object",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{}}}]}})",
         {{"a", {}}},
         {},
         {}},
        {"no metrics", R"({"sinks":{"nodes":[{"componentId":"a"}]}})", {}, {{"a", {}}}, {}},
        {"metrics not an object", R"({"sinks":{"nodes":[{"componentId":"a","metrics":"x"}]}})", {}, {{"a", {}}}, {}},
        {"skipped nodes", R"({"sources":{"nodes":[{"componentId":7},"a",null,{"componentType":"file"}]}})", {}, {}, {}},
        {"truncation toward zero",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":7.99}}}]}})",
         {{"a", {7, 7, 0}}},
         {},
         {}},
        {"member named like the counter first",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"x":"y","sentEventsTotal":3}}}]}})",
         {{"a", {3, 3, 0}}},
         {},
         {}},
        {"otherwise the first member",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"total":4,"x":"y"}}}]}})",
         {{"a", {4, 4, 0}}},
         {},
         {}},
        {"beyond 64 bits counts as the largest value",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":1e300}}}]}})",
         {{"a", {max, max, 0}}},
         {},
         {}},
        {"later node wins",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":1}}},)"
         R"({"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":2}}}]}})",
         {{"a", {2, 2, 0}}},
         {},
         {}},
        {"source and sink with one id",
         R"({"sources":{"nodes":[{"componentId":"s"}]},"sinks":{"nodes":[)" + okSink + "]}}",
         {{"s", {}}},
         {{"s", {10, 9, 500}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // json::parse throws on malformed text, so every case here is valid JSON and only
        // parseMetrics' handling of shapes is under test.
        auto m = parseMetrics(json::parse(c.data));
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->sources, c.sources);
        EXPECT_EQ(m->sinks, c.sinks);
        EXPECT_EQ(m->transforms, c.transforms);
    }
}

// A value that cannot be a count is an error naming the connection, the component id and the
// counter, together with the JSON type or the negative value. A bare number where the counter
// object belongs is refused, unlike null.
TEST(GraphQLAnswer, CountersThatAreNotCountsAreErrors) {
    struct Case {
        const char* name;
        std::string data;
        std::string want;
    };
    // The last case shows control characters in a component id escaped as \x.. in the message, so
    // the id cannot put raw control bytes into the error text.
    const Case cases[] = {
        {"negative",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":-3}}}]}})",
         "sources \"a\": counter sentEventsTotal is negative (-3)"},
        {"negative fraction",
         R"({"sinks":{"nodes":[{"componentId":"s","metrics":{"sentBytesTotal":{"sentBytesTotal":-0.5}}}]}})",
         "sinks \"s\": counter sentBytesTotal is negative (-0.5)"},
        {"text", R"({"sinks":{"nodes":[{"componentId":"s","metrics":{"sentEventsTotal":{"sentEventsTotal":"9"}}}]}})",
         "sinks \"s\": counter sentEventsTotal is string, not a number"},
        {"boolean",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":{"sentEventsTotal":true}}}]}})",
         "sources \"a\": counter sentEventsTotal is boolean, not a number"},
        {"a bare number for the counter object",
         R"({"sources":{"nodes":[{"componentId":"a","metrics":{"sentEventsTotal":5}}]}})",
         "sources \"a\": counter sentEventsTotal is number, not an object"},
        {"id escaped in the message",
         R"({"sources":{"nodes":[{"componentId":"a\u001b[2J","metrics":{"sentEventsTotal":{"sentEventsTotal":[]}}}]}})",
         "sources \"a\\x1b[2J\": counter sentEventsTotal is array, not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parseMetrics(json::parse(c.data));
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), c.want);
    }
}

TEST(GraphQLAnswer, MetricsAnswerWithPaging) {
    // Default cursors, with no "after" for any connection, as on a first request.
    PageCursors first;
    auto page = decodeMetricsAnswer(
        R"({"data":{"sources":{"pageInfo":{"hasNextPage":true,"endCursor":"c1"},"nodes":[{"componentId":"a"}]},)"
        R"("sinks":{"pageInfo":{"hasNextPage":false,"endCursor":"c9"},"nodes":[]},)"
        R"("transforms":{"pageInfo":{"hasNextPage":true},"nodes":[]}}})",
        first);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->metrics.sources.size(), 1u);
    // A connection stays active only when hasNextPage is true and an endCursor is given; sinks
    // stop for lack of a next page and transforms for lack of a cursor.
    EXPECT_TRUE(page->next.sources.active);
    EXPECT_EQ(page->next.sources.after, "c1");
    EXPECT_FALSE(page->next.sinks.active) << "no next page";
    EXPECT_FALSE(page->next.transforms.active) << "no cursor";

    // The request was made after "c1" and the answer's endCursor is "c1" again, so continuing
    // would fetch the same page forever.
    PageCursors again;
    again.sources.after = "c1";
    auto repeated = decodeMetricsAnswer(
        R"({"data":{"sources":{"pageInfo":{"hasNextPage":true,"endCursor":"c1"},"nodes":[]}}})", again);
    ASSERT_TRUE(repeated);
    EXPECT_FALSE(repeated->next.sources.active) << "a cursor that does not move ends the paging";

    struct Failure {
        const char* name;
        std::string body;
        std::string want;
    };
    // A GraphQL error wins over any data and only the first message is reported; an entry without
    // a message, or a null entry, still fails with empty text. Decoding failures get the "failed
    // to decode response: " prefix, including counter errors, where {"n":-1} is read through its
    // first member.
    const Failure failures[] = {
        {"GraphQL error", R"({"data":{"sources":{}},"errors":[{"message":"first"},{"message":"second"}]})",
         "GraphQL error: first"},
        {"error without message", R"({"errors":[{"path":["x"]}]})", "GraphQL error: "},
        {"null error", R"({"errors":[null]})", "GraphQL error: "},
        {"undecodable", R"({"data":"x"})", "failed to decode response: cannot decode string into the \"data\" object"},
        {"bad counter", R"({"data":{"sinks":{"nodes":[{"componentId":"s","metrics":{"sentEventsTotal":{"n":-1}}}]}}})",
         "failed to decode response: sinks \"s\": counter sentEventsTotal is negative (-1)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto got = decodeMetricsAnswer(f.body, first);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), f.want);
    }
}

// decodeVersionAnswer requires data.meta.versionString as text; a missing meta, a non-text value
// and a null answer all give the same message, while a GraphQL error is reported as one.
TEST(GraphQLAnswer, Version) {
    // The custom delimiter is needed because the text contains ")" followed by a quote, which
    // would end a plain raw string early.
    auto v = decodeVersionAnswer(R"j({"data":{"meta":{"versionString":"0.54.0 (x86_64-unknown-linux-gnu)"}}})j");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, "0.54.0 (x86_64-unknown-linux-gnu)");
    for (std::string body : {R"({"data":{}})", R"({"data":{"meta":{"versionString":5}}})", "null"}) {
        SCOPED_TRACE(body);
        auto bad = decodeVersionAnswer(body);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(), "failed to decode response: the answer holds no meta.versionString text");
    }
    auto refused = decodeVersionAnswer(R"({"errors":[{"message":"Unknown field \"meta\""}]})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "GraphQL error: Unknown field \"meta\"");
}

}  // namespace
}  // namespace mlf::vector
