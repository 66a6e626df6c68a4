/*
 * Reads protobuf messages field by field with protowire::Reader. eachField hands every field to a
 * callback that picks the numbers it knows and checks their wire type, so fields it does not know
 * are passed over. decodeComponents walks the repeated components field. decodeComponent and
 * decodeCounters gather one component into a RawComponent, and store files it into Metrics by its
 * type. grpcMessage strips the gRPC length prefix before any of this; grpcStatusName and
 * grpcMessageText turn the status trailers into readable text.
 */
#include "vector/grpc_answer.h"

#include <array>
#include <optional>

#include "util/proto_wire.h"

namespace mlf::vector {
namespace {

using protowire::Field;
using protowire::Reader;
using protowire::WireType;

// One flag byte and four length bytes.
constexpr size_t PrefixSize = 5;

// Field numbers of the messages read.
namespace response {
constexpr uint32_t Components = 1;
}
namespace component {
constexpr uint32_t Id = 1, Type = 2, Metrics = 5;
}
namespace counters {
constexpr uint32_t ReceivedBytes = 1, ReceivedEvents = 2, SentBytes = 3, SentEvents = 4;
}
namespace meta {
constexpr uint32_t Version = 1;
}

// The component_type values read; 0, the value when the field is absent, matches none of them.
enum ComponentType : uint64_t { Source = 1, Transform = 2, Sink = 3 };

// The error names the field number, its name and both wire types.
Status expectType(const Field& f, WireType want, std::string_view name) {
    if (f.type == want) return {};
    return fail(makeError("field {} ({}) is {}, not {}", f.number, name, protowire::wireTypeName(f.type),
                          protowire::wireTypeName(want)));
}

// Calls fn for every field of the message, so that fn only looks at the ones
// it knows.
template <typename Fn>
Status eachField(std::string_view message, Fn&& fn) {
    Reader reader(message);
    for (;;) {
        // nullopt marks the end of the message; a malformed field fails through TRY, and the first
        // error returned by fn stops the walk.
        std::optional<Field> field = TRY(reader.next());
        if (!field) return {};
        TRY(fn(*field));
    }
}

struct RawCounters {
    std::optional<int64_t> receivedBytes, receivedEvents, sentBytes, sentEvents;
};

Status readCounter(const Field& f, std::string_view name, std::optional<int64_t>& out) {
    TRY(expectType(f, WireType::Varint, name));
    // int64 on the wire: two's complement in 64 bits.
    const auto value = static_cast<int64_t>(f.value);
    // A wire value of 2^63 or more comes out negative here and is refused rather than stored.
    if (value < 0) return fail(makeError("counter {} is negative ({})", name, value));
    out = value;
    return {};
}

// An embedded message met twice is merged, as protobuf readers do.
Status decodeCounters(std::string_view message, RawCounters& c) {
    // A counter repeated in the message keeps its last value.
    return eachField(message, [&](const Field& f) -> Status {
        switch (f.number) {
            case counters::ReceivedBytes: return readCounter(f, "received_bytes_total", c.receivedBytes);
            case counters::ReceivedEvents: return readCounter(f, "received_events_total", c.receivedEvents);
            case counters::SentBytes: return readCounter(f, "sent_bytes_total", c.sentBytes);
            case counters::SentEvents: return readCounter(f, "sent_events_total", c.sentEvents);
            default: return {};
        }
    });
}

// type stays 0 when the message has no type field, and store then drops the component.
struct RawComponent {
    std::string id;
    uint64_t type = 0;
    RawCounters counters;
};

Result<RawComponent> decodeComponent(std::string_view message) {
    RawComponent c;
    TRY(eachField(message, [&](const Field& f) -> Status {
        switch (f.number) {
            case component::Id:
                TRY(expectType(f, WireType::Len, "component_id"));
                // A repeated id field keeps the last one.
                c.id = std::string(f.bytes);
                return {};
            case component::Type:
                TRY(expectType(f, WireType::Varint, "component_type"));
                c.type = f.value;
                return {};
            case component::Metrics:
                TRY(expectType(f, WireType::Len, "metrics"));
                // Counters are read into c.counters, which is kept across calls, so a second
                // metrics field only overwrites the counters it sets.
                return decodeCounters(f.bytes, c.counters);
            default: return {};
        }
    }));
    return c;
}

// A counter absent from the message counts as 0. For a source, sent_events_total fills both the
// first and the second field. A repeated source or sink id replaces the earlier entry, while a
// repeated transform id is kept once.
void store(Metrics& m, RawComponent&& c) {
    const RawCounters& n = c.counters;
    switch (c.type) {
        case Source: {
            const int64_t sent = n.sentEvents.value_or(0);
            m.sources.insert_or_assign(std::move(c.id), ComponentMetrics{sent, sent, n.receivedBytes.value_or(0)});
            break;
        }
        case Sink:
            m.sinks.insert_or_assign(
                std::move(c.id),
                ComponentMetrics{n.receivedEvents.value_or(0), n.sentEvents.value_or(0), n.sentBytes.value_or(0)});
            break;
        case Transform: m.transforms.insert(std::move(c.id)); break;
        default: break;  // a kind this program does not know of
    }
}

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<std::string_view> grpcMessage(std::string_view body) {
    if (body.empty()) return fail(Error("the answer holds no message"));
    if (body.size() < PrefixSize) {
        return fail(makeError("the answer ends inside the 5-byte message prefix ({} bytes)", body.size()));
    }
    // Cast first so that a byte of 0x80 or more compares as a positive number.
    const auto flag = static_cast<unsigned char>(body[0]);
    if (flag == 1) return fail(Error("the message is compressed, although no compression was asked for"));
    if (flag != 0) return fail(makeError("invalid message flag {}", flag));
    uint32_t length = 0;
    // Bytes 1 to 4 form a big-endian length: 00 00 01 02 gives 258.
    for (size_t i = 1; i < PrefixSize; ++i) length = (length << 8) | static_cast<unsigned char>(body[i]);
    const size_t follows = body.size() - PrefixSize;
    if (length > follows) {
        return fail(makeError("the message prefix announces {} bytes, but only {} follow", length, follows));
    }
    // A length shorter than what follows means more framed data after the message, which a unary
    // answer must not have.
    if (length < follows) return fail(Error("more than one message in a unary answer"));
    // The view points into body, so body must outlive it.
    return body.substr(PrefixSize);
}

Result<Metrics> decodeComponents(std::string_view message) {
    Metrics m;
    size_t index = 0;
    TRY(eachField(message, [&](const Field& f) -> Status {
        if (f.number != response::Components) return {};
        TRY(expectType(f, WireType::Len, "components"));
        auto c = decodeComponent(f.bytes);
        // index counts components from 0 in wire order and names the bad one in the error.
        if (!c) return fail(wrapf(c.error(), "component {}", index));
        ++index;
        store(m, std::move(*c));
        return {};
    }));
    return m;
}

Result<std::string> decodeMetaVersion(std::string_view message) {
    std::string version;
    TRY(eachField(message, [&](const Field& f) -> Status {
        // If version appears more than once the last wins; with none the result is empty text.
        if (f.number != meta::Version) return {};
        TRY(expectType(f, WireType::Len, "version"));
        version = std::string(f.bytes);
        return {};
    }));
    return version;
}

std::string_view grpcStatusName(long code) {
    static constexpr std::array<std::string_view, 17> Names = {
        "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
        "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
        "DATA_LOSS", "UNAUTHENTICATED"};
    // Codes 0 to 16 have names: 14 gives UNAVAILABLE, while 17 or -1 give UNKNOWN STATUS.
    if (code < 0 || code >= static_cast<long>(Names.size())) return "UNKNOWN STATUS";
    return Names[static_cast<size_t>(code)];
}

std::string grpcMessageText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Two characters must follow the percent sign: "%4" at the end or "%zz" is copied as it
        // is.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = hexDigit(value[i + 1]), lo = hexDigit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives the single byte 0x41, and i then skips both digits.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

}  // namespace mlf::vector
