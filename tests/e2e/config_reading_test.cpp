// What validate reads from a configuration directory that is laid out to
// mislead it, and what it says about it.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace mlf {
namespace {

using test::RunOptions;
using test::RunResult;
using test::TempDir;

std::string forwarder(const std::string& name) {
    return "forwarders:\n  " + name + ":\n    input: {type: file, path: /var/log/x.log}\n" +
           "    output: {url: \"https://example.test/in\"}\n";
}

// The message of the single ERROR record on standard error, unquoted; empty
// when standard error holds anything else.
std::string errorMessage(const std::string& err) {
    // regex_match must cover the whole of standard error, so a second line, another level or a
    // missing final newline makes the result empty; "." does not cross a newline, so the message
    // must sit on one line.
    static const std::regex record(R"re(time=\S+ level=ERROR msg="(.*)"\n)re");
    std::smatch m;
    if (!std::regex_match(err, m, record)) return "";
    std::string out;
    const std::string quoted = m[1];
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        out += quoted[i];
    }
    return out;
}

std::string expand(std::string text, const std::string& dir) {
    // Replaces every "{dir}" (5 characters long), searching again from the start after each
    // replacement.
    for (size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, dir);
    return text;
}

// One scenario: how to lay out the files, what standard output must contain, and whether
// validation must fail with a given message.
struct Case {
    const char* name;
    // Lays the files out below the temporary directory and returns the
    // configuration directory to give.
    std::function<std::string(const TempDir&)> setup;
    std::vector<std::string> shown;  // texts standard output holds ("{dir}": the temporary directory)
    std::string record;              // the failure record's message; empty: valid
};

// Each case gets a fresh temporary directory and runs the forwarder once with MORVANE_CONFIG set
// to what setup returned; args lets the same cases run under other commands or flags.
void runCases(const std::vector<Case>& cases, const std::vector<std::string>& args = {"validate"}) {
    for (const Case& c : cases) {
        // The last argument is traced so that a failure shows whether it came from the plain or
        // the --strict run.
        SCOPED_TRACE(args.back());
        SCOPED_TRACE(c.name);
        TempDir tmp;
        RunOptions o;
        o.env["MORVANE_CONFIG"] = c.setup(tmp);
        const RunResult r = test::runForwarder(args, o);
        // Nothing from the configuration reaches the terminal raw.
        EXPECT_EQ(r.out.find_first_of("\x1b\r"), std::string::npos) << r.out;
        // Each expected text is a substring check, so cases assert only the lines they care about,
        // not the whole output.
        for (const std::string& text : c.shown) {
            EXPECT_NE(r.out.find(expand(text, tmp.path())), std::string::npos) << expand(text, tmp.path()) << "\nin:\n"
                                                                               << r.out;
        }
        // A valid case must exit 0 with nothing on standard error, so warnings must go to standard
        // output.
        if (c.record.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_EQ(errorMessage(r.err), expand(c.record, tmp.path())) << r.err;
        }
    }
}

// A directory at `dir` below the temporary one with one forwarder of that name.
void configWith(const TempDir& t, const std::string& dir, const std::string& name) {
    // An empty main file is enough; only the forwarder file differs between the directories.
    t.write(dir + "/morvane.conf", "");
    t.write(dir + "/forwarders.d/" + name + ".yaml", forwarder(name));
}

TEST(ConfigReading, DirectoryAndFileNames) {
    runCases({
        {"a directory whose name is a pattern, beside a sibling it would match",
         [](const TempDir& t) {
             // "site?" read as a pattern would also match "siteX"; expecting exactly one
             // forwarder, "own", proves the name is taken literally.
             configWith(t, "site?", "own");
             configWith(t, "siteX", "sibling");
             return t.sub("site?");
         },
         {"Forwarders: 1 configured\n    own: "},
         ""},
        {"a directory whose name holds a class",
         [](const TempDir& t) {
             // As a bracket class "c[1]" would match "c1"; again only "own" may be counted.
             configWith(t, "c[1]", "own");
             configWith(t, "c1", "sibling");
             return t.sub("c[1]");
         },
         {"Forwarders: 1 configured\n    own: "},
         ""},
        {"\"..\" after a symbolic link goes where the kernel takes it",
         [](const TempDir& t) {
             // Both directories are named cfg: a lexical cleanup of link/../cfg leads to the top
             // one ("lexical"), the kernel leads to real/cfg ("kernel").
             configWith(t, "cfg", "lexical");
             configWith(t, "real/cfg", "kernel");
             EXPECT_EQ(mkdir(t.sub("real/sub").c_str(), 0755), 0);
             // link points to real/sub, so the kernel resolves link/.. to real; the expected
             // output keeps the path as given while reading real/cfg.
             EXPECT_EQ(symlink(t.sub("real/sub").c_str(), t.sub("link").c_str()), 0);
             return t.sub("link/../cfg");
         },
         {"  {dir}/link/../cfg/forwarders.d/kernel.yaml\n", "Forwarders: 1 configured\n    kernel: "},
         ""},
        {"an editor's lock file beside the file being edited",
         [](const TempDir& t) {
             configWith(t, "cfg", "a");
             // A dangling symbolic link named .#a.yaml and a .swp file holding broken YAML; the
             // expected "Files read" list names only the two real files, so both must be skipped
             // without error.
             EXPECT_EQ(symlink("root@host.1234:1700000000", t.sub("cfg/forwarders.d/.#a.yaml").c_str()), 0);
             t.write("cfg/forwarders.d/.a.yaml.swp", "forwarders: [");
             return t.sub("cfg");
         },
         {"Files read:\n  {dir}/cfg/morvane.conf\n  {dir}/cfg/forwarders.d/a.yaml\n\n"},
         ""},
    });
}

