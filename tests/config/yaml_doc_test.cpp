/*
 * Tests the YAML reader through its two entry points. parseFirstDocument returns a whole tree or
 * an error, and readFirstDocument hands root entries, and the items of one named root key, to an
 * EntryReader as they are read. The render and positions helpers flatten a tree into one string,
 * so each case is a single string comparison. Tables of cases cover tags, nulls, encodings,
 * aliases, positions, refused syntax, forbidden characters and the depth limit. Recorder logs
 * every callback with its document size and fails on "stop" to test a reader that ends the reading
 * early.
 */
#include "config/yaml_doc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mlf::yaml {
namespace {

using Kind = Node::Kind;

// The tree in one line: null as ~, a scalar as its tag and its text in single
// quotes, collections in flow style with their tag when it is not "?".
std::string render(const Node& n) {
    // A collection's tag is shown only when it is not "?". An untagged sequence reads "[...]", and
    // "e: !!map {k: v}" reads "tag:yaml.org,2002:map{?'k': ?'v'}".
    auto tagged = [&](std::string body) { return n.tag == "?" ? body : std::string(n.tag) + body; };
    switch (n.kind) {
        // A Null node with a tag gets its own marker so it shows up in a diff. The tagged-null
        // case expects a Scalar instead, so this marker appears only if the parser builds a tagged
        // Null node.
        case Kind::Null: return n.tag.empty() ? "~" : "<tagged null>";
        // The tag is always printed for scalars, so a plain value shows as ?'x' and a quoted one
        // as !'x', as the cases in TreesAndTags expect.
        case Kind::Scalar: return std::string(n.tag) + "'" + std::string(n.value) + "'";
        case Kind::Sequence: {
            std::string out;
            // The separator is added only once out holds something. render never returns an empty
            // string, so an empty collection gives "[]" and two items give "a, b".
            for (const Node* item : n.items) out += (out.empty() ? "" : ", ") + render(*item);
            return tagged("[" + out + "]");
        }
        case Kind::Mapping: {
            std::string out;
            // Each key renders before its value, joined by ": ", so a complex key such as [a]
            // prints in full as "[?'a']".
            for (const auto& [k, v] : n.entries) out += (out.empty() ? "" : ", ") + render(*k) + ": " + render(*v);
            return tagged("{" + out + "}");
        }
    }
    // Reached only when kind holds a value outside the four enumerators, because every listed case
    // returns.
    return "<bad kind>";
}

// Every node in document order as "text@line:column" (containers as [ and {).
std::string positions(const Node& n) {
    std::string here;
    switch (n.kind) {
        case Kind::Null: here = "~"; break;
        case Kind::Scalar: here = std::string(n.value); break;
        case Kind::Sequence: here = "["; break;
        case Kind::Mapping: here = "{"; break;
    }
    // Lines and columns count from 1: the empty text yields "~@1:1".
    here += "@" + std::to_string(n.line) + ":" + std::to_string(n.column);
    // Children follow their parent, and a mapping key precedes its value, giving document order.
    // An alias is printed again with its anchor's position.
    for (const Node* item : n.items) here += " " + positions(*item);
    for (const auto& [k, v] : n.entries) here += " " + positions(*k) + " " + positions(*v);
    return here;
}

// Success and failure both come back as one string, so a case can expect either a tree or "error:
// " plus the message.
std::string parsed(std::string_view text) {
    auto doc = parseFirstDocument(text);
    if (!doc) return "error: " + doc.error().message();
    return render((*doc)->root());
}

// Builds one mapping whose value is depth-1 nested flow sequences; nested(3) is "a: [[]]\n".
std::string nested(int depth) { return "a: " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "\n"; }

std::string blockNested(int depth) {
    std::string text;
    // Each key is indented two more spaces than the one before, so blockNested(3) is "k:\nk:\n
    // k:\n    k:\n" minus the first line's indent, that is "k:\n  k:\n    k:\n". Each key's value
    // is the next mapping, and the last value is null.
    for (int i = 0; i < depth; ++i) text += std::string(2 * i, ' ') + "k:\n";
    return text;
}

TEST(YamlDocTest, TreesAndTags) {
    struct Case {
        const char* name;
        std::string text;
        std::string tree;
    };
    // An empty expected tree means only "no error" is checked; it is used for the MaxDepth case,
    // whose tree is too long to spell out.
    const Case cases[] = {
        {"empty text", "", "~"},
        {"comments only", "# nothing\n  # here\n", "~"},
        {"explicit empty document", "---\n...\n", "~"},
        {"plain and quoted", "a: x\nb: 'x'\nc: \"x\"\n", "{?'a': ?'x', ?'b': !'x', ?'c': !'x'}"},
        {"block scalars are quoted", "a: |\n  x\n  y\nb: >\n  x\n  y\n", "{?'a': !'x\ny\n', ?'b': !'x y\n'}"},
        {"null words", "a:\nb: ~\nc: null\nd: Null\ne: NULL\n", "{?'a': ~, ?'b': ~, ?'c': ~, ?'d': ~, ?'e': ~}"},
        {"near nulls stay text", "a: nul\nb: 'null'\nc: nULL\n", "{?'a': ?'nul', ?'b': !'null', ?'c': ?'nULL'}"},
        {"a tagged null is a scalar", "a: !!null ~\n", "{?'a': tag:yaml.org,2002:null'~'}"},
        {"explicit tags", "a: !!int 5\nb: !foo x\nc: ! x\nd: !<tag:x> y\ne: !!map {k: v}\n",
         "{?'a': tag:yaml.org,2002:int'5', ?'b': !foo'x', ?'c': !'x', ?'d': tag:x'y', "
         "?'e': tag:yaml.org,2002:map{?'k': ?'v'}}"},
        {"sequences", "- a\n- - b\n  - c\n-\n- []\n", "[?'a', [?'b', ?'c'], ~, []]"},
        {"complex keys are not compared", "? [a]\n: 1\n? [a]\n: 2\n", "{[?'a']: ?'1', [?'a']: ?'2'}"},
        {"a second document is refused", "a: 1\n---\na: 2\nbroken: [\n",
         "error: line 2: a second document begins here (a file holds one document)"},
        {"merge keys stay as written", "a: &a {x: 1}\nb: {<<: *a, !!merge y: [*a]}\n",
         "{?'a': {?'x': ?'1'}, ?'b': {?'<<': {?'x': ?'1'}, tag:yaml.org,2002:merge'y': [{?'x': ?'1'}]}}"},
        {"byte order mark and CR LF",
         "\xEF\xBB\xBF"
         "a: b\r\nc: d\r\n",
         "{?'a': ?'b', ?'c': ?'d'}"},
        {"UTF-16 with a byte order mark",
         std::string("\xFF\xFE"
                     "a\0:\0 \0b\0\n\0",
                     12),
         "{?'a': ?'b'}"},
        {"characters YAML allows", "a: \"x\ty\"\nb: \xC2\xA0\xEE\x80\x80\xEF\xBF\xBD\xF0\x9F\x98\x80\n",
         "{?'a': !'x\ty', ?'b': ?'\xC2\xA0\xEE\x80\x80\xEF\xBF\xBD\xF0\x9F\x98\x80'}"},
        {"an escaped NUL is a character of the value", "a: \"x\\0y\"\n", std::string("{?'a': !'x\0y'}", 14)},
        {"version directive", "%YAML 1.1\n---\na: b\n", "{?'a': ?'b'}"},
        {"aliases repeat their node", "x: &a [1]\ny: *a\n", "{?'x': [?'1'], ?'y': [?'1']}"},
        {"a redefined anchor names the later node", "x: &a 1\ny: &a 2\nz: *a\n",
         "{?'x': ?'1', ?'y': ?'2', ?'z': ?'2'}"},
        {"deepest nesting allowed", nested(MaxDepth), ""},
    };
    for (const auto& c : cases) {
        if (c.tree.empty()) {
            // The text is parsed a second time only to print the error when the check fails.
            EXPECT_FALSE(parsed(c.text).starts_with("error")) << c.name << ": " << parsed(c.text);
            continue;
        }
        EXPECT_EQ(parsed(c.text), c.tree) << c.name;
    }
}

TEST(YamlDocTest, PositionsOfEveryNode) {
    // Each pair holds a text and the positions string of its whole tree.
    const std::pair<std::string, std::string> cases[] = {
        {"forwarders:\n  app:\n    input: {type: file}\n    excludes:\n      - \"/a\"\n      - &x b\n",
         "{@1:1 forwarders@1:1 {@2:3 app@2:3 {@3:5 input@3:5 {@3:12 type@3:13 file@3:19 excludes@4:5 [@5:7 "
         "/a@5:9 b@6:9"},
        // An empty value sits where its key's colon ends.
        {"a:\nb: 1\n", "{@1:1 a@1:1 ~@1:3 b@2:1 1@2:4"},
        {"- x\n-\n- y\n", "[@1:1 x@1:3 ~@2:2 y@3:3"},
        // An alias is its anchor's node, with that node's position.
        {"x: &a v\ny: *a\n", "{@1:1 x@1:1 v@1:4 y@2:1 v@1:4"},
        {"", "~@1:1"},
        {"\xEF\xBB\xBF"
         "a: b\r\n\r\nc: d\n",
         "{@1:1 a@1:1 b@1:4 c@3:1 d@3:4"},
    };
    for (const auto& [text, expected] : cases) {
        auto doc = parseFirstDocument(text);
        // gtest evaluates the streamed message only on failure, so doc.error() is reached only
        // when doc holds an error.
        ASSERT_TRUE(doc.has_value()) << text << doc.error().message();
        EXPECT_EQ(positions((*doc)->root()), expected) << text;
    }
}

TEST(YamlDocTest, RefusedDocuments) {
    std::string manyKeys;
    for (int i = 0; i < 40; ++i) manyKeys += "k" + std::to_string(i) + ": v\n";
    const std::pair<std::string, std::string> cases[] = {
        // syntax, worded by the parser; a bracket or quote never closed is
        // reported where it was opened, a key without its colon where it was written
        {"a: [b\n",
         "1:4: the '[' here is not closed (the reader stopped at line 2, column 1: did not find expected "
         "',' or ']')"},
        {"a: {b: c,\n  d: e\n",
         "1:4: the '{' here is not closed (the reader stopped at line 3, column 1: did not "
         "find expected ',' or '}')"},
        {"a: b: c\n", "1:5: mapping values are not allowed in this context"},
        {"a:\n\tb: c\n", "2:1: found character that cannot start any token"},
        {"a: \"b\n",
         "1:4: the quoted text that begins here is not closed (the reader stopped at line 2, column 1: "
         "found unexpected end of stream)"},
        {"- a\nb: c\n",
         "2:1: did not find expected '-' indicator (while parsing a block collection at line 1, "
         "column 1)"},
        {"%YAML 2.0\n---\na\n", "1:1: found incompatible YAML document"},
        {"a:\n  b\n    c: 1\n",
         "2:3: a colon is missing after \"b\" (the reader stopped at line 3, column 6: "
         "mapping values are not allowed in this context)"},
        {"a:\n  b\n\n    c: 1\n",
         "2:3: a colon is missing after \"b\" (the reader stopped at line 4, column 6: "
         "mapping values are not allowed in this context)"},
        {"a:\n  b: 1\n  c\n  d: 2\n",
         "3:3: a colon is missing after \"c\" (the reader stopped at line 4, column 3: "
         "could not find expected ':')"},
        {"a:\n  - b\n    c: 1\n", "3:6: mapping values are not allowed in this context"},
        // aliases
        {"a: *missing\n", "1:4: the referenced anchor is not defined"},
        {"a: *x\nb: &x 1\n", "1:4: the referenced anchor is not defined"},
        {"a: &x [1, *x]\n", "1:11: alias *x refers to a collection that contains it"},
        {"a: &x {b: {c: *x}}\n", "1:15: alias *x refers to a collection that contains it"},
        // repeated keys, compared by their text in mappings small and large
        {"a: 1\nb: 2\na: 3\n", "3:1: mapping key \"a\" already defined at line 1"},
        {"{a: 1, a: 2}\n", "1:8: mapping key \"a\" already defined at line 1"},
        {"a: 1\n'a': 2\n", "2:1: mapping key \"a\" already defined at line 1"},
        {"? ~\n: 1\nnull: 2\n", "3:1: mapping key \"null\" already defined at line 1"},
        {"x: &k a\n*k : 1\na: 2\n", "3:1: mapping key \"a\" already defined at line 1"},
        {manyKeys + "k3: again\n", "41:1: mapping key \"k3\" already defined at line 4"},
        {manyKeys + "~: 1\nk39: again\n", "42:1: mapping key \"k39\" already defined at line 40"},
        {manyKeys + "~: 1\nnull: 2\n", "42:1: mapping key \"null\" already defined at line 41"},
        {"a:\n  b: 1\n  b: 2\n", "3:3: mapping key \"b\" already defined at line 2"},
        {"\"\\x01\": 1\n\"\\x01\": 2\n", "2:1: mapping key \"\\x01\" already defined at line 1"},
        // nesting
        {nested(MaxDepth + 1), "1:502: document nested too deeply"},
        {blockNested(MaxDepth + 1), "500:999: document nested too deeply"},
        {"a: " + std::string(100000, '[') + "\n", "1:502: document nested too deeply"},
    };
    for (const auto& [text, expected] : cases) {
        auto doc = parseFirstDocument(text);
        ASSERT_FALSE(doc.has_value()) << text.substr(0, 200);
        // Each refusal must carry a SyntaxError, whose line, column and reason are compared below.
        const auto* syntax = find<SyntaxError>(doc.error());
        ASSERT_NE(syntax, nullptr) << doc.error().message();
        // Formatted as "line:column: reason"; the column is what separates, for example, an
        // unclosed bracket reported at its opening from the reader's stopping point named inside
        // the reason.
        EXPECT_EQ(fmt::format("{}:{}: {}", syntax->line(), syntax->column(), syntax->reason()), expected)
            << text.substr(0, 200);
        // Without a file, the message names the line.
        EXPECT_EQ(doc.error().message(), fmt::format("line {}: {}", syntax->line(), syntax->reason()));
    }
    // Block nesting of exactly MaxDepth is accepted, while the MaxDepth + 1 case above is refused,
    // which pins the limit from both sides.
    ASSERT_TRUE(parseFirstDocument(blockNested(MaxDepth)).has_value());
}

// A character that YAML does not allow is refused where it stands, never
// changed or dropped; the message shows it escaped.
TEST(YamlDocTest, ForbiddenCharactersAreRefusedWithTheirLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"NUL", std::string(1, '\0'), "control characters are not allowed (U+0000)"},
        {"SOH", "\x01", "control characters are not allowed (U+0001)"},
        {"backspace", "\b", "control characters are not allowed (U+0008)"},
        {"vertical tab", "\v", "control characters are not allowed (U+000B)"},
        {"form feed", "\f", "control characters are not allowed (U+000C)"},
        {"escape", "\x1B[2J", "control characters are not allowed (U+001B)"},
        {"unit separator", "\x1F", "control characters are not allowed (U+001F)"},
        {"DEL", "\x7F", "control characters are not allowed (U+007F)"},
        {"C1 control", "\xC2\x80", "control characters are not allowed (U+0080)"},
        {"C1 CSI", "\xC2\x9B", "control characters are not allowed (U+009B)"},
        {"noncharacter U+FFFE", "\xEF\xBF\xBE", "control characters are not allowed (U+FFFE)"},
        {"noncharacter U+FFFF", "\xEF\xBF\xBF", "control characters are not allowed (U+FFFF)"},
        {"lone continuation byte", "\x80", "invalid leading UTF-8 octet (byte 0x80)"},
        {"Latin-1 byte", "\xE9t\xE9", "invalid trailing UTF-8 octet (byte 0x74)"},
        {"byte 0xFF", "\xFF", "invalid leading UTF-8 octet (byte 0xFF)"},
        {"overlong slash", "\xC0\xAF", "invalid length of a UTF-8 sequence (byte 0xC0)"},
        {"overlong NUL", "\xC0\x80", "invalid length of a UTF-8 sequence (byte 0xC0)"},
        {"lone high surrogate", "\xED\xA0\x80", "invalid Unicode character (U+D800)"},
        {"lone low surrogate", "\xED\xBF\xBF", "invalid Unicode character (U+DFFF)"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "invalid Unicode character (U+110000)"},
    };
    // The same character in a plain value, a quoted value, a key and a comment.
    const std::pair<std::string, std::string> places[] = {
        {"a: 1\nb: 2\nc: x", "y\n"},
        {"a: 1\r\nb: 2\r\nc: \"x", "y\"\r\n"},
        {"a: 1\rb: 2\rk", ": v\n"},
        {"a:\n  - 1\n  # note ", "\n  - 2\n"},
    };
    for (const auto& c : cases) {
        for (const auto& [before, after] : places) {
            // The character is inserted between the two halves of a place, so it lands inside the
            // value, quoted text, key or comment.
            const std::string text = before + c.bytes + after;
            auto doc = parseFirstDocument(text);
            ASSERT_FALSE(doc.has_value()) << c.name << " in " << testing::PrintToString(text);
            EXPECT_EQ(doc.error().message(), "line 3: " + c.reason) << c.name << " in " << testing::PrintToString(text);
        }
    }

    // A sequence cut short by the next character or by the end of the text,
    // and a text read as UTF-16.
    auto cut = parseFirstDocument("a: \xE2\x82z\n");
    // The sequence is broken by the plain letter z, and the message names that letter's byte,
    // 0x7A, rather than the leading byte.
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "line 1: invalid trailing UTF-8 octet (byte 0x7A)");
    auto atEnd = parseFirstDocument("a: b\n\xC3");
    ASSERT_FALSE(atEnd.has_value());
    EXPECT_EQ(atEnd.error().message(), "line 2: incomplete UTF-8 octet sequence (byte 0xC3)");
    // The same character check applies after the UTF-16 text is read, and the line count still
    // comes out as 2. The explicit length of 22 keeps the embedded zero bytes in the string.
    auto wide =
        parseFirstDocument(std::string("\xFF\xFE"
                                       "a\0:\0 \0b\0\n\0c\0:\0 \0\x01\0\n\0",
                                       22));
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().message(), "line 2: control characters are not allowed (U+0001)");
}

