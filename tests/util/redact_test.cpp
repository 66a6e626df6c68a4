#include "util/redact.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mlf {
namespace {

TEST(Redact, EveryOccurrenceOfEverySecret) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        size_t end;
        std::string want;
    } cases[] = {
        {"no secrets", "Bearer abc", {}, std::string::npos, "Bearer abc"},
        {"empty secrets are ignored", "Bearer abc", {"", ""}, std::string::npos, "Bearer abc"},
        {"every occurrence", "abc-abc abc", {"abc"}, std::string::npos, "[REDACTED]-[REDACTED] [REDACTED]"},
        {"back to back", "tokentoken", {"token"}, std::string::npos, "[REDACTED][REDACTED]"},
        {"two secrets", "key=k1 token=t2", {"k1", "t2"}, std::string::npos, "key=[REDACTED] token=[REDACTED]"},
        {"overlapping: the longest wins", "secret-long", {"secret", "secret-long"}, std::string::npos, "[REDACTED]"},
        {"bytes kept as they are",
         std::string("a\0b\xff", 4),
         {"b"},
         std::string::npos,
         std::string("a\0[REDACTED]\xff", 13)},
        {"cut before a secret", "0123456789", {"89"}, 5, "01234"},
        {"a secret across the cut is replaced whole", "0123456789", {"456"}, 5, "0123[REDACTED]"},
        {"a secret starting at the cut is left out", "0123456789", {"567"}, 5, "01234"},
        {"end beyond the text", "abc", {"c"}, 10, "ab[REDACTED]"},
        {"a secret longer than the text", "abc", {"abcd"}, std::string::npos, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.text, c.secrets, c.end), c.want) << c.name;
    }
}

