/*
 * Checks that YamlWriter's output reads back as the intended tree, both through the program's own
 * libyaml-based reader and through a Python reader, after the collector-style `$` interpolation
 * has been applied. renderTexts writes a table of tricky texts three ways: as map values, as list
 * items and as keys. Other tests pin down the exact quoting chosen for single values, the block
 * layout, the error message for each kind of misuse, and that the first error is the one reported.
 * The writer is driven by begin/key/value/end calls in document order and appends to a
 * caller-owned string. finish() then returns a Status that carries the first error recorded.
 */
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
    "",
    "~",
    "null",
    "Null",
    "NULL",
    "true",
    "True",
    "TRUE",
    "false",
    "False",
    "FALSE",
    "y",
    "Y",
    "yes",
    "Yes",
    "YES",
    "n",
    "N",
    "no",
    "No",
    "NO",
    "on",
    "On",
    "ON",
    "off",
    "Off",
    "OFF",
    "nULL",
    "tRUE",
    "yEs",
    "oN",
    // integers
    "0",
    "12345",
    "-1",
    "+7",
    "1_000",
    "0x1F",
    "0x_1",
    "-0x1f",
    "0o17",
    "0b1010",
    "-0b1",
    "017",
    "09",
    // floats
    "1.5",
    "-2.",
    "3e4",
    "1e3",
    "1E-3",
    ".5",
    "-.5e+3",
    "1_0.5",
    "685.230_15e+03",
    "6.8523015e+5",
    ".inf",
    ".Inf",
    ".INF",
    "-.inf",
    "+.INF",
    ".nan",
    ".NaN",
    ".NAN",
    "1.2.3",
    ".",
    "-.",
    "+",
    // timestamps
    "2001-12-14",
    "2002-1-2",
    "2001-12-14t21:59:43.10-05:00",
    "2001-12-14 21:59:43.10 -5",
    "2001-12-15T02:59:43.1Z",
    "2001-12-14 21:59:43",
    "2001-12-14T21:59:43 Z",
    // sexagesimal numbers and near misses
    "1:30",
    "190:20:30.15",
    "-1:0",
    "+12:59",
    "1_0:1:5",
    "1:2:3:4",
    "1:60",
    "12:345",
    "0:00",
    "0.0.0.0:514",
    "127.0.0.1:8686",
    ":80",
    "a:1",
    // indicators and structure
    "#x",
    "#",
    ",x",
    "[x]",
    "]",
    "{a}",
    "}",
    "&anchor",
    "*alias",
    "!tag",
    "!!str",
    "|x",
    ">x",
    "%Y/%m/%d/",
    "%",
    "@x",
    "'q'",
    "\"q\"",
    "`b`",
    "=",
    "<<",
    "<",
    "-",
    "- x",
    "-x",
    "--",
    "---",
    "--- x",
    "...",
    "....",
    "?",
    "? x",
    "?x",
    ":",
    ": x",
    ":x",
    "a:",
    "a: b",
    "a:b",
    "a #b",
    "a#b",
    " lead",
    "trail ",
    " ",
    "  ",
    " both ",
    "x'y",
    "x\"y",
    "\\",
    "C:\\path\\",
    "a,b",
    "[",
    "a [b]",
    "a {b}",
    "key: value # not a comment",
    "http://x:80/y?z#frag",
    "-1:30",
    // tabs and non-printable characters
    "a\tb",
    "\t",
    "\ttab",
    "tab\t",
    "a\t#b",
    "x\x01y",
    "a\x7f"
    "b",
    "\xc2\x85",
    "nel\xc2\x85x",
    "\xe2\x80\xa8",
    "\xe2\x80\xa9",
    "\xef\xbb\xbf"
    "bom",
    "\r",
    "a\rb",
    "a\r\nb",
    "a\0b"s,
    "\x1b[0m",
    "\xef\xbf\xbe",
    // line feeds
    "a\nb",
    "a\n",
    "a\n\n",
    "\n",
    "\n\n",
    "\nx",
    "x\n\ny\n\n\n",
    "a \nb",
    "a\nb ",
    "  indented\nx",
    "x\n  indented",
    "line\n#notcomment",
    "- a\n- b",
    "key: v\nk2: v2",
    "a\n\tb",
    "a\n\x01",
    "---\n...",
    "\"q\"\n'q'",
    "|\n>",
    // non-ASCII
    "caf\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
    "\xc3\xbc: x",
    "\xce\xa9mega",
    "\xc2\xa0nbsp",
    "nbsp\xc2\xa0",
    "\xf0\x9f\x98\x80",
    "\xe2\x80\x94",
    // the collector's interpolation sign
    "pa$word",
    "$",
    "$$",
    "${HOME}",
    "$HOME",
    "${",
    "$1",
    "a$",
    "$ x",
    "${A:-b}",
    // the document's own shapes
    ". = parse_syslog!(.message)",
    "logs/%Y/%m/%d/",
    "*.log",
    "/var/log/*.log",
    "text/plain",
    "a b c",
    std::string(600, 'x'),
};