TEST(YamlDocTest, AliasesShareTheirNode) {
    auto doc = parseFirstDocument("x: &a abc\ny: *a\nz: [*a, *a]\n");
    // An alias must give back the very node of its anchor, so pointer equality is checked, not
    // equal content.
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const Node& root = (*doc)->root();
    ASSERT_EQ(root.entries.size(), 3u);
    const Node* anchored = root.entries[0].second;
    EXPECT_EQ(root.entries[1].second, anchored);
    ASSERT_EQ(root.entries[2].second->items.size(), 2u);
    EXPECT_EQ(root.entries[2].second->items[0], anchored);
    EXPECT_EQ(root.entries[2].second->items[1], anchored);
    // Nodes map, x, abc, y, z and the list, plus the bytes of x, abc, y and z:
    // the alias adds nothing.
    EXPECT_EQ((*doc)->size(), 6u + 6u);
}

// The document owns every text it hands out: nothing points into the input.
TEST(YamlDocTest, OutlivesItsInput) {
    std::string text = "key: value\nlist: [one, two]\n";
    auto doc = parseFirstDocument(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // The buffer is overwritten before it is freed, so any view still pointing into it would show
    // '#' characters even if the memory were not returned.
    std::fill(text.begin(), text.end(), '#');
    text.clear();
    text.shrink_to_fit();
    EXPECT_EQ(render((*doc)->root()), "{?'key': ?'value', ?'list': [?'one', ?'two']}");
}

}  // namespace
}  // namespace mlf::yaml

