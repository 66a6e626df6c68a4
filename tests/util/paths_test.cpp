#include "util/paths.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

TEST(PathsTest, CleaningKeepsWhatTheKernelMeans) {
    struct Case {
        const char* path;
        const char* cleaned;
    };
    const Case cases[] = {
        {"", "."},
        {"/", "/"},
        {"a//b/./c/", "a/b/c"},
        {"./a", "a"},
        // After a symbolic link ".." leads to the link's target's parent, so
        // it is never taken out together with the element before it.
        {"link/../cfg", "link/../cfg"},
        {"/srv/link/../cfg//", "/srv/link/../cfg"},
        {"../a", "../a"},
        {"/../a", "/a"},  // the root is its own parent
        {"/..", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.cleaned) << c.path;
    EXPECT_EQ(joinPath("link/..", "cfg"), "link/../cfg");
    EXPECT_EQ(joinPath("/etc/x/", "morvane.conf"), "/etc/x/morvane.conf");
    EXPECT_EQ(dirName("link/../cfg/vector.yaml"), "link/../cfg");
}

}  // namespace
}  // namespace mlf
