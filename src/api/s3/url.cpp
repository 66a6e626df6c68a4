/*
 * Splits endpoint addresses into scheme, host, port, path and query, rebuilds the host part for
 * Host headers and origins, and percent-encodes text byte by byte.
 */
#include "api/s3/url.h"

#include "util/quote.h"
#include "util/redact.h"
#include "util/strings.h"

namespace mlf::api::s3 {
namespace {

// Empty text is not all digits, though parseUrl only checks a port that was written.
bool allDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

}  // namespace

std::string Url::authority() const {
    // A port equal to the scheme's default is dropped, so "https" with "443" gives the bare host,
    // while "8443" gives "host:8443".
    bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    return defaultPort ? host : host + ":" + port;
}

std::string Url::origin() const { return scheme + "://" + authority(); }

Result<Url> parseUrl(std::string_view text) {
    auto invalid = [&] { return fail(makeError("invalid endpoint URL {}", quote(redactUrl(text)))); };
    size_t sep = text.find("://");
    if (sep == std::string_view::npos) return invalid();
    Url url;
    url.scheme = toLower(text.substr(0, sep));
    if (url.scheme != "http" && url.scheme != "https") return invalid();
    std::string_view rest = text.substr(sep + 3);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) return invalid();
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid();
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        url.host = std::string(authority.substr(0, close + 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid();
            url.port = std::string(after.substr(1));
        }
    } else {
        // The last colon splits off the port; a host with no colon keeps the whole authority and
        // no port.
        size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) url.port = std::string(authority.substr(colon + 1));
    }
    if (url.host.empty() || (!url.port.empty() && !allDigits(url.port))) return invalid();
    // Spaces, control bytes and non-ASCII bytes in the host are refused.
    for (unsigned char c : url.host) {
        if (c <= 0x20 || c >= 0x7f) return invalid();
    }
    // A trailing colon with no port, as in "host:" or "[::1]:", is refused.
    if (authority.back() == ':') return invalid();
    size_t q = tail.find('?');
    url.path = std::string(tail.substr(0, q));
    if (q != std::string_view::npos) url.query = std::string(tail.substr(q + 1));
    return url;
}

std::string uriEncode(std::string_view text, bool keepSlash) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            // Each other byte becomes '%' and two upper-case hex digits: a space gives "%20", and
            // '/' gives "%2F" unless keepSlash.
            out.push_back('%');
            out.push_back(Digits[c >> 4]);
            out.push_back(Digits[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace mlf::api::s3
