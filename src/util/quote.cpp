/*
 * Escapes text for the program's output styles. isPrint answers with an ASCII test or with a
 * binary search over a table of code point ranges. appendEscaped is the shared escaper behind
 * quote and printable, and needsQuoting decides whether logValue may leave a value bare.
 * jsonString and shellQuote run their own loops because their escapes differ.
 */
#include "util/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

namespace mlf {
namespace {

struct Range {
    uint32_t lo;
    uint32_t hi;
};

// Must be sorted by lo and free of overlaps, because isPrint searches it by lo alone.
constexpr Range PrintableRanges[] = {
#include "util/unicode_print_table.inc"
};

constexpr char HexDigits[] = "0123456789abcdef";
bool isPrint(uint32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    // upper_bound finds the first range starting above cp, so the range before it is the last one
    // starting at or below cp. cp is printable when it does not pass that range's hi.
    auto it = std::upper_bound(std::begin(PrintableRanges), std::end(PrintableRanges), cp,
                               [](uint32_t v, const Range& r) { return v < r.lo; });
    if (it == std::begin(PrintableRanges)) return false;
    --it;
    return cp <= it->hi;
}

// Writes `digits` nibbles, most significant first: 0x1b with 2 digits gives "1b", and any bits
// above those digits are dropped.
void appendHex(std::string& out, uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigits[(value >> shift) & 0xF];
}

bool needsQuoting(std::string_view text) {
    if (text.empty()) return true;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Besides controls and DEL, a space, '=' or '"' forces quoting, because each one is
            // printable and would pass the isPrint test below.
            if (b < 0x20 || b == 0x7f || b == ' ' || b == '=' || b == '"') return true;
            ++i;
            continue;
        }
        size_t width;
        char32_t cp = decodeRuneAt(text, i, width);
        // Unicode spaces above ASCII are all non-printable.
        if (cp == InvalidRune || !isPrint(cp)) return true;
        i += width;
    }
    return false;
}

// Appends text with every non-printable character, and every byte of invalid
// UTF-8, written as an escape; with `quotes`, '"' and '\\' are escaped too.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
    for (size_t i = 0; i < text.size();) {
        size_t width;
        char32_t cp = decodeRuneAt(text, i, width);
        // An invalid sequence costs one byte, escaped as \xHH, and decoding resumes at the next
        // byte, so a bad lead byte does not swallow the valid characters after it.
        if (cp == InvalidRune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            i += 1;
            continue;
        }
        if (quotes && (cp == '"' || cp == '\\')) {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (isPrint(cp)) {
            out.append(text.substr(i, width));
        } else {
            switch (cp) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (cp < 0x20 || cp == 0x7F) {
                        out += "\\x";
                        appendHex(out, cp, 2);
                    } else if (cp < 0x10000) {
                        out += "\\u";
                        appendHex(out, cp, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, cp, 8);
                    }
            }
        }
        i += width;
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    appendEscaped(out, text, true);
    out += '"';
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, false);
    return out;
}

std::string logValue(std::string_view text) {
    if (needsQuoting(text)) return quote(text);
    return std::string(text);
}

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // ASCII bytes are handled one at a time without decoding; only bytes from 0x80 up go through
    // decodeRuneAt.
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    // Controls and DEL are escaped, so that no text moves a
                    // terminal's cursor when the record is shown.
                    if (b < 0x20 || b == 0x7f) {
                        out += "\\u00";
                        appendHex(out, b, 2);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        size_t width;
        char32_t cp = decodeRuneAt(text, i, width);
        // Each invalid sequence becomes U+FFFD, and the loop moves on by the width decodeRuneAt
        // reported.
        if (cp == InvalidRune) {
            out += "\\ufffd";
        } else if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
            // C1 controls (some terminals read U+009B as an escape) and the
            // line separators that JavaScript readers break on.
            out += "\\u";
            appendHex(out, cp, 4);
        } else {
            out.append(text.substr(i, width));
        }
        i += width;
    }
    out += '"';
    return out;
}

// Nothing is special inside single quotes, so each quote closes the word, adds an escaped quote
// and reopens it: it's becomes 'it'\''s', and empty text gives ''.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace mlf
