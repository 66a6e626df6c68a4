/*
 * Tests the HTTP module's perform against a local cpp-httplib server, EchoServer, which records
 * each request and serves fixed answers that can be slow, endless, oversized, redirecting or heavy
 * with headers. The cases cover what goes on the wire, that any status is a response, that
 * redirects and proxy variables are ignored, and the time, body and header limits. They also check
 * how malformed requests are told apart from transport failures through InvalidRequest, library
 * loading, and certificate verification over TLS. Each test builds its own server, and its
 * destructor releases waiting handlers before stopping.
 */
#include "api/http.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "support/process.h"

namespace mlf::http {
namespace {

using namespace std::chrono_literals;

// One request as the server parsed it, copied out of the handler while mu_ is held.
struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// A local server on a free port that records what it receives.
class EchoServer {
public:
    // Takes a server as an argument so the TLS test can pass an httplib::SSLServer; the routes and
    // the recording are the same either way.
    explicit EchoServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mu_);
                // Handlers run on the server's worker threads, so seen_ is appended under mu_, and
                // seen() copies it under mu_ as well.
                seen_.push_back(Seen{req.method, req.path, req.headers, req.body});
            }
            res.status = 201;
            res.set_header("X-Answer", "yes");
            res.set_content("answer-body", "text/plain");
        };
        server_->Get("/echo", handler);
        server_->Post("/echo", handler);
        server_->Put("/echo", handler);
        server_->Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
            res.status = 418;
            res.set_content("short and stout", "text/plain");
        });
        server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-First", "1");
            // This handler records nothing, so an empty seen() proves /echo was never requested.
            res.set_redirect("/echo", 302);
        });
        server_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mu_);
            // Waits up to 3 s but wakes as soon as the destructor sets stopping_, so a test that
            // timed out does not leave the server's shutdown waiting.
            stop_.wait_for(lock, 3s, [this] { return stopping_; });
            res.set_content("late", "text/plain");
        });
        // n bytes of body with the given status.
        server_->Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            // For /big?n=101&status=500 the answer is 101 bytes of 'b' with status 500; without
            // status it is 200.
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "text/plain");
        });
        // A body without end, as fast as it is read, or one byte every 50 ms.
        server_->Get("/endless", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("status"));
            const bool drip = req.has_param("drip");
            res.set_chunked_content_provider("text/plain", [this, drip](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mu_);
                // wait_for with a predicate returns true once stopping_ is set, and returning
                // false from the provider ends the body, so endless answers stop when the server
                // does. Otherwise it waits 50 ms for a drip, or not at all.
                if (stop_.wait_for(lock, drip ? 50ms : 0ms, [this] { return stopping_; })) return false;
                lock.unlock();
                static const std::string block(16 * 1024, 'e');
                // A drip writes one byte per call, so 512 bytes would take about 25.6 s, far
                // beyond the 700 ms limit of the tests; the fast path writes 16 KiB per call.
                return sink.write(block.data(), drip ? 1 : block.size());
            });
        });
        server_->Get("/many-headers", [](const httplib::Request& req, httplib::Response& res) {
            const size_t count = std::stoul(req.get_param_value("count"));
            // Each header carries a 1000-byte value, so count scales the header block: 200 headers
            // stay under the 262144-byte limit and 280 go over it.
            for (size_t i = 0; i < count; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
            res.set_content("after the headers", "text/plain");
        });
        // Binding first gives a free port before the thread starts. The loop then waits, for up to
        // 10 s, until the server is running, so the first request is not refused.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~EchoServer() {
        {
            std::lock_guard lock(mu_);
            // stopping_ is set under mu_ and notified before stop(), so the /slow and /endless
            // handlers return and neither stop() nor join() waits for them.
            stopping_ = true;
        }
        stop_.notify_all();
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::vector<Seen> seen_;
};

// A 5 s limit, so that a test which would otherwise hang fails instead.
Options quick() {
    Options o;
    o.timeout = 5s;
    return o;
}

