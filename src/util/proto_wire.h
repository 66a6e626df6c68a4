// Reading the protocol buffers wire format by hand, for the few small
// messages the program decodes. Fields are visited in the order they come;
// the caller skips the ones it does not know, so messages of a newer peer
// that added fields still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace mlf::protowire {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

struct Field {
    uint32_t number = 0;
    WireType type = WireType::Varint;
    uint64_t value = 0;      // Varint, Fixed64 and Fixed32 fields
    std::string_view bytes;  // Len fields: strings, bytes and embedded messages
};

// The fields of one message, one after the other. Malformed input (a varint
// that does not end, a length beyond the end, field number 0, a wire type
// that does not exist or a group) is an error, never read past the end.
class Reader {
public:
    explicit Reader(std::string_view data) : rest_(data) {}

    // The next field, or nothing at the end of the message.
    Result<std::optional<Field>> next();

private:
    Result<uint64_t> varint();
    std::string_view rest_;
};

// "varint", "64-bit", "length-delimited", ...
std::string_view wireTypeName(WireType type);

}  // namespace mlf::protowire
