/*
 * Converts between UTF-8 bytes and code points. decodeRuneAt reads one sequence and reports its
 * width, decodeUtf8 steps through a text with it so that each bad byte yields one InvalidRune and
 * decoding resumes at the next byte, and appendUtf8 writes a code point back as one to four bytes.
 */
#include "util/utf8.h"

#include <string>

namespace mlf {

char32_t decodeRuneAt(std::string_view text, size_t i, size_t& width) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    width = 1;
    if (b0 < 0x80) return b0;
    size_t need;
    char32_t cp;
    char32_t min;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF only values past
    // U+10FFFF, so they fall to the invalid branch; `min` catches the overlong longer forms, e.g.
    // E0 80 80 decodes to 0, below 0x800.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return InvalidRune;
    }
    // The last continuation byte sits at i+need, which must be an index of the text: in a two-byte
    // text a lead C3 at 0 passes (1 < 2), a lone C3 fails.
    if (i + need >= text.size()) return InvalidRune;  // truncated
    for (size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return InvalidRune;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return InvalidRune;
    width = need + 1;
    return cp;
}

std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    // Each character consumes at least one byte, so the byte count bounds the output.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t width;
        out.push_back(decodeRuneAt(text, i, width));
        i += width;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace mlf