TEST(Http, MethodsBodiesAndHeadersAreSentExactly) {
    // The explicit length keeps the NUL bytes. The body also carries CR LF and a non-UTF-8 byte,
    // and all of it must arrive unchanged.
    const std::string binary("a\0b\r\n{\"x\": 1}\xff", 15);
    struct Case {
        std::string method;
        std::string body;
        Headers headers;
        std::string wantContentType;  // empty: none at all
    };
    const Case cases[] = {
        {"GET", "", {{"X-Trace", "abc"}}, ""},
        {"POST", binary, {{"Content-Type", "application/json"}}, "application/json"},
        {"POST", "{}", {{"Authorization", "Bearer t0k"}}, ""},
        {"POST", "", {}, ""},
        {"PUT", "put-body", {{"Content-Type", "text/plain"}, {"X-Second", "2"}}, "text/plain"},
    };
    EchoServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        auto res = perform(Request{c.method, server.url("/echo"), c.headers, c.body}, quick());
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->status, 201);
        EXPECT_EQ(res->body, "answer-body");
        auto seen = server.seen().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body);
        for (const auto& [name, value] : c.headers) {
            ASSERT_EQ(seen.headers.count(name), 1u) << name;
            EXPECT_EQ(seen.headers.find(name)->second, value);
        }
        // perform adds neither Expect nor Accept, and it sends Content-Type only when the request
        // names one, as the POST carrying Authorization shows.
        EXPECT_EQ(seen.headers.count("Expect"), 0u);
        EXPECT_EQ(seen.headers.count("Accept"), 0u);
        if (c.wantContentType.empty()) {
            EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
        } else {
            EXPECT_EQ(seen.headers.find("Content-Type")->second, c.wantContentType);
        }
        // Every non-GET request states its length, including the empty POST, which sends 0.
        if (c.method != "GET") {
            EXPECT_EQ(seen.headers.find("Content-Length")->second, std::to_string(c.body.size()));
        }
    }
}

TEST(Http, HeadAsksWithoutBodyAndCapturesHeaders) {
    EchoServer server;
    auto res = perform(Request{"HEAD", server.url("/echo"), {}, ""}, quick());
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(server.seen().back().method, "HEAD");
    bool found = false;
    for (const auto& [name, value] : res->headers) found = found || (name == "X-Answer" && value == "yes");
    EXPECT_TRUE(found);
}

TEST(Http, AnyStatusIsAResponse) {
    EchoServer server;
    // A non-2xx status comes back as a Response with its body, not as an error.
    auto res = perform(Request{"GET", server.url("/teapot"), {}, ""}, quick());
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 418);
    EXPECT_EQ(res->body, "short and stout");
}

// A redirect is the answer: the place it names is never asked.
TEST(Http, RedirectsAreNotFollowed) {
    EchoServer server;
    // An Authorization header is sent so that any follow-up request would be visible; an empty
    // seen() shows that /echo was never requested.
    auto res = perform(Request{"GET", server.url("/redirect"), {{"Authorization", "Bearer t"}}, ""}, quick());
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(headerValue(res->headers, "x-first"), "1");
    EXPECT_EQ(headerValue(res->headers, "Location"), "/echo");
    EXPECT_EQ(redirectNote(*res), "redirected to /echo (not followed)");
    EXPECT_TRUE(server.seen().empty());
}

// Credentials and the query of a Location are replaced with [REDACTED], control bytes are left for
// the printer, and only the first Location is used. A 304 gives no note, and neither does a 3xx
// whose Location is missing or empty, nor a Location on a 200.
TEST(Http, RedirectNote) {
    const struct {
        long status;
        Headers headers;
        std::optional<std::string> want;
    } cases[] = {
        {301,
         {{"location", "https://u:p@other.test/x?sig=abc"}},
         "redirected to https://[REDACTED]@other.test/x?[REDACTED] (not followed)"},
        {307, {{"Location", "http://127.0.0.1:1/\x1b[2J"}}, "redirected to http://127.0.0.1:1/\x1b[2J (not followed)"},
        {308, {{"X-Other", "1"}, {"Location", "/next"}, {"Location", "/second"}}, "redirected to /next (not followed)"},
        {304, {{"Location", "/cached"}}, std::nullopt},
        {302, {}, std::nullopt},
        {302, {{"Location", ""}}, std::nullopt},
        {200, {{"Location", "/created"}}, std::nullopt},
        {404, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Response response;
        response.status = c.status;
        response.headers = c.headers;
        EXPECT_EQ(redirectNote(response), c.want) << c.status;
    }
}

TEST(Http, ProxySettingsOfTheEnvironmentAreIgnored) {
    EchoServer server;
    const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    // Each variable points at port 1 on loopback, where nothing listens, so a 201 from the echo
    // server proves perform ignored them. They are unset before the assertion so that a failure
    // does not leave them set for later tests.
    for (const char* name : names) ::setenv(name, "http://127.0.0.1:1", 1);
    auto res = perform(Request{"GET", server.url("/echo"), {}, ""}, quick());
    for (const char* name : names) ::unsetenv(name);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 201);
}

