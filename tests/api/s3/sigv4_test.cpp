// The signer against botocore's for the same requests, credentials and time.
#include "api/s3/sigv4.h"

#include "api/s3/crypto.h"

#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace mlf::api::s3 {
namespace {

using mlf::test::run;

// at() parses a compact UTC stamp such as "20240115T083000Z" with strptime. It converts the result
// with timegm rather than mktime, so the machine's time zone cannot shift the instant the signer
// and the Python script both use.
std::chrono::system_clock::time_point at(const std::string& stamp) {
    std::tm tm{};
    strptime(stamp.c_str(), "%Y%m%dT%H%M%SZ", &tm);
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Finds a header by name, ignoring case, by lowercasing each key before comparing, so name must be
// given in lower case. It returns the first match, or an empty string when no key matches, so an
// absent header compares equal to an expected "".
std::string header(const http::Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        std::string lower = key;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name) return value;
    }
    return {};
}

// One request signed on both sides. An empty token means no session token, and time uses the stamp
// format at() reads.
struct SignCase {
    std::string name;
    std::string method;
    std::string url;
    std::string body;
    http::Headers headers;
    std::string service;
    std::string region;
    std::string token;
    std::string time;
};

// Each case is signed in process and its inputs are written as JSON. The script runs once over the
// whole file, and its answers are matched to cases by index. The test is skipped rather than
// failed where python3 cannot import botocore.
TEST(SigV4, MatchesBotocore) {
    if (run({"python3", "-c", "import botocore"}).exitCode != 0) GTEST_SKIP() << "python3 cannot import botocore";

    // S3 requests go in already carrying the payload hash header; the STS case carries only its
    // content type.
    const http::Headers s3Headers = {{"X-Amz-Content-SHA256", std::string(EmptyPayloadHash)}};
    const std::vector<SignCase> cases = {
        {"virtual-hosted", "HEAD", "https://example-bucket.s3.eu-west-1.amazonaws.com/", "", s3Headers, "s3",
         "eu-west-1", "", "20240115T083000Z"},
        {"path style with port and token", "HEAD", "http://127.0.0.1:9000/my.dotted.bucket", "", s3Headers, "s3",
         "us-east-1", "FwoGZXIvYXdzEJr//////////token+/=", "20231231T235959Z"},
        {"default port left out", "HEAD", "https://s3.ap-southeast-2.amazonaws.com:443/logs-archive", "", s3Headers,
         "s3", "ap-southeast-2", "", "20200229T120000Z"},
        {"endpoint with a base path", "HEAD", "http://localhost:4566/base/archive-1", "", s3Headers, "s3",
         "eu-central-1", "session", "20250704T000102Z"},
        {"sts form post",
         "POST",
         "https://sts.us-west-2.amazonaws.com/",
         "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fprobe&"
         "RoleSessionName=s",
         {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
         "sts",
         "us-west-2",
         "tok",
         "20240301T101010Z"},
    };
    // The session token is left empty here and set per case in the loop.
    const Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "test"};

    nlohmann::json input = nlohmann::json::array();
    std::vector<http::Request> signedRequests;
    for (const SignCase& c : cases) {
        http::Request request{c.method, c.url, c.headers, c.body};
        // Copying per case keeps one case's token from carrying into the next.
        Credentials withToken = creds;
        withToken.sessionToken = c.token;
        ASSERT_TRUE(signRequest(request, withToken, {c.region, c.service, at(c.time)})) << c.name;
        // signRequest changes request in place, so the signed copy is kept for the comparison
        // after the script has run.
        signedRequests.push_back(request);
        input.push_back({{"method", c.method},
                         {"url", c.url},
                         {"body", c.body},
                         {"region", c.region},
                         {"service", c.service},
                         {"access_key", creds.accessKeyId},
                         {"secret_key", creds.secretAccessKey},
                         {"token", c.token},
                         {"time", c.time},
                         {"headers", c.headers}});
    }
    mlf::test::TempDir dir;
    std::string casesFile = dir.write("cases.json", input.dump());
    auto result = run({"python3", std::string(MLF_SOURCE_DIR) + "/tests/api/s3/botocore_sign.py", casesFile});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto expected = nlohmann::json::parse(result.out);
    // The script must answer with exactly one object per case, in the same order.
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& want = expected[i];
        const auto& got = signedRequests[i].headers;
        EXPECT_EQ(header(got, "authorization"), want.at("authorization").get<std::string>());
        EXPECT_EQ(header(got, "x-amz-date"), want.at("x-amz-date").get<std::string>());
        // value() with a default of "" means a case without a token expects the header to be
        // absent, since header() also returns "" then.
        EXPECT_EQ(header(got, "x-amz-security-token"), want.value("x-amz-security-token", ""));
        // Only the S3 cases send the content hash header in, so only they are compared on it.
        if (cases[i].service == "s3") {
            EXPECT_EQ(header(got, "x-amz-content-sha256"), want.at("x-amz-content-sha256").get<std::string>());
        }
    }
}

// A stale host and an old Authorization are present beforehand, to show signing replaces them
// instead of adding beside them.
TEST(SigV4, SetsHostDateAndToken) {
    http::Request request{"HEAD", "http://127.0.0.1:9000/bucket", {{"host", "stale"}, {"Authorization", "old"}}, ""};
    Credentials creds{"AKID", "secret", "session-token", "test"};
    ASSERT_TRUE(signRequest(request, creds, {"us-east-1", "s3", at("20240115T083000Z")}));
    EXPECT_EQ(header(request.headers, "host"), "127.0.0.1:9000");
    EXPECT_EQ(header(request.headers, "x-amz-date"), "20240115T083000Z");
    EXPECT_EQ(header(request.headers, "x-amz-security-token"), "session-token");
    // Both spellings are counted so a leftover "Authorization" next to a new "authorization" would
    // fail.
    int authorizations = 0;
    for (const auto& [name, value] : request.headers) {
        if (name == "Authorization" || name == "authorization") ++authorizations;
    }
    EXPECT_EQ(authorizations, 1);
    // The scope is key id, date, region, service and aws4_request; signed headers are lowercase
    // and sorted.
    EXPECT_TRUE(header(request.headers, "authorization")
                    .starts_with("AWS4-HMAC-SHA256 Credential=AKID/20240115/us-east-1/s3/aws4_request, "
                                 "SignedHeaders=host;x-amz-date;x-amz-security-token, Signature="));
    // The secret only feeds the signature and must not show up in the header text.
    EXPECT_EQ(header(request.headers, "authorization").find("secret"), std::string::npos);
}

TEST(Crypto, DigestsAndAMissingLibrary) {
    EXPECT_EQ(hexEncode(sha256("").value()), EmptyPayloadHash);
    // RFC 4231, test case 2.
    EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?").value()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A library that cannot be loaded must give a failed Status naming it, not end the process.
    Status missing = tryLoadCrypto("libcrypto-absent.so.99");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("failed to load libcrypto-absent.so.99: "))
        << missing.error().message();
}

}  // namespace
}  // namespace mlf::api::s3
