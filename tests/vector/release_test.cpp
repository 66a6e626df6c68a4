#include "vector/release.h"

#include <gtest/gtest.h>

namespace mlf::vector {
namespace {

TEST(Release, VersionOutput) {
    const struct {
        const char* output;
        std::optional<VersionNumber> want;
    } cases[] = {
        {"vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 12:00:00.000000000)", VersionNumber{0, 57}},
        {"vector 0.54.0 (x86_64-unknown-linux-gnu 0b1c2d3 2025-12-02)", VersionNumber{0, 54}},
        {"vector 0.58.0-nightly (aarch64-unknown-linux-gnu 1234567 2026-09-10)", VersionNumber{0, 58}},
        {"vector 0.56.1-custom-deadbeef (x86_64-unknown-linux-musl)", VersionNumber{0, 56}},
        {"vector 0.55.0", VersionNumber{0, 55}},
        {"  vector\t0.55.0\n", VersionNumber{0, 55}},
        {"vector 1.0.0 (x86_64-unknown-linux-gnu)", VersionNumber{1, 0}},
        {"", std::nullopt},
        {"vector", std::nullopt},
        {"vector (x86_64-unknown-linux-gnu)", std::nullopt},
        {"vector v0.57.0", std::nullopt},
        {"vector 0 (x86_64)", std::nullopt},
        {"vector 0.57x (x86_64)", std::nullopt},
        {"Vector 0.57.0", std::nullopt},
        {"vectorx 0.57.0", std::nullopt},
        {"0.57.0", std::nullopt},
        {"collector 0.57.0", std::nullopt},
        {"error: unknown option --version", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVersionOutput(c.output), c.want) << '"' << c.output << '"';
}

TEST(Release, DocumentReleaseFallsBackToTheNewest) {
    EXPECT_EQ(documentRelease("vector 0.54.0 (x86_64-unknown-linux-gnu abc 2025-12-02)"), (VersionNumber{0, 54}));
    EXPECT_EQ(documentRelease("vector 0.60.2 (x86_64-unknown-linux-gnu abc 2027-01-01)"), (VersionNumber{0, 60}));
    EXPECT_EQ(documentRelease("something else"), NewestSupported);
    EXPECT_EQ(documentRelease(""), NewestSupported);
    EXPECT_LT(OldestSupported, NewestSupported);
}

}  // namespace
}  // namespace mlf::vector
