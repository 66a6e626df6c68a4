// What a message shows of text a peer sent: a bounded part, with no secret.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mlf::api {

// The most a message shows of a peer's text, in bytes.
inline constexpr size_t ExcerptBytes = 512;

// The first ExcerptBytes bytes of `text` with every occurrence of each secret
// replaced by "[REDACTED]" (one that starts within them is replaced whole),
// followed by " [truncated]" when text was longer or `cut` says the text
// itself is incomplete. A UTF-8 character split by the cut is left out. The
// result still needs escaping before it is printed.
std::string excerpt(std::string_view text, std::span<const std::string> secrets, bool cut = false);

}  // namespace mlf::api