// Writes the texts as values of a map, as entries of a list, and as keys,
// all nested one level deeper than the root.
std::string renderTexts(const std::vector<std::string>& texts) {
    // Values sit under keys "k0", "k1", …, so the read-back tests can find text i by name instead
    // of relying on the order of the entries.
    std::string out;
    YamlWriter w(out);
    w.beginMap();
    w.key("nested");
    w.beginMap();
    w.key("values");
    w.beginMap();
    for (size_t i = 0; i < texts.size(); ++i) {
        // The key is built from the index, so a value that reads back wrong points straight at its
        // entry in trickyTexts.
        w.key("k" + std::to_string(i));
        w.text(texts[i]);
    }
    w.endMap();
    w.key("list");
    w.beginList();
    for (const std::string& text : texts) w.text(text);
    w.endList();
    w.endMap();
    // Every text is also used as a key, with its index as the value. This section therefore needs
    // all texts to be distinct: a repeat would be a duplicate key, and the JSON object from the
    // Python reader would merge the two, which fails its size check.
    w.key("keys");
    w.beginMap();
    for (size_t i = 0; i < texts.size(); ++i) {
        w.key(texts[i]);
        w.integer(static_cast<int64_t>(i));
    }
    w.endMap();
    w.endMap();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void. On failure the error is printed and the partial output is still returned for the
    // caller's messages.
    const Status status = w.finish();
    EXPECT_TRUE(status.has_value()) << status.error().message();
    return out;
}

// A document with one key and a text value.
Result<std::string> oneText(std::string_view text) {
    // Writes exactly one entry, "v: <text>", so ScalarStyles can compare the whole output against
    // "v: " + written + "\n".
    std::string out;
    YamlWriter w(out);
    w.beginMap();
    w.key("v");
    w.text(text);
    w.endMap();
    TRY(w.finish());
    return out;
}

