/*
 * ASCII-only string helpers: trimming, case folding and comparison, an edit distance, and the last
 * lines of a text. Bytes at or above 0x80 pass through case folding unchanged.
 */
#include "util/strings.h"

#include <algorithm>
#include <vector>

namespace mlf {
namespace {

constexpr std::string_view Space = " \t\n\v\f\r";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(Space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(Space) - first + 1);
}

std::string toLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The Levenshtein table plus a step that counts a swap of two adjacent characters as one edit, so
// "ab" and "ba" are 1 apart instead of 2.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string_view lastLines(std::string_view text, size_t count) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    size_t begin = text.size();
    for (size_t seen = 0; begin > 0; --begin) {
        // Stops at the count-th newline from the end, so begin lands just after it: "a\nb\nc\n"
        // with count 2 gives "b\nc". A count of 0, or more lines than exist, gives the whole text
        // minus its trailing line breaks.
        if (text[begin - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(begin);
}

}  // namespace mlf
