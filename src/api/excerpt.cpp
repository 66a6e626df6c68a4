#include "api/excerpt.h"

#include "util/redact.h"

namespace mlf::api {
namespace {

// Without a trailing UTF-8 sequence that the cut left incomplete.
std::string_view withoutCutCharacter(std::string_view text) {
    for (size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto b = static_cast<unsigned char>(text[text.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? text.substr(0, text.size() - back) : text;
    }
    return text;
}

}  // namespace

std::string excerpt(std::string_view text, std::span<const std::string> secrets, bool cut) {
    std::string shown = redact(text, secrets, ExcerptBytes);
    if (!cut && text.size() <= ExcerptBytes) return shown;
    return std::string(withoutCutCharacter(shown)) + " [truncated]";
}

}  // namespace mlf::api
