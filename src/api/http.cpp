// libcurl is resolved with dlopen on the first request: the executable does
// not link it, so commands that make no request never load it.
#include "api/http.h"

#define CURL_DISABLE_TYPECHECK
// The bit-mask protocol options serve as a fallback for older libraries.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "util/dynlib.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/strings.h"

namespace mlf::http {
namespace {

constexpr const char* CurlLibrary = "libcurl.so.4";

// The few libcurl functions the module uses, with the prototypes of the
// headers.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
};

// The server's certificate among those the library reports: the first.
std::optional<CertificateFacts> certificateFactsOf(const CurlApi& api, CURL* h) {
    curl_certinfo* info = nullptr;
    if (api.easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1) {
        return std::nullopt;
    }
    CertificateFacts facts;
    for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
        const std::string_view line(item->data);
        auto take = [&](std::string_view label, std::string& out) {
            if (line.starts_with(label)) out = std::string(trim(line.substr(label.size())));
        };
        take("Subject:", facts.subject);
        take("Issuer:", facts.issuer);
        take("Expire date:", facts.expireDate);
    }
    return facts;
}

// Opens the library, resolves every function and initialises it once. The
// handle is kept for the life of the process.
Result<CurlApi> openCurl(const char* soname) {
    void* handle = TRY(openLibrary(soname));
    CurlApi api;
    Status st = resolveFunction(handle, soname, "curl_global_init", api.global_init);
    if (st) st = resolveFunction(handle, soname, "curl_easy_init", api.easy_init);
    if (st) st = resolveFunction(handle, soname, "curl_easy_setopt", api.easy_setopt);
    if (st) st = resolveFunction(handle, soname, "curl_easy_perform", api.easy_perform);
    if (st) st = resolveFunction(handle, soname, "curl_easy_getinfo", api.easy_getinfo);
    if (st) st = resolveFunction(handle, soname, "curl_easy_cleanup", api.easy_cleanup);
    if (st) st = resolveFunction(handle, soname, "curl_easy_strerror", api.easy_strerror);
    if (st) st = resolveFunction(handle, soname, "curl_slist_append", api.slist_append);
    if (st) st = resolveFunction(handle, soname, "curl_slist_free_all", api.slist_free_all);
    if (st) st = resolveFunction(handle, soname, "curl_version_info", api.version_info);
    if (!st) {
        closeLibrary(handle);
        return fail(st.error());
    }
    CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        return fail(makeError("failed to initialise {}: {}", soname, api.easy_strerror(rc)));
    }
    return api;
}

// The process-wide library, loaded on first use.
Result<const CurlApi*> curlApi() {
    static std::once_flag once;
    static Result<CurlApi> loaded = fail(Error("not loaded"));
    std::call_once(once, [] { loaded = openCurl(CurlLibrary); });
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

// What arrives of one exchange, within the limits of its options.
struct Capture {
    const CurlApi* api = nullptr;
    CURL* easy = nullptr;
    const Options* options = nullptr;
    Headers headers;
    Headers trailers;
    bool statusSeen = false;   // a status line arrived
    bool headersDone = false;  // the blank line after the final response's headers was seen
    size_t headerBytes = 0;
    std::string body;
    bool bodyStarted = false;
    bool successSkipped = false;  // a 2xx body not wanted: the transfer was ended on purpose
    bool bodyOverLimit = false;
    bool headersOverLimit = false;
};

// Keeps the body up to its limit. Returning less than was given ends the
// transfer with CURLE_WRITE_ERROR, which perform() tells apart by the flags.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* capture = static_cast<Capture*>(user);
    const Options& options = *capture->options;
    const size_t n = size * count;
    if (!capture->bodyStarted) {
        capture->bodyStarted = true;
        if (!options.readSuccessBody) {
            long status = 0;
            capture->api->easy_getinfo(capture->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && status <= 299) {
                capture->successSkipped = true;
                return 0;
            }
        }
    }
    const size_t room = options.bodyLimit - capture->body.size();
    if (n <= room) {
        capture->body.append(data, n);
        return n;
    }
    capture->body.append(data, room);
    capture->bodyOverLimit = true;
    // Truncating reads on and drops the rest, so the peer sees its answer
    // taken in full.
    return options.beyondLimit == BeyondLimit::Truncate ? n : 0;
}

