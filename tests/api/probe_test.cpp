// The HTTP destination probe against local destinations.
#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/client.h"
#include "support/process.h"

namespace mlf::api {
namespace {

struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;
};

// A destination on 127.0.0.1 answering every POST with a fixed status and
// body, and recording what it received.
class Destination {
public:
    Destination(int status, std::string body, const std::string& certFile = "", const std::string& keyFile = "")
        : status_(status), body_(std::move(body)) {
        server_ = certFile.empty() ? std::make_unique<httplib::Server>()
                                   : std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        scheme_ = certFile.empty() ? "http" : "https";
        server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            Received r{req.method, req.path, req.body, {}};
            for (const auto& [name, value] : req.headers) {
                if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) r.headers.emplace(name, value);
            }
            received_.push_back(std::move(r));
            res.status = status_;
            if (!body_.empty()) res.set_content(body_, "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only ends a loop that has started.
        for (int i = 0; i < 500 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Destination() {
        server_->stop();
        thread_.join();
    }

    std::string url(const std::string& path = "/ingest") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    int status_;
    std::string body_;
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Received> received_;
};

// A self-signed certificate for 127.0.0.1, made for the test.
struct Certificate {
    mlf::test::TempDir dir;
    std::string cert = dir.sub("cert.pem");
    std::string key = dir.sub("key.pem");
    Certificate() {
        auto r = mlf::test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                                 "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
};

std::set<std::string> headerNames(const Received& r) {
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) names.insert(name);
    return names;
}

std::string headerValue(const Received& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "<absent>" : it->second;
}

TEST(SendEvent, PostsTheEventWithItsHeaders) {
    Certificate certificate;
    struct Case {
        std::string name;
        bool tls;
        std::optional<SourceAuthConfig> auth;
        int status;
        std::string expectedAuthorization;
    };
    const std::vector<Case> cases = {
        {"plain without auth, 200", false, std::nullopt, 200, "<absent>"},
        {"plain with a token, 204", false, SourceAuthConfig{"bearer", "s3cr3t-token"}, 204, "Bearer s3cr3t-token"},
        {"https (insecure) with a token, 202", true, SourceAuthConfig{"bearer", "tok en"}, 202, "Bearer tok en"},
        {"https (insecure) without auth, 299", true, std::nullopt, 299, "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Destination dest(c.status, "", c.tls ? certificate.cert : "", certificate.key);
        Client client = NewClient(/*insecureSkipVerify=*/true);
        Status st = client.SendEvent(dest.url(), c.auth ? &*c.auth : nullptr, "{}");
        EXPECT_TRUE(st) << st.error().message();
        auto got = dest.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].path, "/ingest");
        EXPECT_EQ(got[0].body, "{}");
        EXPECT_EQ(headerValue(got[0], "Content-Type"), "text/plain");
        EXPECT_EQ(headerValue(got[0], "Authorization"), c.expectedAuthorization);
        std::set<std::string> expected = {"Content-Length", "Content-Type", "Host"};
        if (c.auth) expected.insert("Authorization");
        EXPECT_EQ(headerNames(got[0]), expected);
    }
}

TEST(SendEvent, StatusOutsideSuccessGivesTheWholeBody) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {401, "invalid token\nsee the docs", "HTTP 401: invalid token\nsee the docs"},
        {500, "", "HTTP 500: "},
        {302, "moved", "HTTP 302: moved"},
        {300, "multiple", "HTTP 300: multiple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Destination dest(c.status, c.body);
        SourceAuthConfig auth{"bearer", "t"};
        Status st = NewClient(false).SendEvent(dest.url(), &auth, "{}");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.message);
        EXPECT_EQ(dest.received().size(), 1u);
    }
}

TEST(SendEvent, AuthChecksComeBeforeAnythingIsSent) {
    Destination dest(200, "");
    struct Case {
        SourceAuthConfig auth;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"Bearer", "t"}, "unsupported auth type: Bearer"},
        {{"basic", "t"}, "unsupported auth type: basic"},
        {{"", "t"}, "unsupported auth type: "},
        {{"bearer", ""}, "bearer auth requires token"},
    };
    for (const Case& c : cases) {
        Status st = NewClient(false).SendEvent(dest.url(), &c.auth, "{}");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.message);
    }
    EXPECT_TRUE(dest.received().empty());
}

TEST(SendEvent, TransportFailures) {
    Certificate certificate;
    Destination tls(200, "", certificate.cert, certificate.key);
    // Verification on: the self-signed certificate is refused, nothing arrives.
    Status st = NewClient(false).SendEvent(tls.url(), nullptr, "{}");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to send request: ")) << st.error().message();
    EXPECT_EQ(find<http::InvalidRequest>(st.error()), nullptr);
    EXPECT_TRUE(tls.received().empty());

    // A port nobody listens on.
    int closedPort;
    {
        Destination gone(200, "");
        closedPort = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    st = NewClient(false).SendEvent("http://127.0.0.1:" + std::to_string(closedPort) + "/", nullptr, "{}");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to send request: ")) << st.error().message();
}

TEST(SendEvent, UnparseableUrlFailsToCreateTheRequest) {
    for (std::string url : {"", "http://exa mple.com/", "not a url"}) {
        Status st = NewClient(false).SendEvent(url, nullptr, "{}");
        ASSERT_FALSE(st) << url;
        EXPECT_TRUE(st.error().message().starts_with("failed to create request: ")) << st.error().message();
        EXPECT_NE(find<http::InvalidRequest>(st.error()), nullptr) << url;
    }
}

}  // namespace
}  // namespace mlf::api