TEST(Http, TimeLimitCoversTheWholeExchange) {
    EchoServer server;
    Options o;
    // /slow holds its answer for 3 s. The 300 ms limit must end the whole exchange well under 2 s,
    // with a time-out error rather than an InvalidRequest.
    o.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto res = perform(Request{"GET", server.url("/slow"), {}, ""}, o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(res);
    EXPECT_EQ(find<InvalidRequest>(res.error()), nullptr);
    EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();
    EXPECT_LT(took, 2s);
}

TEST(Http, BodiesAreReadUpToTheirLimit) {
    EchoServer server;
    // Fail turns a body over bodyLimit into an AnswerTooLarge error, while Truncate keeps
    // bodyLimit bytes and sets truncated. A zero limit still accepts an empty body, and the
    // default limit is 1048576 bytes.
    const struct {
        const char* name;
        std::string path;
        size_t limit;
        BeyondLimit beyond;
        size_t wantBody;  // bytes kept
        bool wantTruncated;
        std::string wantError;  // empty: a response
    } cases[] = {
        {"exactly the limit", "/big?n=100", 100, BeyondLimit::Fail, 100, false, ""},
        {"one byte over fails", "/big?n=101", 100, BeyondLimit::Fail, 0, false,
         "answer too large: more than 100 bytes"},
        {"one byte over truncates", "/big?n=101", 100, BeyondLimit::Truncate, 100, true, ""},
        {"far over: the rest is read and dropped", "/big?n=3000000&status=500", 100, BeyondLimit::Truncate, 100, true,
         ""},
        {"an empty body within a zero limit", "/big?n=0", 0, BeyondLimit::Fail, 0, false, ""},
        {"the default limit", "/big?n=" + std::to_string(DefaultBodyLimit + 1), DefaultBodyLimit, BeyondLimit::Fail, 0,
         false, "answer too large: more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = quick();
        o.bodyLimit = c.limit;
        o.beyondLimit = c.beyond;
        auto res = perform(Request{"GET", server.url(c.path), {}, ""}, o);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().message(), c.wantError);
            EXPECT_NE(find<AnswerTooLarge>(res.error()), nullptr);
            continue;
        }
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->body.size(), c.wantBody);
        EXPECT_EQ(res->truncated, c.wantTruncated);
    }
}

TEST(Http, EndlessBodiesEndWithinTheTimeLimit) {
    EchoServer server;
    const struct {
        const char* name;
        std::string path;
        BeyondLimit beyond;
        bool readSuccessBody;
        long wantStatus;  // 0: an error is expected
        bool wantSomeBody;
    } cases[] = {
        // A success whose body is not wanted ends when its headers are in.
        {"2xx left unread", "/endless?status=200", BeyondLimit::Fail, false, 200, false},
        {"error answer, fast, truncated", "/endless?status=500", BeyondLimit::Truncate, false, 500, true},
        {"error answer, dripping, truncated", "/endless?status=500&drip=1", BeyondLimit::Truncate, false, 500, true},
        {"dripping without truncation is a time-out", "/endless?status=500&drip=1", BeyondLimit::Fail, true, 0, false},
    };
    // Each case gets 700 ms and a 512-byte limit. With readSuccessBody false, a 200 returns once
    // its headers are in, with an empty body. A 500 under Truncate keeps what arrived, up to 512
    // bytes, and marks it truncated even when the drip means the time limit ends the read. Under
    // Fail, the same drip ends in a time-out error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.timeout = 700ms;
        o.bodyLimit = 512;
        o.beyondLimit = c.beyond;
        o.readSuccessBody = c.readSuccessBody;
        auto start = std::chrono::steady_clock::now();
        auto res = perform(Request{"GET", server.url(c.path), {}, ""}, o);
        // A bound on a hang, far above the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        if (c.wantStatus == 0) {
            ASSERT_FALSE(res);
            EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();
            continue;
        }
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->status, c.wantStatus);
        EXPECT_EQ(!res->body.empty(), c.wantSomeBody);
        EXPECT_LE(res->body.size(), 512u);
        EXPECT_EQ(res->truncated, c.wantSomeBody);
    }
}

