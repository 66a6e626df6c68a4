/*
 * Checks excerpt. It keeps at most 512 bytes and adds " [truncated]" when it cuts the text or is
 * told the text is incomplete. It replaces the given secrets with [REDACTED], and it never ends on
 * part of a UTF-8 character.
 */
#include "api/excerpt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mlf::api {
namespace {

TEST(Excerpt, BoundedAndWithoutSecrets) {
    // The cut falls at 512 bytes, so a512 passes unchanged and a511 leaves room for one byte of a
    // character. In the "across the cut" case, 505 bytes plus the 12-byte token come to 517, so
    // the token straddles byte 512 and is replaced whole instead of being shown in part.
    const std::string a511(511, 'a');
    const std::string a512(512, 'a');
    const std::vector<std::string> token = {"s3cr3t-token"};
    const struct {
        const char* name;
        std::string text;
        bool cut;
        std::string want;
    } cases[] = {
        {"short text as it is", "invalid token\nsee the docs", false, "invalid token\nsee the docs"},
        {"empty", "", false, ""},
        {"exactly the bytes shown", a512, false, a512},
        {"one byte more is cut", a512 + "b", false, a512 + " [truncated]"},
        {"a text known to be incomplete", "abc", true, "abc [truncated]"},
        {"a secret echoed", "Authorization: Bearer s3cr3t-token\n", false, "Authorization: Bearer [REDACTED]\n"},
        {"a secret across the cut is replaced whole", std::string(505, 'a') + "s3cr3t-token" + "tail", false,
         std::string(505, 'a') + "[REDACTED] [truncated]"},
        {"a secret after the cut is not shown at all", a512 + "s3cr3t-token", false, a512 + " [truncated]"},
        {"a character split by the cut is left out", a511 + "\xc3\xa9z", false, a511 + " [truncated]"},
        {"a four-byte character split by the cut", std::string(510, 'a') + "\xf0\x9f\x98\x80", false,
         std::string(510, 'a') + " [truncated]"},
        {"a whole character at the cut stays", std::string(510, 'a') + "\xc3\xa9z", false,
         std::string(510, 'a') + "\xc3\xa9 [truncated]"},
        {"invalid bytes stay for the printer to escape", "\xff\x1b[2J", false, "\xff\x1b[2J"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(excerpt(c.text, token, c.cut), c.want) << c.name;
    }
}

}  // namespace
}  // namespace mlf::api