namespace mlf::yaml {
namespace {

// Writes down every call as one line; fails where the text says "stop".
class Recorder final : public EntryReader {
public:
    // One line per callback in call order; sizes holds the documentSize passed with the call at
    // the same index.
    std::vector<std::string> calls;
    std::vector<size_t> sizes;

    // Called for a root entry whose key is not the streamed one, or whose value is handed over
    // whole.
    Status entry(const Node& key, const Node& value, size_t documentSize) override {
        return note("entry " + render(key) + ": " + render(value), documentSize);
    }
    // In every case the mapping passed at the start renders as "{}"; its items follow as
    // streamEntry calls.
    Status streamStart(const Node& key, const Node& mapping, size_t documentSize) override {
        return note("start " + render(key) + " " + render(mapping), documentSize);
    }
    Status streamEntry(const Node& key, const Node& value, size_t documentSize) override {
        return note("item " + render(key) + ": " + render(value), documentSize);
    }

private:
    // The call is recorded before the stop check, so the call that fails still appears last in
    // calls, as in the "a failure of the reader" case.
    Status note(std::string call, size_t documentSize) {
        const bool stop = call.find("stop") != std::string::npos;
        calls.push_back(std::move(call));
        sizes.push_back(documentSize);
        // The returned failure ends the reading, and readFirstDocument reports "stopped by the
        // reader" as its error.
        if (stop) return fail(Error("stopped by the reader"));
        return {};
    }
};

TEST(ReadFirstDocumentTest, HandsOverEntriesInDocumentOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> calls;
        std::string result;  // the returned root, or the error
    };
    // A result of "{}" shows that entries handed to the reader are not kept in the returned root.
    // A root that is not a mapping comes back whole, with no calls.
    const Case cases[] = {
        {"root entries and streamed items",
         "a: 1\nforwarders:\n  x: {k: v}\n  y: [1]\nb: 2\n",
         {"entry ?'a': ?'1'", "start ?'forwarders' {}", "item ?'x': {?'k': ?'v'}", "item ?'y': [?'1']",
          "entry ?'b': ?'2'"},
         "{}"},
        {"only the root key named is streamed",
         "other: {x: 1}\nforwarders: {}\n",
         {"entry ?'other': {?'x': ?'1'}", "start ?'forwarders' {}"},
         "{}"},
        {"a streamed value that is no mapping is one entry",
         "forwarders: [a]\n",
         {"entry ?'forwarders': [?'a']"},
         "{}"},
        {"an anchored mapping stays whole", "forwarders: &f\n  x: 1\n", {"entry ?'forwarders': {?'x': ?'1'}"}, "{}"},
        {"an alias reaches an anchor of an earlier item",
         "forwarders:\n  x: &i {k: v}\n  y: *i\n",
         {"start ?'forwarders' {}", "item ?'x': {?'k': ?'v'}", "item ?'y': {?'k': ?'v'}"},
         "{}"},
        {"a root that is no mapping comes back whole", "[1, 2]\n", {}, "[?'1', ?'2']"},
        {"an empty text", "", {}, "~"},
        {"a key repeated in the root",
         "a: 1\nb: 2\na: 3\n",
         {"entry ?'a': ?'1'", "entry ?'b': ?'2'"},
         "error: line 3: mapping key \"a\" already defined at line 1"},
        {"a name repeated among the items",
         "forwarders:\n  x: 1\n  x: 2\n",
         {"start ?'forwarders' {}", "item ?'x': ?'1'"},
         "error: line 3: mapping key \"x\" already defined at line 2"},
        {"null keys repeated among the items",
         "forwarders:\n  ~: 1\n  null: 2\n",
         {"start ?'forwarders' {}", "item ~: ?'1'"},
         "error: line 3: mapping key \"null\" already defined at line 2"},
        {"a failure of the reader ends the reading",
         "forwarders:\n  stop: 1\n  y: 2\nz: 3\n",
         {"start ?'forwarders' {}", "item ?'stop': ?'1'"},
         "error: stopped by the reader"},
        {"a syntax error after some entries",
         "a: 1\nb: [\n",
         {"entry ?'a': ?'1'"},
         "error: line 3: did not find expected node content"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside this iteration.
        SCOPED_TRACE(c.name);
        Recorder r;
        // "forwarders" names the root key whose mapping is streamed item by item; other root keys
        // arrive through entry.
        auto doc = readFirstDocument(c.text, "forwarders", r);
        EXPECT_EQ(r.calls, c.calls);
        // Compares either the rendered root or "error: " plus the message, so calls and outcome
        // are both checked for each case.
        EXPECT_EQ(doc ? render((*doc)->root()) : "error: " + doc.error().message(), c.result);
    }
    // A view without storage reads as an empty text.
    auto none = parseFirstDocument(std::string_view());
    // A default string_view has no storage and size 0, yet it yields a document whose root is
    // null.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(render((*none)->root()), "~");
}

// Each entry's memory is taken back once it is handed over, except where an
// anchor may still be reached: an anchor of the first item, read after
// thousands of items that each fill and leave memory, is intact at the end.
TEST(ReadFirstDocumentTest, AnchorsOutliveTheMemoryOfLaterItems) {
    // The first item carries an anchor, and the last item, added after 3000 others, is an alias to
    // it.
    std::string text = "forwarders:\n  first: &kept {name: the-kept-value, list: [a, b]}\n";
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 200 to 899 and letters cycle from 'a' to 'z', so successive items
        // differ in size.
        text += "  f" + std::to_string(i) + ": {text: " + std::string(200 + i % 700, 'a' + i % 26) + "}\n";
    }
    text += "  last: *kept\n";
    Recorder r;
    auto doc = readFirstDocument(text, "forwarders", r);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // The expected count is 3003: one start, the first item, 3000 numbered items, and the last
    // item.
    ASSERT_EQ(r.calls.size(), 3003u);
    EXPECT_EQ(r.calls.back(), "item ?'last': {?'name': ?'the-kept-value', ?'list': [?'a', ?'b']}");
    // Index 0 is the start and index 1 is the first item, so index 2000 is f1998, whose text is
    // 200 + 1998 % 700 = 798 copies of 'a' + 1998 % 26, that is 'w'.
    EXPECT_EQ(r.calls[2000], "item ?'f1998': {?'text': ?'" + std::string(200 + 1998 % 700, 'a' + 1998 % 26) + "'}");
    // The size grows with every item read, though their memory is reused.
    EXPECT_LT(r.sizes[10], r.sizes[3000]);
    // The size reported with the last streamed call must equal the size of the same text parsed
    // whole.
    auto whole = parseFirstDocument(text);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(r.sizes.back(), (*whole)->size());
}

}  // namespace
}  // namespace mlf::yaml
