#include "util/strings.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

TEST(EditDistanceTest, CountsSingleByteEdits) {
    struct Case {
        const char* a;
        const char* b;
        size_t want;
    };
    const Case cases[] = {
        {"", "", 0},
        {"output", "output", 0},
        {"", "abc", 3},
        {"ouptut", "output", 1},  // a swap of neighbours is one edit
        {"read_form", "read_from", 1},
        {"log_levle", "log_level", 1},
        {"concurency", "concurrency", 1},  // an insertion
        {"outputs", "output", 1},          // a deletion
        {"Log_Level", "log_level", 2},     // two substitutions
        {"url", "uri", 1},
        {"verbosity", "format", 7},
        {"abc", "cba", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
    }
}

TEST(LastLinesTest, TheEndOfAnExcerptWithoutItsFinalLineBreaks) {
    struct Case {
        const char* text;
        size_t count;
        const char* want;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"one\n", 3, "one"},
        {"one\ntwo\nthree\n", 2, "two\nthree"},
        {"one\ntwo\nthree", 2, "two\nthree"},
        {"one\ntwo\r\n\n\n", 1, "two"},  // every line break at the end goes
        {"one\ntwo", 5, "one\ntwo"},     // fewer lines than asked: the whole text
        {"\n\nlast\n", 1, "last"},
        {"a\nb\nc", 0, "a\nb\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(lastLines(c.text, c.count), c.want) << c.text << " / " << c.count;
}

}  // namespace
}  // namespace mlf
