/*
 * Tests matchPattern, a shell-style matcher over UTF-8 names. '*' and '?' never cross '/', and '?'
 * and classes take whole characters. Classes allow ranges, '^' negation and backslash escapes.
 * Malformed patterns fail with ErrBadPattern. Also tests glob, which expands a path pattern one
 * element at a time and sorts each directory's matches bytewise. It includes hidden names, cleans
 * doubled separators from the joined results, and gives no matches for missing or unreadable
 * directories.
 */
#include "util/glob.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf {
namespace {

using test::TempDir;
using Strings = std::vector<std::string>;

struct MatchCase {
    std::string pattern;
    std::string name;
    bool match;
};

TEST(MatchPatternTest, Table) {
    const MatchCase cases[] = {
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"*", "abc", true},
        {"*", "", true},
        {"*c", "abc", true},
        {"a*", "a", true},
        {"a*", "abc", true},
        {"a*", "ab/c", false},
        {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
        {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true},
        {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false},
        {"a*b?c*x", "abxbbxdbxebxczzx", true},
        {"a*b?c*x", "abxbbxdbxebxczzy", false},
        {"*.yaml", "app.yaml", true},
        {"*.yaml", ".x.yaml", true},  // a leading dot is an ordinary character
        {"*.yaml", "app.yml", false},
        {"*.yaml", "app.YAML", false},
        {"*.yaml", "app.yaml.bak", false},
        {"?", "a", true},
        {"?", "é", true},  // one character, not one byte
        {"??", "é", false},
        {"?", "/", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[^a-c]x", "dx", true},
        {"[^a-c]x", "bx", false},
        {"[^bc]", "a", true},
        {"[a-cx-z]", "y", true},
        {"[é]", "é", true},
        // A star takes whole characters: no class sees the stray last byte of one.
        {"*[^é]", "é", false},
        {"*[^é]", "xé", false},
        {"*[^é]", "éx", true},
        {"*[\xef\xbf\xbd]", "é", false},
        {"*?", "é", true},
        {"[\\-]", "-", true},
        {"[\\]]", "]", true},
        {"[x\\-]", "-", true},
        {"[x\\-]", "z", false},
        {"[^x\\-]", "z", true},
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"\\a", "a", true},
    };
    for (const auto& c : cases) {
        auto got = matchPattern(c.pattern, c.name);
        ASSERT_TRUE(got.has_value()) << c.pattern << " " << c.name << ": " << got.error().message();
        EXPECT_EQ(*got, c.match) << "pattern " << c.pattern << " name " << c.name;
    }
}

TEST(MatchPatternTest, MalformedPatterns) {
    const std::pair<std::string, std::string> cases[] = {
        {"[", "a"},   {"[^", "a"}, {"[]a]", "]"}, {"[a-]", "a"}, {"[-a]", "a"},  {"[a", "a"},      {"a\\", "a"},
        {"[\\", "a"}, {"x[", "y"}, {"*x[", "zz"}, {"a[", "a"},   {"[x-\\", "x"}, {"[a-b-c]", "a"},
    };
    for (const auto& [pattern, name] : cases) {
        auto got = matchPattern(pattern, name);
        ASSERT_FALSE(got.has_value()) << "pattern " << pattern;
        EXPECT_TRUE(is(got.error(), ErrBadPattern));
        EXPECT_EQ(got.error().message(), "syntax error in pattern");
    }
}

TEST(GlobTest, SortsEachDirectoryAndIncludesHiddenNames) {
    TempDir dir;
    for (auto name : {"b.yaml", "a.yaml", ".x.yaml", "B.yaml", "c.yml", "d.YAML", "e.json"}) {
        dir.write(std::string("d/") + name, "x");
    }
    auto got = glob(dir.sub("d") + "/*.yaml");
    ASSERT_TRUE(got.has_value());
    const std::string d = dir.sub("d");
    // Bytewise order puts '.' before uppercase and uppercase before lowercase; ".yml", ".YAML" and
    // ".json" are left out.
    EXPECT_EQ(*got, (Strings{d + "/.x.yaml", d + "/B.yaml", d + "/a.yaml", d + "/b.yaml"}));
}

TEST(GlobTest, MatchesDirectoryByDirectory) {
    TempDir dir;
    dir.write("y/b.log", "");
    dir.write("y/a.log", "");
    dir.write("x/z.log", "");
    dir.write("x/a.txt", "");
    dir.write("z.log/q.log", "");  // a file pattern element may match a directory
    auto got = glob(dir.path() + "/*/*.log");
    ASSERT_TRUE(got.has_value());
    const std::string p = dir.path();
    EXPECT_EQ(*got, (Strings{p + "/x/z.log", p + "/y/a.log", p + "/y/b.log", p + "/z.log/q.log"}));

    // The joined matches are cleaned; a doubled separator in the pattern disappears.
    got = glob(p + "//x//*.log");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Strings{p + "/x/z.log"}));
}