// The program's own reader is libyaml's parser, the scanner the collector's
// reader descends from; a text must come back as the same text and never as null.
TEST(YamlWriter, ScalarsReadBackWithLibyaml) {
    // Interpolation runs before parsing, as in the collector, so every `$` the writer emits must
    // already be doubled to come back as one `$`.
    const std::string doc = renderTexts(trickyTexts);
    const auto interpolated = test::interpolateLikeCollector(doc);
    ASSERT_TRUE(interpolated.has_value()) << doc;
    auto parsed = yaml::parseFirstDocument(*interpolated);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message() << "\n" << doc;
    // Searches a map's entries by key text. A missing key returns a static default node, so the
    // reference stays valid after the call and the kind checks below fail instead of reading freed
    // memory.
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
    // The list size is asserted first so that list.items[i] below stays in range.
    ASSERT_EQ(list.items.size(), trickyTexts.size()) << doc;
    for (size_t i = 0; i < trickyTexts.size(); ++i) {
        const std::string& want = trickyTexts[i];
        const yaml::Node& value = at(values, "k" + std::to_string(i));
        // The kind is asserted before the value: a text that resolved to a map, a list or a null
        // stops here with the quoted input, instead of going on to compare values.
        ASSERT_EQ(value.kind, yaml::Node::Kind::Scalar) << quote(want);
        EXPECT_EQ(value.value, want) << doc;
        ASSERT_EQ(list.items[i]->kind, yaml::Node::Kind::Scalar) << quote(want);
        EXPECT_EQ(list.items[i]->value, want);
    }
    const yaml::Node& keys = at(root, "keys");
    ASSERT_EQ(keys.entries.size(), trickyTexts.size());
    // Keys are matched through the index written as their value, not through their position.
    // std::stoul parses the integer written by w.integer(i), and the ASSERT_LT guards the lookup
    // into trickyTexts.
    for (const auto& [key, index] : keys.entries) {
        const size_t i = std::stoul(std::string(index->value));
        ASSERT_LT(i, trickyTexts.size());
        EXPECT_EQ(key->kind, yaml::Node::Kind::Scalar) << quote(trickyTexts[i]);
        EXPECT_EQ(key->value, trickyTexts[i]);
    }
}

// The table includes YAML 1.1 forms such as yes/on and sexagesimal "1:30", which a 1.1 reader
// resolves to booleans or numbers. is_string catches any text that came back as another type.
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
    // Each key's value must be its index, which ties every key back to exactly one text.
    ASSERT_EQ(root["keys"].size(), trickyTexts.size());
    for (size_t i = 0; i < trickyTexts.size(); ++i) {
        ASSERT_TRUE(root["keys"].contains(trickyTexts[i])) << "key " << i;
        EXPECT_EQ(root["keys"][trickyTexts[i]], i);
    }
}

// Pairs an input text with the exact scalar the writer must put after "v: ".
struct StyleCase {
    std::string text;
    std::string written;  // the line "v: ..." without the key
};

// The quoting chosen for typical texts: plain where possible, double quotes
// for texts that read as another type or need escapes, single quotes for
// texts that cannot stand plain.
TEST(YamlWriter, ScalarStyles) {
    // Worked examples: "%Y/%m/" starts with the indicator `%` and gets single quotes, while
    // "logs/%Y/%m/%d/" stays plain. "it's: x" doubles its quote inside single quotes. "$x: y" both
    // doubles the dollar and is single-quoted. "tab\t$" needs double quotes for the \t escape and
    // still doubles the dollar.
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
    // The whole output is compared, so any extra line, trailing space or changed style fails the
    // case.
    for (const auto& c : cases) {
        auto text = oneText(c.text);
        ASSERT_TRUE(text.has_value()) << text.error().message();
        EXPECT_EQ(*text, "v: " + c.written + "\n") << quote(c.text);
    }
}

