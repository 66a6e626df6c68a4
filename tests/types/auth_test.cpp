/*
 * Checks how bearer tokens are resolved from the environment. resolveEnvRef turns a token that is
 * exactly "${NAME}" into that variable's value and passes other text through unchanged. It refuses
 * malformed references and unset or empty variables with fixed messages. resolveAuthFromEnv
 * applies this only to auth of type "bearer", writes the value back into the config, checks that
 * it is UTF-8 without control characters, and leaves the token as written on any failure. The
 * AuthEnv fixture records every variable it sets so TearDown removes them after each test.
 */
#include "types/auth.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace mlf {
namespace {

// Sets variables for one test and restores them afterwards.
class AuthEnv : public ::testing::Test {
protected:
    // Only names passed to set are tracked; unset clears a name on the spot and adds nothing to
    // undo.
    void TearDown() override {
        for (const auto& name : names_) ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }
    void unset(const std::string& name) { ::unsetenv(name.c_str()); }

private:
    std::vector<std::string> names_;
};

struct RefCase {
    std::string token;
    std::optional<std::string> value;  // resolved value, or nullopt for failure
    std::string message;               // failure message
};

TEST_F(AuthEnv, ResolveEnvRef) {
    set("MLF_T_SET", "s3cr3t");
    set("MLF_T_EMPTY", "");
    set("MLF_T_SPACED", "  v\n");
    set("MLF_T_PAIR", "left=right");
    // These unsets make the "is not set" cases hold even when the surrounding environment happens
    // to define the names.
    unset("MLF_T_UNSET");
    // The name keeps its spaces: the case below expects " MY_TOKEN " looked up verbatim, so the
    // name is not trimmed.
    unset(" MY_TOKEN ");
    // The name is everything between the leading "${" and the trailing "}", so "${A}${B}" looks up
    // "A}${B". A bare "$" followed by an identifier (letter or underscore first) is refused with a
    // hint. Anything else, such as "$1abc", "$ab-c" or "prefix-${A}", passes through unchanged.
    const RefCase cases[] = {
        {"${MLF_T_SET}", "s3cr3t", ""},
        {"${MLF_T_SPACED}", "  v\n", ""},
        {"${}", std::nullopt, "empty env var reference in \"${}\""},
        {"${MLF_T_UNSET}", std::nullopt, "env var MLF_T_UNSET is not set"},
        {"${MLF_T_EMPTY}", std::nullopt, "env var MLF_T_EMPTY is set but empty"},
        {"${ MY_TOKEN }", std::nullopt, "env var  MY_TOKEN  is not set"},
        {"${A}${B}", std::nullopt, "env var A}${B is not set"},
        // A NUL or '=' in the name would otherwise find the variable named by
        // the text before it, or a variable whose value holds "=...".
        {std::string("${MLF_T_SET\0x}", 14), std::nullopt, std::string("env var MLF_T_SET\0x is not set", 30)},
        {"${MLF_T_PAIR=left}", std::nullopt, "env var MLF_T_PAIR=left is not set"},
        {"${MLF_T_SET", std::nullopt, "invalid env var reference \"${MLF_T_SET\" \xE2\x80\x94 missing closing brace"},
        {"${", std::nullopt, "invalid env var reference \"${\" \xE2\x80\x94 missing closing brace"},
        {"${a\"b", std::nullopt, "invalid env var reference \"${a\\\"b\" \xE2\x80\x94 missing closing brace"},
        {"$abc", std::nullopt, "invalid env var reference \"$abc\" \xE2\x80\x94 use ${abc} syntax"},
        {"$_X9", std::nullopt, "invalid env var reference \"$_X9\" \xE2\x80\x94 use ${_X9} syntax"},
        {"$1abc", "$1abc", ""},
        {"$", "$", ""},
        {"$abc\n", "$abc\n", ""},
        {"$ab-c", "$ab-c", ""},
        {"prefix-${A}", "prefix-${A}", ""},
        {"", "", ""},
        {"plain-token", "plain-token", ""},
        {"}", "}", ""},
    };
    for (const auto& c : cases) {
        auto got = resolveEnvRef(c.token);
        if (c.value) {
            ASSERT_TRUE(got.has_value()) << c.token << ": " << got.error().message();
            EXPECT_EQ(*got, *c.value) << c.token;
        } else {
            ASSERT_FALSE(got.has_value()) << c.token << " gave " << *got;
            EXPECT_EQ(got.error().message(), c.message) << c.token;
        }
    }
}

TEST_F(AuthEnv, ResolveAuthFromEnv) {
    set("MLF_T_SET", "value");
    unset("MLF_T_UNSET");

    // A null config means there is no auth to resolve, and that counts as success.
    EXPECT_TRUE(resolveAuthFromEnv(nullptr).has_value());

    SourceAuthConfig bearer{"bearer", "${MLF_T_SET}"};
    ASSERT_TRUE(resolveAuthFromEnv(&bearer).has_value());
    // On success the reference in the config is replaced in place by the variable's value.
    EXPECT_EQ(bearer.token, "value");

    // Only the exact type "bearer" is resolved.
    for (const char* type : {"Bearer", "basic", ""}) {
        SourceAuthConfig other{type, "${MLF_T_UNSET}"};
        ASSERT_TRUE(resolveAuthFromEnv(&other).has_value()) << type;
        EXPECT_EQ(other.token, "${MLF_T_UNSET}") << type;
    }

    // A failure keeps the token and the cause stays in the chain.
    SourceAuthConfig missing{"bearer", "${MLF_T_UNSET}"};
    auto status = resolveAuthFromEnv(&missing);
    ASSERT_FALSE(status.has_value());
    // The outer message prefixes "bearer token: " to the resolveEnvRef error, and that error stays
    // reachable through cause().
    EXPECT_EQ(status.error().message(), "bearer token: env var MLF_T_UNSET is not set");
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->message(), "env var MLF_T_UNSET is not set");
    EXPECT_EQ(missing.token, "${MLF_T_UNSET}");
}

