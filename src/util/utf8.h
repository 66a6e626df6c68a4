// Decoding UTF-8 text into Unicode characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mlf {

// Marks a byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t InvalidRune = 0xFFFFFFFF;

// Decodes the sequence at text[i] and sets `width` to its length. An invalid
// or truncated sequence, an overlong form, a surrogate or a value above
// U+10FFFF gives InvalidRune with width 1.
char32_t decodeRuneAt(std::string_view text, size_t i, size_t& width);

// The characters of the text; each invalid byte becomes InvalidRune.
std::vector<char32_t> decodeUtf8(std::string_view text);

// Appends the UTF-8 form of a character.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace mlf
