/*
 * These tests check how a configuration directory is loaded. The main file morvane.conf is read
 * first, then the .yaml and .yml files in forwarders.d, and their forwarders are merged under
 * unique names. Each test writes files into its own temporary directory, calls load, and compares
 * either the forwarder names or the exact error message, with "{dir}" standing for the directory.
 * The tests also cover files that are not regular or are too large, bytes YAML refuses, and
 * literal directory names. Permission failures are run in an unprivileged child. The step
 * functions behind load are tested on their own.
 */
#include "config/loader.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "config/errors.h"
#include "config/loader_steps.h"
#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf {
namespace {

using test::TempDir;
using namespace std::string_literals;

const std::string kMainWithApp = R"(forwarders:
  app:
    input: {type: file, path: /var/log/app.log}
    output: {url: "https://example.test/"}
)";

// Each forwarder listens on a port of its own (of equal length, so that
// places stay put): two on one address could not both be bound.
std::string forwarderFile(const std::string& name) {
    // The counter is shared by every call in the process. Ports run from 5140 to 5939, always four
    // digits. For example, the first call gives 5140, the second 5141, and the 801st wraps back to
    // 5140.
    static int next = 0;
    const std::string port = std::to_string(5140 + next++ % 800);
    return "forwarders:\n  " + name + ":\n    input: {type: syslog, mode: tcp, address: \"127.0.0.1:" + port +
           "\"}\n    output: {type: s3, bucket: logs, region: eu-west-2}\n";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// A case either expects one exact error message or, when `error` is empty, a list of forwarder
// names.
struct LoadCase {
    const char* name;
    std::map<std::string, std::string> files;  // path below the configuration directory -> content
    std::vector<std::string> dirs;             // extra directories to create
    std::string error;                         // expected message ("{dir}" is the directory); empty: success
    std::vector<std::string> forwarders;       // expected names on success
};

TEST(LoadTest, Table) {
    const std::string noForwarders =
        "no forwarders defined (check that the 'forwarders' key is present and spelled correctly)";
    // Expected names are in alphabetical order. Hidden files, names starting with ".#", other
    // suffixes, and a forwarders.d that is a plain file are all skipped. In a duplicate, the later
    // file is the one named, with a.yaml read before a.yml. A duplicate against the main file
    // carries no "failed to load forwarder configs" prefix. Two problems are joined with "; "
    // after a count.
    const LoadCase cases[] = {
        {"forwarders in the main file, no forwarders.d", {{"morvane.conf", kMainWithApp}}, {}, "", {"app"}},
        {"nothing configured",
         {{"morvane.conf", "log_level: debug\n"}},
         {},
         "{dir}/morvane.conf: no forwarders configured: add at least one forwarder in "
         "forwarders.d/",
         {}},
        {"empty main file and a forwarder file",
         {{"morvane.conf", ""}, {"forwarders.d/a.yaml", forwarderFile("edge")}},
         {},
         "",
         {"edge"}},
        {"main file missing",
         {},
         {},
         "failed to load main config: failed to read config file: open {dir}/morvane.conf: no such file or directory",
         {}},
        {"main file a directory",
         {},
         {"morvane.conf"},
         "failed to load main config: failed to read config file: {dir}/morvane.conf: not a regular file",
         {}},
        {"main file not YAML",
         {{"morvane.conf", "log_level: [info\n"}},
         {},
         "failed to load main config: {dir}/morvane.conf:1:12: the '[' here is not closed (the reader stopped at "
         "line 2, column 1: did not find expected ',' or ']')",
         {}},
        {"main file wrong kind",
         {{"morvane.conf", "log_level: info\nconcurrency: many\n"}},
         {},
         "failed to load main config: failed to parse {dir}/morvane.conf: line 2: concurrency: expected an integer, "
         "found \"many\"",
         {}},
        {"forwarders merged from both places, hidden files left out",
         {{"morvane.conf", kMainWithApp},
          {"forwarders.d/b.yaml", forwarderFile("b1")},
          {"forwarders.d/a.yml", forwarderFile("a2")},
          {"forwarders.d/.hidden.yaml", forwarderFile("hidden")},
          {"forwarders.d/.#b.yaml", "broken: ["}},
         {},
         "",
         {"a2", "app", "b1"}},
        {"forwarders.d a regular file", {{"morvane.conf", kMainWithApp}, {"forwarders.d", "junk"}}, {}, "", {"app"}},
        {"suffixes are case-sensitive",
         {{"morvane.conf", kMainWithApp},
          {"forwarders.d/x.YAML", "broken: ["},
          {"forwarders.d/x.json", "broken: ["},
          {"forwarders.d/x.yaml.bak", "broken: ["}},
         {},
         "",
         {"app"}},
        {".yaml read before .yml",
         {{"morvane.conf", ""},
          {"forwarders.d/a.yaml", forwarderFile("app")},
          {"forwarders.d/a.yml", forwarderFile("app")}},
         {},
         "failed to load forwarder configs: duplicate forwarder name \"app\" in {dir}/forwarders.d/a.yml:2:3, first "
         "defined in {dir}/forwarders.d/a.yaml:2:3",
         {}},
        {"later file named",
         {{"morvane.conf", ""},
          {"forwarders.d/b.yaml", forwarderFile("app")},
          {"forwarders.d/a.yaml", forwarderFile("app")}},
         {},
         "failed to load forwarder configs: duplicate forwarder name \"app\" in {dir}/forwarders.d/b.yaml:2:3, first "
         "defined in {dir}/forwarders.d/a.yaml:2:3",
         {}},
        {"main file and forwarder file",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", forwarderFile("app")}},
         {},
         "duplicate forwarder name \"app\" in {dir}/forwarders.d/a.yaml:2:3, first defined in {dir}/morvane.conf:2:3",
         {}},
        {"directory named x.yaml",
         {{"morvane.conf", kMainWithApp}},
         {"forwarders.d/x.yaml"},
         "failed to load forwarder configs: failed to parse {dir}/forwarders.d/x.yaml: failed to read file: "
         "{dir}/forwarders.d/x.yaml: not a regular file",
         {}},
        {"comments-only file",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", "# nothing yet\n"}},
         {},
         "failed to load forwarder configs: failed to parse {dir}/forwarders.d/a.yaml: " + noForwarders,
         {}},
        {"misspelled forwarders key",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", "forwarder:\n  x: {}\n"}},
         {},
         "failed to load forwarder configs: failed to parse {dir}/forwarders.d/a.yaml: " + noForwarders,
         {}},
        {"forwarder file not YAML",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", "forwarders:\n  x: {}\n  x: {}\n"}},
         {},
         "failed to load forwarder configs: {dir}/forwarders.d/a.yaml:3:3: mapping key \"x\" already defined at "
         "line 2",
         {}},
        {"forwarder file with a key that lacks its colon",
         {{"morvane.conf", kMainWithApp},
          {"forwarders.d/a.yaml", "forwarders:\n  edge:\n    input\n      type: file\n"}},
         {},
         "failed to load forwarder configs: {dir}/forwarders.d/a.yaml:3:5: a colon is missing after \"input\" (the "
         "reader stopped at line 4, column 11: mapping values are not allowed in this context)",
         {}},
        {"null forwarder",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", "forwarders:\n  edge:\n"}},
         {},
         "{dir}/forwarders.d/a.yaml:2:3: forwarder \"edge\": forwarder has no "
         "configuration (empty YAML value)",
         {}},
        {"invalid forwarder",
         {{"morvane.conf", kMainWithApp}, {"forwarders.d/a.yaml", "forwarders:\n  edge:\n    input: {type: tcp}\n"}},
         {},
         "2 problems: {dir}/forwarders.d/a.yaml:3:19: forwarder \"edge\": input.type must "
         "be 'file', 'syslog' or 'journald'; {dir}/forwarders.d/a.yaml:2:3: forwarder \"edge\": "
         "output.url is required",
         {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [path, content] : c.files) dir.write(path, content);
        // Directories are made after the files are written. "morvane.conf" is made a directory
        // only in the case that writes no main file.
        for (const auto& d : c.dirs) std::filesystem::create_directories(dir.sub(d));
        auto cfg = load(dir.path());
        if (c.error.empty()) {
            // When a load fails unexpectedly, its message is printed with the case name.
            ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
            std::vector<std::string> names;
            for (const auto& [name, f] : cfg->forwarders) names.push_back(name);
            EXPECT_EQ(names, c.forwarders) << c.name;
            continue;
        }
        ASSERT_FALSE(cfg.has_value()) << c.name;
        // None of these failures may count as permission errors; only the unprivileged test
        // expects one.
        EXPECT_EQ(cfg.error().message(), replaceAll(c.error, "{dir}", dir.path())) << c.name;
        EXPECT_FALSE(isPermissionError(cfg.error())) << c.name;
    }
}

// Files that are not what they claim to be, or too large, fail at once and
// name the file; nothing waits for a writer or reads without end. Bytes that
// YAML does not allow are refused with the file and the line.
TEST(LoadTest, UnreadableAndForbiddenContent) {
    // Read failures of x.yaml are nested: the loader's prefix, then the parse step, then the read
    // step.
    const std::string forwarderPrefix = "failed to load forwarder configs: failed to parse {dir}/forwarders.d/x.yaml: ";
    const std::string readPrefix = forwarderPrefix + "failed to read file: {dir}/forwarders.d/x.yaml: ";
    // This builds a valid forwarder file of exactly `size` bytes. Padding goes into a trailing "#"
    // comment so the YAML stays valid. For example, with size = MaxConfigFileBytes the text is
    // resized to one byte short, then the final newline brings it to the limit.
    auto sized = [](size_t size) {
        std::string text = forwarderFile("big") + "#";
        text.resize(size - 1, 'x');
        return text + "\n";
    };
    struct Case {
        const char* name;
        // Each setup runs after morvane.conf with forwarder "app" has been written, so it can
        // replace or add to it.
        std::function<void(const TempDir&)> setup;  // after the main file with forwarder "app" is written
        std::string error;                          // empty: loads "app" (and "big" where the file holds it)
    };
    const Case cases[] = {
        {"forwarder file a link to /dev/zero",
         [](const TempDir& d) {
             std::filesystem::create_directories(d.sub("forwarders.d"));
             std::filesystem::create_symlink("/dev/zero", d.sub("forwarders.d/x.yaml"));
         },
         readPrefix + "not a regular file"},
        {"forwarder file a FIFO",
         [](const TempDir& d) {
             std::filesystem::create_directories(d.sub("forwarders.d"));
             ASSERT_EQ(mkfifo(d.sub("forwarders.d/x.yaml").c_str(), 0644), 0);
         },
         readPrefix + "not a regular file"},
        {"forwarder file one byte over the limit",
         [&](const TempDir& d) { d.write("forwarders.d/x.yaml", sized(MaxConfigFileBytes + 1)); },
         readPrefix + "larger than 8388608 bytes: file too large"},
        {"forwarder file exactly at the limit",
         [&](const TempDir& d) { d.write("forwarders.d/x.yaml", sized(MaxConfigFileBytes)); }, ""},
        {"main file a link to /dev/zero",
         [](const TempDir& d) {
             std::filesystem::remove(d.sub("morvane.conf"));
             std::filesystem::create_symlink("/dev/zero", d.sub("morvane.conf"));
         },
         "failed to load main config: failed to read config file: {dir}/morvane.conf: not a regular file"},
        {"main file a FIFO",
         [](const TempDir& d) {
             std::filesystem::remove(d.sub("morvane.conf"));
             ASSERT_EQ(mkfifo(d.sub("morvane.conf").c_str(), 0644), 0);
         },
         "failed to load main config: failed to read config file: {dir}/morvane.conf: not a regular file"},
        {"forwarder directory a FIFO holds no files",
         [](const TempDir& d) { ASSERT_EQ(mkfifo(d.sub("forwarders.d").c_str(), 0755), 0); }, ""},
        {"NUL in a forwarder file",
         [](const TempDir& d) { d.write("forwarders.d/x.yaml", "forwarders:\n  edge:\n    input: {type: file\0}\n"s); },
         "failed to load forwarder configs: {dir}/forwarders.d/x.yaml:3:23: control characters are not allowed "
         "(U+0000)"},
        {"escape sequence in the main file",
         [](const TempDir& d) { d.write("morvane.conf", kMainWithApp + "log_level: \x1b[2Jinfo\n"); },
         "failed to load main config: {dir}/morvane.conf:5:12: control characters are not allowed (U+001B)"},
        {"Latin-1 text in the main file",
         [](const TempDir& d) { d.write("morvane.conf", "# caf\xE9\n" + kMainWithApp); },
         "failed to load main config: {dir}/morvane.conf:1:7: invalid trailing UTF-8 octet (byte 0x0A)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The main file is written before setup, so setups that remove or rewrite it act on an
        // existing file.
        dir.write("morvane.conf", kMainWithApp);
        c.setup(dir);
        auto cfg = load(dir.path());
        if (c.error.empty()) {
            ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
            // Only "app" is checked; "big" is not.
            EXPECT_EQ(cfg->forwarders.count("app"), 1u) << c.name;
            continue;
        }
        ASSERT_FALSE(cfg.has_value()) << c.name;
        EXPECT_EQ(cfg.error().message(), replaceAll(c.error, "{dir}", dir.path())) << c.name;
    }
}

TEST(LoadTest, AppliesDefaultsAndKeepsFixedErrorsReachable) {
    TempDir dir;
    // The level is written in upper case so the check can show that it is stored in lower case.
    dir.write("morvane.conf", "log_level: DEBUG\n" + kMainWithApp);
    auto cfg = load(dir.path());
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->logLevel, "debug");
    EXPECT_EQ(cfg->logFormat, "text");
    EXPECT_EQ(cfg->defaultSourceBufferSize, "3GB");
    EXPECT_EQ(cfg->concurrency, 10);
    // The output names only a url, and its type is expected to default to "http".
    EXPECT_EQ(cfg->forwarders.at("app")->output.type, "http");

    // The file is rewritten in the same directory, so this load sees the bad level with everything
    // else unchanged.
    dir.write("morvane.conf", "log_level: loud\n" + kMainWithApp);
    auto bad = load(dir.path());
    ASSERT_FALSE(bad.has_value());
    // The error must still be found as ErrInvalidLogLevel through `is`, and must not be wrapped as
    // a forwarder validation error.
    EXPECT_TRUE(is(bad.error(), ErrInvalidLogLevel));
    EXPECT_EQ(find<ForwarderValidationError>(bad.error()), nullptr);
}

TEST(LoadTest, PathsAreJoinedAndCleaned) {
    TempDir dir;
    // Doubled slashes and "." are expected to be gone from the path in the message.
    auto cfg = load(dir.path() + "//./");
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().message(), "failed to load main config: failed to read config file: open " + dir.path() +
                                         "/morvane.conf: no such file or directory");
}

TEST(LoadTest, EmptyDirectoryMeansTheEnvironmentsChoice) {
    TempDir dir;
    dir.write("morvane.conf", "log_level: warn\n" + kMainWithApp);
    // The old value is saved before the change and restored before any assertion. An assertion
    // that returns early therefore cannot leave the variable changed for later tests.
    const char* old = std::getenv("MORVANE_CONFIG");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("MORVANE_CONFIG", dir.path().c_str(), 1);
    // With no argument, load takes its directory from MORVANE_CONFIG.
    auto cfg = load();
    if (saved) {
        setenv("MORVANE_CONFIG", saved->c_str(), 1);
    } else {
        unsetenv("MORVANE_CONFIG");
    }
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->logLevel, "warn");
}