// Called once per header line of every response received, including
// interim (1xx) responses; a status line starts a new response, so only the
// final one's headers remain. Lines after
// the blank line that ends the headers are trailers (HTTP/2 sends them after
// the body).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* capture = static_cast<Capture*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        capture->statusSeen = true;
        capture->headers.clear();
        capture->trailers.clear();
        capture->headersDone = false;
        capture->headerBytes = 0;
        return size * count;
    }
    capture->headerBytes += line.size();
    if (capture->headerBytes > HeaderLimit) {
        capture->headersOverLimit = true;
        return 0;
    }
    if (trim(line).empty()) {
        capture->headersDone = true;
        return size * count;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        Headers& target = capture->headersDone ? capture->trailers : capture->headers;
        target.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// The parts of a URL that the server name replaces: what precedes the host,
// the host, the port (empty when the scheme's), and the rest.
struct UrlParts {
    std::string head;  // "https://" and any user information with its '@'
    std::string host;  // as written, brackets included
    std::string port;
    std::string rest;
};

std::optional<UrlParts> splitUrl(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    size_t start = sep + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority = url.substr(start, end - start);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        start += at + 1;
        authority = authority.substr(at + 1);
    }
    parts.head = std::string(url.substr(0, start));
    size_t hostEnd = authority.starts_with('[') ? authority.find(']') : authority.find(':');
    if (authority.starts_with('[')) hostEnd = hostEnd == std::string_view::npos ? authority.size() : hostEnd + 1;
    if (hostEnd == std::string_view::npos) hostEnd = authority.size();
    parts.host = std::string(authority.substr(0, hostEnd));
    if (hostEnd < authority.size() && authority[hostEnd] == ':')
        parts.port = std::string(authority.substr(hostEnd + 1));
    parts.rest = std::string(url.substr(end));
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
    }
    return true;
}

