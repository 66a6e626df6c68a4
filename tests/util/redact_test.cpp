#include "util/redact.h"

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

}  // namespace
}  // namespace mlf