// Pins the block layout: two spaces of indent for each level, and "- " items indented under their
// key. Empty collections are written in flow form. Keys "on" and "off" get quotes because a YAML
// 1.1 reader takes them as booleans.
TEST(YamlWriter, BlockLayout) {
    std::string out;
    YamlWriter w(out);
    w.beginMap();
    w.key("sources");
    w.beginMap();
    w.key("s");
    w.beginMap();
    w.key("type");
    w.text("file");
    w.key("include");
    w.beginList();
    w.text("/a/*.log");
    w.text("/b");
    w.endList();
    w.key("count");
    w.integer(-42);
    w.key("on");
    w.boolean(true);
    w.key("off");
    w.boolean(false);
    w.key("empty_map");
    w.beginMap();
    w.endMap();
    w.key("empty_list");
    w.beginList();
    w.endList();
    w.key("token");
    // An environment reference is written as a double-quoted "${NAME}". The Python check below
    // sees it replaced by the variable's value.
    w.envRef("APP_TOKEN");
    w.key("script");
    // Multi-line texts become literal blocks, with the chomping indicator chosen by the trailing
    // line feeds. One trailing line feed gives "|", two or more give "|+" (keep), and none gives
    // "|-" (strip). The indented second line keeps its extra spaces inside the block.
    w.text("line one\n  line two\n");
    w.key("kept");
    w.text("a\n\n");
    w.key("stripped");
    w.text("a\nb");
    w.key("items");
    w.beginList();
    w.beginMap();
    w.key("a");
    w.integer(1);
    w.key("b");
    w.text("x\ny");
    w.endMap();
    w.text("multi\nline");
    // A list nested directly in a list is written on the same line as its parent's dash, as "- -
    // inner".
    w.beginList();
    w.text("inner");
    w.integer(2);
    w.endList();
    w.beginMap();
    w.endMap();
    w.beginList();
    w.endList();
    w.endList();
    w.endMap();
    w.endMap();
    w.endMap();
    const Status status = w.finish();
    ASSERT_TRUE(status.has_value()) << status.error().message();
    const std::string* text = &out;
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
              "        line\n"
              "      - - inner\n"
              "        - 2\n"
              "      - {}\n"
              "      - []\n");

    // Both readers agree on the tree.
    setenv("APP_TOKEN", "t0k3n", 1);
    // The variable is set only around interpolation, because that is when the reference is
    // resolved. It is unset right after so it cannot leak into other tests.
    const auto interpolated = test::interpolateLikeCollector(*text);
    unsetenv("APP_TOKEN");
    ASSERT_TRUE(interpolated.has_value());
    // The Python tree must give back every value that was written, including the three chomping
    // variants and the empty collections nested in the list.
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
    EXPECT_EQ(s["items"][2], nlohmann::json({"inner", 2}));
    EXPECT_EQ(s["items"][3], nlohmann::json::object());
    EXPECT_EQ(s["items"][4], nlohmann::json::array());
}

// The writer's calls, for documents built from a table.
enum class Call { BeginMap, EndMap, BeginList, EndList, Key, Text, EnvRef, Integer };
// arg is read only by Key, Text and EnvRef. Integer always writes 1.
struct Step {
    Call call;
    std::string arg = {};
};

// Replays the calls without checking any of them: errors are kept inside the writer, and finish()
// reports them. The output so far is returned alongside the Status for failure messages.
std::pair<std::string, Status> play(const std::vector<Step>& steps) {
    std::string out;
    YamlWriter w(out);
    for (const Step& s : steps) {
        switch (s.call) {
            case Call::BeginMap: w.beginMap(); break;
            case Call::EndMap: w.endMap(); break;
            case Call::BeginList: w.beginList(); break;
            case Call::EndList: w.endList(); break;
            case Call::Key: w.key(s.arg); break;
            case Call::Text: w.text(s.arg); break;
            case Call::EnvRef: w.envRef(s.arg); break;
            case Call::Integer: w.integer(1); break;
        }
    }
    return {out, w.finish()};
}

