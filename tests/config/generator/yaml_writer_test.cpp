#include "config/generator/yaml_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/yaml_doc.h"
#include "readers.h"
#include "util/quote.h"

namespace mlf {
namespace {

using namespace std::string_literals;

// Texts that a careless writer gets wrong: the words and shapes that read
// back as another type, texts that cannot stand plain, line feeds, tabs,
// non-printable and non-ASCII characters, and the collector's "$".
const std::vector<std::string> trickyTexts = {
    // null words and booleans, new and old
    "", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
    "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF",
    "nULL", "tRUE", "yEs", "oN",
    // integers
    "0", "12345", "-1", "+7", "1_000", "0x1F", "0x_1", "-0x1f", "0o17", "0b1010", "-0b1", "017", "09",
    // floats
    "1.5", "-2.", "3e4", "1e3", "1E-3", ".5", "-.5e+3", "1_0.5", "685.230_15e+03", "6.8523015e+5",
    ".inf", ".Inf", ".INF", "-.inf", "+.INF", ".nan", ".NaN", ".NAN", "1.2.3", ".", "-.", "+",
    // timestamps
    "2001-12-14", "2002-1-2", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
    "2001-12-15T02:59:43.1Z", "2001-12-14 21:59:43", "2001-12-14T21:59:43 Z",
    // sexagesimal numbers and near misses
    "1:30", "190:20:30.15", "-1:0", "+12:59", "1_0:1:5", "1:2:3:4", "1:60", "12:345", "0:00",
    "0.0.0.0:514", "127.0.0.1:8686", ":80", "a:1",
    // indicators and structure
    "#x", "#", ",x", "[x]", "]", "{a}", "}", "&anchor", "*alias", "!tag", "!!str", "|x", ">x",
    "%Y/%m/%d/", "%", "@x", "'q'", "\"q\"", "`b`", "=", "<<", "<", "-", "- x", "-x", "--", "---",
    "--- x", "...", "....", "?", "? x", "?x", ":", ": x", ":x", "a:", "a: b", "a:b", "a #b",
    "a#b", " lead", "trail ", " ", "  ", " both ", "x'y", "x\"y", "\\", "C:\\path\\", "a,b",
    "[", "a [b]", "a {b}", "key: value # not a comment", "http://x:80/y?z#frag", "-1:30",
    // tabs and non-printable characters
    "a\tb", "\t", "\ttab", "tab\t", "a\t#b", "x\x01y", "a\x7f" "b", "\xc2\x85", "nel\xc2\x85x",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf" "bom", "\r", "a\rb", "a\r\nb", "a\0b"s,
    "\x1b[0m", "\xef\xbf\xbe",
    // line feeds
    "a\nb", "a\n", "a\n\n", "\n", "\n\n", "\nx", "x\n\ny\n\n\n", "a \nb", "a\nb ", "  indented\nx",
    "x\n  indented", "line\n#notcomment", "- a\n- b", "key: v\nk2: v2", "a\n\tb", "a\n\x01",
    "---\n...", "\"q\"\n'q'", "|\n>",
    // non-ASCII
    "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xc3\xbc: x", "\xce\xa9mega",
    "\xc2\xa0nbsp", "nbsp\xc2\xa0", "\xf0\x9f\x98\x80", "\xe2\x80\x94",
    // the collector's interpolation sign
    "pa$word", "$", "$$", "${HOME}", "$HOME", "${", "$1", "a$", "$ x", "${A:-b}",
    // the document's own shapes
    ". = parse_syslog!(.message)", "logs/%Y/%m/%d/", "*.log", "/var/log/*.log", "text/plain",
    "a b c", std::string(600, 'x'),
};

// Renders the texts as values of a map, as entries of a list, and as keys,
// all nested one level deeper than the root.
std::string renderTexts(const std::vector<std::string>& texts) {
    YamlNode values = YamlNode::map();
    YamlNode list = YamlNode::list();
    YamlNode keys = YamlNode::map();
    for (size_t i = 0; i < texts.size(); ++i) {
        values.add("k" + std::to_string(i), YamlNode::text(texts[i]));
        list.push(YamlNode::text(texts[i]));
        keys.add(texts[i], YamlNode::integer(static_cast<int64_t>(i)));
    }
    YamlNode nested = YamlNode::map();
    nested.add("values", std::move(values));
    nested.add("list", std::move(list));
    YamlNode root = YamlNode::map();
    root.add("nested", std::move(nested));
    root.add("keys", std::move(keys));
    auto text = renderYaml(root);
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
}

// The program's own reader is libyaml's parser, the scanner the collector's
// reader descends from; a text must come back as the same text and never as null.
TEST(YamlWriter, ScalarsReadBackWithLibyaml) {
    const std::string doc = renderTexts(trickyTexts);
    const auto interpolated = test::interpolateLikeCollector(doc);
    ASSERT_TRUE(interpolated.has_value()) << doc;
    auto parsed = yaml::parseFirstDocument(*interpolated);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message() << "\n" << doc;
    auto at = [](const yaml::Node& map, std::string_view key) -> const yaml::Node& {
        static const yaml::Node missing;
        for (const auto& [k, v] : map.entries) {
            if (k->value == key) return *v;
        }
        return missing;
    };
    const yaml::Node& root = (*parsed)->root();
    const yaml::Node& values = at(at(root, "nested"), "values");
    const yaml::Node& list = at(at(root, "nested"), "list");
    ASSERT_EQ(list.items.size(), trickyTexts.size()) << doc;
    for (size_t i = 0; i < trickyTexts.size(); ++i) {
        const std::string& want = trickyTexts[i];
        const yaml::Node& value = at(values, "k" + std::to_string(i));
        ASSERT_EQ(value.kind, yaml::Node::Kind::Scalar) << quote(want);
        EXPECT_EQ(value.value, want) << doc;
        ASSERT_EQ(list.items[i]->kind, yaml::Node::Kind::Scalar) << quote(want);
        EXPECT_EQ(list.items[i]->value, want);
    }
    const yaml::Node& keys = at(root, "keys");
    ASSERT_EQ(keys.entries.size(), trickyTexts.size());
    for (const auto& [key, index] : keys.entries) {
        const size_t i = std::stoul(std::string(index->value));
        ASSERT_LT(i, trickyTexts.size());
        EXPECT_EQ(key->kind, yaml::Node::Kind::Scalar) << quote(trickyTexts[i]);
        EXPECT_EQ(key->value, trickyTexts[i]);
    }
}

TEST(YamlWriter, ScalarsReadBackWithPyYaml) {
    const std::string doc = renderTexts(trickyTexts);
    const auto interpolated = test::interpolateLikeCollector(doc);
    ASSERT_TRUE(interpolated.has_value());
    const nlohmann::json root = test::readWithPython(*interpolated);
    ASSERT_TRUE(root.is_object()) << doc;
    for (size_t i = 0; i < trickyTexts.size(); ++i) {
        const auto& value = root["nested"]["values"]["k" + std::to_string(i)];
        ASSERT_TRUE(value.is_string()) << "text " << i << " read back as " << value.dump();
        EXPECT_EQ(value.get<std::string>(), trickyTexts[i]) << "text " << i;
        const auto& item = root["nested"]["list"][i];
        ASSERT_TRUE(item.is_string()) << item.dump();
        EXPECT_EQ(item.get<std::string>(), trickyTexts[i]);
    }
    ASSERT_EQ(root["keys"].size(), trickyTexts.size());
    for (size_t i = 0; i < trickyTexts.size(); ++i) {
        ASSERT_TRUE(root["keys"].contains(trickyTexts[i])) << "key " << i;
        EXPECT_EQ(root["keys"][trickyTexts[i]], i);
    }
}

struct StyleCase {
    std::string text;
    std::string written;  // the line "v: ..." without the key
};

// The quoting chosen for typical texts: plain where possible, double quotes
// for texts that read as another type or need escapes, single quotes for
// texts that cannot stand plain.
TEST(YamlWriter, ScalarStyles) {
    const StyleCase cases[] = {
        {"app", "app"},
        {"logs/%Y/%m/%d/", "logs/%Y/%m/%d/"},
        {"%Y/%m/", "'%Y/%m/'"},
        {"yes", "\"yes\""},
        {"No", "\"No\""},
        {"null", "\"null\""},
        {"", "\"\""},
        {"1:30", "\"1:30\""},
        {"0x1F", "\"0x1F\""},
        {"2001-12-14", "\"2001-12-14\""},
        {"a: b", "'a: b'"},
        {"it's: x", "'it''s: x'"},
        {" lead", "' lead'"},
        {"a\tb", "\"a\\tb\""},
        {"x\x01y", "\"x\\x01y\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"0.0.0.0:514", "0.0.0.0:514"},
        {"https://192.0.2.10/ingest", "https://192.0.2.10/ingest"},
        {". = parse_syslog!(.message)", ". = parse_syslog!(.message)"},
        {"pa$word", "pa$$word"},
        {"$x: y", "'$$x: y'"},
        {"tab\t$", "\"tab\\t$$\""},
    };
    for (const auto& c : cases) {
        YamlNode root = YamlNode::map();
        root.add("v", YamlNode::text(c.text));
        auto text = renderYaml(root);
        ASSERT_TRUE(text.has_value()) << text.error().message();
        EXPECT_EQ(*text, "v: " + c.written + "\n") << quote(c.text);
    }
}

TEST(YamlWriter, BlockLayout) {
    YamlNode inner = YamlNode::map();
    inner.add("type", YamlNode::text("file"));
    inner.add("include", YamlNode::list().push(YamlNode::text("/a/*.log")).push(YamlNode::text("/b")));
    inner.add("count", YamlNode::integer(-42));
    inner.add("on", YamlNode::boolean(true));
    inner.add("off", YamlNode::boolean(false));
    inner.add("empty_map", YamlNode::map());
    inner.add("empty_list", YamlNode::list());
    inner.add("token", YamlNode::envRef("APP_TOKEN"));
    inner.add("script", YamlNode::text("line one\n  line two\n"));
    inner.add("kept", YamlNode::text("a\n\n"));
    inner.add("stripped", YamlNode::text("a\nb"));
    YamlNode list = YamlNode::list();
    list.push(YamlNode::map().add("a", YamlNode::integer(1)).add("b", YamlNode::text("x\ny")));
    list.push(YamlNode::text("multi\nline"));
    inner.add("items", std::move(list));
    YamlNode sources = YamlNode::map();
    sources.add("s", std::move(inner));
    YamlNode root = YamlNode::map();
    root.add("sources", std::move(sources));

    auto text = renderYaml(root);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text,
              "sources:\n"
              "  s:\n"
              "    type: file\n"
              "    include:\n"
              "      - /a/*.log\n"
              "      - /b\n"
              "    count: -42\n"
              "    \"on\": true\n"
              "    \"off\": false\n"
              "    empty_map: {}\n"
              "    empty_list: []\n"
              "    token: \"${APP_TOKEN}\"\n"
              "    script: |\n"
              "      line one\n"
              "        line two\n"
              "    kept: |+\n"
              "      a\n"
              "\n"
              "    stripped: |-\n"
              "      a\n"
              "      b\n"
              "    items:\n"
              "      - a: 1\n"
              "        b: |-\n"
              "          x\n"
              "          y\n"
              "      - |-\n"
              "        multi\n"
              "        line\n");

    // Both readers agree on the tree.
    setenv("APP_TOKEN", "t0k3n", 1);
    const auto interpolated = test::interpolateLikeCollector(*text);
    unsetenv("APP_TOKEN");
    ASSERT_TRUE(interpolated.has_value());
    const nlohmann::json py = test::readWithPython(*interpolated);
    const nlohmann::json& s = py["sources"]["s"];
    EXPECT_EQ(s["include"], nlohmann::json({"/a/*.log", "/b"}));
    EXPECT_EQ(s["count"], -42);
    EXPECT_EQ(s["on"], true);
    EXPECT_EQ(s["off"], false);
    EXPECT_EQ(s["empty_map"], nlohmann::json::object());
    EXPECT_EQ(s["empty_list"], nlohmann::json::array());
    EXPECT_EQ(s["token"], "t0k3n");
    EXPECT_EQ(s["script"], "line one\n  line two\n");
    EXPECT_EQ(s["kept"], "a\n\n");
    EXPECT_EQ(s["stripped"], "a\nb");
    EXPECT_EQ(s["items"][0]["b"], "x\ny");
    EXPECT_EQ(s["items"][1], "multi\nline");
}

TEST(YamlWriter, Refusals) {
    YamlNode invalid = YamlNode::map();
    invalid.add("v", YamlNode::text("bad\xff"));
    auto text = renderYaml(invalid);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "cannot write a text that is not valid UTF-8");

    YamlNode badKey = YamlNode::map();
    badKey.add("\xc3", YamlNode::integer(1));
    EXPECT_FALSE(renderYaml(badKey).has_value());

    for (const char* name : {"", "A}B", "A B", "A-B", "A$"}) {
        YamlNode ref = YamlNode::map();
        ref.add("token", YamlNode::envRef(name));
        EXPECT_FALSE(renderYaml(ref).has_value()) << name;
    }

    EXPECT_EQ(renderYaml(YamlNode::map()).value_or("?"), "{}\n");
}

TEST(YamlWriter, EscapeDollars) {
    EXPECT_EQ(escapeDollars(""), "");
    EXPECT_EQ(escapeDollars("a"), "a");
    EXPECT_EQ(escapeDollars("$"), "$$");
    EXPECT_EQ(escapeDollars("${A}$$b$"), "$${A}$$$$b$$");
}

}  // namespace
}  // namespace mlf
