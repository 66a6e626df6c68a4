// The validate command, run as the built executable.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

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

TEST(ValidateCommand, BundledExamplesAreValid) {
    const std::string dir = std::string(MLF_SOURCE_DIR) + "/examples";
    const RunResult r = test::runForwarder({"validate"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kHeadPrefix + dir +
                         "\n\nConfiguration is valid\n\nSummary:\n"
                         "  Default Buffer Size per forwarder: 1GB\n  Log Level: info\n  Forwarders: 4 configured\n");
}

TEST(ValidateCommand, Summary) {
    struct Case {
        const char* name;
        std::string mainFile;
        std::string summary;
    };
    const Case cases[] = {
        {"defaults, forwarders from both places", forwarder("main"),
         "  Default Buffer Size per forwarder: 3GB\n  Log Level: info\n  Forwarders: 3 configured\n"},
        {"level lower-cased, size as written", "log_level: DEBUG\ndefault_source_buffer_size: lots\n",
         "  Default Buffer Size per forwarder: lots\n  Log Level: debug\n  Forwarders: 2 configured\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("morvane.conf", c.mainFile);
        dir.write("forwarders.d/a.yaml", forwarder("first"));
        dir.write("forwarders.d/b.yml", forwarder("second"));
        const RunResult r = test::runForwarder({"validate"}, inDir(dir.path()));
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, kHeadPrefix + dir.path() + "\n\nConfiguration is valid\n\nSummary:\n" + c.summary) << c.name;
    }
}

TEST(ValidateCommand, Failures) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> setup;  // returns MORVANE_CONFIG
        std::string message;                                // "{dir}" is MORVANE_CONFIG
    };
    const Case cases[] = {
        {"directory missing", [](const TempDir& t) { return t.sub("absent"); },
         "config directory not found: {dir}"},
        {"main file missing, appended not joined", [](const TempDir& t) { return t.path() + "/"; },
         "config file not found: {dir}/morvane.conf (required)"},
        {"main file cannot be examined",
         [](const TempDir& t) { return t.write("plain-file", "x"); },
         "failed to stat config file: stat {dir}/morvane.conf: not a directory"},
        {"invalid forwarder",
         [](const TempDir& t) {
             t.write("morvane.conf", "");
             t.write("forwarders.d/a.yaml", "forwarders:\n  app:\n    input: {type: syslog}\n    output: {}\n");
             return t.path();
         },
         "validation failed: config validation failed: forwarder \"app\": output.url is required"},
        {"no forwarders, trailing separator cleaned by the load",
         [](const TempDir& t) {
             t.write("morvane.conf", "log_level: info\n");
             return t.path() + "//";
         },
         "validation failed: config validation failed: no forwarders configured: add at least one forwarder in "
         "forwarders.d/"},
        {"same name in main file and forwarder file",
         [](const TempDir& t) {
             t.write("morvane.conf", forwarder("app"));
             t.write("forwarders.d/a.yaml", forwarder("app"));
             return t.path();
         },
         "validation failed: duplicate forwarder name \"app\""},
        {"main file a FIFO: refused at once, not waited on",
         [](const TempDir& t) {
             EXPECT_EQ(mkfifo(t.sub("morvane.conf").c_str(), 0600), 0);
             return t.path();
         },
         "validation failed: failed to load main config: failed to read config file: {dir}/morvane.conf: not a "
         "regular file"},
        {"broken forwarder file",
         [](const TempDir& t) {
             t.write("morvane.conf", "");
             t.write("forwarders.d/a.yaml", "forwarders: [\n");
             return t.path() + "/";
         },
         "validation failed: failed to load forwarder configs: failed to parse {dir}forwarders.d/a.yaml: failed to "
         "parse YAML: line 2: did not find expected node content"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string dir = c.setup(tmp);
        const RunResult r = test::runForwarder({"validate"}, inDir(dir));
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, kHeadPrefix + dir + "\n") << c.name;
        std::string want = c.message;
        for (size_t p; (p = want.find("{dir}")) != std::string::npos;) want.replace(p, 5, dir);
        EXPECT_EQ(errorMessage(r.err), inQuotes(want)) << c.name << "\n" << r.err;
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

// Runs validate as an ordinary user: "exit code \n---\n stdout \n---\n stderr".
std::optional<RunResult> runValidateUnprivileged(const std::string& dir) {
    auto text = test::runUnprivileged([&] {
        if (access(test::forwarderBinary().c_str(), X_OK) != 0) return std::string("unreachable");
        const RunResult r = test::runForwarder({"validate"}, inDir(dir));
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
    {
        const bool reachable = test::runUnprivileged([] {
                                   return access(test::forwarderBinary().c_str(), X_OK) == 0 ? "yes" : "no";
                               }).value_or("no") == "yes";
        if (!reachable) GTEST_SKIP() << "the built executable is not reachable by an unprivileged user";
    }

    // The forwarder directory refused: the explanation, then "insufficient permissions".
    auto refused = runValidateUnprivileged(tmp.path());
    ASSERT_TRUE(refused.has_value()) << "the unprivileged child failed";
    EXPECT_EQ(refused->exitCode, 1);
    EXPECT_EQ(refused->out, head + "\nError: failed to load forwarder configs: permission denied reading " +
                                tmp.path() + "/forwarders.d (try running with sudo)\n\n" + kPermissionHelp);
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