// A token's value, from the environment or as written, must be UTF-8
// without control characters: it goes into a header and into the document.
TEST_F(AuthEnv, TokenValuesThatCannotBeSentAreRefused) {
    // For a reference, the message names the variable that held the bad value; for a literal token
    // it names only the token.
    const struct {
        std::string token;
        std::optional<std::string> env;  // the value of MLF_T_ODD
        std::string message;             // empty: accepted
    } cases[] = {
        {"${MLF_T_ODD}", "line\nbreak", "bearer token: env var MLF_T_ODD holds a control character"},
        {"${MLF_T_ODD}", "cr\r", "bearer token: env var MLF_T_ODD holds a control character"},
        {"${MLF_T_ODD}", "tab\tinside", "bearer token: env var MLF_T_ODD holds a control character"},
        {"${MLF_T_ODD}", "del\x7f", "bearer token: env var MLF_T_ODD holds a control character"},
        {"${MLF_T_ODD}", "c1\xc2\x9b", "bearer token: env var MLF_T_ODD holds a control character"},
        {"${MLF_T_ODD}", "bad\xc3", "bearer token: env var MLF_T_ODD is not valid UTF-8"},
        {"${MLF_T_ODD}", "overlong\xc0\xaf", "bearer token: env var MLF_T_ODD is not valid UTF-8"},
        {"${MLF_T_ODD}", "caf\xc3\xa9 \xe2\x82\xac", ""},
        {"lit\x1b"
         "eral",
         std::nullopt, "bearer token holds a control character"},
        {"lit\xff"
         "eral",
         std::nullopt, "bearer token is not valid UTF-8"},
        {"plain-token", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Literal cases leave env empty and set nothing, so the token text itself is what gets
        // checked.
        if (c.env) set("MLF_T_ODD", *c.env);
        SourceAuthConfig auth{"bearer", c.token};
        auto status = resolveAuthFromEnv(&auth);
        if (c.message.empty()) {
            ASSERT_TRUE(status.has_value()) << status.error().message();
            // When accepted, the token becomes the variable's value, or stays the literal text
            // when no variable is involved.
            EXPECT_EQ(auth.token, c.env.value_or(c.token));
        } else {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error().message(), c.message);
            // When refused, the reference or literal is kept exactly as written.
            EXPECT_EQ(auth.token, c.token);
        }
    }
}

}  // namespace
}  // namespace mlf
