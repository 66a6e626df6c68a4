// The parts of an endpoint address that signing and addressing need.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf::api::s3 {

struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written, with brackets for IPv6 literals
    std::string port;    // empty when not written
    std::string path;    // as written, "" or starting with "/"
    std::string query;   // after "?", without it

    // host, plus ":port" when a port is written and it is not the scheme's
    // default: the Host header value.
    std::string authority() const;
    // scheme://authority
    std::string origin() const;
};

// Parses an absolute http or https address; user information and fragments
// are refused.
Result<Url> parseUrl(std::string_view text);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~);
// "/" too unless keepSlash.
std::string uriEncode(std::string_view text, bool keepSlash = false);

}  // namespace mlf::api::s3
