/*
 * Tests secret loading. readSecretFile returns a file's content with trailing whitespace trimmed
 * and leading whitespace kept. It refuses a file whose mode lets group or others read or write it,
 * and a file that is empty or only whitespace. resolveSecret reads a CredentialSecret by key name
 * under CREDENTIALS_DIRECTORY, or a FileSecret by its path. isSecretKeyName decides which key
 * names are allowed.
 */
#include "types/secret.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/process.h"

namespace mlf {
namespace {

TEST(SecretFile, ReadAsTheCollectorReadsIt) {
    test::TempDir dir;
    const struct {
        const char* content;
        int mode;
        const char* value;    // nullptr: refused
        const char* message;  // a part of the refusal, after the path
    } cases[] = {
        {"tok\n", 0600, "tok", nullptr},
        {"tok \t\r\n\n", 0400, "tok", nullptr},
        {"  tok", 0600, "  tok", nullptr},
        {"a b\n", 0600, "a b", nullptr},
        {"tok\n", 0644, nullptr, ": mode 0644 lets group or others read or write it (chmod 600, or 400)"},
        {"tok\n", 0640, nullptr, ": mode 0640 lets group or others"},
        {"tok\n", 0602, nullptr, ": mode 0602 lets group or others"},
        {"\n \n", 0600, nullptr, ": the file is empty (or only whitespace)"},
        {"", 0600, nullptr, ": the file is empty (or only whitespace)"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own file, so a mode set by one case never carries into the next.
        const std::string path = dir.write("s" + std::to_string(i++), c.content);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
        auto got = readSecretFile(path);
        if (c.value != nullptr) {
            ASSERT_TRUE(got.has_value()) << c.content << ": " << got.error().message();
            EXPECT_EQ(*got, c.value);
        } else {
            ASSERT_FALSE(got.has_value()) << c.content;
            // Only the start of the message is compared, the path followed by the fragment, so a
            // case may leave out the longer tail.
            EXPECT_EQ(got.error().message().substr(0, path.size() + std::string(c.message).size()), path + c.message);
        }
    }
    auto missing = readSecretFile(dir.sub("absent"));
    ASSERT_FALSE(missing.has_value());
    // For a missing file, only the presence of the path in the message is required.
    EXPECT_NE(missing.error().message().find("absent"), std::string::npos) << missing.error().message();
    ::mkdir(dir.sub("subdir").c_str(), 0700);
    // A directory is refused even though it exists and has a private mode.
    EXPECT_FALSE(readSecretFile(dir.sub("subdir")).has_value());
}

TEST(SecretFile, CredentialsComeFromTheirDirectory) {
    test::TempDir dir;
    const std::string path = dir.write("app_token", "from-credential\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const char* saved = std::getenv("CREDENTIALS_DIRECTORY");
    // The value is copied before setenv runs, since setenv can invalidate the pointer that getenv
    // returned.
    const std::string old = saved ? saved : "";

    ::setenv("CREDENTIALS_DIRECTORY", dir.path().c_str(), 1);
    auto value = resolveSecret(SecretSource(CredentialSecret{"app_token"}));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(*value, "from-credential");
    // The same file named by path gives the same value; value_or("") makes a failure compare
    // unequal.
    EXPECT_EQ(resolveSecret(SecretSource(FileSecret{path})).value_or(""), "from-credential");

    ::unsetenv("CREDENTIALS_DIRECTORY");
    auto unset = resolveSecret(SecretSource(CredentialSecret{"app_token"}));
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().message(),
              "credential \"app_token\": CREDENTIALS_DIRECTORY is not set (the service manager sets it for a service "
              "with LoadCredential=)");
    // The variable is restored only if it was set before; otherwise the unsetenv above already
    // left it absent.
    if (saved) ::setenv("CREDENTIALS_DIRECTORY", old.c_str(), 1);
}

TEST(SecretFile, KeyNames) {
    for (const char* good : {"app_token", "a.b", "A9", "x_y.z"}) EXPECT_TRUE(isSecretKeyName(good)) << good;
    // Accepted names use ASCII letters, digits, '_' and '.'. A leading '.' is refused, which also
    // rules out "..".
    for (const char* bad : {"", ".hidden", "a-b", "a/b", "..", "a b", "é"}) EXPECT_FALSE(isSecretKeyName(bad)) << bad;
}

}  // namespace
}  // namespace mlf
