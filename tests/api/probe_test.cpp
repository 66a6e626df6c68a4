// The HTTP destination probe against local destinations.
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "api/probe.h"
#include "fakes/http_destination.h"

namespace mlf::api {
namespace {

using mlf::test::HttpDestination;
using mlf::test::ReceivedRequest;
using mlf::test::SelfSignedCertificate;

// Collects only the header names a destination received, so a test can compare the whole set and
// catch any extra header the probe adds.
std::set<std::string> headerNames(const ReceivedRequest& r) {
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) names.insert(name);
    return names;
}

// Each case runs against a new destination, either plain or TLS with the self-signed certificate.
// insecureSkipVerify is true so the TLS cases reach the server at all. The statuses 200, 204, 202
// and 299 must all count as success, so any 2xx passes. Each case expects exactly one POST to
// /ingest carrying the body unchanged. The header names must be exactly Content-Length,
// Content-Type and Host, plus Authorization only when auth is given.
TEST(HttpProbe, PostsTheEventWithItsHeaders) {
    SelfSignedCertificate certificate;
    struct Case {
        std::string name;
        bool tls;
        std::optional<SourceAuthConfig> auth;
        int status;
        // "<absent>" is the value the destination's header() is compared with when no
        // Authorization header should arrive.
        std::string expectedAuthorization;
    };
    const std::vector<Case> cases = {
        {"plain without auth, 200", false, std::nullopt, 200, "<absent>"},
        {"plain with a token, 204", false, SourceAuthConfig{"bearer", "s3cr3t-token"}, 204, "Bearer s3cr3t-token"},
        {"https (insecure) with a token, 202", true, SourceAuthConfig{"bearer", "tok en"}, 202, "Bearer tok en"},
        {"https (insecure) without auth, 299", true, std::nullopt, 299, "<absent>"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case name, since every case reports from the same lines of
        // the loop.
        SCOPED_TRACE(c.name);
        // A null certificate gives a plain HTTP destination. The second argument is the answer
        // body, which is empty here.
        HttpDestination dest(c.status, "", c.tls ? &certificate : nullptr);
        // The pointer points into the optional and stays valid for the call; nullptr means no auth
        // at all.
        Status st =
            sendEvent(dest.url(), c.auth ? &*c.auth : nullptr, "{}", httpProbeOptions(/*insecureSkipVerify=*/true));
        EXPECT_TRUE(st) << st.error().message();
        auto got = dest.received();
        // ASSERT, because got[0] below needs exactly one request; a failure here ends the whole
        // test, not just this case.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].path, "/ingest");
        EXPECT_EQ(got[0].body, "{}");
        EXPECT_EQ(got[0].header("Content-Type"), "text/plain");
        EXPECT_EQ(got[0].header("Authorization"), c.expectedAuthorization);
        std::set<std::string> expected = {"Content-Length", "Content-Type", "Host"};
        if (c.auth) expected.insert("Authorization");
        EXPECT_EQ(headerNames(got[0]), expected);
    }
}

// Any status outside 2xx is an error, including 3xx, which is reported rather than followed: each
// case expects exactly one request. The message is "HTTP <status>", plus ": " and the body only
// when the body is non-empty. The body is cut to 512 characters with " [truncated]" appended.
// Every occurrence of the token is replaced by [REDACTED], the repeated one too.
TEST(HttpProbe, StatusOutsideSuccessGivesTheBodyCutAndRedacted) {
    const std::string token = "s3cr3t-token";
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Straddling case: 508 x's plus the 12-character token make the 512-character cut fall 4
    // characters into the token. The expected text replaces that partial token whole and keeps
    // none of the y's.
    const std::vector<Case> cases = {
        {401, "invalid token\nsee the docs", "HTTP 401: invalid token\nsee the docs"},
        {500, "", "HTTP 500"},  // no empty reason
        {304, "", "HTTP 304"},
        {302, "moved", "HTTP 302: moved"},
        {300, "multiple", "HTTP 300: multiple"},
        {403, "you sent Bearer " + token + " twice: " + token,
         "HTTP 403: you sent Bearer [REDACTED] twice: [REDACTED]"},
        {400, std::string(600, 'x'), "HTTP 400: " + std::string(512, 'x') + " [truncated]"},
        // The token straddles the part shown: it is replaced whole.
        {400, std::string(508, 'x') + token + std::string(100, 'y'),
         "HTTP 400: " + std::string(508, 'x') + "[REDACTED] [truncated]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        HttpDestination dest(c.status, c.body);
        SourceAuthConfig auth{"bearer", token};
        // Verification is off here, but the destination is plain HTTP, so the flag has no effect
        // on these cases.
        Status st = sendEvent(dest.url(), &auth, "{}", httpProbeOptions(false));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.message);
        EXPECT_EQ(dest.received().size(), 1u);
    }
}

// The destination answers with a copy of the request it received. The probe's own Authorization
// header thus comes back in the body and must be redacted like any other occurrence of the token.
TEST(HttpProbe, AnEchoOfTheRequestShowsNoToken) {
    HttpDestination echo(test::DestinationBehaviour{401, "", test::Hostile::EchoRequest});
    SourceAuthConfig auth{"bearer", "echoed-token-value"};
    Status st = sendEvent(echo.url(), &auth, "{}", httpProbeOptions(false));
    ASSERT_FALSE(st);
    const std::string message = st.error().message();
    EXPECT_TRUE(message.starts_with("HTTP 401: POST /ingest\n")) << message;
    EXPECT_NE(message.find("Authorization: Bearer [REDACTED]\n"), std::string::npos) << message;
    EXPECT_EQ(message.find("echoed-token-value"), std::string::npos) << message;
}

// The destination sends an oversized body. At 200 the probe must still succeed. At 500 the message
// keeps only the first 512 characters. The 10-second bound fails the test if the probe reads the
// whole body or waits for it.
TEST(HttpProbe, HugeAnswersAreNotKept) {
    for (int status : {200, 500}) {
        SCOPED_TRACE(status);
        HttpDestination huge(test::DestinationBehaviour{status, "", test::Hostile::HugeBody});
        auto start = std::chrono::steady_clock::now();
        Status st = sendEvent(huge.url(), nullptr, "{}", httpProbeOptions(false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a bound on a hang
        if (status == 200) {
            EXPECT_TRUE(st) << st.error().message();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "HTTP 500: " + std::string(512, 'A') + " [truncated]");
    }
}

// The auth type must be exactly "bearer", since "Bearer" is refused, and its token must be
// non-empty. The type is quoted as given, so an empty type leaves nothing after the colon.
// received() is checked after all four cases, so none of them may have opened a request.
TEST(HttpProbe, AuthChecksComeBeforeAnythingIsSent) {
    HttpDestination dest(200, "");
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
        Status st = sendEvent(dest.url(), &c.auth, "{}", httpProbeOptions(false));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.message);
    }
    EXPECT_TRUE(dest.received().empty());
}

// With verification on, the self-signed certificate fails the send. The error is not tagged
// InvalidRequest, which tells it apart from the malformed-URL errors tested below.
TEST(HttpProbe, TransportFailures) {
    SelfSignedCertificate certificate;
    HttpDestination tls(200, "", &certificate);
    // Verification on: the self-signed certificate is refused, nothing arrives.
    Status st = sendEvent(tls.url(), nullptr, "{}", httpProbeOptions(false));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to send request: ")) << st.error().message();
    EXPECT_EQ(find<http::InvalidRequest>(st.error()), nullptr);
    EXPECT_TRUE(tls.received().empty());

    // A port nobody listens on.
    int closedPort;
    {
        // The destination is destroyed at the end of this block, leaving a port number with
        // nothing listening, so the connection is refused.
        HttpDestination gone(200, "");
        closedPort = gone.port();
    }
    st = sendEvent("http://127.0.0.1:" + std::to_string(closedPort) + "/", nullptr, "{}", httpProbeOptions(false));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to send request: ")) << st.error().message();
}

// Each URL fails before any connection with "failed to create request: ". The cases are an empty
// string, a host containing a space, and text that is not a URL. The error carries InvalidRequest.
TEST(HttpProbe, UnparseableUrlFailsToCreateTheRequest) {
    for (std::string url : {"", "http://exa mple.com/", "not a url"}) {
        Status st = sendEvent(url, nullptr, "{}", httpProbeOptions(false));
        ASSERT_FALSE(st) << url;
        EXPECT_TRUE(st.error().message().starts_with("failed to create request: ")) << st.error().message();
        EXPECT_NE(find<http::InvalidRequest>(st.error()), nullptr) << url;
    }
}

// secondsUntil parses a certificate date and returns its distance from now in seconds, negative
// when already past. Both the "Mon DD hh:mm:ss YYYY GMT" and "YYYY-MM-DD hh:mm:ss GMT" forms are
// accepted. Unparseable text, trailing words or an empty string give nullopt. Worked: 13 days, 22
// h, 6 min and 49 s ahead is 1123200 + 79200 + 409 = 1202809. One day and one second back is
// -86401.
TEST(HttpProbe, SecondsUntilACertificateExpires) {
    const std::time_t now = 1797558791;  // Dec 18 01:53:11 2026 GMT
    const struct {
        const char* date;
        std::optional<long> seconds;
    } cases[] = {
        {"Dec 18 01:53:11 2026 GMT", 0},
        {"Dec 19 01:53:11 2026 GMT", 86400},
        {"Jan  1 00:00:00 2027 GMT", 1202809},
        {"Dec 17 01:53:10 2026 GMT", -86401},
        {"2026-12-18 01:53:12 GMT", 1},
        {"tomorrow", std::nullopt},
        {"Dec 18 01:53:11 2026 GMT trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(secondsUntil(c.date, now), c.seconds) << c.date;
}

}  // namespace
}  // namespace mlf::api