// Each case gives the exact message of the first error its call sequence causes. A key whose map
// closes before its value is reported as a misplaced close, and an empty call sequence counts as
// unfinished.
TEST(YamlWriter, Refusals) {
    using C = Call;
    const struct {
        const char* label;
        std::vector<Step> steps;
        const char* message;
    } cases[] = {
        {"invalid UTF-8 value",
         {{C::BeginMap}, {C::Key, "v"}, {C::Text, "bad\xff"}, {C::EndMap}},
         "cannot write a text that is not valid UTF-8"},
        {"invalid UTF-8 key",
         {{C::BeginMap}, {C::Key, "\xc3"}, {C::Integer}, {C::EndMap}},
         "cannot write a text that is not valid UTF-8"},
        {"empty reference name",
         {{C::BeginMap}, {C::Key, "t"}, {C::EnvRef, ""}, {C::EndMap}},
         "cannot write an environment reference with this name"},
        {"brace in a reference name",
         {{C::BeginMap}, {C::Key, "t"}, {C::EnvRef, "A}B"}, {C::EndMap}},
         "cannot write an environment reference with this name"},
        {"space in a reference name",
         {{C::BeginMap}, {C::Key, "t"}, {C::EnvRef, "A B"}, {C::EndMap}},
         "cannot write an environment reference with this name"},
        {"dash in a reference name",
         {{C::BeginMap}, {C::Key, "t"}, {C::EnvRef, "A-B"}, {C::EndMap}},
         "cannot write an environment reference with this name"},
        {"dollar in a reference name",
         {{C::BeginMap}, {C::Key, "t"}, {C::EnvRef, "A$"}, {C::EndMap}},
         "cannot write an environment reference with this name"},
        {"text as the root", {{C::Text, "x"}}, "document root is not a mapping"},
        {"list as the root", {{C::BeginList}, {C::EndList}}, "document root is not a mapping"},
        {"value without a key", {{C::BeginMap}, {C::Text, "x"}, {C::EndMap}}, "a value without a key"},
        {"key in a list", {{C::BeginMap}, {C::Key, "l"}, {C::BeginList}, {C::Key, "k"}}, "a key out of place"},
        {"two keys in a row", {{C::BeginMap}, {C::Key, "a"}, {C::Key, "b"}}, "a key out of place"},
        {"key without a value", {{C::BeginMap}, {C::Key, "a"}, {C::EndMap}}, "a collection closed out of place"},
        {"list closed as a map",
         {{C::BeginMap}, {C::Key, "l"}, {C::BeginList}, {C::EndMap}},
         "a collection closed out of place"},
        {"closed twice", {{C::BeginMap}, {C::EndMap}, {C::EndMap}}, "a collection closed out of place"},
        {"a second root", {{C::BeginMap}, {C::EndMap}, {C::BeginMap}}, "a value after the end of the document"},
        {"unfinished", {{C::BeginMap}, {C::Key, "a"}, {C::Integer}}, "the document is not finished"},
        {"nothing written", {}, "the document is not finished"},
    };
    // Every case must fail. The partial output is printed to show how far the writer got.
    for (const auto& c : cases) {
        const auto [out, status] = play(c.steps);
        ASSERT_FALSE(status.has_value()) << c.label << ": " << out;
        EXPECT_EQ(status.error().message(), c.message) << c.label;
    }
    // The first failure is the one reported.
    const auto [out, status] = play({{C::BeginMap}, {C::Key, "\xff"}, {C::EnvRef, "A B"}, {C::Key, "x"}, {C::EndList}});
    // The invalid UTF-8 key comes first, so its message wins over the bad reference name, the
    // misplaced key and the wrong close that follow.
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "cannot write a text that is not valid UTF-8");

    // An empty root map is written as the flow form "{}\n" rather than as an empty document.
    const auto [empty, ok] = play({{C::BeginMap}, {C::EndMap}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(empty, "{}\n");
}

// The text goes after what the buffer already holds.
TEST(YamlWriter, AppendsToTheBuffer) {
    // The writer appends and never clears: the header already in the buffer stays in front.
    std::string out = "# header\n\n";
    YamlWriter w(out);
    w.beginMap();
    w.key("a");
    w.text("b");
    w.endMap();
    ASSERT_TRUE(w.finish().has_value());
    EXPECT_EQ(out, "# header\n\na: b\n");
}

// Every `$` is doubled, including those already doubled. "${A}$$b$" has four and comes out with
// eight.
TEST(YamlWriter, EscapeDollars) {
    EXPECT_EQ(escapeDollars(""), "");
    EXPECT_EQ(escapeDollars("a"), "a");
    EXPECT_EQ(escapeDollars("$"), "$$");
    EXPECT_EQ(escapeDollars("${A}$$b$"), "$${A}$$$$b$$");
}

}  // namespace
}  // namespace mlf
