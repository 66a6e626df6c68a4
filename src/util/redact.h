// Keeping secrets out of text that is about to be shown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mlf {

inline constexpr std::string_view Redacted = "[REDACTED]";

// The bytes of `text` before position `end`, with every occurrence of each
// non-empty secret replaced by "[REDACTED]". An occurrence that starts before
// `end` is replaced whole even where it reaches beyond, so that cutting a text
// never shows the head of a secret. Where secrets overlap at one position the
// longest is replaced.
std::string redact(std::string_view text, std::span<const std::string> secrets, size_t end = std::string_view::npos);

// A URL as it may be shown: the user information before the host
// ("user:password@") and the whole query, which may carry keys, are each
// replaced by "[REDACTED]"; the scheme, host, port, path and fragment stay.
// The result is not escaped: it still needs the form it is shown in.
std::string redactUrl(std::string_view url);

}  // namespace mlf
