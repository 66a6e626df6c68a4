/*
 * Checks the decoding of Vector's gRPC answers without any network: unwrapping the single
 * length-prefixed message of a unary answer body, reading components and the meta version from
 * protobuf bytes, naming gRPC status codes and percent-decoding grpc-message text. The protobuf
 * inputs come from encodeMessage, which takes a message type of observability.proto and its text
 * form, so the decoders see encoded bytes, including types that carry fields the decoder does not
 * know. Each table test runs every case under SCOPED_TRACE, so a failure names its case, and
 * compares either the decoded value or the exact error text.
 */
#include "vector/grpc_answer.h"

#include <gtest/gtest.h>

#include "support/vector_printers.h"

#include <limits>
#include <string>

#include "fakes/observability_api.h"

namespace mlf::vector {
namespace {

using namespace std::string_literals;
using test::encodeMessage;

// Builds the gRPC framing of one message: a flag byte, which is 0 for an uncompressed message,
// then the length as four big-endian bytes, then the message itself; framed("\x08\x01") gives 00
// 00 00 00 02 08 01, seven bytes in all.
std::string framed(const std::string& message, char flag = 0) {
    std::string out(1, flag);
    // The cast keeps only the low 32 bits of the size, which is all the prefix can hold; the
    // messages in these tests are a few bytes long.
    const auto n = static_cast<uint32_t>(message.size());
    // Shifts of 24, 16, 8 and 0 write the most significant byte first, as the prefix requires; a
    // length of 300 comes out as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    return out + message;
}

// A unary answer body must hold exactly one uncompressed, fully present framed message, and the
// result is its bytes without the prefix. The cases cover an empty body, a body shorter than the
// 5-byte prefix, the compressed flag, an unknown flag, a length beyond the body and a second
// message after the first, and each error must match its text exactly.
TEST(GrpcAnswer, OneUnaryMessage) {
    struct Case {
        const char* name;
        std::string body;
        std::string want;   // the message, when no error
        std::string error;  // the error, when one
    };
    // In the length case the prefix announces 9 bytes but only 2 follow it; the largest-length
    // case sets all 32 length bits, so the count 4294967295 must be reported exactly as it was
    // read.
    const Case cases[] = {
        {"a message", framed("\x08\x01"s), "\x08\x01"s, ""},
        {"an empty message", framed(""), "", ""},
        {"no body", "", "", "the answer holds no message"},
        {"cut inside the prefix", "\0\0\0"s, "", "the answer ends inside the 5-byte message prefix (3 bytes)"},
        {"compressed", framed("\x08\x01"s, 1), "", "the message is compressed, although no compression was asked for"},
        {"unknown flag", framed("", 7), "", "invalid message flag 7"},
        {"length beyond the body", "\0\0\0\0\x09\x08\x01"s, "",
         "the message prefix announces 9 bytes, but only 2 follow"},
        {"largest length", "\0\xff\xff\xff\xff"s, "",
         "the message prefix announces 4294967295 bytes, but only 0 follow"},
        {"two messages", framed("\x08\x01"s) + framed(""), "", "more than one message in a unary answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = grpcMessage(c.body);
        // An empty error text marks a case that must succeed; the ASSERT ends the case before *got
        // could read a result that holds no value.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

// Components come back split by component_type into source metrics, sink metrics and a set of
// transform ids. Unspecified and unknown types are dropped, a repeated id keeps its last entry, a
// component with absent or empty metrics gets zeroed metrics, fields from a newer message type are
// skipped, and ids are kept byte for byte even when they hold control characters.
TEST(GrpcAnswer, ComponentsEncodedByProtoc) {
    using Map = std::map<std::string, ComponentMetrics>;
    struct Case {
        const char* name;
        std::string type;  // message type of observability.proto
        std::string text;  // protobuf text form
        // For sinks the three numbers follow received_events_total, sent_events_total and
        // sent_bytes_total, as in {41, 40, 900}; for sources the first two both take
        // sent_events_total and the third takes received_bytes_total, as in {42, 42, 1000}.
        Map sources, sinks;
        std::set<std::string> transforms;
    };
    // The largest int64 counter must pass through unchanged, neither refused nor clipped.
    const int64_t max = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"nothing", "GetComponentsResponse", "", {}, {}, {}},
        {"one of each",
         "GetComponentsResponse",
         R"(components { component_id: "app" component_type: COMPONENT_TYPE_SOURCE on_type: "file"
                         metrics { received_bytes_total: 1000 sent_events_total: 42 } }
            components { component_id: "parse_syslog_app" component_type: COMPONENT_TYPE_TRANSFORM
                         outputs { output_id: "_default" } metrics { sent_events_total: 41 } }
            components { component_id: "morvane_sink_app" component_type: COMPONENT_TYPE_SINK
                         metrics { received_events_total: 41 sent_events_total: 40 sent_bytes_total: 900 } })",
         {{"app", {42, 42, 1000}}},
         {{"morvane_sink_app", {41, 40, 900}}},
         {"parse_syslog_app"}},
        {"no metrics yet",
         "GetComponentsResponse",
         R"(components { component_id: "app" component_type: COMPONENT_TYPE_SOURCE }
            components { component_id: "s" component_type: COMPONENT_TYPE_SINK metrics { } })",
         {{"app", {}}},
         {{"s", {}}},
         {}},
        {"fields a later release added",
         "FutureGetComponentsResponse",
         R"(cursor: "next" total: 7
            components { component_id: "app" component_type: COMPONENT_TYPE_SOURCE description: "tails"
                         started_at: 1700000000 primary_output { output_id: "x" } shard_sizes: [1, 2, 3]
                         drift: -99 metrics { sent_events_rate: 2.5 sent_events_total: 8 buffer_count: 3 } })",
         {{"app", {8, 8, 0}}},
         {},
         {}},
        {"unspecified and unknown types are left out",
         "GetComponentsResponse",
         R"(components { component_id: "a" component_type: COMPONENT_TYPE_UNSPECIFIED }
            components { component_id: "b" component_type: 9 })",
         {},
         {},
         {}},
        {"the last of one id wins",
         "GetComponentsResponse",
         R"(components { component_id: "a" component_type: COMPONENT_TYPE_SOURCE metrics { sent_events_total: 1 } }
            components { component_id: "a" component_type: COMPONENT_TYPE_SOURCE metrics { sent_events_total: 2 } })",
         {{"a", {2, 2, 0}}},
         {},
         {}},
        {"the largest counter",
         "GetComponentsResponse",
         R"(components { component_id: "a" component_type: COMPONENT_TYPE_SOURCE
                         metrics { sent_events_total: 9223372036854775807 } })",
         {{"a", {max, max, 0}}},
         {},
         {}},
        {"an id that is no text",
         "GetComponentsResponse",
         R"(components { component_id: "\033[2J\nStatus: Running" component_type: COMPONENT_TYPE_SINK })",
         {},
         {{"\x1b[2J\nStatus: Running", {}}},
         {}},
    };
    // Every case here must decode, and the maps and the set are compared whole, so an extra or a
    // missing id fails the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decodeComponents(encodeMessage(c.type, c.text));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->sources, c.sources);
        EXPECT_EQ(got->sinks, c.sinks);
        EXPECT_EQ(got->transforms, c.transforms);
    }
}

