// The validate command, run as the built executable.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf {
namespace {

using test::RunOptions;
using test::RunResult;
using test::TempDir;

const std::string kHeadPrefix = "Validating configuration...\nConfig directory: ";

const char* kPermissionHelp =
    "The forwarders.d directory contains sensitive authentication tokens and\n"
    "requires elevated privileges to read.\n";

std::string forwarder(const std::string& name) {
    return "forwarders:\n  " + name + ":\n    input: {type: file, path: /var/log/x.log}\n" +
           "    output: {url: \"https://example.test/in\"}\n";
}

RunOptions inDir(const std::string& dir) {
    RunOptions o;
    o.env["MORVANE_CONFIG"] = dir;
    return o;
}

// The message of the single ERROR record on standard error, still quoted;
// empty when standard error holds anything else.
std::string errorMessage(const std::string& err) {
    static const std::regex record(
        R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=ERROR msg=(.*)\n)");
    std::smatch m;
    if (!std::regex_match(err, m, record)) return "";
    return m[2];
}

std::string inQuotes(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// What validate prints after the files it read: the warnings, then the
// verdict and the summary.
// `total`: the line of the disk buffers' sum after its label.
std::string summary(const std::string& defaultSize, const std::string& total, const std::string& level,
                    const std::vector<std::string>& forwarders) {
    std::string out = "\nConfiguration is valid\n\nSummary:\n  Default Buffer Size per forwarder: " + defaultSize +
                      "\n  Disk Buffers in total: " + total + "\n  Log Level: " + level +
                      "\n  Forwarders: " + std::to_string(forwarders.size()) + " configured\n";
    for (const std::string& f : forwarders) out += "    " + f + "\n";
    return out;
}

// The report without the warnings that compare the disk buffers with the
// file system of the data directory: how large this host's file system is
// is not the test's to choose (a small file system mounted by the test
// checks them). A section left empty goes too.
std::string withoutDiskWarnings(std::string out) {
    const std::string prefix = "\n  the disk buffers add up to ";
    for (size_t at; (at = out.find(prefix)) != std::string::npos;) out.erase(at, out.find('\n', at + 1) - at);
    for (size_t at; (at = out.find("\nWarnings:\n\n")) != std::string::npos;) out.erase(at, 11);
    return out;
}

std::string filesRead(const std::string& dir, const std::vector<std::string>& files) {
    std::string out = "Files read:\n";
    for (const std::string& f : files) out += "  " + dir + "/" + f + "\n";
    return out;
}

TEST(ValidateCommand, BundledExamplesAreValid) {
    const std::string dir = std::string(MLF_SOURCE_DIR) + "/examples";
    RunOptions o = inDir(dir);
    o.env["APP_TOKEN"] = "set";
    o.env["FIREWALL_TOKEN"] = "set";
    const RunResult r = test::runForwarder({"validate"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(withoutDiskWarnings(r.out),
              kHeadPrefix + dir + "\n" +
                  filesRead(dir, {"morvane.conf", "forwarders.d/app.yaml", "forwarders.d/journal.yaml",
                                  "forwarders.d/network.yaml", "forwarders.d/archive.yml"}) +
                  summary("1GB", "6512000000 bytes (6.5 GB)", "info",
                          {"app_logs: file /var/log/app/*.log -> https://ingest.example.com/v1/logs (buffer 512MB, "
                           "when full block)",
                           "auth_syslog: file /var/log/auth.log as syslog, parsed to JSON -> "
                           "https://ingest.example.com/v1/open (buffer 1GB, the default, when full block)",
                           "edge_archive: syslog udp 127.0.0.1:5514 -> s3://example-log-archive/edge/%Y/%m/%d/ "
                           "(eu-west-2) (buffer 2GB, when full drop_newest)",
                           "firewall: syslog tcp 127.0.0.1:6514, parsed to JSON -> "
                           "https://ingest.example.com/v1/network (buffer 1GB, the default, when full drop_newest)",
                           "host_security: journald units ssh.service, systemd-logind.service; matches "
                           "PRIORITY=0|1|2|3|4, _TRANSPORT=kernel; without SYSLOG_IDENTIFIER=CRON; from now on -> "
                           "https://ingest.example.com/v1/logs (buffer 1GB, the default, when full block)",
                           "java_app: file /var/log/java-app/*.log, multi-line (continue_through) -> "
                           "https://ingest.example.com/v1/logs (buffer 1GB, the default, when full block)"}));
}

TEST(ValidateCommand, Summary) {
    struct Case {
        const char* name;
        std::string mainFile;
        std::string aFile;  // forwarders.d/a.yaml
        std::string bFile;  // forwarders.d/b.yml
        std::string rest;   // standard output after the files read; "{dir}" is the directory
    };
    const Case cases[] = {
        {"defaults, forwarders from both places", forwarder("main"), forwarder("first"), forwarder("second"),
         summary(
             "3GB", "9000000000 bytes (9.0 GB)", "info",
             {"first: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)",
              "main: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)",
              "second: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)"})},
        {"level lower-cased, default size as written", "log_level: DEBUG\ndefault_source_buffer_size: 1 gib\n",
         forwarder("first"), forwarder("second"),
         summary(
             "1 gib", "2147483648 bytes (2.1 GB)", "debug",
             {"first: file /var/log/x.log -> https://example.test/in (buffer 1 gib, the default, when full block)",
              "second: file /var/log/x.log -> https://example.test/in (buffer 1 gib, the default, when full block)"})},
        {"own sizes, an unused default left unread, secrets of a URL hidden, a warning",
         "default_source_buffer_size: lots\n",
         "forwarders:\n  first:\n    input: {type: syslog, mode: udp, address: \"[::]:514\", pars: json}\n"
         "    output:\n      url: \"https://u:secret@example.test/in?key=secret#top\"\n      buffer_size: 512MiB\n"
         "      when_full: block\n",
         "forwarders:\n  second:\n    input: {type: file, path: /var/log/x.log, format: syslog}\n"
         "    output: {type: s3, bucket: logs, region: eu-west-1, buffer_size: 1GB, when_full: drop_newest}\n",
         "\nWarnings:\n"
         "  {dir}/forwarders.d/a.yaml:3:59: unknown key \"pars\" in the input of forwarder \"first\" (did you mean "
         "\"parse\"?)\n" +
             summary("lots", "1536870912 bytes (1.5 GB)", "info",
                     {"first: syslog udp [::]:514 -> https://[REDACTED]@example.test/in?[REDACTED]#top (buffer 512MiB, "
                      "when full block)",
                      "second: file /var/log/x.log as syslog -> s3://logs/logs/second/%Y/%m/%d/ (eu-west-1) "
                      "(buffer 1GB, when full drop_newest)"})},
        {"certificates not verified", "insecure_skip_verify: true\n", forwarder("first"), forwarder("second"),
         "\nWarnings:\n"
         "  {dir}/morvane.conf:1:23: insecure_skip_verify: true: the certificates of HTTPS destinations are not "
         "verified, so anyone on the path can read the logs and the tokens\n" +
             summary(
                 "3GB", "6000000000 bytes (6.0 GB)", "info",
                 {"first: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)",
                  "second: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full "
                  "block)"})},
        {"certificates verified", "insecure_skip_verify: false\n", forwarder("first"), forwarder("second"),
         summary(
             "3GB", "6000000000 bytes (6.0 GB)", "info",
             {"first: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)",
              "second: file /var/log/x.log -> https://example.test/in (buffer 3GB, the default, when full block)"})},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("morvane.conf", c.mainFile);
        dir.write("forwarders.d/a.yaml", c.aFile);
        dir.write("forwarders.d/b.yml", c.bFile);
        const RunResult r = test::runForwarder({"validate"}, inDir(dir.path()));
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        std::string want = c.rest;
        for (size_t p; (p = want.find("{dir}")) != std::string::npos;) want.replace(p, 5, dir.path());
        EXPECT_EQ(withoutDiskWarnings(r.out),
                  kHeadPrefix + dir.path() + "\n" +
                      filesRead(dir.path(), {"morvane.conf", "forwarders.d/a.yaml", "forwarders.d/b.yml"}) + want)
            << c.name;
    }
}

// "{dir}" is the directory as given, "{clean}" the temporary directory itself.
std::string expand(std::string text, const std::string& dir, const std::string& clean) {
    for (size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, dir);
    for (size_t p; (p = text.find("{clean}")) != std::string::npos;) text.replace(p, 7, clean);
    return text;
}

TEST(ValidateCommand, Failures) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> setup;  // returns MORVANE_CONFIG
        std::vector<std::string> files;                    // read, below {clean}
        std::string message;
    };
    const Case cases[] = {
        {"directory missing",
         [](const TempDir& t) { return t.sub("absent"); },
         {},
         "config directory not found: {dir}"},
        {"main file missing, appended not joined",
         [](const TempDir& t) { return t.path() + "/"; },
         {},
         "config file not found: {dir}/morvane.conf (required)"},
        {"main file cannot be examined",
         [](const TempDir& t) { return t.write("plain-file", "x"); },
         {},
         "failed to stat config file: stat {dir}/morvane.conf: not a directory"},
        {"invalid forwarder",
         [](const TempDir& t) {
             t.write("morvane.conf", "");
             t.write("forwarders.d/a.yaml", "forwarders:\n  app:\n    input: {type: file, path: /x}\n    output: {}\n");
             return t.path();
         },
         {"morvane.conf", "forwarders.d/a.yaml"},
         "validation failed: {dir}/forwarders.d/a.yaml:4:5: forwarder \"app\": output.url "
         "is required"},
        {"no forwarders, trailing separator cleaned by the load",
         [](const TempDir& t) {
             t.write("morvane.conf", "log_level: info\n");
             return t.path() + "//";
         },
         {"morvane.conf"},
         "validation failed: {clean}/morvane.conf: no forwarders configured: add at least "
         "one forwarder in forwarders.d/"},
        {"same name in main file and forwarder file",
         [](const TempDir& t) {
             t.write("morvane.conf", forwarder("app"));
             t.write("forwarders.d/a.yaml", forwarder("app"));
             return t.path();
         },
         {"morvane.conf", "forwarders.d/a.yaml"},
         "validation failed: duplicate forwarder name \"app\" in {dir}/forwarders.d/a.yaml:2:3, first defined in "
         "{dir}/morvane.conf:2:3"},
        {"main file a FIFO: refused at once, not waited on",
         [](const TempDir& t) {
             EXPECT_EQ(mkfifo(t.sub("morvane.conf").c_str(), 0600), 0);
             return t.path();
         },
         {},
         "validation failed: failed to load main config: failed to read config file: {dir}/morvane.conf: not a "
         "regular file"},
        {"broken forwarder file",
         [](const TempDir& t) {
             t.write("morvane.conf", "");
             t.write("forwarders.d/a.yaml", "forwarders: [\n");
             return t.path() + "/";
         },
         {"morvane.conf", "forwarders.d/a.yaml"},
         "validation failed: failed to load forwarder configs: {clean}/forwarders.d/a.yaml:2:1: did not find expected "
         "node content"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string dir = c.setup(tmp);
        const RunResult r = test::runForwarder({"validate"}, inDir(dir));
        EXPECT_EQ(r.exitCode, 1) << c.name;
        const std::string files = c.files.empty() ? "" : filesRead(tmp.path(), c.files);
        EXPECT_EQ(r.out, kHeadPrefix + dir + "\n" + files) << c.name;
        EXPECT_EQ(errorMessage(r.err), inQuotes(expand(c.message, dir, tmp.path()))) << c.name << "\n" << r.err;
    }
}

// The mistakes operators make, each with what validate says about it.
TEST(ValidateCommand, OperatorMistakes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // below the directory, in the order read
        std::vector<std::string> args;                           // after "validate"
        std::vector<std::string> warnings;                       // "{dir}" is the directory
        std::vector<std::string> errors;                         // when several: listed on standard output
        std::string record;                                      // the failure record's message; empty: valid
    };
    const std::string main = "morvane.conf";
    const std::string a = "forwarders.d/a.yaml";
    const std::string b = "forwarders.d/b.yaml";
    auto fileInput = [](const std::string& name, const std::string& output) {
        return "forwarders:\n  " + name + ":\n    input:\n      type: file\n      path: /var/log/app.log\n" + output;
    };
    const std::string goodOutput = "    output:\n      url: https://ingest.example.com/logs\n";
    auto syslogAt = [](const std::string& name, const std::string& address) {
        return "  " + name + ":\n    input: {type: syslog, mode: udp, address: \"" + address +
               "\"}\n    output: {type: s3, bucket: logs, region: eu-west-1}\n";
    };
    const std::string addressRule =
        "address must be an IP address and a port from 1 to 65535, such as 0.0.0.0:514 or [::]:514, or systemd or "
        "systemd#N (host names such as localhost are not accepted)";
    const Case cases[] = {
        {"a misspelled input key is a warning",
         {{main, ""},
          {a,
           "forwarders:\n  app:\n    input:\n      type: file\n      path: /var/log/app.log\n"
           "      read_form: beginning\n" +
               goodOutput}},
         {},
         {"{dir}/forwarders.d/a.yaml:6:7: unknown key \"read_form\" in the input of forwarder \"app\" (did you mean "
          "\"read_from\"?)"},
         {},
         ""},
        {"a misspelled main setting is a warning",
         {{main, "log_levle: debug\n"}, {a, fileInput("app", goodOutput)}},
         {},
         {"{dir}/morvane.conf:1:1: unknown key \"log_levle\" (did you mean \"log_level\"?)"},
         {},
         ""},
        {"--strict makes warnings errors",
         {{main, "log_levle: debug\n"}, {a, fileInput("app", goodOutput)}},
         {"--strict"},
         {"{dir}/morvane.conf:1:1: unknown key \"log_levle\" (did you mean \"log_level\"?)"},
         {},
         "validation failed: --strict makes warnings errors: {dir}/morvane.conf:1:1: unknown key \"log_levle\" (did "
         "you mean \"log_level\"?)"},
        {"a misspelled output: the warning, and the url it lacks",
         {{main, ""}, {a, fileInput("app", "    ouptut:\n      url: https://ingest.example.com/logs\n")}},
         {},
         {"{dir}/forwarders.d/a.yaml:6:5: unknown key \"ouptut\" in forwarder \"app\" (did you mean \"output\"?)"},
         {},
         "validation failed: {dir}/forwarders.d/a.yaml:2:3: forwarder \"app\": output.url "
         "is required"},
        {"wrong nesting: url beside output instead of inside it",
         {{main, ""}, {a, fileInput("app", "    output:\n      type: http\n    url: https://ingest.example.com/\n")}},
         {},
         {"{dir}/forwarders.d/a.yaml:8:5: unknown key \"url\" in forwarder \"app\" (\"url\" belongs under "
          "\"output\")"},
         {},
         "validation failed: {dir}/forwarders.d/a.yaml:6:5: forwarder \"app\": output.url "
         "is required"},
        {"a tab indents a line",
         {{main, ""}, {a, "forwarders:\n  app:\n    input:\n\ttype: file\n"}},
         {},
         {},
         {},
         "validation failed: failed to load forwarder configs: {dir}/forwarders.d/a.yaml:4:1: a tab indents this line "
         "(YAML indents with spaces only)"},
        {"a url that is not UTF-8",
         {{main, ""}, {a, fileInput("app", "    output:\n      url: \"https://ingest.example.com/\xff\"\n")}},
         {},
         {},
         {},
         "validation failed: failed to load forwarder configs: {dir}/forwarders.d/a.yaml:7:40: invalid leading UTF-8 "
         "octet (byte 0xFF)"},
        {"a url without its scheme",
         {{main, ""}, {a, fileInput("app", "    output:\n      url: ingest.example.com/logs\n")}},
         {},
         {},
         {},
         "validation failed: {dir}/forwarders.d/a.yaml:7:12: forwarder \"app\": output.url "
         "must begin with http:// or https://"},
        {"an ftp url",
         {{main, ""}, {a, fileInput("app", "    output:\n      url: ftp://ingest.example.com/logs\n")}},
         {},
         {},
         {},
         "validation failed: {dir}/forwarders.d/a.yaml:7:12: forwarder \"app\": output.url "
         "must begin with http:// or https://"},
        {"syslog addresses the collector refuses, every one reported",
         {{main, ""},
          {a, "forwarders:\n" + syslogAt("e1", "0.0.0.0:99999") + syslogAt("e2", "999.1.1.1:514") +
                  syslogAt("e3", "514") + syslogAt("e4", "localhost:514") + syslogAt("e5", "systemd#2")}},
         {},
         {},
         {"{dir}/forwarders.d/a.yaml:3:47: forwarder \"e1\": " + addressRule,
          "{dir}/forwarders.d/a.yaml:6:47: forwarder \"e2\": " + addressRule,
          "{dir}/forwarders.d/a.yaml:9:47: forwarder \"e3\": " + addressRule,
          "{dir}/forwarders.d/a.yaml:12:47: forwarder \"e4\": " + addressRule},
         "validation failed: 4 problems, listed above"},
        {"a forwarder named like another's syslog parsing step",
         {{main, ""},
          {a,
           "forwarders:\n  app:\n    input: {type: file, path: /var/log/app.log, format: syslog, parse: json}\n"
           "    output: {url: \"https://ingest.example.com/\"}\n"},
          {b, fileInput("parse_syslog_app", goodOutput)}},
         {},
         {},
         {},
         "validation failed: {dir}/forwarders.d/b.yaml:2:3: forwarder \"parse_syslog_app\": "
         "the name is also the id of the syslog parsing step of forwarder \"app\" in the generated configuration "
         "(rename one of the two)"},
        {"two files defining one name",
         {{main, ""}, {a, fileInput("app", goodOutput)}, {b, "# the same again\n" + fileInput("app", goodOutput)}},
         {},
         {},
         {},
         "validation failed: failed to load forwarder configs: duplicate forwarder name \"app\" in "
         "{dir}/forwarders.d/b.yaml:3:3, first defined in {dir}/forwarders.d/a.yaml:2:3"},
        {"buffer sizes the collector refuses",
         {{main, "default_source_buffer_size: 100MB\n"},
          {a, fileInput("app", goodOutput)},
          {b, fileInput("big", "    output:\n      url: https://x.example/\n      buffer_size: 3 gigs\n")}},
         {},
         {},
         {"{dir}/morvane.conf:1:29: forwarder \"app\": default_source_buffer_size "
          "\"100MB\", which this forwarder uses, is 100000000 bytes, below the smallest disk buffer the collector "
          "accepts: 268435488 bytes (256 MiB + 32 bytes)",
          "{dir}/forwarders.d/b.yaml:8:20: forwarder \"big\": output.buffer_size \"3 "
          "gigs\" is not a byte size (unhandled size name: gigs)"},
         "validation failed: 2 problems, listed above"},
        {"a token variable not set here is only a warning, even with --strict",
         {{main, ""},
          {a, fileInput("app", goodOutput + "      auth: {type: bearer, token: \"${MLF_TEST_UNSET_TOKEN}\"}\n")}},
         {"--strict"},
         {"{dir}/forwarders.d/a.yaml:8:35: forwarder \"app\": bearer token: env var MLF_TEST_UNSET_TOKEN is not set "
          "here (start needs it set for the service with systemctl edit)"},
         {},
         ""},
        {"a token written as $NAME",
         {{main, ""}, {a, fileInput("app", goodOutput + "      auth: {type: bearer, token: $APP_TOKEN}\n")}},
         {},
         {},
         {},
         "validation failed: {dir}/forwarders.d/a.yaml:8:35: forwarder \"app\": bearer "
         "token: invalid env var reference \"$APP_TOKEN\" \u2014 use ${APP_TOKEN} syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> read;
        for (const auto& [path, content] : c.files) {
            dir.write(path, content);
            read.push_back(path);
        }
        std::vector<std::string> args{"validate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions o = inDir(dir.path());
        o.env["MLF_TEST_UNSET_TOKEN"] = std::nullopt;
        const RunResult r = test::runForwarder(args, o);

        std::string want = kHeadPrefix + dir.path() + "\n" + filesRead(dir.path(), read);
        if (!c.warnings.empty()) {
            want += "\nWarnings:\n";
            for (const std::string& w : c.warnings) want += "  " + expand(w, dir.path(), dir.path()) + "\n";
        }
        if (!c.errors.empty()) {
            want += "\nErrors:\n";
            for (const std::string& e : c.errors) want += "  " + expand(e, dir.path(), dir.path()) + "\n";
        }
        if (c.record.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(withoutDiskWarnings(r.out).starts_with(want + "\nConfiguration is valid\n")) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, want);
            EXPECT_EQ(errorMessage(r.err), inQuotes(expand(c.record, dir.path(), dir.path()))) << r.err;
        }
    }
}

TEST(ValidateCommand, UnsetOrEmptyDirectoryMeansTheSystemDirectory) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        RunOptions o;
        o.env["MORVANE_CONFIG"] = value;
        const RunResult r = test::runForwarder({"validate"}, o);
        // What follows depends on this machine's /etc.
        EXPECT_TRUE(r.out.starts_with(kHeadPrefix + "/etc/morvane-log-forwarder\n")) << r.out;
    }
}

// Runs validate as an ordinary user, from a copy of the executable that user
// can reach: "exit code \n---\n stdout \n---\n stderr".
std::optional<RunResult> runValidateUnprivileged(const std::string& dir) {
    const test::ReachableBinary binary;
    auto text = test::runUnprivileged([&] {
        if (access(binary.path().c_str(), X_OK) != 0) return std::string("unreachable");
        const RunResult r = test::run({binary.path(), "validate"}, inDir(dir));
        return std::to_string(r.exitCode) + "\n---\n" + r.out + "\n---\n" + r.err;
    });
    if (!text || *text == "unreachable") return std::nullopt;
    RunResult r;
    const size_t a = text->find("\n---\n");
    const size_t b = text->find("\n---\n", a + 5);
    if (a == std::string::npos || b == std::string::npos) return std::nullopt;
    r.exitCode = std::stoi(text->substr(0, a));
    r.out = text->substr(a + 5, b - a - 5);
    r.err = text->substr(b + 5);
    return r;
}

TEST(ValidateCommand, PermissionFailures) {
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    tmp.write("morvane.conf", "");
    tmp.write("forwarders.d/a.yaml", forwarder("app"));
    ASSERT_EQ(chmod(tmp.sub("forwarders.d").c_str(), 0), 0);
    const std::string head = kHeadPrefix + tmp.path() + "\n";

    // The forwarder directory refused: the explanation, then "insufficient permissions".
    auto refused = runValidateUnprivileged(tmp.path());
    ASSERT_TRUE(refused.has_value()) << "the unprivileged child failed";
    EXPECT_EQ(refused->exitCode, 1);
    EXPECT_EQ(refused->out, head + filesRead(tmp.path(), {"morvane.conf"}) +
                                "\nError: failed to load forwarder configs: permission denied reading " + tmp.path() +
                                "/forwarders.d (try running with sudo)\n\n" + kPermissionHelp);
    EXPECT_EQ(errorMessage(refused->err), "\"insufficient permissions\"") << refused->err;

    // The main file unreadable: an ordinary load failure, no explanation.
    ASSERT_EQ(chmod(tmp.sub("forwarders.d").c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.sub("morvane.conf").c_str(), 0), 0);
    auto mainRefused = runValidateUnprivileged(tmp.path());
    ASSERT_TRUE(mainRefused.has_value());
    EXPECT_EQ(mainRefused->exitCode, 1);
    EXPECT_EQ(mainRefused->out, head);
    EXPECT_EQ(errorMessage(mainRefused->err),
              inQuotes("validation failed: failed to load main config: failed to read config file: open " + tmp.path() +
                       "/morvane.conf: permission denied"))
        << mainRefused->err;

    // The directory itself not searchable: the main file cannot be examined.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0700), 0);
    auto dirRefused = runValidateUnprivileged(tmp.path());
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_TRUE(dirRefused.has_value());
    EXPECT_EQ(dirRefused->exitCode, 1);
    EXPECT_EQ(dirRefused->out, head);
    EXPECT_EQ(errorMessage(dirRefused->err),
              inQuotes("failed to stat config file: stat " + tmp.path() + "/morvane.conf: permission denied"))
        << dirRefused->err;
}

}  // namespace
}  // namespace mlf