bool isFieldValue(std::string_view s) {
    for (unsigned char c : s) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// The codes of failures to read what came back once the request was sent.
bool isAnswerFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:  // not HTTP (taken for HTTP/0.9)
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

Error invalid(std::string reason) { return Error(std::make_shared<InvalidRequest>(std::move(reason))); }

// Owns the easy handle and the header list of one exchange.
class Exchange {
public:
    explicit Exchange(const CurlApi& api) : api_(api), easy_(api.easy_init()) {}
    ~Exchange() {
        if (list_ != nullptr) api_.slist_free_all(list_);
        if (easy_ != nullptr) api_.easy_cleanup(easy_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CURL* easy() const { return easy_; }

    bool append(const std::string& line) {
        curl_slist* next = api_.slist_append(list_, line.c_str());
        if (next == nullptr) return false;
        list_ = next;
        return true;
    }
    curl_slist* list() const { return list_; }

private:
    const CurlApi& api_;
    CURL* easy_;
    curl_slist* list_ = nullptr;
};

}  // namespace

const Error ErrNoHttp2("libcurl.so.4 was built without HTTP/2");

Result<bool> http2Supported() {
    const CurlApi& api = *TRY(curlApi());
    const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_HTTP2) != 0;
}

Status loadLibrary() {
    auto api = curlApi();
    if (!api) return fail(api.error());
    return {};
}

Status tryLoadLibrary(const char* soname) {
    auto api = openCurl(soname);
    if (!api) return fail(api.error());
    return {};
}

std::optional<std::string> headerValue(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> redirectNote(const Response& response) {
    if (response.status < 300 || response.status > 399 || response.status == 304) return std::nullopt;
    const std::optional<std::string> location = headerValue(response.headers, "Location");
    if (!location || location->empty()) return std::nullopt;
    return "redirected to " + redactUrl(*location) + " (not followed)";
}

Result<Response> perform(const Request& request, const Options& options) {
    if (!isToken(request.method)) {
        return fail(invalid("invalid method " + quote(request.method)));
    }
    if (request.url.empty()) return fail(invalid("empty URL"));
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) return fail(invalid("invalid header field name " + quote(name)));
        if (!isFieldValue(value)) return fail(invalid("invalid header field value for " + quote(name)));
    }

    const CurlApi& api = *TRY(curlApi());
    if (options.http2PriorKnowledge && !TRY(http2Supported())) return fail(ErrNoHttp2);
    Exchange ex(api);
    CURL* h = ex.easy();
    if (h == nullptr) return fail(Error("failed to create an HTTP handle"));

    // Headers exactly as given; an empty value needs curl's "Name;" form.
    bool hasContentType = false;
    bool hasAccept = false;
    bool hasExpect = false;
    bool hasHost = false;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoreCase(name, "Host")) hasHost = true;
        if (equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
        if (equalsIgnoreCase(name, "Accept")) hasAccept = true;
        if (equalsIgnoreCase(name, "Expect")) hasExpect = true;
        if (!ex.append(value.empty() ? name + ";" : name + ": " + value)) {
            return fail(Error("failed to build the request headers"));
        }
    }
    // Suppress what curl would add by itself.
    bool ok = true;
    if (!hasExpect) ok = ok && ex.append("Expect:");
    if (!hasAccept) ok = ok && ex.append("Accept:");
    if (!hasContentType) ok = ok && ex.append("Content-Type:");
    if (!ok) return fail(Error("failed to build the request headers"));

    Capture capture;
    capture.api = &api;
    capture.easy = h;
    capture.options = &options;
    char errbuf[CURL_ERROR_SIZE] = {};
    auto set = [&](CURLoption option, auto value) { return api.easy_setopt(h, option, value); };

    CURLcode rc = CURLE_OK;
    auto check = [&](CURLcode code) {
        if (rc == CURLE_OK) rc = code;
    };
    check(set(CURLOPT_ERRORBUFFER, errbuf));
    check(set(CURLOPT_NOSIGNAL, 1L));
    check(set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())));
    // The server name stands in the URL for the host, and the connection goes
    // to the host all the same.
    std::string url = request.url;
    curl_slist* connectTo = nullptr;
    if (!options.tls.serverName.empty()) {
        auto parts = splitUrl(request.url);
        if (!parts) return fail(invalid("cannot find the host of the URL"));
        url = parts->head + options.tls.serverName + (parts->port.empty() ? "" : ":" + parts->port) + parts->rest;
        const std::string rule = options.tls.serverName + ":" + parts->port + ":" + parts->host + ":" + parts->port;
        connectTo = api.slist_append(nullptr, rule.c_str());
        if (connectTo == nullptr) return fail(Error("failed to build the request"));
        if (!hasHost) {
            const std::string hostLine = "Host: " + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
            if (!ex.append(hostLine)) return fail(Error("failed to build the request headers"));
        }
    }
    struct SlistOwner {
        const CurlApi& api;
        curl_slist* list;
        ~SlistOwner() {
            if (list != nullptr) api.slist_free_all(list);
        }
    } connectToOwner{api, connectTo};
    check(set(CURLOPT_URL, url.c_str()));
    if (connectTo != nullptr) check(set(CURLOPT_CONNECT_TO, connectTo));
    check(set(CURLOPT_PROXY, options.proxy.url.c_str()));
    check(set(CURLOPT_NOPROXY, options.proxy.url.empty() ? "*" : options.proxy.noProxy.c_str()));
    if (!options.tls.caFile.empty()) check(set(CURLOPT_CAINFO, options.tls.caFile.c_str()));
    if (!options.tls.certFile.empty()) check(set(CURLOPT_SSLCERT, options.tls.certFile.c_str()));
    if (!options.tls.keyFile.empty()) check(set(CURLOPT_SSLKEY, options.tls.keyFile.c_str()));
    if (!options.tls.keyPass.empty()) check(set(CURLOPT_KEYPASSWD, options.tls.keyPass.c_str()));
    if (options.certificateFacts) check(set(CURLOPT_CERTINFO, 1L));
    // A redirect is an answer, never followed: following it would send the
    // request, its credentials included, wherever the peer points.
    check(set(CURLOPT_FOLLOWLOCATION, 0L));
    check(set(CURLOPT_SSL_VERIFYPEER, options.verifyTls ? 1L : 0L));
    check(set(CURLOPT_SSL_VERIFYHOST, options.verifyHostname.value_or(options.verifyTls) ? 2L : 0L));
    check(set(CURLOPT_HTTPHEADER, ex.list()));
    check(set(CURLOPT_WRITEFUNCTION, &onBody));
    check(set(CURLOPT_WRITEDATA, static_cast<void*>(&capture)));
    check(set(CURLOPT_HEADERFUNCTION, &onHeader));
    check(set(CURLOPT_HEADERDATA, static_cast<void*>(&capture)));
    if (options.http2PriorKnowledge) {
        check(set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE)));
    }
    if (rc != CURLE_OK) return fail(makeError("failed to set up the request: {}", api.easy_strerror(rc)));

    // Only web addresses are fetched. Older libraries know only the
    // bit-mask form of this option.
    if (set(CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
        check(set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
    }

    const std::string& method = request.method;
    if (method == "GET") {
        check(set(CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD") {
        check(set(CURLOPT_NOBODY, 1L));
    } else {
        if (method == "POST") {
            check(set(CURLOPT_POST, 1L));
        } else {
            check(set(CURLOPT_CUSTOMREQUEST, method.c_str()));
        }
        if (method == "POST" || method == "PUT" || !request.body.empty()) {
            check(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
            check(set(CURLOPT_POSTFIELDS, request.body.data()));
        }
    }
    if (rc != CURLE_OK) return fail(makeError("failed to set up the request: {}", api.easy_strerror(rc)));

    rc = api.easy_perform(h);
    Response response;
    if (capture.headersOverLimit) {
        return fail(Error(std::make_shared<AnswerTooLarge>(fmt::format("headers over {} bytes", HeaderLimit))));
    }
    if (rc == CURLE_WRITE_ERROR && capture.bodyOverLimit) {
        return fail(Error(std::make_shared<AnswerTooLarge>(fmt::format("more than {} bytes", options.bodyLimit))));
    }
    const bool cutShort =
        rc == CURLE_OPERATION_TIMEDOUT && capture.bodyStarted && options.beyondLimit == BeyondLimit::Truncate;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && capture.successSkipped) && !cutShort) {
        std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(rc));
        if (rc == CURLE_OPERATION_TIMEDOUT) return fail(Error(std::make_shared<TimedOut>(std::move(reason))));
        // The same codes mean a request that cannot be built before anything
        // is sent, and an answer that cannot be read after.
        long sent = 0;
        api.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
        if (sent == 0 && (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)) {
            return fail(invalid(std::move(reason)));
        }
        if (sent > 0 && isAnswerFailure(rc)) {
            const bool notHttp =
                !capture.statusSeen && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY);
            return fail(Error(std::make_shared<BadAnswer>(std::move(reason), notHttp)));
        }
        return fail(Error(std::move(reason)));
    }
    response.truncated = capture.bodyOverLimit || cutShort;
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    response.headers = std::move(capture.headers);
    response.trailers = std::move(capture.trailers);
    response.body = std::move(capture.body);
    if (options.certificateFacts) response.serverCertificate = certificateFactsOf(api, h);
    return response;
}

}  // namespace mlf::http
