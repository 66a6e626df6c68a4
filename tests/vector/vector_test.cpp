/*
 * Tests how the Vector binary is found through VECTOR_PATH and how getVersion reports its output
 * or its failures. Each test uses a VectorPathEnv to set or clear the variable for one scope. It
 * uses a TempDir to hold fake collectors and scripts. Expectations read defaultInstalled, so they
 * hold whether or not /usr/bin/vector exists on the machine.
 */
#include "vector/vector.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "support/process.h"

namespace mlf::vector {
namespace {

using test::FakeCollector;
using test::FakeCollectorSpec;
using test::TempDir;

// Uses stat only, so it checks existence and not execute permission.
bool defaultInstalled() {
    struct stat st;
    return stat("/usr/bin/vector", &st) == 0;
}

// Sets VECTOR_PATH (or removes it) for one test and puts it back afterwards.
class VectorPathEnv {
public:
    // The old value is captured before any change. An empty optional removes the variable rather
    // than setting it to an empty string.
    explicit VectorPathEnv(std::optional<std::string> value) {
        if (const char* old = std::getenv("VECTOR_PATH")) saved_ = old;
        if (value) {
            setenv("VECTOR_PATH", value->c_str(), 1);
        } else {
            unsetenv("VECTOR_PATH");
        }
    }
    ~VectorPathEnv() {
        if (saved_) {
            setenv("VECTOR_PATH", saved_->c_str(), 1);
        } else {
            unsetenv("VECTOR_PATH");
        }
    }

private:
    // Empty when the variable was absent at construction, which tells the destructor to unset it
    // instead of restoring a value.
    std::optional<std::string> saved_;
};

TEST(FindVectorBinary, TakesAnExistingVectorPath) {
    TempDir dir;
    // Existence is all that counts: kind and permissions are not looked at.
    std::string plain = dir.write("not-executable", "data", 0600);
    VectorPathEnv env(plain);
    EXPECT_EQ(findVectorBinary(), plain);
    EXPECT_TRUE(isInstalled());
}

TEST(FindVectorBinary, FallsBackToTheSystemPath) {
    TempDir dir;
    // This is what an unusable VECTOR_PATH should resolve to: the system path if it exists,
    // otherwise an empty string.
    const std::string fallback = defaultInstalled() ? "/usr/bin/vector" : "";
    // The cases are unset, set to an empty string, and set to a path that does not exist. All
    // three must behave alike.
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>(dir.sub("missing"))}) {
        VectorPathEnv env(value);
        EXPECT_EQ(findVectorBinary(), fallback) << (value ? *value : "(unset)");
        EXPECT_EQ(isInstalled(), !fallback.empty());
    }
}

TEST(GetVersion, ReturnsTheTrimmedOutput) {
    TempDir dir;
    FakeCollectorSpec spec;
    spec.version = "vector 0.54.0 (x86_64-unknown-linux-gnu 1a2b3c 2026-01-01)";
    FakeCollector fake(dir.path(), spec);
    VectorPathEnv env(fake.path());
    auto version = getVersion();
    ASSERT_TRUE(version) << version.error().message();
    // The whole line must come back, including its inner spaces and parentheses.
    EXPECT_EQ(*version, spec.version);
    // Only --version was asked; the collector did not run.
    EXPECT_FALSE(fake.ran());
}

TEST(GetVersion, Failures) {
    TempDir dir;
    FakeCollectorSpec spec;
    // Makes the fake's --version call exit with status 3, which the error message must quote.
    spec.versionStatus = 3;
    FakeCollector failing(dir.path(), spec);
    {
        VectorPathEnv env(failing.path());
        auto version = getVersion();
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message(), "failed to get Vector version: exit status 3");
    }
    {
        // An endless answer is cut off at a limit instead of filling memory.
        std::string endless = dir.write("endless", "#!/bin/sh\nexec yes vector\n", 0755);
        VectorPathEnv env(endless);
        auto version = getVersion();
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message(), "failed to get Vector version: output longer than 65536 bytes");
    }
    {
        // Mode 0644 has no execute bit. The lookup still accepts the file, but spawning it fails.
        std::string plain = dir.write("plain", "#!/bin/sh\necho 1\n", 0644);
        VectorPathEnv env(plain);
        auto version = getVersion();
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message(), "failed to get Vector version: spawn " + plain + ": permission denied");
    }
    // The not-found case only runs when there is no system binary to fall back on.
    if (!defaultInstalled()) {
        VectorPathEnv env(dir.sub("missing"));
        auto version = getVersion();
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message(), "vector binary not found");
        // The error is also checked by identity through is(), not just by its text.
        EXPECT_TRUE(is(version.error(), ErrBinaryNotFound));
    }
}

}  // namespace
}  // namespace mlf::vector