TEST(LoadTest, TheDirectoryIsANameNotAPattern) {
    TempDir root;
    // "c[o]nf" is read as written: its own files, none of the sibling "conf"
    // that the pattern would match.
    root.write("c[o]nf/morvane.conf", kMainWithApp);
    root.write("c[o]nf/forwarders.d/literal.yaml", forwarderFile("literal"));
    root.write("conf/forwarders.d/matched.yaml", forwarderFile("matched"));
    // A glob would match the sibling "conf" and load "matched"; reading the name literally loads
    // only "literal".
    auto cfg = load(root.sub("c[o]nf"));
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->forwarders.count("literal"), 1u);
    EXPECT_EQ(cfg->forwarders.count("matched"), 0u);

    // What would be a malformed pattern is a name like any other.
    root.write("bad[/morvane.conf", kMainWithApp);
    root.write("bad[/forwarders.d/b.yaml", forwarderFile("b"));
    // "bad[" would be a malformed pattern, but it must still load as an ordinary directory name.
    auto bad = load(root.sub("bad["));
    ASSERT_TRUE(bad.has_value()) << bad.error().message();
    EXPECT_EQ(bad->forwarders.count("b"), 1u);
}

TEST(LoadTest, ForwarderDirectoryThatCannotBeOpened) {
    TempDir dir;
    dir.write("morvane.conf", kMainWithApp);
    // The link points at its own name, so opening it fails with too many symbolic link levels
    // instead of a permission error.
    ASSERT_EQ(symlink("forwarders.d", dir.sub("forwarders.d").c_str()), 0);  // a loop
    auto cfg = load(dir.path());
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().message(), "failed to load forwarder configs: failed to open forwarders.d directory: open " +
                                         dir.path() + "/forwarders.d: too many levels of symbolic links");
    EXPECT_FALSE(isPermissionError(cfg.error()));
}

