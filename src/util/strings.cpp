#include "util/strings.h"

#include <algorithm>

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

}  // namespace mlf