TEST(ConfigReading, Documents) {
    runCases({
        {"two forwarder files joined into one with ---",
         [](const TempDir& t) {
             t.write("cfg/morvane.conf", "");
             t.write("cfg/forwarders.d/a.yaml", forwarder("first") + "---\n" + forwarder("second"));
             return t.sub("cfg");
         },
         {},
         "validation failed: failed to load forwarder configs: {dir}/cfg/forwarders.d/a.yaml:5:1: a second document "
         "begins here (a file holds one document)"},
        {"a broken second document in the main file",
         [](const TempDir& t) {
             t.write("cfg/morvane.conf", "log_level: info\n---\nlog_level: [\n");
             t.write("cfg/forwarders.d/a.yaml", forwarder("a"));
             return t.sub("cfg");
         },
         {},
         "validation failed: failed to load main config: {dir}/cfg/morvane.conf:2:1: a second document begins here (a "
         "file holds one document)"},
        {"merge keys: one mapping, a list, the forwarder's own keys first",
         [](const TempDir& t) {
             t.write("cfg/morvane.conf", "");
             t.write("cfg/forwarders.d/a.yaml",
                     "x-file: &file {input: {type: file, path: /var/log/base.log}}\n"
                     "x-http: &http {output: {url: \"https://base.example/\"}}\n"
                     "x-s3: &s3 {output: {type: s3, bucket: logs, region: eu-west-1}}\n"
                     "forwarders:\n"
                     "  one:\n    <<: [*file, *http]\n"
                     "  two:\n    <<: [*s3, *http, *file]\n    input: {type: file, path: /var/log/own.log}\n"
                     "  bad:\n    <<: *file\n    output: {<<: *http, url: \"ftp://own.example/\"}\n");
             return t.sub("cfg");
         },
         {"  {dir}/cfg/forwarders.d/a.yaml:1:1: unknown key \"x-file\"\n"},
         "validation failed: {dir}/cfg/forwarders.d/a.yaml:12:30: forwarder \"bad\": "
         "output.url must begin with http:// or https://"},
        {"merged values are checked where they are written",
         [](const TempDir& t) {
             t.write("cfg/morvane.conf", "");
             t.write("cfg/forwarders.d/a.yaml",
                     "x: &base\n  output: {url: \"https://base.example/\", buffer_size: tiny}\n"
                     "forwarders:\n  one:\n    input: {type: file, path: /var/log/one.log}\n    <<: *base\n");
             return t.sub("cfg");
         },
         {},
         "validation failed: {dir}/cfg/forwarders.d/a.yaml:2:55: forwarder \"one\": "
         "output.buffer_size \"tiny\" is not a byte size (invalid number \"\": invalid syntax)"},
        {"merged settings and forwarders, valid",
         [](const TempDir& t) {
             // A merge key also works in the main file; the merged DEBUG is shown as "debug". The
             // two forwarders place "<<" before and after their own keys, and both give the same
             // result.
             t.write("cfg/morvane.conf", "x: &defaults {log_level: DEBUG}\n<<: *defaults\n");
             t.write("cfg/forwarders.d/a.yaml",
                     "x: &out {output: {type: s3, bucket: logs, region: eu-west-1}}\n"
                     "forwarders:\n"
                     "  one:\n    <<: *out\n    input: {type: file, path: /var/log/one.log}\n"
                     "  two:\n    input: {type: file, path: /var/log/two.log}\n    <<: *out\n");
             return t.sub("cfg");
         },
         {"Log Level: debug\n  Forwarders: 2 configured\n    one: file /var/log/one.log -> s3://logs/",
          "    two: file /var/log/two.log -> s3://logs/"},
         ""},
    });
}

// Three lines of one forwarder entry without the "forwarders:" header; the quoted address begins
// at column 47 of its input line, so the second entry's address is at 6:47.
std::string syslogAt(const std::string& name, const std::string& mode, const std::string& address) {
    return "  " + name + ":\n    input: {type: syslog, mode: " + mode + ", address: \"" + address +
           "\"}\n    output: {type: s3, bucket: logs, region: eu-west-1}\n";
}

