/*
 * Tests for the YAML configuration decoder. They cover the compile-time key-table check,
 * decodeConfig for the main file, decodeForwarderFile for files holding only forwarders, merge
 * keys and aliases, warnings with their places, and the exact wording of failures. Each test
 * builds YAML text and decodes it. It then compares the result with a record built by hand or with
 * an exact message string, so a change in wording or line numbering fails here. Passing a
 * DecodeNotes with a file name turns on warnings and places. Without one, only the result or the
 * error is checked.
 */
#include "config/yaml_decode.h"

#include "config/key_table.h"

#include <chrono>

#include <gtest/gtest.h>

namespace mlf {
namespace {

// The check that the decoder's tables pass at compile time (static_assert in
// the decoder): a key listed without its reader, twice, or empty fails it.
int readA(int) { return 1; }
// Two readers that return different values, so a table can pair one key with two distinct
// functions, as Twice does.
int readB(int) { return 2; }
using Reader = int (*)(int);
// Complete is the only table that passes: every key is non-empty, unique and has a reader.
constexpr KeyReader<Reader> Complete[] = {{"type", readA}, {"path", readB}};
// The second entry gives only a name, so its reader stays at its default and the check must refuse
// the table.
constexpr KeyReader<Reader> Unread[] = {{"type", readA}, {"path"}};
// The third entry repeats "type" with a different reader; a repeated name fails however it is
// read.
constexpr KeyReader<Reader> Twice[] = {{"type", readA}, {"path", readB}, {"type", readB}};
constexpr KeyReader<Reader> Unnamed[] = {{"type", readA}, {"", readB}};
// Running the check in static_assert proves everyKeyRead and keysOfTable work in constant
// expressions, as the decoder's own tables require.
static_assert(everyKeyRead(Complete));
static_assert(!everyKeyRead(Unread));
static_assert(!everyKeyRead(Twice));
static_assert(!everyKeyRead(Unnamed));

// The same checks again at run time, so a broken rule shows as a named test failure rather than
// only as a build error.
TEST(KeyTableTest, AKeyWithoutItsReaderIsRefused) {
    EXPECT_TRUE(everyKeyRead(Complete));
    EXPECT_FALSE(everyKeyRead(Unread));
    EXPECT_FALSE(everyKeyRead(Twice));
    EXPECT_FALSE(everyKeyRead(Unnamed));
    // keysOfTable returns the names in table order, so index 0 is "type" and index 1 is "path".
    constexpr auto Keys = keysOfTable(Complete);
    EXPECT_EQ(Keys[0], "type");
    EXPECT_EQ(Keys[1], "path");
}

// A main file that writes every top-level key and two forwarders, one in block style and one in
// flow style.
TEST(DecodeConfigTest, ReadsEveryKey) {
    // Values such as 1GB, 512MB and ${APP_TOKEN} are expected back as the literal text. The
    // decoder neither converts sizes nor expands variables.
    const char* text = R"(# main file
default_source_buffer_size: 1GB
log_level: INFO
log_format: json
insecure_skip_verify: true
concurrency: 25
metrics_address: 127.0.0.1:9100
forwarders:
  app:
    input:
      type: file
      path: /var/log/app/*.log
      excludes:
        - /var/log/app/debug.log
        - /var/log/app/trace.log
      read_from: beginning
      format: syslog
      parse: json
    output:
      type: http
      url: https://example.test/ingest
      auth:
        type: bearer
        token: ${APP_TOKEN}
      buffer_size: 512MB
      when_full: drop_newest
  edge:
    input: {type: syslog, mode: udp, address: "0.0.0.0:514"}
    output: {type: s3, bucket: logs, region: us-east-1, key_prefix: app/%Y/, when_full: block}
)";
    // The result holds either the configuration or an error whose message() is streamed into the
    // failure report.
    auto cfg = decodeConfig(text);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->defaultSourceBufferSize, "1GB");
    EXPECT_EQ(cfg->logLevel, "INFO");  // lower-cased by validation, not here
    EXPECT_EQ(cfg->logFormat, "json");
    EXPECT_TRUE(cfg->insecureSkipVerify);
    EXPECT_EQ(cfg->concurrency, 25);
    EXPECT_EQ(cfg->metricsAddress, "127.0.0.1:9100");
    ASSERT_EQ(cfg->forwarders.size(), 2u);

    // The expected forwarder starts from defaults and sets only the written keys. Equality
    // therefore also proves that unwritten keys stay empty.
    Forwarder app;
    app.input.type = "file";
    app.input.path = "/var/log/app/*.log";
    app.input.excludes = {"/var/log/app/debug.log", "/var/log/app/trace.log"};
    app.input.readFrom = "beginning";
    app.input.format = "syslog";
    app.input.parse = "json";
    // httpOutput also fills the output type; the merge-key test clears it again where no type is
    // written.
    app.output = httpOutput("https://example.test/ingest", SourceAuthConfig{"bearer", "${APP_TOKEN}"});
    app.output.bufferSize = "512MB";
    app.output.whenFull = WhenFull::DropNewest;
    EXPECT_EQ(cfg->forwarders.at("app"), app);

    Forwarder edge;
    edge.input.type = "syslog";
    edge.input.mode = "udp";
    edge.input.address = "0.0.0.0:514";
    // s3Output takes bucket, region and key_prefix in that order. when_full: block maps to
    // WhenFull::Block.
    edge.output = s3Output("logs", "us-east-1", "app/%Y/");
    edge.output.whenFull = WhenFull::Block;
    EXPECT_EQ(cfg->forwarders.at("edge"), edge);
}

// Small documents that all decode. Each row gives the expected log level, concurrency, insecure
// flag and forwarder count.
TEST(DecodeConfigTest, KeysNullsAndDocuments) {
    struct Case {
        const char* name;
        const char* text;
        std::string level;
        int64_t concurrency;
        bool insecure;
        size_t forwarders;
    };
    // Worked cases: 0x10 reads as 16 and 0o17 as 1*8+7 = 15. "yes" is true. A bare 7 stays the
    // text "7" for a text field. Keys differing only in case are ignored like unknown ones, and a
    // null leaves the field at its default.
    const Case cases[] = {
        {"empty file", "", "", 0, false, 0},
        {"comments only", "# nothing\n# here\n", "", 0, false, 0},
        {"explicit empty document", "---\n...\n", "", 0, false, 0},
        {"keys are case-sensitive", "Log_Level: debug\nCONCURRENCY: 5\n", "", 0, false, 0},
        {"unknown keys ignored", "extra: {deep: [1, 2]}\nlog_level: warn\n", "warn", 0, false, 0},
        {"null leaves fields empty", "log_level:\nconcurrency: ~\ninsecure_skip_verify: null\nforwarders:\n", "", 0,
         false, 0},
        {"one document with its markers", "---\nlog_level: debug\n...\n# the end\n", "debug", 0, false, 0},
        {"numbers as text", "log_level: 7\n", "7", 0, false, 0},
        {"hex and octal integers", "concurrency: 0x10\n", "", 16, false, 0},
        {"octal", "concurrency: 0o17\n", "", 15, false, 0},
        {"negative", "concurrency: -1\n", "", -1, false, 0},
        {"yes is true", "insecure_skip_verify: yes\n", "", 0, true, 0},
        {"same key in different mappings", "forwarders:\n  a: {input: {type: file}}\n  b: {input: {type: file}}\n", "",
         0, false, 2},
    };
    // ASSERT stops at the first row that fails to decode; the row's name is streamed so the report
    // says which.
    for (const auto& c : cases) {
        auto cfg = decodeConfig(c.text);
        ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
        EXPECT_EQ(cfg->logLevel, c.level) << c.name;
        EXPECT_EQ(cfg->concurrency, c.concurrency) << c.name;
        EXPECT_EQ(cfg->insecureSkipVerify, c.insecure) << c.name;
        EXPECT_EQ(cfg->forwarders.size(), c.forwarders) << c.name;
    }
}

// A forwarder written with a null value is kept as an entry holding no value, so it differs from
// an absent name. A null auth leaves auth unset.
TEST(DecodeConfigTest, NullForwarderAndNullAuth) {
    auto cfg = decodeConfig("forwarders:\n  empty:\n  other:\n    output:\n      auth:\n      url: x\n");
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    ASSERT_EQ(cfg->forwarders.count("empty"), 1u);
    EXPECT_FALSE(cfg->forwarders.at("empty").has_value());
    ASSERT_TRUE(cfg->forwarders.at("other").has_value());
    // A ForwarderOutput holds the type text, the destination variant and the buffer size. With no
    // type key the type is empty and the destination is HTTP.
    EXPECT_EQ(cfg->forwarders.at("other")->output, ForwarderOutput({"", HttpOutput{"x", std::nullopt}, ""}));
}

// The type picks the kind of output; the keys of the other kind are read
// (a value of the wrong kind fails either way) and then dropped.
TEST(DecodeConfigTest, OutputTypePicksTheDestination) {
    // Keys of both destination kinds, indented six spaces to sit under output and shared by every
    // case below.
    const std::string Keys =
        "      url: https://x/\n"
        "      auth: {type: bearer, token: t}\n"
        "      bucket: b\n"
        "      region: r\n"
        "      key_prefix: p/\n"
        "      buffer_size: 1GB\n";
    // Only the exact text "s3" picks S3Output. "S3", "kafka" and a missing type all give
    // HttpOutput, and the type text is kept as written for validation.
    const struct {
        const char* type;  // nullptr: no type key
        ForwarderOutput want;
    } cases[] = {
        {"s3", {"s3", S3Output{"b", "r", "p/"}, "1GB"}},
        {"http", {"http", HttpOutput{"https://x/", SourceAuthConfig{"bearer", "t"}}, "1GB"}},
        {nullptr, {"", HttpOutput{"https://x/", SourceAuthConfig{"bearer", "t"}}, "1GB"}},
        {"S3", {"S3", HttpOutput{"https://x/", SourceAuthConfig{"bearer", "t"}}, "1GB"}},
        {"kafka", {"kafka", HttpOutput{"https://x/", SourceAuthConfig{"bearer", "t"}}, "1GB"}},
    };
    for (const auto& c : cases) {
        // A null type drops the type line entirely, testing the no-key case rather than an empty
        // value.
        const std::string typeLine = c.type ? std::string("      type: ") + c.type + "\n" : "";
        // decodeForwarderFile returns names mapped to optional forwarders, hence the -> after
        // at().
        auto fw = decodeForwarderFile("forwarders:\n  f:\n    output:\n" + typeLine + Keys);
        ASSERT_TRUE(fw.has_value()) << fw.error().message();
        EXPECT_EQ(fw->at("f")->output, c.want) << (c.type ? c.type : "no type");
    }
    auto badAuth = decodeForwarderFile("forwarders:\n  f:\n    output:\n      type: s3\n      auth: [x]\n");
    ASSERT_FALSE(badAuth.has_value());
    EXPECT_EQ(badAuth.error().message(), "line 5: auth: expected a mapping, found a list");
}

TEST(DecodeConfigTest, FailuresNameTheLine) {
    // Each row pairs a text with its exact message, always led by the 1-based line of the
    // offending node. A quoted "10" is text, not an integer, and a number past the 64-bit range is
    // refused the same way. when_full matches case-sensitively. A repeated key names both lines. A
    // second document fails even when it is itself broken.
    const std::pair<std::string, std::string> cases[] = {
        {"log_level: [debug]\n", "line 1: log_level: expected a single value, found a list"},
        {"log_level: info\nlog_format: {a: b}\n", "line 2: log_format: expected a single value, found a mapping"},
        {"concurrency: ten\n", "line 1: concurrency: expected an integer, found \"ten\""},
        {"concurrency: \"10\"\n", "line 1: concurrency: expected an integer, found \"10\""},
        {"concurrency: 1.5\n", "line 1: concurrency: expected an integer, found \"1.5\""},
        {"concurrency: 99999999999999999999\n",
         "line 1: concurrency: expected an integer, found \"99999999999999999999\""},
        {"insecure_skip_verify: maybe\n", "line 1: insecure_skip_verify: expected a boolean, found \"maybe\""},
        {"- a\n- b\n", "line 1: document: expected a mapping, found a list"},
        {"just text\n", "line 1: document: expected a mapping, found \"just text\""},
        {"forwarders: [a]\n", "line 1: forwarders: expected a mapping, found a list"},
        {"forwarders:\n  app: text\n", "line 2: app: expected a mapping, found \"text\""},
        {"forwarders:\n  app:\n    input:\n      excludes: /x.log\n",
         "line 4: excludes: expected a list, found \"/x.log\""},
        {"forwarders:\n  app:\n    input:\n      excludes:\n        - [a]\n",
         "line 5: excludes: expected a single value, found a list"},
        {"forwarders:\n  app:\n    output:\n      auth: bearer\n",
         "line 4: auth: expected a mapping, found \"bearer\""},
        {"forwarders:\n  app:\n    output:\n      when_full: drop_oldest\n",
         "line 4: when_full: expected block or drop_newest, found \"drop_oldest\""},
        {"forwarders:\n  app:\n    output:\n      when_full: Block\n",
         "line 4: when_full: expected block or drop_newest, found \"Block\""},
        {"forwarders:\n  app:\n    output:\n      when_full: [block]\n",
         "line 4: when_full: expected block or drop_newest, found a list"},
        {"metrics_address: {a: 1}\n", "line 1: metrics_address: expected a single value, found a mapping"},
        {"forwarders:\n  ? [a]\n  : {}\n", "line 2: forwarders: expected a forwarder name, found a list"},
        // repeated keys, at every level
        {"log_level: info\nlog_level: debug\n", "line 2: mapping key \"log_level\" already defined at line 1"},
        {"forwarders:\n  app: {}\n  app: {}\n", "line 3: mapping key \"app\" already defined at line 2"},
        {"forwarders:\n  app:\n    input:\n      type: file\n      path: /a\n      type: syslog\n",
         "line 6: mapping key \"type\" already defined at line 4"},
        {"other:\n  x: 1\n  x: 2\n", "line 3: mapping key \"x\" already defined at line 2"},
        // syntax errors, worded by the reader
        {"log_level: [debug\n",
         "line 1: the '[' here is not closed (the reader stopped at line 2, column 1: did not find expected ',' or "
         "']')"},
        {"a: b: c\n", "line 1: mapping values are not allowed in this context"},
        {"a: *missing\n", "line 1: the referenced anchor is not defined"},
        {"forwarders:\n  a: " + std::string(1000, '[') + std::string(1000, ']') + "\n",
         "line 2: document nested too deeply"},
        // a second document, good or broken, is never passed over
        {"log_level: debug\n---\nlog_level: error\n",
         "line 2: a second document begins here (a file holds one document)"},
        {"log_level: debug\n...\nlog_level: error\n", "line 3: did not find expected <document start>"},
        {"log_level: debug\n\n# next\n--- \n", "line 4: a second document begins here (a file holds one document)"},
        {"log_level: debug\n---\nbroken: [\n", "line 2: a second document begins here (a file holds one document)"},
        // merge keys lend only mappings
        {"<<: 1\n", "line 1: <<: expected a mapping or a list of mappings, found \"1\""},
        {"a: &a {log_level: x}\n<<: [*a, [1]]\n", "line 2: <<: expected a mapping, found a list"},
        {"forwarders:\n  app:\n    <<: ~\n", "line 3: <<: expected a mapping or a list of mappings, found null"},
        {"forwarders:\n  <<: text\n", "line 2: <<: expected a mapping or a list of mappings, found \"text\""},
        {"<<: {}\n<<: {}\n", "line 2: mapping key \"<<\" already defined at line 1"},
    };
    // Each text must fail, and with that exact message, not merely with some error.
    for (const auto& [text, message] : cases) {
        auto cfg = decodeConfig(text);
        ASSERT_FALSE(cfg.has_value()) << text;
        EXPECT_EQ(cfg.error().message(), message) << text;
    }
}

// Merge keys as YAML 1.1 defines them: the mapping's own keys win over
// merged ones wherever they stand, and of several merged mappings the
// earlier wins; every value keeps the place where it is written.
TEST(DecodeConfigTest, MergeKeys) {
    // The anchors under x- keys are plain top-level keys, so each gives a warning. In
    // own-keys-win, the input written before the merge key still wins. In earlier-wins, syslog
    // comes first, so its input and output win over base. nested merges *out into its output and
    // overrides url. The forwarders-level merge lends a forwarder named lent.
    const char* text = R"(x-base: &base
  input: {type: file, path: /var/log/base.log, read_from: beginning}
  output: &out
    url: https://base.example/
    buffer_size: 1GB
x-syslog: &syslog
  input: {type: syslog, mode: udp, address: "0.0.0.0:514"}
  output: {url: https://syslog.example/}
x-settings: &settings {log_level: debug, concurrency: 3}
<<: *settings
log_level: warn
forwarders:
  single:
    <<: *base
  own-keys-win:
    input: {type: file, path: /var/log/own.log}
    <<: *base
  earlier-wins:
    <<: [*syslog, *base]
  nested:
    output:
      <<: *out
      url: https://nested.example/
    <<: *syslog
  <<: {lent: *base}
)";
    // Notes are kept so that the warnings and places, given as m.conf:line:column, can be checked
    // after decoding.
    DecodeNotes notes;
    auto cfg = decodeConfig(text, "m.conf", &notes);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->logLevel, "warn");
    EXPECT_EQ(cfg->concurrency, 3);

    Forwarder base;
    base.input.type = "file";
    base.input.path = "/var/log/base.log";
    base.input.readFrom = "beginning";
    base.output = httpOutput("https://base.example/");
    base.output.type = "";  // as written: validation sets the default
    base.output.bufferSize = "1GB";
    Forwarder syslog;
    syslog.input.type = "syslog";
    syslog.input.mode = "udp";
    syslog.input.address = "0.0.0.0:514";
    syslog.output = httpOutput("https://syslog.example/");
    syslog.output.type = "";
    Forwarder own = base;
    // Merging is shallow. The forwarder's own input replaces base's whole input, so base's
    // read_from does not carry over.
    own.input = ForwarderInput{};
    own.input.type = "file";
    own.input.path = "/var/log/own.log";
    // nested takes its input from the syslog merge, its url from its own key and buffer_size 1GB
    // from the *out merge.
    Forwarder nested = syslog;
    nested.output = httpOutput("https://nested.example/");
    nested.output.type = "";
    nested.output.bufferSize = "1GB";

    // Four forwarders are written and the fifth, lent, comes from the merge key of the forwarders
    // mapping.
    ASSERT_EQ(cfg->forwarders.size(), 5u);
    EXPECT_EQ(cfg->forwarders.at("single"), base);
    EXPECT_EQ(cfg->forwarders.at("own-keys-win"), own);
    EXPECT_EQ(cfg->forwarders.at("earlier-wins"), syslog);
    EXPECT_EQ(cfg->forwarders.at("nested"), nested);
    EXPECT_EQ(cfg->forwarders.at("lent"), base);

    // The anchors' own keys are no settings: warnings, where they are written.
    ASSERT_EQ(notes.warnings.size(), 3u);
    // The three warnings are the unknown keys x-base, x-syslog and x-settings; only the first is
    // checked by its full text.
    EXPECT_EQ(notes.warnings[0].text(), "m.conf:1:1: unknown key \"x-base\"");

    const ConfigPlaces& p = notes.places;
    const std::tuple<std::string, std::string, std::string> places[] = {
        {"single", "input.path", "m.conf:2:29"},  // merged: in the anchor
        {"single", "output.buffer_size", "m.conf:5:18"},
        {"own-keys-win", "input.path", "m.conf:16:31"},  // the forwarder's own
        {"earlier-wins", "input.address", "m.conf:7:45"},
        {"nested", "output.url", "m.conf:23:12"},
        {"nested", "output.buffer_size", "m.conf:5:18"},
        {"lent", "", "m.conf:25:8"},
    };
    for (const auto& [name, field, where] : places)
        EXPECT_EQ(p.forwarder(name, field).text(), where) << name << " " << field;
    EXPECT_EQ(p.main("concurrency").text(), "m.conf:9:55");
    EXPECT_EQ(p.main("log_level").text(), "m.conf:11:12");
}

// A forwarder file read entry by entry merges like a whole tree: a merge key
// of the forwarders mapping lends forwarders, its own names win.
TEST(DecodeForwarderFileTest, MergeKeysOfTheStreamedMapping) {
    // a is both lent by the merge and written in place; the written one wins, while b comes only
    // from the merge.
    const char* text = R"(x: &more
  a: {input: {type: file, path: /lent}}
  b: {input: {type: file, path: /lent}}
forwarders:
  <<: *more
  a: {input: {type: file, path: /own}}
)";
    auto forwarders = decodeForwarderFile(text);
    ASSERT_TRUE(forwarders.has_value()) << forwarders.error().message();
    ASSERT_EQ(forwarders->size(), 2u);
    EXPECT_EQ(forwarders->at("a")->input.path, "/own");
    EXPECT_EQ(forwarders->at("b")->input.path, "/lent");

    // A merged mapping written in place, not anchored, outlives the memory
    // of the many entries read after it.
    std::string inPlace = "forwarders:\n  <<: {lent: {input: {type: file, path: /in/place}}}\n";
    // Each of the 2000 entries carries a 100-character path, over 250 kB in all, so the mapping
    // lent at the start must still be available when the last entry is read.
    for (int i = 0; i < 2000; ++i) {
        inPlace += "  f" + std::to_string(i) + ": {input: {type: file, path: /" + std::string(100, 'x') + "}}\n";
    }
    auto many = decodeForwarderFile(inPlace);
    ASSERT_TRUE(many.has_value()) << many.error().message();
    // 2000 written forwarders plus the lent one.
    EXPECT_EQ(many->size(), 2001u);
    EXPECT_EQ(many->at("lent")->input.path, "/in/place");
}

// Merges of merges are bounded like aliases: a small text cannot become a
// huge configuration.
TEST(DecodeConfigTest, MergesOfMergesAreBounded) {
    // Each m_i merges m_{i-1} three times, so m39 would expand to 3^39 copies of m0's keys.
    // Decoding must refuse it rather than build it.
    std::string text = "m0: &m0 {log_level: a, k0: 1}\n";
    for (int i = 1; i < 40; ++i) {
        const std::string n = std::to_string(i), before = std::to_string(i - 1);
        text += "m" + n + ": &m" + n + " {<<: [*m" + before + ", *m" + before + ", *m" + before + "], k" + n + ": 1}\n";
    }
    text += "forwarders:\n  app:\n    input:\n      <<: *m39\n";
    auto cfg = decodeConfig(text);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().message(), "line 1: document contains excessive aliasing");
}

// b is written before a, yet begin() yields "a", so the returned mapping iterates by name, not by
// written order.
TEST(DecodeForwarderFileTest, ReturnsTheForwardersMapping) {
    auto fw = decodeForwarderFile("log_level: debug\nforwarders:\n  b: {input: {type: file}}\n  a:\n");
    ASSERT_TRUE(fw.has_value()) << fw.error().message();
    ASSERT_EQ(fw->size(), 2u);
    EXPECT_EQ(fw->begin()->first, "a");
    EXPECT_FALSE(fw->at("a").has_value());
    EXPECT_EQ(fw->at("b")->input.type, "file");

    // Each text yields an empty mapping, including "Forwarders", which differs in case and is
    // therefore not the forwarders key.
    for (const char* empty : {"", "# comment\n", "forwarders:\n", "forwarders: {}\n", "Forwarders:\n  a: {}\n"}) {
        auto got = decodeForwarderFile(empty);
        ASSERT_TRUE(got.has_value()) << empty;
        EXPECT_TRUE(got->empty()) << empty;
    }
    // Repeated names are still caught when forwarders are read entry by entry.
    auto bad = decodeForwarderFile("forwarders:\n  a: {}\n  a: {}\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "line 3: mapping key \"a\" already defined at line 2");
}

TEST(DecodeConfigTest, AliasesAreSharedNotExpanded) {
    // Moderate use of aliases decodes normally.
    auto shared = decodeConfig(
        "common: &out {type: s3, bucket: logs, region: us-east-1}\n"
        "forwarders:\n  a: {input: {type: file, path: /a}, output: *out}\n"
        "  b: {input: {type: file, path: /b}, output: *out}\n");
    ASSERT_TRUE(shared.has_value()) << shared.error().message();
    // std::get throws if the destination is not S3Output, so this line also checks which kind the
    // shared alias produced.
    EXPECT_EQ(std::get<S3Output>(shared->forwarders.at("b")->output.destination).bucket, "logs");

    // Forwarders are decoded one at a time; an anchor in one reaches the next.
    auto between = decodeForwarderFile(
        "forwarders:\n  a: {input: &in {type: file, path: /a}, output: {url: http://x}}\n"
        "  b: {input: *in, output: {url: http://y}}\n");
    ASSERT_TRUE(between.has_value()) << between.error().message();
    // b's input is an alias of the anchor written inside a, so the anchor must outlive a's
    // decoding.
    EXPECT_EQ(between->at("b")->input.path, "/a");

    // One timer spans the three cases below. If they take 10 seconds or more together, aliases
    // were walked or expanded.
    const auto start = std::chrono::steady_clock::now();

    // The classic nested laughs under a key that no record defines: never walked.
    std::string laughs = "lol0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // lol_i lists nine aliases of lol_{i-1}. lol0 holds 9 texts, so lol12 would expand to 9^13 of
    // them.
    for (int i = 1; i <= 12; ++i) {
        laughs += "lol" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 9; ++j) laughs += (j ? ", *l" : "*l") + std::to_string(i - 1);
        laughs += "]\n";
    }
    // These keys are unknown, so their values are never walked and decoding returns quickly.
    auto ignored = decodeConfig(laughs + "log_level: info\n");
    ASSERT_TRUE(ignored.has_value()) << ignored.error().message();
    EXPECT_EQ(ignored->logLevel, "info");

    // Nested laughs where a list of texts belongs: refused at the first item
    // (an alias reports the line of the node it names, here lol11).
    auto nested = decodeConfig(laughs + "forwarders:\n  a:\n    input:\n      excludes: *l12\n");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message(), "line 12: excludes: expected a single value, found a list");

    // Laughs that fit the records: one long text, a list repeating it 1000
    // times and 1000 forwarders sharing that list would decode into about a
    // gigabyte of text from a file of some 50 kB.
    std::string wide = "big: &big \"" + std::string(1000, 'x') + "\"\nlist: &list [";
    for (int j = 0; j < 1000; ++j) wide += j ? ", *big" : "*big";
    wide += "]\nforwarders:\n";
    for (int j = 0; j < 1000; ++j) wide += "  f" + std::to_string(j) + ": {input: {excludes: *list}}\n";
    // This guards the premise: the source text itself stays under 60000 bytes.
    ASSERT_LT(wide.size(), 60000u);
    auto expanded = decodeConfig(wide);
    ASSERT_FALSE(expanded.has_value());
    // Only the message's end is checked, so the line at which the limit trips is left open.
    EXPECT_TRUE(expanded.error().message().ends_with(": document contains excessive aliasing"))
        << expanded.error().message();

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Flattens warnings into their text so whole vectors can be compared, checking order and count
// along with wording.
std::vector<std::string> warningTexts(const DecodeNotes& notes) {
    std::vector<std::string> out;
    for (const ConfigWarning& w : notes.warnings) out.push_back(w.text());
    return out;
}

TEST(DecodeWarningsTest, UnknownKeysAreWarningsWithTheirPlace) {
    // Close misspellings and case differences get a suggestion. A key valid elsewhere names where
    // it belongs. A non-text key is shown as "a list" at its own column, 3. A quoted forwarder
    // name is shown with its escapes.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"log_level: info\n", {}},
        {"log_levle: debug\n", {"m.conf:1:1: unknown key \"log_levle\" (did you mean \"log_level\"?)"}},
        {"Log_Level: debug\n", {"m.conf:1:1: unknown key \"Log_Level\" (did you mean \"log_level\"?)"}},
        {"concurency: 5\nforwarder:\n",
         {"m.conf:1:1: unknown key \"concurency\" (did you mean \"concurrency\"?)",
          "m.conf:2:1: unknown key \"forwarder\" (did you mean \"forwarders\"?)"}},
        {"verbosity: 3\n", {"m.conf:1:1: unknown key \"verbosity\""}},
        {"input: {type: file}\n",
         {"m.conf:1:1: unknown key \"input\" (\"input\" belongs to a forwarder, under \"forwarders\")"}},
        {"? [a]\n: 1\n", {"m.conf:1:3: unknown key a list"}},
        {"forwarders:\n  app:\n    ouptut: {url: x}\n",
         {"m.conf:3:5: unknown key \"ouptut\" in forwarder \"app\" (did you mean \"output\"?)"}},
        {"forwarders:\n  app:\n    url: x\n",
         {"m.conf:3:5: unknown key \"url\" in forwarder \"app\" (\"url\" belongs under \"output\")"}},
        {"forwarders:\n  app:\n    type: file\n",
         {"m.conf:3:5: unknown key \"type\" in forwarder \"app\" (\"type\" belongs under \"input\" or \"output\")"}},
        {"forwarders:\n  app:\n    input:\n      type: file\n      read_form: beginning\n",
         {"m.conf:5:7: unknown key \"read_form\" in the input of forwarder \"app\" (did you mean \"read_from\"?)"}},
        {"forwarders:\n  app:\n    input:\n      url: x\n",
         {"m.conf:4:7: unknown key \"url\" in the input of forwarder \"app\" (\"url\" belongs under \"output\")"}},
        {"forwarders:\n  app:\n    output:\n      token: x\n",
         {"m.conf:4:7: unknown key \"token\" in the output of forwarder \"app\" (\"token\" belongs under "
          "\"output.auth\")"}},
        {"forwarders:\n  app:\n    output:\n      auth: {type: bearer, tokn: x}\n",
         {"m.conf:4:28: unknown key \"tokn\" in output.auth of forwarder \"app\" (did you mean \"token\"?)"}},
        {"verbosity: 3\nforwarders:\n  app:\n    inptu: {}\nlog_levle: info\n",
         {"m.conf:1:1: unknown key \"verbosity\"",
          "m.conf:4:5: unknown key \"inptu\" in forwarder \"app\" (did you mean \"input\"?)",
          "m.conf:5:1: unknown key \"log_levle\" (did you mean \"log_level\"?)"}},
        {"forwarders:\n  \"we\\\"ird\":\n    inptu: {}\n",
         {"m.conf:3:5: unknown key \"inptu\" in forwarder \"we\\\"ird\" (did you mean \"input\"?)"}},
    };
    for (const auto& [text, want] : cases) {
        DecodeNotes notes;
        // Fresh notes for each case, so warnings never carry over between texts.
        auto cfg = decodeConfig(text, "m.conf", &notes);
        ASSERT_TRUE(cfg.has_value()) << text << ": " << cfg.error().message();
        EXPECT_EQ(warningTexts(notes), want) << text;
    }

    // In a forwarder file only "forwarders" is known.
    const std::pair<std::string, std::vector<std::string>> fileCases[] = {
        {"log_level: debug\nforwarders:\n  a: {}\n",
         {"f.yaml:1:1: unknown key \"log_level\" (\"log_level\" belongs in the main file morvane.conf)"}},
        {"forwarder:\n  a: {}\n", {"f.yaml:1:1: unknown key \"forwarder\" (did you mean \"forwarders\"?)"}},
        {"app:\n  input: {}\n", {"f.yaml:1:1: unknown key \"app\""}},
    };
    for (const auto& [text, want] : fileCases) {
        DecodeNotes notes;
        // In a forwarder file only "forwarders" is known; main-file keys get a hint pointing to
        // the main file.
        auto fw = decodeForwarderFile(text, "f.yaml", &notes);
        ASSERT_TRUE(fw.has_value()) << text << ": " << fw.error().message();
        EXPECT_EQ(warningTexts(notes), want) << text;
    }

    // A file that does not parse is reported alone: the warnings of the part
    // read before the error are dropped.
    DecodeNotes notes;
    // "inptu" alone would warn, but a decode that fails leaves the notes with no warnings.
    auto broken = decodeForwarderFile("forwarders:\n  a: {inptu: {}}\n  b: [\n", "f.yaml", &notes);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(warningTexts(notes), std::vector<std::string>{});
}

// A known key that the record's type makes no use of is a warning at the key.
TEST(DecodeWarningsTest, KeysTheTypeIgnores) {
    // Each record is placed under forwarder app. Keys for the other kind of type warn at the key's
    // own column. A type set by a merge key or written after the keys counts the same. An unknown
    // type and keys shared by all types give no warnings.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"output: {type: s3, bucket: b, region: r, url: \"https://x/\", auth: {type: bearer, token: t}}",
         {"m.conf:3:46: key \"url\" in the output of forwarder \"app\" does nothing for type \"s3\" (it is for http "
          "outputs)",
          "m.conf:3:65: key \"auth\" in the output of forwarder \"app\" does nothing for type \"s3\" (it is for "
          "http outputs)"}},
        {"output: {url: \"https://x/\", bucket: b, key_prefix: p/}",
         {"m.conf:3:33: key \"bucket\" in the output of forwarder \"app\" does nothing for type \"http\" (it is for "
          "s3 outputs)",
          "m.conf:3:44: key \"key_prefix\" in the output of forwarder \"app\" does nothing for type \"http\" (it is "
          "for s3 outputs)"}},
        {"output: {type: http, region: r}",
         {"m.conf:3:26: key \"region\" in the output of forwarder \"app\" does nothing for type \"http\" (it is for "
          "s3 outputs)"}},
        {"input: {type: syslog, mode: udp, address: \"0.0.0.0:514\", path: /x, excludes: [], read_from: end}",
         {"m.conf:3:62: key \"path\" in the input of forwarder \"app\" does nothing for type \"syslog\" (it is for "
          "file inputs)",
          "m.conf:3:72: key \"excludes\" in the input of forwarder \"app\" does nothing for type \"syslog\" (it is "
          "for file inputs)",
          "m.conf:3:86: key \"read_from\" in the input of forwarder \"app\" does nothing for type \"syslog\" (it is "
          "for file inputs)"}},
        {"input: {type: file, path: /x, mode: tcp, address: \"0.0.0.0:514\"}",
         {"m.conf:3:35: key \"mode\" in the input of forwarder \"app\" does nothing for type \"file\" (it is for "
          "syslog inputs)",
          "m.conf:3:46: key \"address\" in the input of forwarder \"app\" does nothing for type \"file\" (it is for "
          "syslog inputs)"}},
        // The type written after the keys, or lent by a merge key, counts alike.
        {"input: {path: /x, <<: {type: syslog}}",
         {"m.conf:3:13: key \"path\" in the input of forwarder \"app\" does nothing for type \"syslog\" (it is for "
          "file inputs)"}},
        // Keys of both kinds of a type that is no type: validation says so.
        {"input: {type: pipe, path: /x, mode: tcp}", {}},
        {"output: {type: S3, bucket: b, url: \"https://x/\"}", {}},
        {"input: {type: file, path: /x, format: syslog, parse: json}", {}},
    };
    for (const auto& [record, want] : cases) {
        const std::string text = "forwarders:\n  app:\n    " + record + "\n";
        DecodeNotes notes;
        auto cfg = decodeConfig(text, "m.conf", &notes);
        ASSERT_TRUE(cfg.has_value()) << text << ": " << cfg.error().message();
        EXPECT_EQ(warningTexts(notes), want) << text;
    }
}

// Places are given as file:line:column for main keys and for dotted forwarder fields.
TEST(DecodeWarningsTest, ValuesKeepTheirPlaces) {
    const char* text = R"(log_level: INFO
forwarders:
  app:
    input:
      type: file
      excludes: [/a, /b]
    output:
      url: "https://example.test/"
      auth:
        token: x
  empty:
)";
    DecodeNotes notes;
    auto cfg = decodeConfig(text, "m.conf", &notes);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    const ConfigPlaces& p = notes.places;
    // The empty field is the forwarder's name, a record points at its key, and a value points at
    // the value itself. A missing field falls back to the record that would hold it.
    // input.excludes.1 is the second item, /b, at column 22 of "      excludes: [/a, /b]".
    const std::pair<std::string, std::string> forwarderCases[] = {
        {"", "m.conf:3:3"},             // the name
        {"input", "m.conf:4:5"},        // a record: its key
        {"input.type", "m.conf:5:13"},  // a value: the value itself
        {"input.excludes.1", "m.conf:6:22"},
        {"input.path", "m.conf:4:5"},  // missing: the record that should hold it
        {"output.url", "m.conf:8:12"},
        {"output.auth", "m.conf:9:7"},
        {"output.auth.token", "m.conf:10:16"},
        {"output.auth.type", "m.conf:9:7"},
        {"output.bucket", "m.conf:7:5"},
    };
    for (const auto& [field, where] : forwarderCases) EXPECT_EQ(p.forwarder("app", field).text(), where) << field;
    // A null forwarder has no records, so any field falls back to the name. An absent forwarder,
    // or a main key never written, gives only the file name.
    EXPECT_EQ(p.forwarder("empty", "input.type").text(), "m.conf:11:3");
    EXPECT_EQ(p.forwarder("absent", "").text(), "m.conf");
    EXPECT_EQ(p.main("log_level").text(), "m.conf:1:12");
    EXPECT_EQ(p.main("concurrency").text(), "m.conf");
}

// A tab used as indentation gets its own message naming the line, even when spaces come before it.
TEST(DecodeConfigTest, TabsInTheIndentationAreNamed) {
    const std::pair<std::string, std::string> failing[] = {
        {"forwarders:\n\tapp: {}\n", "line 2: a tab indents this line (YAML indents with spaces only)"},
        {"forwarders:\n  app:\n    input:\n  \t  type: file\n",
         "line 4: a tab indents this line (YAML indents with spaces only)"},
    };
    for (const auto& [text, message] : failing) {
        auto cfg = decodeConfig(text);
        ASSERT_FALSE(cfg.has_value()) << text;
        EXPECT_EQ(cfg.error().message(), message) << text;
    }
    // Tabs elsewhere are no indentation; a tab-indented line after the error is not blamed.
    auto separated = decodeConfig("log_level:\tdebug\n# \tcomment\n");
    ASSERT_TRUE(separated.has_value()) << separated.error().message();
    EXPECT_EQ(separated->logLevel, "debug");
    auto later = decodeConfig("a: b: c\n\tx: 1\n");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message().find("tab"), std::string::npos) << later.error().message();
}

// Errors of value kind are gathered rather than stopping at the first. The message counts them and
// joins them with "; " in file order.
TEST(DecodeConfigTest, EveryValueOfTheWrongKindIsReported) {
    auto cfg = decodeConfig("log_level: [a]\nconcurrency: ten\nforwarders:\n  app:\n    input:\n      excludes: x\n");
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().message(),
              "3 problems: line 1: log_level: expected a single value, found a list; line 2: concurrency: expected "
              "an integer, found \"ten\"; line 6: excludes: expected a list, found \"x\"");
}

}  // namespace
}  // namespace mlf
