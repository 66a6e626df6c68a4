/*
 * Signs an HTTP request in place with AWS Signature Version 4. signRequest replaces the headers it
 * owns and builds the canonical request from the method, the path, the sorted query, the sorted
 * lower-cased headers and the payload hash. It hashes that request into the string to sign,
 * derives the signing key through chained HMACs and appends the Authorization header.
 */
#include "api/s3/sigv4.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include "api/s3/crypto.h"
#include "api/s3/url.h"
#include "util/strings.h"

namespace mlf::api::s3 {
namespace {

// Trims the value and collapses runs of blanks inside it to one space.
std::string canonicalValue(std::string_view value) {
    std::string out;
    bool pendingSpace = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            // A blank becomes pending only after some text, and a pending blank is written only
            // before the next character, so "  a \t b  " gives "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it, so "%41" gives "A" while "%4G" and
        // a trailing "%4" stay literal.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Parameters decoded, re-encoded strictly and sorted.
std::string canonicalQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        size_t eq = part.find('=');
        // Decoding before uriEncode makes an escaped and an unescaped spelling of the same text
        // come out the same; a part without '=' becomes "key=".
        std::string key = uriEncode(percentDecode(part.substr(0, eq)));
        std::string value = eq == std::string_view::npos ? "" : uriEncode(percentDecode(part.substr(eq + 1)));
        params.emplace_back(std::move(key), std::move(value));
    }
    // Pairs sort by encoded key and then by value, so repeated keys end up ordered by their
    // values.
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out.push_back('&');
        out += key + "=" + value;
    }
    return out;
}

// These headers stay out of the canonical set and the signed-header list but are still sent.
bool unsignedHeader(const std::string& name) {
    return name == "authorization" || name == "user-agent" || name == "expect" || name == "x-amzn-trace-id";
}

}  // namespace

std::string amzDate(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    // The time is always formatted in UTC, and its first eight characters are the day used in the
    // credential scope.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

Status signRequest(http::Request& request, const Credentials& credentials, const SigningScope& scope) {
    Url url = TRY(parseUrl(request.url));

    // Replace whatever the signer itself sets.
    std::erase_if(request.headers, [](const auto& header) {
        std::string name = toLower(header.first);
        return name == "host" || name == "x-amz-date" || name == "authorization" || name == "x-amz-security-token";
    });
    const std::string date = amzDate(scope.time);
    request.headers.insert(request.headers.begin(), {"Host", url.authority()});
    request.headers.emplace_back("X-Amz-Date", date);
    if (!credentials.sessionToken.empty())
        request.headers.emplace_back("X-Amz-Security-Token", credentials.sessionToken);

    std::string payloadHash;
    std::map<std::string, std::vector<std::string>> headers;
    for (const auto& [name, value] : request.headers) {
        std::string key = toLower(name);
        // A content hash set by the caller is used as given and is still signed; without one, the
        // body is hashed.
        if (key == "x-amz-content-sha256") payloadHash = value;
        if (unsignedHeader(key)) continue;
        headers[key].push_back(canonicalValue(value));
    }
    if (payloadHash.empty()) payloadHash = hexEncode(TRY(sha256(request.body)));

    std::string canonicalHeaders;
    std::string signedHeaders;
    // The std::map orders the names, and the values of a repeated header join with commas in
    // sending order: two "x-a" headers "1" and "2" give "x-a:1,2".
    for (const auto& [name, values] : headers) {
        canonicalHeaders += name + ":";
        for (size_t i = 0; i < values.size(); ++i) canonicalHeaders += (i > 0 ? "," : "") + values[i];
        canonicalHeaders += "\n";
        signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
    }

    const std::string canonicalRequest = request.method + "\n" + (url.path.empty() ? "/" : url.path) + "\n" +
                                         canonicalQuery(url.query) + "\n" + canonicalHeaders + "\n" + signedHeaders +
                                         "\n" + payloadHash;
    const std::string day = date.substr(0, 8);
    const std::string credentialScope = day + "/" + scope.region + "/" + scope.service + "/aws4_request";
    const std::string stringToSign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + credentialScope + "\n" + hexEncode(TRY(sha256(canonicalRequest)));

    // Each HMAC is keyed by the previous digest, starting from "AWS4" plus the secret and then
    // taking the day, the region, the service and "aws4_request"; the final key signs
    // stringToSign.
    Digest key = TRY(hmacSha256("AWS4" + credentials.secretAccessKey, day));
    key = TRY(hmacSha256(asBytes(key), scope.region));
    key = TRY(hmacSha256(asBytes(key), scope.service));
    key = TRY(hmacSha256(asBytes(key), "aws4_request"));
    const std::string signature = hexEncode(TRY(hmacSha256(asBytes(key), stringToSign)));

    request.headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" +
                                                      credentialScope + ", SignedHeaders=" + signedHeaders +
                                                      ", Signature=" + signature);
    return {};
}

}  // namespace mlf::api::s3