TEST(ConfigReading, Listeners) {
    // Wraps entries in a "forwarders:" header and returns a setup function for runCases.
    auto withForwarders = [](std::string forwarders) {
        return [forwarders](const TempDir& t) {
            t.write("cfg/morvane.conf", "");
            t.write("cfg/forwarders.d/a.yaml", "forwarders:\n" + forwarders);
            return t.sub("cfg");
        };
    };
    runCases({
        {"a wildcard and an address of its family",
         withForwarders(syslogAt("edge", "udp", "0.0.0.0:514") + syslogAt("local", "udp", "127.0.0.1:514")),
         {},
         "validation failed: {dir}/cfg/forwarders.d/a.yaml:6:47: forwarder \"local\": "
         "input.address 127.0.0.1:514 (udp) overlaps the address 0.0.0.0:514 of forwarder \"edge\": both cannot be "
         "bound"},
        {"the collector's own API address",
         withForwarders(syslogAt("api", "tcp", "[::]:8686")),
         {},
         "validation failed: {dir}/cfg/forwarders.d/a.yaml:3:47: forwarder \"api\": "
         "input.address [::]:8686 (tcp) overlaps the collector's API address 127.0.0.1:8686: both cannot be bound"},
        {"TCP and UDP on one port",
         withForwarders(syslogAt("t", "tcp", "0.0.0.0:514") + syslogAt("u", "udp", "0.0.0.0:514")),
         {"Forwarders: 2 configured\n"},
         ""},
    });
}

TEST(ConfigReading, WhatValidateShows) {
    // Each of the two forwarders carries one input key and one output key that belong to another
    // type, giving exactly four warnings.
    const std::string unused =
        "forwarders:\n"
        "  edge:\n    input: {type: syslog, mode: udp, address: \"127.0.0.1:514\", path: /var/log/x.log}\n"
        "    output: {type: s3, bucket: logs, region: eu-west-1, url: \"https://x.example/\"}\n"
        "  app:\n    input: {type: file, path: /var/log/app.log, address: \"0.0.0.0:514\"}\n"
        "    output: {url: \"https://x.example/\", bucket: logs}\n";
    // Warnings appear on standard output with file, line and column; without --strict the case
    // still counts as valid.
    const std::vector<std::string> unusedWarnings = {
        "  {dir}/cfg/forwarders.d/a.yaml:3:64: key \"path\" in the input of forwarder \"edge\" does nothing for type "
        "\"syslog\" (it is for file inputs)\n",
        "  {dir}/cfg/forwarders.d/a.yaml:4:57: key \"url\" in the output of forwarder \"edge\" does nothing for type "
        "\"s3\" (it is for http outputs)\n",
        "  {dir}/cfg/forwarders.d/a.yaml:6:49: key \"address\" in the input of forwarder \"app\" does nothing for "
        "type \"file\" (it is for syslog inputs)\n",
        "  {dir}/cfg/forwarders.d/a.yaml:7:41: key \"bucket\" in the output of forwarder \"app\" does nothing for "
        "type \"http\" (it is for s3 outputs)\n",
    };
    // The setup lambda captures by value because runCases calls it after layout has returned.
    auto layout = [](std::string dir, std::string main, std::string forwarders) {
        return [=](const TempDir& t) {
            t.write(dir + "/morvane.conf", main);
            t.write(dir + "/forwarders.d/a.yaml", forwarders);
            return t.sub(dir);
        };
    };
    // The directory name holds ESC and CR, and the main file's "\e" and "\r" escapes decode to the
    // same characters; standard output must show them as \x1b and \r. Without key_prefix an S3
    // output writes under logs/<forwarder name>/%Y/%m/%d/, otherwise under the prefix as given.
    runCases({
        {"keys that do nothing for the type chosen", layout("cfg", "", unused), unusedWarnings, ""},
        {"escape sequences and carriage returns in names and values",
         layout("cfg\x1b[2J\rX", "default_source_buffer_size: \"\\e[31m3GB\\r\"\n",
                "forwarders:\n  app:\n    input: {type: file, path: /var/log/x.log}\n"
                "    output: {url: \"https://x.example/\", buffer_size: 1GB}\n"),
         {"Config directory: {dir}/cfg\\x1b[2J\\rX\n", "  {dir}/cfg\\x1b[2J\\rX/forwarders.d/a.yaml\n",
          "Default Buffer Size per forwarder: \\x1b[31m3GB\\r\n"},
         ""},
        {"the key prefix an S3 output writes under",
         layout("cfg", "",
                "forwarders:\n"
                "  dated:\n    input: {type: file, path: /var/log/x.log}\n"
                "    output: {type: s3, bucket: logs, region: eu-west-1}\n"
                "  fixed:\n    input: {type: file, path: /var/log/x.log}\n"
                "    output: {type: s3, bucket: logs, region: eu-west-1, key_prefix: app/%Y/}\n"),
         {"    dated: file /var/log/x.log -> s3://logs/logs/dated/%Y/%m/%d/ (eu-west-1)",
          "    fixed: file /var/log/x.log -> s3://logs/app/%Y/ (eu-west-1)"},
         ""},
    });
    // The same layout under --strict prints the same four warnings, then fails with exit 1 and a
    // count of 4.
    runCases({{"keys that do nothing fail with --strict", layout("cfg", "", unused), unusedWarnings,
               "validation failed: --strict makes warnings errors: 4 problems, listed above"}},
             {"validate", "--strict"});
}

}  // namespace
}  // namespace mlf
