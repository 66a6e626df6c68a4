// The one HTTP module. libcurl is loaded at run time on the first request, so
// commands that never make a request do not pay for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mlf::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";  // GET, POST, PUT, HEAD
    std::string url;
    Headers headers;   // sent exactly as given, in this order
    std::string body;  // sent as is for POST and PUT
};

// A peer decides how much it sends, never how much is kept: every response
// body is read up to a limit.
inline constexpr size_t DefaultBodyLimit = size_t{1024} * 1024;
// The header lines of one response kept at most, in bytes.
inline constexpr size_t HeaderLimit = size_t{256} * 1024;

// What becomes of a body longer than Options::bodyLimit.
enum class BeyondLimit {
    Fail,      // the exchange fails with AnswerTooLarge
    Truncate,  // the rest is read and dropped; see Response::truncated
};

// The proxy of one exchange. The proxy settings of the environment are
// never consulted: without a URL, the exchange goes direct.
struct Proxy {
    std::string url;      // http://[user:password@]host:port; empty for none
    std::string noProxy;  // hosts, domains and networks reached directly, comma-separated
    bool operator==(const Proxy&) const = default;
};

// The proxies of exchanges by the scheme of their URL: https:// ones take
// `https`, the others `http`.
struct Proxies {
    Proxy http;
    Proxy https;
    const Proxy& forUrl(std::string_view url) const {
        return url.size() >= 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://") ? https : http;
    }
};

// The client side of TLS beyond the two checks; empty texts are not used.
struct ClientTls {
    std::string caFile;    // the authorities to trust instead of the system's
    std::string certFile;  // a client certificate (PEM)
    std::string keyFile;   // its private key (PEM)
    std::string keyPass;   // the key's pass phrase
    // The name sent (SNI) and checked against the certificate instead of the
    // URL's host, to which the exchange still connects; the Host header
    // stays the URL's.
    std::string serverName;
};

// What the server's certificate says, as the TLS library describes it.
struct CertificateFacts {
    std::string subject;
    std::string issuer;
    std::string expireDate;  // "Dec 18 01:53:11 2027 GMT"
};

struct Options {
    // Limit for the whole exchange: connecting, sending and reading the
    // body to its end.
    std::chrono::milliseconds timeout{10000};
    bool verifyTls = true;  // certificate and host name checks
    // The host name check on its own; by default as verifyTls.
    std::optional<bool> verifyHostname;
    ClientTls tls;
    Proxy proxy;
    // Keep what the server's certificate says (Response::serverCertificate).
    bool certificateFacts = false;

    size_t bodyLimit = DefaultBodyLimit;
    BeyondLimit beyondLimit = BeyondLimit::Fail;
    // When false, the body of a 2xx answer is not read at all: the exchange
    // ends as soon as its headers are in.
    bool readSuccessBody = true;
    // HTTP/2 without TLS from the first byte ("prior knowledge"), as gRPC
    // servers speak it; fails with ErrNoHttp2 when the library lacks HTTP/2.
    bool http2PriorKnowledge = false;
};

struct Response {
    long status = 0;
    Headers headers;   // names as received
    Headers trailers;  // fields sent after the body (HTTP/2), names as received
    std::string body;
    // With BeyondLimit::Truncate: the body holds only its first bodyLimit
    // bytes, or the time limit was reached while it was being read (the
    // status and what had arrived are then the answer).
    bool truncated = false;
    // With Options::certificateFacts, over TLS: the server's certificate.
    std::optional<CertificateFacts> serverCertificate;
};

// The record in an error's chain when the request could not be built (a URL
// that cannot be parsed), as opposed to a transport failure.
class InvalidRequest final : public ErrorNode {
public:
    explicit InvalidRequest(std::string reason) : reason_(std::move(reason)) {}
    std::string message() const override { return reason_; }

private:
    std::string reason_;
};

// The record in an error's chain when the request was sent and what came
// back cannot be read as an answer: nothing, something that is not HTTP, or
// an answer cut off or malformed after its status line.
class BadAnswer final : public ErrorNode {
public:
    BadAnswer(std::string reason, bool notHttp) : reason_(std::move(reason)), notHttp_(notHttp) {}
    std::string message() const override { return reason_; }
    // Whether the peer answered with bytes that do not begin an HTTP answer.
    bool notHttp() const { return notHttp_; }

private:
    std::string reason_;
    bool notHttp_;
};

// The record in an error's chain when an answer exceeds a limit.
class AnswerTooLarge final : public ErrorNode {
public:
    explicit AnswerTooLarge(std::string what) : what_(std::move(what)) {}
    std::string message() const override { return "answer too large: " + what_; }

private:
    std::string what_;
};

// The record in an error's chain when the exchange ran out of time.
class TimedOut final : public ErrorNode {
public:
    explicit TimedOut(std::string reason) : reason_(std::move(reason)) {}
    std::string message() const override { return reason_; }

private:
    std::string reason_;
};

// The HTTP library was built without HTTP/2.
extern const Error ErrNoHttp2;

// Performs one exchange. A request that cannot be built fails with an
// InvalidRequest record; transport failures (refused, timeout, TLS) fail
// with the transport's reason (a TimedOut record when the time ran out), an
// answer that cannot be read with a BadAnswer record, an answer over a limit
// with an AnswerTooLarge record. Any HTTP status is a
// response, not an error. Redirects are never followed: a 3xx is the
// answer, its Location among the headers.
Result<Response> perform(const Request& request, const Options& options);

// The value of a header of the answer (the first of that name, any case),
// or nullopt.
std::optional<std::string> headerValue(const Headers& headers, std::string_view name);

// For a redirect (a 3xx other than 304 Not Modified, with a Location):
// "redirected to <location> (not followed)", the location's credentials and
// query redacted (it is not escaped); nullopt for any other answer.
std::optional<std::string> redirectNote(const Response& response);

// Whether the HTTP library can speak HTTP/2 (loads it when needed).
Result<bool> http2Supported();

// Loads the HTTP library now (it is otherwise loaded by the first request);
// fails with "failed to load libcurl.so.4: <reason>" when it is missing.
Status loadLibrary();

// Tries to load and initialise the HTTP library under another file name,
// without making it the one requests use; for checking the failure report.
Status tryLoadLibrary(const char* soname);

}  // namespace mlf::http
