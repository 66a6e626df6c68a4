// What the fuzz targets share: an expectation that aborts with its reason (so
// the fuzzer keeps the input as a crash), and small decoders written
// independently of the program's own, to check its output against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#define FUZZ_EXPECT(cond, ...)                                                                 \
    do {                                                                                       \
        if (!(cond)) ::mlf::fuzz::failed(#cond, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (0)

namespace mlf::fuzz {

[[noreturn]] inline void failed(const char* cond, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: expectation failed: %s\n%s\n", file, line, cond, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The bytes written as C escapes, for messages about an input.
std::string show(std::string_view text);

// One character decoded from text[i]: its code point and length, or nullopt
// (length 1) for a byte that does not start a well-formed UTF-8 sequence.
struct Decoded {
    std::optional<char32_t> cp;
    size_t length = 1;
};
Decoded decodeAt(std::string_view text, size_t i);

bool validUtf8(std::string_view text);

// Whether the text holds a control character in any form a terminal acts on:
// a C0 byte, DEL, or a C1 character (U+0080 to U+009F).
bool hasControl(std::string_view text);

// Reverses a double-quoted text with backslash escapes (\a \b \f \n \r \t \v
// \\ \" \xHH for one byte, \uHHHH and \UHHHHHHHH for one character); nullopt
// when the text is not such a literal.
std::optional<std::string> unquote(std::string_view quoted);

// Every '$' written as "$$", as the collector's configuration reader expects.
std::string doubledDollars(std::string_view text);

// Whether a plain YAML scalar with this text would be read as something other
// than a string (null, boolean, number, timestamp, merge or value key) by a
// YAML 1.1 or a YAML 1.2 core-schema reader.
bool plainReadsAsOtherType(std::string_view text);

}  // namespace mlf::fuzz
