/*
 * Checks that version text parses into a major and minor number only when it has the exact shape
 * the cases accept. It also checks that parsed pairs compare as numbers and print back as
 * "major.minor".
 */
#include "util/version_number.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

// The accepted cases allow one lowercase leading "v", drop any third number and any suffix after
// "-" or "+", and read leading zeros as decimal. The rejected cases tolerate no space, comma,
// underscore, letter, uppercase "V", sign or missing part, and an eleven-digit part fails instead
// of wrapping.
TEST(VersionNumber, Parse) {
    const struct {
        const char* text;
        std::optional<VersionNumber> want;
    } cases[] = {
        {"0.57", VersionNumber{0, 57}},
        {"0.57.0", VersionNumber{0, 57}},
        {"v0.57.1", VersionNumber{0, 57}},
        {"0.58.0-nightly", VersionNumber{0, 58}},
        {"0.58-dev", VersionNumber{0, 58}},
        {"0.56.1-custom-abc1234", VersionNumber{0, 56}},
        {"1.2.3+build.7", VersionNumber{1, 2}},
        {"10.100", VersionNumber{10, 100}},
        {"007.08", VersionNumber{7, 8}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"0.", std::nullopt},
        {".57", std::nullopt},
        {"v", std::nullopt},
        {"V0.57", std::nullopt},
        {" 0.57", std::nullopt},
        {"0.57 ", std::nullopt},
        {"0.57a", std::nullopt},
        {"0.57_1", std::nullopt},
        {"0,57", std::nullopt},
        {"-0.57", std::nullopt},
        {"0.-57", std::nullopt},
        {"vv0.57", std::nullopt},
        {"99999999999.1", std::nullopt},
        {"1.99999999999", std::nullopt},
        {"latest", std::nullopt},
    };
    // The text is quoted in the failure output so that empty and space-padded inputs stay visible.
    for (const auto& c : cases) EXPECT_EQ(parseVersionNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(VersionNumber, OrderAndText) {
    EXPECT_LT((VersionNumber{0, 54}), (VersionNumber{0, 55}));
    EXPECT_LT((VersionNumber{0, 9}), (VersionNumber{0, 10}));  // numeric, not textual
    EXPECT_LT((VersionNumber{0, 99}), (VersionNumber{1, 0}));
    EXPECT_EQ((VersionNumber{0, 57}), (VersionNumber{0, 57}));
    // The braced pair converts to a VersionNumber, so the text is built from major and minor
    // alone.
    EXPECT_EQ(toString({0, 57}), "0.57");
    EXPECT_EQ(toString({1, 10}), "1.10");
}

}  // namespace
}  // namespace mlf
