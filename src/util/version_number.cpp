/*
 * Reads the leading major.minor of a release text into a VersionNumber and prints one back;
 * parsing takes two digit runs joined by a dot and then checks the single character that follows.
 */
#include "util/version_number.h"

#include <charconv>

namespace mlf {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits from the front of text.
std::optional<int> takeNumber(std::string_view& text) {
    size_t end = 0;
    while (end < text.size() && isDigit(text[end])) ++end;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // An empty run and a value too large for int both fail, and the text is consumed only on
    // success; leading zeros are read numerically, so "0.07" gives minor 7.
    if (end == 0 || ec != std::errc()) return std::nullopt;
    text.remove_prefix(end);
    return value;
}

}  // namespace

std::optional<VersionNumber> parseVersionNumber(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    const auto major = takeNumber(text);
    if (!major || !text.starts_with('.')) return std::nullopt;
    text.remove_prefix(1);
    const auto minor = takeNumber(text);
    if (!minor) return std::nullopt;
    if (!text.empty() && text.front() != '.' && text.front() != '-' && text.front() != '+') return std::nullopt;
    return VersionNumber{*major, *minor};
}

std::string toString(VersionNumber version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace mlf
