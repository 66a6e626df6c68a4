/*
 * Turns size text such as "1.5 GiB" into a whole count of bytes, and a byte count back into a
 * short decimal reading. parseByteSize cuts the text at the first character that is not a digit,
 * dot or comma, drops the commas, and has parseNumber check and convert what is left. The rest of
 * the text is trimmed of ASCII and Unicode spaces, lowercased and looked up in Units, whose
 * multiplier scales the number before the 2^63 bound is checked. approximateByteSize needs none of
 * these helpers.
 */
#include "util/bytesize.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "util/utf8.h"

namespace mlf {
namespace {

// One accepted unit name, in lowercase, with the number of bytes it multiplies by; the empty name
// stands for a bare number.
struct Unit {
    std::string_view name;
    double multiplier;
};

constexpr double Kilo = 1e3;
constexpr double Kibi = 1024.0;

// Matched exactly after lowercasing, so "KiB" and "kib" find the same entry while "kbit" finds
// none; "b" and the empty name both mean whole bytes.
constexpr Unit Units[] = {
    {"", 1},
    {"b", 1},
    {"k", Kilo},
    {"kb", Kilo},
    {"ki", Kibi},
    {"kib", Kibi},
    {"m", Kilo* Kilo},
    {"mb", Kilo* Kilo},
    {"mi", Kibi* Kibi},
    {"mib", Kibi* Kibi},
    {"g", 1e9},
    {"gb", 1e9},
    {"gi", Kibi* Kibi* Kibi},
    {"gib", Kibi* Kibi* Kibi},
    {"t", 1e12},
    {"tb", 1e12},
    {"ti", 1099511627776.0},
    {"tib", 1099511627776.0},
    {"p", 1e15},
    {"pb", 1e15},
    {"pi", 1125899906842624.0},
    {"pib", 1125899906842624.0},
    {"e", 1e18},
    {"eb", 1e18},
    {"ei", 1152921504606846976.0},
    {"eib", 1152921504606846976.0},
};

// 2^63: the first size that does not fit a signed 64-bit count.
constexpr double Limit = 9223372036854775808.0;

// The characters taken as space at the ends of the unit text: the ASCII controls from tab to
// carriage return, space, the listed code points, and the range 0x2000 to 0x200A.
bool isUnicodeSpace(char32_t cp) {
    switch (cp) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Removes white space (ASCII and Unicode spaces) at both ends.
std::string_view trimSpace(std::string_view s) {
    // Each round decodes one character at the front and stops at the first one that is not a
    // space; decodeRuneAt reports through width how many bytes it took.
    while (!s.empty()) {
        size_t width;
        if (!isUnicodeSpace(decodeRuneAt(s, 0, width))) break;
        s.remove_prefix(width);
    }
    while (!s.empty()) {
        // Find the start of the last character.
        size_t start = s.size() - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), at most three, to reach the lead
        // byte of the last character.
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) {
            --start;
        }
        size_t width;
        char32_t cp = decodeRuneAt(s, start, width);
        if (start + width != s.size()) {  // not a whole character: the last byte alone
            start = s.size() - 1;
            cp = InvalidRune;
        }
        if (!isUnicodeSpace(cp)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Digits with at most one dot and at least one digit.
Result<double> parseNumber(const std::string& number) {
    // Only digits and dots reach here, because parseByteSize cut the text at the first other
    // character, so every byte that is not a dot counts as a digit.
    size_t digits = 0;
    size_t dots = 0;
    for (char c : number) {
        if (c == '.') {
            ++dots;
        } else {
            ++digits;
        }
    }
    // An empty number fails here, which covers text that starts with the unit or holds only
    // commas; "1.2.3" fails here as well.
    if (digits == 0 || dots > 1) {
        return fail(makeError("invalid number \"{}\": invalid syntax", number));
    }
    double value = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    // The fixed format refuses an exponent, and ptr must reach the end, so no trailing text slips
    // through.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        return fail(makeError("invalid number \"{}\": value out of range", number));
    }
    if (ec != std::errc() || ptr != last) {
        return fail(makeError("invalid number \"{}\": invalid syntax", number));
    }
    return value;
}

}  // namespace

Result<uint64_t> parseByteSize(std::string_view text) {
    size_t end = 0;
    // Commas are accepted anywhere among the digits, not only between thousands: "1,0,0" reads as
    // 100.
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ',')) {
        ++end;
    }
    std::string number;
    for (char c : text.substr(0, end)) {
        if (c != ',') number += c;
    }
    const double value = TRY(parseNumber(number));

    // Space between the number and the unit, and after the unit, is trimmed: "10 MiB " looks up
    // "mib".
    const std::string unit = lowerAscii(trimSpace(text.substr(end)));
    const Unit* found = nullptr;
    for (const Unit& u : Units) {
        if (u.name == unit) {
            found = &u;
            break;
        }
    }
    if (found == nullptr) return fail(makeError("unhandled size name: {}", unit));

    // For example, "1.5kib" gives 1.5 × 1024 = 1536 bytes.
    const double bytes = value * found->multiplier;
    // The limit is exclusive: "8ei" gives 8 × 2^60 = 2^63 and is refused. An infinite product also
    // fails this test.
    if (!(bytes < Limit)) return fail(makeError("too large: {}", text));
    // Fractions of a byte are cut off: "1.9b" gives 1.
    return static_cast<uint64_t>(std::trunc(bytes));
}

std::string approximateByteSize(uint64_t bytes) {
    static constexpr const char* Names[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Below 1000 the exact count is shown, with no decimal.
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    uint64_t unit = 1000;
    size_t index = 0;
    // Moves up by factors of 1000 while the quotient still has four or more digits, and stops at
    // EB, the last name.
    while (index + 1 < std::size(Names) && bytes / unit >= 1000) {
        unit *= 1000;
        ++index;
    }
    // tenths is the count in tenths of the chosen unit, rounded down. For example, 314,567,890
    // bytes with a unit of 10^6 gives 3145 tenths, shown as "314.5 MB". unit is at least 1000
    // here, so unit / 10 is never zero.
    const uint64_t tenths = bytes / (unit / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + Names[index];
}

}  // namespace mlf