TEST(Redact, UrlCredentialsAndQuery) {
    const struct {
        std::string url;
        std::string want;
    } cases[] = {
        {"https://example.test/in", "https://example.test/in"},
        {"http://user:s3cret@127.0.0.1:1/x?api_key=TOPSECRET", "http://[REDACTED]@127.0.0.1:1/x?[REDACTED]"},
        {"https://user@example.test", "https://[REDACTED]@example.test"},
        {"https://a@b@example.test:8443/p", "https://[REDACTED]@example.test:8443/p"},
        {"https://example.test/p@q?k=v&t=w#frag", "https://example.test/p@q?[REDACTED]#frag"},
        {"https://example.test?k=v", "https://example.test?[REDACTED]"},
        {"/relative?sig=abc", "/relative?[REDACTED]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redactUrl(c.url), c.want) << c.url;
}

TEST(RedactCredentials, KnownSecretsAndEveryCredentialShape) {
    const std::vector<std::string> secrets = {"s3cr3t-value", "tok/en\"x"};
    const struct {
        const char* name;
        std::string text;
        std::string want;
        RedactionCounts counts;
    } cases[] = {
        {"nothing to redact", "level=info msg=started\n", "level=info msg=started\n", {}},
        {"a known secret anywhere",
         "got s3cr3t-value twice: s3cr3t-value",
         "got [REDACTED] twice: [REDACTED]",
         {.secretValues = 2}},
        {"URL user information",
         "url: https://bob:pa55@example.com/x and ftp://anon@host",
         "url: https://[REDACTED]@example.com/x and ftp://[REDACTED]@host",
         {.urlUserInfo = 2}},
        {"an @ in the path is no user information", "https://example.com/a@b", "https://example.com/a@b", {}},
        {"URL query values",
         "GET http://h/p?key=abc&flag&sig=xyz#frag done",
         "GET http://h/p?key=[REDACTED]&flag&sig=[REDACTED]#frag done",
         {.urlQueryValues = 2}},
        {"a quoted URL ends at its quote",
         "\"https://h/?a=1\", \"b=2\"",
         "\"https://h/?a=[REDACTED]\", \"b=2\"",
         {.urlQueryValues = 1}},
        {"Authorization header",
         "> Authorization: Basic dXNlcjpwYXNz\r\n",
         "> Authorization: [REDACTED]\r\n",
         {.authorization = 1}},
        {"Authorization in JSON keeps the quotes",
         R"({"authorization": "Bearer abcdefgh12", "n": 1})",
         R"({"authorization": "[REDACTED]", "n": 1})",
         {.authorization = 1}},
        {"bearer text", "sent Bearer eyJhbGciOi.payload.sig to h", "sent Bearer [REDACTED] to h", {.bearer = 1}},
        {"the word bearer alone",
         "auth type: bearer\n  token: ${APP_TOKEN}\n",
         "auth type: bearer\n  token: ${APP_TOKEN}\n",
         {}},
        {"token keys of YAML, TOML and JSON",
         "  token: plain-literal\ntoken = \"quoted\"\n  \"token\": \"json\",\n",
         "  token: [REDACTED]\ntoken = \"[REDACTED]\"\n  \"token\": \"[REDACTED]\",\n",
         {.tokenKeys = 3}},
        {"a token key in a list item", "- token: abc\n", "- token: [REDACTED]\n", {.tokenKeys = 1}},
        {"a known secret inside a token key counts once",
         "token: s3cr3t-value\n",
         "token: [REDACTED]\n",
         {.secretValues = 1}},
        {"already redacted text is left as it is",
         "https://[REDACTED]@h/?a=[REDACTED] Authorization: [REDACTED] token: [REDACTED]\n",
         "https://[REDACTED]@h/?a=[REDACTED] Authorization: [REDACTED] token: [REDACTED]\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionCounts counts;
        EXPECT_EQ(redactCredentials(c.text, secrets, &counts), c.want);
        EXPECT_EQ(counts.secretValues, c.counts.secretValues);
        EXPECT_EQ(counts.urlUserInfo, c.counts.urlUserInfo);
        EXPECT_EQ(counts.urlQueryValues, c.counts.urlQueryValues);
        EXPECT_EQ(counts.authorization, c.counts.authorization);
        EXPECT_EQ(counts.bearer, c.counts.bearer);
        EXPECT_EQ(counts.tokenKeys, c.counts.tokenKeys);
    }
}

TEST(RedactCredentials, SecretFormsCoverJsonAndBase64) {
    const std::vector<std::string> forms = secretForms(std::vector<std::string>{"tok/en\"x", "", "ab"});
    const std::vector<std::string> want = {
        "tok/en\"x",   "tok/en\\\"x", "tok\\/en\\\"x", "dG9rL2VuIng=", "dG9rL2VuIng", "dG9rL2VuIng=",
        "dG9rL2VuIng", "ab",          "YWI=",          "YWI",
    };
    // Repeats are dropped: the URL alphabet gives the same text here.
    std::vector<std::string> unique;
    for (const auto& w : want) {
        if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
    }
    EXPECT_EQ(forms, unique);
    // Each form found in a text is replaced.
    RedactionCounts counts;
    EXPECT_EQ(redactCredentials(R"({"v": "tok\/en\"x", "b": "dG9rL2VuIng="})", forms, &counts),
              R"({"v": "[REDACTED]", "b": "[REDACTED]"})");
    EXPECT_EQ(counts.secretValues, 2u);
}

}  // namespace
}  // namespace mlf

namespace mlf {
namespace {

TEST(UserInfoOf, OnlyTheCredentialsBeforeTheHost) {
    const struct {
        const char* url;
        const char* info;
        const char* shown;
    } cases[] = {
        {"http://user:pw@proxy:3128", "user:pw", "http://[REDACTED]@proxy:3128"},
        {"http://user@proxy:3128/", "user", "http://[REDACTED]@proxy:3128/"},
        {"http://a:b@c@proxy", "a:b@c", "http://[REDACTED]@proxy"},
        {"http://proxy:3128/x@y", "", "http://proxy:3128/x@y"},
        {"http://proxy:3128", "", "http://proxy:3128"},
        {"proxy:3128", "", "proxy:3128"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userInfoOf(c.url), c.info) << c.url;
        EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
    }
}

}  // namespace
}  // namespace mlf