TEST(Http, HeadersHaveALimit) {
    EchoServer server;
    // Two hundred headers of about 1 KB each, roughly 200 KB in all, pass; 280 go over 262144
    // bytes and give AnswerTooLarge instead of a response.
    auto few = perform(Request{"GET", server.url("/many-headers?count=200"), {}, ""}, quick());
    ASSERT_TRUE(few) << few.error().message();
    EXPECT_EQ(few->body, "after the headers");
    auto many = perform(Request{"GET", server.url("/many-headers?count=280"), {}, ""}, quick());
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message(), "answer too large: headers over 262144 bytes");
    EXPECT_NE(find<AnswerTooLarge>(many.error()), nullptr);
}

TEST(Http, RefusedConnectionIsATransportError) {
    // A port that was free a moment ago and has nobody listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel pick a free port. Closing the socket without ever
    // listening leaves that port with nobody accepting, so the connection is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    auto res = perform(Request{"GET", url, {}, ""}, quick());
    ASSERT_FALSE(res);
    EXPECT_EQ(find<InvalidRequest>(res.error()), nullptr);
    // The wording is libcurl's; what matters is that a transport failure does not carry
    // InvalidRequest.
    EXPECT_NE(res.error().message().find("Couldn't connect to server"), std::string::npos) << res.error().message();
}

TEST(Http, RequestsThatCannotBeBuiltCarryInvalidRequest) {
    struct Case {
        Request request;
    };
    // Each request is malformed: an empty URL, a space in the scheme or no scheme at all, the file
    // and gopher schemes, a CR LF in a header value, or a space in a header name or in the method.
    // Those with a full URL point at port 1, so one that was actually sent would fail without
    // InvalidRequest.
    const Case cases[] = {
        {Request{"GET", "", {}, ""}},
        {Request{"GET", "ht tp://127.0.0.1/", {}, ""}},
        {Request{"GET", "://127.0.0.1/", {}, ""}},
        {Request{"GET", "file:///etc/hostname", {}, ""}},
        {Request{"GET", "gopher://127.0.0.1/", {}, ""}},
        {Request{"GET", "http://127.0.0.1:1/", {{"X-Bad", "a\r\nInjected: 1"}}, ""}},
        {Request{"GET", "http://127.0.0.1:1/", {{"Bad Name", "v"}}, ""}},
        {Request{"GE T", "http://127.0.0.1:1/", {}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.method + " " + c.request.url);
        auto res = perform(c.request, quick());
        ASSERT_FALSE(res);
        EXPECT_NE(find<InvalidRequest>(res.error()), nullptr) << res.error().message();
    }
}

TEST(Http, MissingLibraryIsReportedByName) {
    EXPECT_TRUE(loadLibrary());
    auto st = tryLoadLibrary("libmlf-no-such-library.so.4");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to load libmlf-no-such-library.so.4: "))
        << st.error().message();
}

TEST(Http, CertificateVerificationSwitch) {
    test::TempDir dir;
    // A throwaway self-signed certificate for localhost, valid for one day; the test is skipped
    // when openssl cannot make it.
    auto gen = test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                          "/CN=localhost", "-keyout", dir.sub("key.pem"), "-out", dir.sub("cert.pem")});
    if (gen.exitCode != 0) GTEST_SKIP() << "openssl could not make a certificate: " << gen.err;
    EchoServer server(std::make_unique<httplib::SSLServer>(dir.sub("cert.pem").c_str(), dir.sub("key.pem").c_str()));

    Options verify = quick();
    // With the default options, the self-signed certificate is refused as a transport error that
    // mentions the certificate; with verifyTls false, the same server answers 201.
    auto refused = perform(Request{"GET", server.url("/echo", "https"), {}, ""}, verify);
    ASSERT_FALSE(refused);
    EXPECT_EQ(find<InvalidRequest>(refused.error()), nullptr);
    EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();

    Options skip = quick();
    skip.verifyTls = false;
    auto accepted = perform(Request{"GET", server.url("/echo", "https"), {}, ""}, skip);
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->status, 201);
}

}  // namespace
}  // namespace mlf::http
