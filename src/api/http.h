// The one HTTP module. libcurl is loaded at run time on the first request, so
// commands that never make a request do not pay for it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mlf::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";  // GET, POST, PUT, HEAD
    std::string url;
    Headers headers;             // sent exactly as given, in this order
    std::string body;            // sent as is for POST and PUT
};

struct Options {
    // Limit for the whole exchange: connecting, sending, redirects and
    // reading the body to its end.
    std::chrono::milliseconds timeout{10000};
    bool verifyTls = true;  // certificate and host name checks
    // Proxy settings of the environment are never consulted.
};

struct Response {
    long status = 0;
    Headers headers;  // names as received
    std::string body;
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

// Performs one exchange. A request that cannot be built fails with an
// InvalidRequest record; transport failures (refused, timeout, TLS) fail
// with the transport's reason. Any HTTP status is a response, not an error.
Result<Response> perform(const Request& request, const Options& options);

// Loads the HTTP library now (it is otherwise loaded by the first request);
// fails with "failed to load libcurl.so.4: <reason>" when it is missing.
Status loadLibrary();

// Tries to load and initialise the HTTP library under another file name,
// without making it the one requests use; for checking the failure report.
Status tryLoadLibrary(const char* soname);

}  // namespace mlf::http
