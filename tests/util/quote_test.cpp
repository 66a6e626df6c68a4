#include "util/quote.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

struct QuoteCase {
    std::string input;
    std::string quoted;    // quote()
    std::string logValue;  // logValue()
    std::string json;      // jsonString()
};

// Shown in test names and failures as the quoted input, not as raw memory.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << quote(c.input); }

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, AllThreeForms) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(quote(c.input), c.quoted);
    EXPECT_EQ(logValue(c.input), c.logValue);
    EXPECT_EQ(jsonString(c.input), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    ::testing::Values(QuoteCase{"", R"("")", R"("")", R"("")"}, QuoteCase{"app", R"("app")", "app", R"("app")"},
                      QuoteCase{"/var/log/x.log", R"("/var/log/x.log")", "/var/log/x.log", R"("/var/log/x.log")"},
                      QuoteCase{"two words", R"("two words")", R"("two words")", R"("two words")"},
                      QuoteCase{"a=b", R"("a=b")", R"("a=b")", R"("a=b")"},
                      QuoteCase{"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")", R"("say \"hi\"")"},
                      // A backslash alone does not force quoting.
                      QuoteCase{"C:\\dir", R"("C:\\dir")", "C:\\dir", R"("C:\\dir")"},
                      QuoteCase{"l1\nl2", R"("l1\nl2")", R"("l1\nl2")", R"("l1\nl2")"},
                      QuoteCase{"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")", R"("\a\b\f\r\t\v")",
                                R"("\u0007\u0008\u000c\r\t\u000b")"},
                      QuoteCase{std::string("\x01\x1f", 2), R"("\x01\x1f")", R"("\x01\x1f")", R"("\u0001\u001f")"},
                      QuoteCase{std::string("nul\0", 4), R"("nul\x00")", R"("nul\x00")", R"("nul\u0000")"},
                      // DEL is a control character like the others.
                      QuoteCase{"a\x7f", R"("a\x7f")", R"("a\x7f")", R"("a\u007f")"},
                      // Printable non-ASCII stays as it is.
                      QuoteCase{"caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      QuoteCase{"\xe2\x80\x94", "\"\xe2\x80\x94\"", "\xe2\x80\x94", "\"\xe2\x80\x94\""},
                      QuoteCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      // Unicode spaces and non-printable characters.
                      QuoteCase{"a\xc2\xa0"
                                "b",
                                R"("a\u00a0b")", R"("a\u00a0b")",
                                "\"a\xc2\xa0"
                                "b\""},
                      QuoteCase{"\xe2\x80\xa8", R"("\u2028")", R"("\u2028")", R"("\u2028")"},
                      QuoteCase{"\xe2\x80\xa9", R"("\u2029")", R"("\u2029")", R"("\u2029")"},
                      // C1 controls are escaped in every form (U+009B starts an escape
                      // sequence on some terminals).
                      QuoteCase{"\xc2\x85", R"("\u0085")", R"("\u0085")", R"("\u0085")"},
                      QuoteCase{"\xc2\x9b"
                                "31m",
                                R"("\u009b31m")", R"("\u009b31m")", R"("\u009b31m")"},
                      QuoteCase{"\xf3\xa0\x80\x81", R"("\U000e0001")", R"("\U000e0001")", "\"\xf3\xa0\x80\x81\""},
                      // Invalid UTF-8: lone continuation, truncated sequence, overlong form, surrogate.
                      QuoteCase{"a\x80"
                                "b",
                                R"("a\x80b")", R"("a\x80b")", R"("a\ufffdb")"},
                      QuoteCase{"\xe2\x80", R"("\xe2\x80")", R"("\xe2\x80")", R"("\ufffd\ufffd")"},
                      QuoteCase{"\xc0\xaf", R"("\xc0\xaf")", R"("\xc0\xaf")", R"("\ufffd\ufffd")"},
                      QuoteCase{"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")", R"("\ufffd\ufffd\ufffd")"},
                      // JSON leaves <, >, & and / alone.
                      QuoteCase{"<a&b>/", R"("<a&b>/")", "<a&b>/", R"("<a&b>/")"}));

}  // namespace
}  // namespace mlf

namespace mlf {
namespace {

TEST(PrintableTest, EscapesWhatCouldDriveATerminal) {
    const struct {
        std::string input;
        std::string want;
    } cases[] = {
        {"plain text, \"quotes\" and \\", "plain text, \"quotes\" and \\"},
        {"\x1b[2J\x1b[31mINJECTED", "\\x1b[2J\\x1b[31mINJECTED"},
        {"line\r\nStatus: Running", "line\\r\\nStatus: Running"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},  // the one-character CSI
        {"nel\xc2\x85ls\xe2\x80\xa8", "nel\\u0085ls\\u2028"},
        {"bad \xff utf8", "bad \\xff utf8"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.input), c.want) << quote(c.input);
}

TEST(ShellQuoteTest, EveryCharacterStaysLiteral) {
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("a b"), "'a b'");
    EXPECT_EQ(shellQuote("it's"), R"('it'\''s')");
    EXPECT_EQ(shellQuote("$HOME `x` \\"), "'$HOME `x` \\'");
}

}  // namespace
}  // namespace mlf
