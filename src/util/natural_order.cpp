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
constexpr Range letterRanges[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6},
    {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x0370, 0x0374}, {0x0376, 0x037D},
    {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x03F5}, {0x03F7, 0x0481},
    {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0560, 0x0588}, {0x05D0, 0x05EA},
    {0x0620, 0x064A}, {0x1E00, 0x1FBC}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A},
};

bool isDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Compares two digit runs (ASCII digits, possibly with leading zeros) by value.
int compareDigitRuns(std::u32string_view a, std::u32string_view b) {
    while (!a.empty() && a.front() == '0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

}  // namespace

bool isNaturalOrderLetter(char32_t cp) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return true;
    if (cp < 0x80 || cp == InvalidRune) return false;
    return std::any_of(std::begin(letterRanges), std::end(letterRanges),
                       [cp](const Range& r) { return cp >= r.lo && cp <= r.hi; });
}

bool naturalLess(std::string_view a, std::string_view b) {
    const std::vector<char32_t> ar = decodeUtf8(a);
    const std::vector<char32_t> br = decodeUtf8(b);
    bool lastDigit = false;
    size_t i = 0;
    while (i < ar.size() && i < br.size() && ar[i] == br[i]) {
        lastDigit = isDigit(ar[i]);
        ++i;
    }
    if (i == ar.size() || i == br.size()) return ar.size() < br.size();

    const char32_t ca = ar[i];
    const char32_t cb = br[i];
    const bool al = isNaturalOrderLetter(ca);
    const bool bl = isNaturalOrderLetter(cb);
    if (al && bl) return ca < cb;
    if (al || bl) return lastDigit ? al : bl;

    // Neither is a letter: compare the digit runs that start here by value.
    bool leadingOne = false;
    if (ca == '0' || cb == '0') {
        for (size_t j = i; j > 0 && isDigit(ar[j - 1]); --j) {
            if (ar[j - 1] != '0') {
                leadingOne = true;
                break;
            }
        }
    }
    size_t ae = i;
    while (ae < ar.size() && isDigit(ar[ae])) ++ae;
    size_t be = i;
    while (be < br.size() && isDigit(br[be])) ++be;
    std::u32string an = leadingOne ? U"1" : U"";
    std::u32string bn = an;
    an.append(ar.begin() + i, ar.begin() + ae);
    bn.append(br.begin() + i, br.begin() + be);
    if (int c = compareDigitRuns(an, bn); c != 0) return c < 0;
    if (ae != be) return ae < be;
    return ca < cb;
}

void sortNatural(std::vector<std::string>& keys) {
    // Insertion sort: safe with an order that is not a strict weak ordering.
    for (size_t i = 1; i < keys.size(); ++i) {
        std::string key = std::move(keys[i]);
        size_t j = i;
        while (j > 0 && naturalLess(key, keys[j - 1])) {
            keys[j] = std::move(keys[j - 1]);
            --j;
        }
        keys[j] = std::move(key);
    }
}

}  // namespace mlf
