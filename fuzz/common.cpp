/*
 * Implements the shared fuzz helpers as plain functions, with no state apart from the compiled
 * patterns in plainReadsAsOtherType. decodeAt is the one UTF-8 decoder here. validUtf8 and
 * hasControl walk a text through it, stepping by the length it returns, so a malformed byte is
 * passed over one at a time rather than ending the walk. unquote turns an escaped literal back
 * into bytes, using hexValue for its numeric escapes.
 */
#include "common.h"

#include <re2/re2.h>

#include "util/utf8.h"

namespace mlf::fuzz {

std::string show(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash itself is doubled so that the \x escapes written for other bytes stay
        // unambiguous: the bytes a, newline and backslash show as a\x0a\\.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

Decoded decodeAt(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {b0, 1};
    size_t len;
    char32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07;
    } else {
        // A continuation byte, or a byte from F8 up, cannot start a sequence.
        return {};
    }
    // A lead byte whose continuation bytes would run past the end fails as a whole with length 1,
    // so the caller resumes at the next byte.
    if (i + len > text.size()) return {};
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms are rejected by the smallest code point each length may carry. For example,
    // C0 80 decodes to 0 with length 2, which is below 0x80, so it fails. Surrogates and values
    // above U+10FFFF fail too.
    static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Decoded d = decodeAt(text, i);
        if (!d.cp) return false;
        i += d.length;
    }
    return true;
}

bool hasControl(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Decoded d = decodeAt(text, i);
        // Bytes that do not decode are skipped, so only well-formed characters count. The C1 range
        // is tested on code points: a lone byte 0x85 does not count, but C2 85 does.
        if (d.cp && (*d.cp < 0x20 || *d.cp == 0x7F || (*d.cp >= 0x80 && *d.cp <= 0x9F))) return true;
        i += d.length;
    }
    return false;
}

namespace {

std::optional<uint32_t> hexValue(std::string_view digits) {
    uint32_t v = 0;
    for (char c : digits) {
        // Shifting before each digit builds the value from the left, so "1F" gives 0x1 and then
        // 0x1F. Eight digits fill the 32 bits exactly for \U.
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

}  // namespace

std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (size_t i = 0; i < q.size();) {
        const char c = q[i];
        // An unescaped quote between the delimiters means the text is not one literal, as in
        // "a"b".
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= q.size()) return std::nullopt;
        const char e = q[i + 1];
        i += 2;
        switch (e) {
            case 'a': out += '\a'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'v': out += '\v'; continue;
            case '\\': out += '\\'; continue;
            case '"': out += '"'; continue;
            default: break;
        }
        const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (digits == 0 || i + digits > q.size()) return std::nullopt;
        auto v = hexValue(q.substr(i, digits));
        if (!v) return std::nullopt;
        i += digits;
        if (e == 'x') {
            out += static_cast<char>(*v);
        } else {
            if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
            mlf::appendUtf8(out, *v);
        }
    }
    return out;
}

std::string doubledDollars(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '$') out += '$';
    }
    return out;
}

bool plainReadsAsOtherType(std::string_view text) {
    // The resolvers of YAML 1.1 (in the forms of the reader the tests read
    // the generated document back with) and of the 1.2 core schema.
    static const RE2 null11(R"(~|null|Null|NULL|)");
    static const RE2 bool11(R"(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)");
    static const RE2 int11(
        R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)");
    static const RE2 float11(
        R"([-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?|\.[0-9][0-9_]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
    static const RE2 timestamp11(
        R"([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?([Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](\.[0-9]*)?([ \t]*(Z|[-+][0-9][0-9]?(:[0-9][0-9])?))?)");
    static const RE2 special11(R"(<<|=)");
    static const RE2 int12(R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)");
    static const RE2 float12(
        R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
    // The text reads as another type if any pattern matches it in full. The empty text counts too,
    // because the YAML 1.1 null pattern ends with an empty alternative.
    for (const RE2* re : {&null11, &bool11, &int11, &float11, &timestamp11, &special11, &int12, &float12}) {
        if (RE2::FullMatch(text, *re)) return true;
    }
    return false;
}

}  // namespace mlf::fuzz