TEST(GlobTest, LiteralPathNamesItselfWhenPresent) {
    TempDir dir;
    const std::string file = dir.write("plain.log", "");
    EXPECT_EQ(glob(file).value(), (Strings{file}));
    // A pattern with no special characters is only checked for existence and comes back as
    // written, doubled separator included.
    EXPECT_EQ(glob(dir.path() + "//plain.log").value(), (Strings{dir.path() + "//plain.log"}));
    EXPECT_TRUE(glob(dir.sub("missing.log")).value().empty());
}

TEST(GlobTest, EscapesAndPatternCharactersInDirectories) {
    TempDir dir;
    dir.write("a[1]/f.yaml", "");
    dir.write("a1/f.yaml", "");
    dir.write("a*b", "");
    // The directory part "a[1]" is itself a pattern and names a1.
    EXPECT_EQ(glob(dir.path() + "/a[1]/*.yaml").value(), (Strings{dir.path() + "/a1/f.yaml"}));
    // Escaped, it names the directory literally.
    EXPECT_EQ(glob(dir.path() + "/a\\[1]/*.yaml").value(), (Strings{dir.path() + "/a[1]/f.yaml"}));
    EXPECT_EQ(glob(dir.path() + "/a\\*b").value(), (Strings{dir.path() + "/a*b"}));
}

TEST(GlobTest, MalformedPatternIsTheOnlyError) {
    TempDir dir;
    dir.write("f.yaml", "");
    for (std::string pattern : {dir.path() + "/[", dir.path() + "/no-such-dir/[x", dir.path() + "/a[/*.yaml",
                                std::string("/nonexistent-dir-for-test/\\")}) {
        auto got = glob(pattern);
        ASSERT_FALSE(got.has_value()) << pattern;
        EXPECT_TRUE(is(got.error(), ErrBadPattern)) << pattern;
    }
    // Missing directories and files that are not directories give nothing.
    EXPECT_TRUE(glob(dir.path() + "/no-such-dir/*.yaml").value().empty());
    EXPECT_TRUE(glob(dir.path() + "/f.yaml/*.yaml").value().empty());
}

TEST(GlobTest, UnreadableDirectoryGivesNoMatchesAndNoError) {
    TempDir dir;
    dir.write("locked/a.yaml", "");
    dir.write("open/a.yaml", "");
    // The parent must be enterable by the unprivileged user, or neither subdirectory could be
    // listed.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.sub("locked").c_str(), 0), 0);
    const std::string pattern = dir.path() + "/*/*.yaml";
    // The child runs without root so that mode 0 actually blocks it. An error is returned as text
    // so the comparison below would show it.
    auto got = test::runUnprivileged([&] {
        auto matches = glob(pattern);
        if (!matches) return "error: " + matches.error().message();
        std::string joined;
        for (const auto& m : *matches) joined += m + "\n";
        return joined;
    });
    // Access is restored before any ASSERT can return early, so the locked directory never stays
    // closed.
    chmod(dir.sub("locked").c_str(), 0755);
    ASSERT_TRUE(got.has_value()) << "the unprivileged child failed";
    EXPECT_EQ(*got, dir.path() + "/open/a.yaml\n");
}

}  // namespace
}  // namespace mlf
