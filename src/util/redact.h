// Keeping secrets out of text that is about to be shown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The user information of a URL ("user:password"), empty when it has none.
std::string_view userInfoOf(std::string_view url);

}  // namespace mlf

namespace mlf {

// How many texts redactCredentials replaced, by what found them.
struct RedactionCounts {
    size_t secretValues = 0;    // a known secret, in any of its secretForms
    size_t urlUserInfo = 0;     // the user information of a URL ("user:password@")
    size_t urlQueryValues = 0;  // the value of a URL's query parameter
    size_t authorization = 0;   // what follows "Authorization:" or "Authorization="
    size_t bearer = 0;          // the word after "Bearer"
    size_t tokenKeys = 0;       // the value of a "token" key at the start of a line

    size_t total() const { return secretValues + urlUserInfo + urlQueryValues + authorization + bearer + tokenKeys; }
    RedactionCounts& operator+=(const RedactionCounts& other);
};

// Each non-empty secret as written in text, in JSON (escaped, and with "/"
// escaped too) and in base64 (with and without padding, standard and URL
// alphabets), without repeats.
std::vector<std::string> secretForms(std::span<const std::string> secrets);

// `text` with every occurrence of each secret replaced by "[REDACTED]", and then
// every text shaped like a credential whatever its value: URL user
// information, URL query values, Authorization values, bearer tokens and the
// values of "token" keys (a `${NAME}` reference is kept: it names, not holds,
// the secret). Pass secretForms() to catch the encoded forms. Counts are added
// to `counts` when given.
std::string redactCredentials(std::string_view text, std::span<const std::string> secrets,
                              RedactionCounts* counts = nullptr);

}  // namespace mlf
