/*
 * Decodes the protocol buffers wire format one field at a time. Reader keeps the unread tail of
 * the input in rest_. next() reads a tag varint, splits it into field number and wire type, then
 * consumes the value according to that type. Len fields come back as views into the original
 * input, so that buffer must outlive every Field read from it.
 */
#include "util/proto_wire.h"

#include <cstring>

namespace mlf::protowire {
namespace {

// The largest field number protocol buffers allow; any larger number in a tag is rejected.
constexpr uint32_t MaxFieldNumber = (1u << 29) - 1;

// Walks from the last byte to the first, so the bytes 0x01 0x02 give 0x0201.
uint64_t littleEndian(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace

std::string_view wireTypeName(WireType type) {
    switch (type) {
        case WireType::Varint: return "varint";
        case WireType::Fixed64: return "64-bit";
        case WireType::Len: return "length-delimited";
        case WireType::StartGroup: return "group start";
        case WireType::EndGroup: return "group end";
        case WireType::Fixed32: return "32-bit";
    }
    return "unknown";
}

// Each byte carries seven payload bits, lowest group first, with the high bit set while more bytes
// follow: 0xAC 0x02 gives 0x2C | (2 << 7) = 300. After nine bytes 63 bits are filled, so the tenth
// may only be 0 or 1, which also rules out a continuation bit there.
Result<uint64_t> Reader::varint() {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (rest_.empty()) return fail(Error("truncated varint"));
        const auto byte = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        // The tenth byte holds only the top bit of 64.
        if (i == 9 && byte > 1) return fail(Error("varint longer than 64 bits"));
        value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return fail(Error("varint longer than 64 bits"));
}

Result<std::optional<Field>> Reader::next() {
    if (rest_.empty()) return std::optional<Field>();
    const uint64_t tag = TRY(varint());
    Field field;
    const uint64_t number = tag >> 3;
    if (number == 0 || number > MaxFieldNumber) return fail(makeError("invalid field number {}", number));
    field.number = static_cast<uint32_t>(number);
    // The low three bits can also hold 6 or 7, which name no wire type and fall to the default
    // case.
    field.type = static_cast<WireType>(tag & 7);
    auto fixed = [&](size_t size) -> Status {
        if (rest_.size() < size) {
            return fail(makeError("field {}: {} bytes needed, {} left", field.number, size, rest_.size()));
        }
        field.value = littleEndian(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return {};
    };
    switch (field.type) {
        case WireType::Varint: field.value = TRY_WRAP(varint(), "field {}", field.number); break;
        case WireType::Fixed64: TRY(fixed(8)); break;
        case WireType::Fixed32: TRY(fixed(4)); break;
        case WireType::Len: {
            const uint64_t length = TRY_WRAP(varint(), "field {}", field.number);
            // The length is compared as uint64_t before the cast, so a huge length cannot be
            // truncated into one that fits.
            if (length > rest_.size()) {
                return fail(
                    makeError("field {}: length {} exceeds the {} bytes left", field.number, length, rest_.size()));
            }
            field.bytes = rest_.substr(0, static_cast<size_t>(length));
            rest_.remove_prefix(static_cast<size_t>(length));
            break;
        }
        case WireType::StartGroup:
        case WireType::EndGroup: return fail(makeError("field {}: groups are not supported", field.number));
        default: return fail(makeError("field {}: invalid wire type {}", field.number, static_cast<int>(tag & 7)));
    }
    return std::optional<Field>(field);
}

}  // namespace mlf::protowire