// A decoding error names the index of the failing component, then the field and its wire type
// where that applies. Protobuf that parses but carries a negative counter or a field of the wrong
// wire type is refused, and so are bytes that are not protobuf at all.
TEST(GrpcAnswer, BadComponentsAreErrors) {
    struct Case {
        const char* name;
        std::string message;
        std::string want;
    };
    const Case cases[] = {
        {"negative counter",
         encodeMessage("GetComponentsResponse",
                       R"(components { component_id: "a" component_type: COMPONENT_TYPE_SINK
                                       metrics { sent_events_total: -3 } })"),
         "component 0: counter sent_events_total is negative (-3)"},
        {"negative counter in the second component",
         encodeMessage("GetComponentsResponse",
                       R"(components { component_id: "a" component_type: COMPONENT_TYPE_SINK }
                          components { component_id: "b" metrics { received_bytes_total: -1 } })"),
         "component 1: counter received_bytes_total is negative (-1)"},
        {"not a message", "\xff\xff\xff"s, "truncated varint"},
        {"text where a message belongs", "hello world"s, "field 13: groups are not supported"},
        {"component cut short",
         "\x0a\x10\x0a\x03"
         "app"s,
         "field 1: length 16 exceeds the 5 bytes left"},
        {"id with the wrong wire type", "\x0a\x02\x08\x01"s,
         "component 0: field 1 (component_id) is varint, not length-delimited"},
        {"counter with the wrong wire type", "\x0a\x04\x2a\x02\x22\x00"s,
         "component 0: field 4 (sent_events_total) is length-delimited, not varint"},
        {"metrics with the wrong wire type", "\x0a\x02\x28\x01"s,
         "component 0: field 5 (metrics) is varint, not length-delimited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decodeComponents(c.message);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.want);
    }
}

// decodeMetaVersion reads only the version field: a newer message type with other fields before it
// still yields the version, and a version sent as a varint is an error that names the field.
TEST(GrpcAnswer, MetaVersion) {
    auto plain = decodeMetaVersion(encodeMessage("GetMetaResponse", R"(version: "0.57.0" hostname: "h")"));
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, "0.57.0");
    auto later = decodeMetaVersion(
        encodeMessage("FutureGetMetaResponse", R"(hostname: "h" build: "x" uptime_seconds: 5 version: "0.58.0")"));
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(*later, "0.58.0");
    // Zero bytes is a valid protobuf message with every field unset, so the result is success with
    // an empty version rather than an error.
    auto none = decodeMetaVersion("");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    auto bad = decodeMetaVersion("\x08\x05"s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "field 1 (version) is varint, not length-delimited");
}

// Status codes get their gRPC names, for example 14 is UNAVAILABLE, and codes outside the known
// range, such as 17 or -1, read UNKNOWN STATUS. grpcMessageText undoes percent-encoding: %C3%A9
// becomes two raw UTF-8 bytes, while a % without two hex digits after it, as in "100%" or "%zz",
// stays as it is.
TEST(GrpcAnswer, StatusNamesAndMessages) {
    EXPECT_EQ(grpcStatusName(0), "OK");
    EXPECT_EQ(grpcStatusName(12), "UNIMPLEMENTED");
    EXPECT_EQ(grpcStatusName(14), "UNAVAILABLE");
    EXPECT_EQ(grpcStatusName(16), "UNAUTHENTICATED");
    EXPECT_EQ(grpcStatusName(17), "UNKNOWN STATUS");
    EXPECT_EQ(grpcStatusName(-1), "UNKNOWN STATUS");
    EXPECT_EQ(grpcMessageText("not%20ready%3A%20try%20later"), "not ready: try later");
    EXPECT_EQ(grpcMessageText("caf%C3%A9"), "caf\xc3\xa9");
    EXPECT_EQ(grpcMessageText("100%"), "100%");
    EXPECT_EQ(grpcMessageText("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace mlf::vector
