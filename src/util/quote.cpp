#include "util/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace mlf {
namespace {

struct Range {
    uint32_t lo;
    uint32_t hi;
};

constexpr Range printableRanges[] = {
#include "util/unicode_print_table.inc"
};

constexpr char hexDigits[] = "0123456789abcdef";
constexpr uint32_t invalidRune = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[i]; sets `width`. Invalid or truncated
// sequences, overlong forms, surrogates and values above U+10FFFF give
// invalidRune with width 1.
uint32_t decodeRune(std::string_view text, size_t i, size_t& width) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    width = 1;
    if (b0 < 0x80) return b0;
    size_t need;
    uint32_t cp;
    uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return invalidRune;
    }
    if (i + need >= text.size()) return invalidRune;  // truncated
    for (size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return invalidRune;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalidRune;
    width = need + 1;
    return cp;
}

bool isPrint(uint32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    auto it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), cp,
                               [](uint32_t v, const Range& r) { return v < r.lo; });
    if (it == std::begin(printableRanges)) return false;
    --it;
    return cp <= it->hi;
}

void appendHex(std::string& out, uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
}

bool needsQuoting(std::string_view text) {
    if (text.empty()) return true;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == ' ' || b == '=' || b == '"') return true;
            ++i;
            continue;
        }
        size_t width;
        uint32_t cp = decodeRune(text, i, width);
        // Unicode spaces above ASCII are all non-printable.
        if (cp == invalidRune || !isPrint(cp)) return true;
        i += width;
    }
    return false;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        size_t width;
        uint32_t cp = decodeRune(text, i, width);
        if (cp == invalidRune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            i += 1;
            continue;
        }
        if (cp == '"' || cp == '\\') {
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
    out += '"';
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
                    if (b < 0x20) {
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
        uint32_t cp = decodeRune(text, i, width);
        if (cp == invalidRune) {
            out += "\\ufffd";
        } else if (cp == 0x2028 || cp == 0x2029) {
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

}  // namespace mlf
