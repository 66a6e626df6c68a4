#include "util/natural_order.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

TEST(NaturalOrder, PairsInOrder) {
    // Each pair: the first key comes before the second, never the reverse.
    const std::pair<const char*, const char*> cases[] = {
        {"App", "app"},
        {"app-2", "app2"},
        {"app2", "app10"},
        {"app-2", "app_x"},
        {"a1b", "a1-"},
        {"a", "ab"},
        {"Z", "a"},
        {"a9", "a10"},
        {"a09", "a10"},
        {"a1", "a01"},
        {"a10b", "a10c"},
        {"x", "x0"},
        {"a-", "ab"},
        {"app", "app_logs"},
        {"ab-", "ab1"},
        {"a2x", "a10"},
        {"1", "a"},
        {"a", "\xc3\xa4"},
        {"\xc3\xa4"
         "1",
         "\xc3\xa4"
         "b"},
        {"v1.2", "v1.10"},
        {"morvane_sink_app2", "morvane_sink_app10"},
        {"a10", "a100"},
        {"a007", "a08"},
        {"abc", "abd"},
    };
    for (const auto& [a, b] : cases) {
        EXPECT_TRUE(naturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(naturalLess(b, a)) << b << " < " << a;
    }
}

TEST(NaturalOrder, DigitsAfterSharedNonZeroPrefix) {
    // The shared "1" holds a non-zero digit, so the runs after it compare as
    // 100 against 19, not as 00 against 9.
    EXPECT_TRUE(naturalLess("19", "100"));
    EXPECT_FALSE(naturalLess("100", "19"));
    EXPECT_TRUE(naturalLess("app19", "app100"));
    // Without a non-zero digit before the zero the runs compare plainly (5
    // against 05: equal), and the shorter run comes first.
    EXPECT_TRUE(naturalLess("a5x", "a05"));
    EXPECT_FALSE(naturalLess("a05", "a5x"));
}

TEST(NaturalOrder, EqualKeysAreNotLess) {
    for (const char* key : {"", "a", "app10", "\xe6\x97\xa5"}) EXPECT_FALSE(naturalLess(key, key)) << key;
}

TEST(NaturalOrder, SortsForwarderNames) {
    std::vector<std::string> keys = {"app10", "app_x", "app2", "app-2", "App", "app", "b", "a1-", "a1b"};
    sortNatural(keys);
    const std::vector<std::string> want = {"App", "a1b", "a1-", "app", "app-2", "app_x", "app2", "app10", "b"};
    EXPECT_EQ(keys, want);
}

TEST(NaturalOrder, NonAsciiLetters) {
    EXPECT_TRUE(isNaturalOrderLetter(U'\u00e9'));
    EXPECT_TRUE(isNaturalOrderLetter(U'\u03a9'));
    EXPECT_TRUE(isNaturalOrderLetter(U'\u65e5'));
    EXPECT_FALSE(isNaturalOrderLetter(U'\u00d7'));
    EXPECT_FALSE(isNaturalOrderLetter(U'\u2014'));
    EXPECT_FALSE(isNaturalOrderLetter(U'_'));
    EXPECT_FALSE(isNaturalOrderLetter(U'7'));
    // A letter after a digit comes before a non-letter, with non-ASCII too.
    EXPECT_TRUE(naturalLess("a1\xc3\xa9", "a1-"));
}

}  // namespace
}  // namespace mlf
