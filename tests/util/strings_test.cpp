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

}  // namespace
}  // namespace mlf
