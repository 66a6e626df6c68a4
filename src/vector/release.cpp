#include "vector/release.h"

#include <algorithm>

namespace mlf::vector {
namespace {

constexpr std::string_view spaces = " \t\r\n";

// The first word of text, removed from it.
std::string_view takeWord(std::string_view& text) {
    const size_t begin = text.find_first_not_of(spaces);
    if (begin == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(begin);
    const size_t end = std::min(text.find_first_of(spaces), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

}  // namespace

std::optional<VersionNumber> parseVersionOutput(std::string_view output) {
    if (takeWord(output) != "vector") return std::nullopt;
    const std::string_view release = takeWord(output);
    // "v0.57" is a tag, not what the program prints.
    if (release.starts_with('v')) return std::nullopt;
    return parseVersionNumber(release);
}

VersionNumber documentRelease(std::string_view versionOutput) {
    return parseVersionOutput(versionOutput).value_or(NewestSupported);
}

}  // namespace mlf::vector
