#include "util/proto_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mlf::protowire {
namespace {

using namespace std::string_literals;

struct Seen {
    uint32_t number;
    WireType type;
    uint64_t value;
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.number << ", " << wireTypeName(s.type) << ", " << s.value << ", \"" << s.bytes << "\"}";
}

// Every field of data, or the error that stopped the reading.
Result<std::vector<Seen>> readAll(std::string_view data) {
    Reader reader(data);
    std::vector<Seen> out;
    for (;;) {
        std::optional<Field> f = TRY(reader.next());
        if (!f) return out;
        out.push_back(Seen{f->number, f->type, f->value, std::string(f->bytes)});
    }
}

TEST(ProtoWire, ReadsEveryWireType) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<Seen> want;
    };
    const Case cases[] = {
        {"empty message", "", {}},
        {"small varint", "\x08\x96\x01"s, {{1, WireType::Varint, 150, ""}}},
        {"largest varint", "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s, {{2, WireType::Varint, ~0ull, ""}}},
        {"negative int64 is ten bytes",
         "\x20\xfb\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
         {{4, WireType::Varint, static_cast<uint64_t>(-5), ""}}},
        {"varint with redundant zero groups", "\x08\x80\x80\x00"s, {{1, WireType::Varint, 0, ""}}},
        {"64-bit little endian",
         "\x09\x01\x02\x03\x04\x05\x06\x07\x08"s,
         {{1, WireType::Fixed64, 0x0807060504030201ull, ""}}},
        {"32-bit little endian", "\x0d\x01\x02\x03\x04"s, {{1, WireType::Fixed32, 0x04030201u, ""}}},
        {"string",
         "\x0a\x03"
         "app"s,
         {{1, WireType::Len, 0, "app"}}},
        {"empty string", "\x0a\x00"s, {{1, WireType::Len, 0, ""}}},
        {"two-byte tag, largest field number", "\xfa\xff\xff\xff\x0f\x01x"s, {{(1u << 29) - 1, WireType::Len, 0, "x"}}},
        {"fields in order",
         "\x08\x01\x12\x02hi\x08\x02"s,
         {{1, WireType::Varint, 1, ""}, {2, WireType::Len, 0, "hi"}, {1, WireType::Varint, 2, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = readAll(c.data);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ProtoWire, MalformedInputIsAnErrorNeverAnOverread) {
    struct Case {
        const char* name;
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {"tag cut short", "\x80"s, "truncated varint"},
        {"value cut short", "\x08\xff"s, "field 1: truncated varint"},
        {"varint over 64 bits", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s, "field 1: varint longer than 64 bits"},
        {"varint of eleven bytes", "\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s,
         "field 1: varint longer than 64 bits"},
        {"field number 0", "\x02\x00"s, "invalid field number 0"},
        {"field number over 2^29-1", "\x80\x80\x80\x80\x10"s, "invalid field number 536870912"},
        {"length beyond the end",
         "\x0a\x05"
         "abc"s,
         "field 1: length 5 exceeds the 3 bytes left"},
        {"huge length", "\x0a\xff\xff\xff\xff\x0f"s, "field 1: length 4294967295 exceeds the 0 bytes left"},
        {"64-bit value cut short", "\x09\x01\x02"s, "field 1: 8 bytes needed, 2 left"},
        {"32-bit value cut short", "\x0d\x01"s, "field 1: 4 bytes needed, 1 left"},
        {"group start", "\x0b"s, "field 1: groups are not supported"},
        {"group end", "\x0c"s, "field 1: groups are not supported"},
        {"wire type 6", "\x0e"s, "field 1: invalid wire type 6"},
        {"wire type 7", "\x0f"s, "field 1: invalid wire type 7"},
        {"good field, then garbage", "\x08\x01\x0f"s, "field 1: invalid wire type 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = readAll(c.data);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.want);
    }
}

}  // namespace
}  // namespace mlf::protowire