// Permission failures as an ordinary user sees them.
TEST(LoadTest, PermissionDenied) {
    TempDir dir;
    // The directory is opened to others so that the unprivileged child can reach its contents.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("morvane.conf", kMainWithApp);
    dir.write("forwarders.d/a.yaml", forwarderFile("edge"));
    // Mode 0 on forwarders.d makes listing it fail for an ordinary user.
    ASSERT_EQ(chmod(dir.sub("forwarders.d").c_str(), 0), 0);

    // The result is summarised as "message|perm or other|path of the PermissionError", so one
    // string checks all three. The path is empty when there is no PermissionError.
    auto describe = [&] {
        auto cfg = load(dir.path());
        if (cfg) return std::string("loaded");
        const auto* perm = find<PermissionError>(cfg.error());
        return cfg.error().message() + "|" + (isPermissionError(cfg.error()) ? "perm" : "other") + "|" +
               (perm ? perm->path : "");
    };
    // An empty result means the child itself failed, not the load.
    auto refusedDir = test::runUnprivileged(describe);
    ASSERT_TRUE(refusedDir.has_value()) << "the unprivileged child failed";
    EXPECT_EQ(*refusedDir, "failed to load forwarder configs: permission denied reading " + dir.path() +
                               "/forwarders.d (try running with sudo)|perm|" + dir.path() + "/forwarders.d");

    // An unreadable forwarder file or main file is an ordinary read failure.
    ASSERT_EQ(chmod(dir.sub("forwarders.d").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.sub("forwarders.d/a.yaml").c_str(), 0), 0);
    auto refusedFile = test::runUnprivileged(describe);
    ASSERT_TRUE(refusedFile.has_value());
    EXPECT_EQ(*refusedFile, "failed to load forwarder configs: failed to parse " + dir.path() +
                                "/forwarders.d/a.yaml: failed to read file: open " + dir.path() +
                                "/forwarders.d/a.yaml: permission denied|other|");

    // a.yaml is still unreadable at this point, yet the main file's error is reported. The main
    // file is read first, so its failure stops loading before the forwarder files.
    ASSERT_EQ(chmod(dir.sub("morvane.conf").c_str(), 0), 0);
    auto refusedMain = test::runUnprivileged(describe);
    ASSERT_TRUE(refusedMain.has_value());
    EXPECT_EQ(*refusedMain, "failed to load main config: failed to read config file: open " + dir.path() +
                                "/morvane.conf: permission denied|other|");
}

TEST(LoaderStepsTest, ParseForwarderFile) {
    TempDir dir;
    // The extra top-level key is ignored and does not stop the forwarder from loading.
    const std::string path = dir.write("f.yaml", forwarderFile("one") + "other_key: 1\n");
    auto fw = parseForwarderFile(path);
    ASSERT_TRUE(fw.has_value()) << fw.error().message();
    EXPECT_EQ(fw->size(), 1u);
    // The output's destination holds an S3Output, whose bucket comes from the file.
    EXPECT_EQ(std::get<S3Output>(fw->at("one")->output.destination).bucket, "logs");

    auto missing = parseForwarderFile(dir.sub("none.yaml"));
    ASSERT_FALSE(missing.has_value());
    // Without the loader around it, the read error has no "failed to parse" prefix.
    EXPECT_EQ(missing.error().message(),
              "failed to read file: open " + dir.sub("none.yaml") + ": no such file or directory");

    // A missing forwarders.d is not an error: it yields an empty set of forwarders.
    auto missingDir = loadForwarderConfigs(dir.sub("absent"));
    ASSERT_TRUE(missingDir.has_value());
    EXPECT_TRUE(missingDir->empty());
}

}  // namespace
}  // namespace mlf
