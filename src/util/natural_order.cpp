#include "util/natural_order.h"

#include <algorithm>
#include <cstdint>

#include "util/utf8.h"

namespace mlf {
namespace {

struct Range {
    char32_t lo;
    char32_t hi;
};

// Letter ranges outside ASCII (an approximation of the Unicode letter class).
constexpr Range LetterRanges[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02C1}, {0x0370, 0x0374}, {0x0376, 0x037D}, {0x037F, 0x037F}, {0x0386, 0x0386},
    {0x0388, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0560, 0x0588},
    {0x05D0, 0x05EA}, {0x0620, 0x064A}, {0x1E00, 0x1FBC}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

bool isDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// The character at text[i] and its width; ASCII without a call.
char32_t charAt(std::string_view text, size_t i, size_t& width) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        width = 1;
        return byte;
    }
    return decodeRuneAt(text, i, width);
}

// The end of the run of ASCII digits that starts at text[i].
size_t digitRunEnd(std::string_view text, size_t i) {
    while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Compares two digit runs by value; with `leadingOne` both are read with a
// 1 in front, so their leading zeros count.
int compareDigitRuns(std::string_view a, std::string_view b, bool leadingOne) {
    if (!leadingOne) {
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

bool isNaturalOrderLetter(char32_t cp) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return true;
    if (cp < 0x80 || cp == InvalidRune) return false;
    return std::any_of(std::begin(LetterRanges), std::end(LetterRanges),
                       [cp](const Range& r) { return cp >= r.lo && cp <= r.hi; });
}

bool naturalLess(std::string_view a, std::string_view b) {
    // Equal characters may differ in their bytes (every invalid byte is the
    // same non-letter), so each key keeps its own position.
    size_t i = 0;
    size_t j = 0;
    bool lastDigit = false;
    char32_t ca = 0;
    char32_t cb = 0;
    while (true) {
        if (i == a.size() || j == b.size()) return i == a.size() && j != b.size();
        size_t wa;
        size_t wb;
        ca = charAt(a, i, wa);
        cb = charAt(b, j, wb);
        if (ca != cb) break;
        lastDigit = isDigit(ca);
        i += wa;
        j += wb;
    }

    const bool al = isNaturalOrderLetter(ca);
    const bool bl = isNaturalOrderLetter(cb);
    if (al && bl) return ca < cb;
    if (al || bl) return lastDigit ? al : bl;

    // Neither is a letter: compare the digit runs that start here by value.
    bool leadingOne = false;
    if (ca == '0' || cb == '0') {
        for (size_t k = i; k > 0 && isDigit(static_cast<unsigned char>(a[k - 1])); --k) {
            if (a[k - 1] != '0') {
                leadingOne = true;
                break;
            }
        }
    }
    const size_t ae = digitRunEnd(a, i);
    const size_t be = digitRunEnd(b, j);
    if (int c = compareDigitRuns(a.substr(i, ae - i), b.substr(j, be - j), leadingOne); c != 0) return c < 0;
    // The runs' ends, counted in characters as the keys' equal parts are.
    const size_t aRun = ae - i;
    const size_t bRun = be - j;
    if (aRun != bRun) return aRun < bRun;
    return ca < cb;
}

void sortNatural(std::vector<std::string>& keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
}

}  // namespace mlf
