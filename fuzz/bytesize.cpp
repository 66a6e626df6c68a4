// Byte sizes: any text either parses to the number it spells (within the
// rounding of a double) or fails with the reason that applies first.
#include <cmath>
#include <string>

#include "common.h"
#include "util/bytesize.h"

namespace {

using mlf::fuzz::show;

struct Expected {
    enum class Outcome { Size, BadNumber, BadUnit, TooLarge, Either } outcome;
    long double bytes = 0;
};

bool isSpace(char32_t cp) {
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

// The unit text with white space (ASCII and Unicode) removed at both ends,
// ASCII letters lower-cased.
std::string unitOf(std::string_view rest) {
    std::vector<std::pair<size_t, size_t>> chars;  // offset, length
    std::vector<bool> space;
    for (size_t i = 0; i < rest.size();) {
        auto d = mlf::fuzz::decodeAt(rest, i);
        chars.emplace_back(i, d.length);
        space.push_back(d.cp && isSpace(*d.cp));
        i += d.length;
    }
    size_t first = 0;
    size_t last = chars.size();
    while (first < last && space[first]) ++first;
    while (last > first && space[last - 1]) --last;
    std::string unit;
    if (first < last)
        unit = std::string(
            rest.substr(chars[first].first, chars[last - 1].first + chars[last - 1].second - chars[first].first));
    for (char& c : unit) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return unit;
}

long double multiplier(const std::string& unit) {
    if (unit.empty() || unit == "b") return 1;
    static const std::string_view prefixes = "kmgtpe";
    if (unit.size() > 3) return 0;
    const size_t power = prefixes.find(unit[0]);
    if (power == std::string_view::npos) return 0;
    const std::string_view tail = std::string_view(unit).substr(1);
    if (tail.empty() || tail == "b") return std::pow(1000.0L, static_cast<long double>(power + 1));
    if (tail == "i" || tail == "ib") return std::pow(1024.0L, static_cast<long double>(power + 1));
    return 0;
}

Expected expect(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ',')) ++end;
    std::string number;
    int dots = 0;
    for (char c : text.substr(0, end)) {
        if (c == ',') continue;
        dots += c == '.';
        number += c;
    }
    if (number.size() == static_cast<size_t>(dots) || dots > 1) return {Expected::Outcome::BadNumber};
    const long double value = std::strtold(number.c_str(), nullptr);
    // Above the largest double the number is out of range; just above it,
    // rounding decides.
    constexpr long double Largest = 1.7976931348623157e308L;
    if (value > Largest * (1 + 0x1p-52L)) return {Expected::Outcome::BadNumber};
    if (value > Largest) return {Expected::Outcome::Either};
    const long double m = multiplier(unitOf(text.substr(end)));
    if (m == 0) return {Expected::Outcome::BadUnit};
    const long double bytes = value * m;
    if (bytes >= 9223372036854775808.0L) return {Expected::Outcome::TooLarge, bytes};
    return {Expected::Outcome::Size, bytes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = mlf::fuzz::asText(data, size);
    const Expected want = expect(text);
    auto got = mlf::parseByteSize(text);

    // A double carries 53 bits: allow that much relative error, and one byte
    // for the truncation of a value that lands just below a whole number.
    const long double slack = want.bytes * 0x1p-50L + 1;
    switch (want.outcome) {
        case Expected::Outcome::Size:
            // Right below 2^63 the rounding of a double decides.
            if (9223372036854775808.0L - want.bytes <= slack && !got) break;
            FUZZ_EXPECT(got.has_value(), "\"{}\" failed: {}", show(text), got.error().message());
            FUZZ_EXPECT(std::fabs(static_cast<long double>(*got) - want.bytes) <= slack,
                        "\"{}\" gave {}, expected about {}", show(text), *got, static_cast<double>(want.bytes));
            break;
        case Expected::Outcome::TooLarge:
            // Right at 2^63 the rounding of a double decides.
            if (want.bytes - 9223372036854775808.0L <= slack) break;
            FUZZ_EXPECT(!got.has_value() && got.error().message().starts_with("too large: "),
                        "\"{}\" should be too large", show(text));
            break;
        case Expected::Outcome::BadUnit:
            FUZZ_EXPECT(!got.has_value() && got.error().message().starts_with("unhandled size name: "),
                        "\"{}\" should have an unknown unit", show(text));
            break;
        case Expected::Outcome::Either: break;
        case Expected::Outcome::BadNumber:
            FUZZ_EXPECT(!got.has_value() && got.error().message().starts_with("invalid number "),
                        "\"{}\" should have an invalid number", show(text));
            break;
    }
    return 0;
}
