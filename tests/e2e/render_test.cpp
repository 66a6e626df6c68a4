// The render command through the built executable: the document start would
// write, on standard output, with the tokens of the file hidden unless asked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/generator/fixtures.h"
#include "fakes/fake_collector.h"
#include "support/process.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;

const char* const playgroundLine = "\n  playground: false\n";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A configuration with three kinds of token: a literal, a reference whose
// value can be written as a reference again, and one whose value cannot
// (it holds a space) and so is written as it is.
class RenderEnv {
public:
    explicit RenderEnv(FakeCollectorSpec spec = {}) : fake(dir.path(), spec) {
        dir.write("logs/app.log", "a line\n");
        dir.write("conf/morvane.conf", "log_level: info\n");
        const std::string input = "    input: {type: file, path: " + dir.sub("logs/*.log") + "}\n";
        dir.write("conf/forwarders.d/all.yaml",
                  "forwarders:\n"
                  "  literal:\n" +
                      input +
                      "    output: {url: https://127.0.0.1:9/a, auth: {type: bearer, token: literal-secret-token}}\n"
                      "  referenced:\n" +
                      input +
                      "    output: {url: https://127.0.0.1:9/b, auth: {type: bearer, token: \"${MLF_RENDER_REF}\"}}\n"
                      "  spaced:\n" +
                      input +
                      "    output: {url: https://127.0.0.1:9/c, auth: {type: bearer, token: \"${MLF_RENDER_ODD}\"}}\n");
    }

    RunOptions options() const {
        RunOptions o;
        o.env = {{"MORVANE_CONFIG", dir.sub("conf")},
                 {"VECTOR_PATH", fake.path()},
                 {"MLF_RENDER_REF", "ref-secret-abc"},
                 {"MLF_RENDER_ODD", "odd secret"}};
        return o;
    }

    TempDir dir;
    FakeCollector fake;
};

TEST(Render, SecretsOnlyWhenAsked) {
    RenderEnv env;
    const RunResult hidden = runForwarder({"render", "--vector-version", "0.57"}, env.options());
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    EXPECT_EQ(hidden.err, "");
    for (const char* secret : {"literal-secret-token", "ref-secret-abc", "odd secret"}) {
        EXPECT_EQ(hidden.out.find(secret), std::string::npos) << secret << " on standard output:\n" << hidden.out;
    }
    // The reference shows no secret and stays; both others are hidden.
    EXPECT_NE(hidden.out.find("      token: \"${MLF_RENDER_REF}\"\n"), std::string::npos) << hidden.out;
    size_t redacted = 0;
    for (size_t at = 0; (at = hidden.out.find("      token: '[REDACTED]'\n", at)) != std::string::npos; ++at) {
        ++redacted;
    }
    EXPECT_EQ(redacted, 2u) << hidden.out;

    const RunResult shown = runForwarder({"render", "--show-secrets", "--vector-version", "0.57"}, env.options());
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("      token: literal-secret-token\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("      token: odd secret\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("      token: \"${MLF_RENDER_REF}\"\n"), std::string::npos) << shown.out;

    // Apart from the tokens, the two are the same document.
    std::string unhidden = hidden.out;
    for (const char* token : {"literal-secret-token", "odd secret"}) {
        unhidden.replace(unhidden.find("'[REDACTED]'"), std::string("'[REDACTED]'").size(), token);
    }
    EXPECT_EQ(unhidden, shown.out);

    // Nothing was written and nothing was run.
    EXPECT_FALSE(exists(env.dir.sub("conf/vector.yaml")));
    EXPECT_FALSE(env.fake.ran());
}

// With --show-secrets the text is the file start writes for the same
// installed release.
TEST(Render, ShowsWhatStartWrites) {
    FakeCollectorSpec spec;
    spec.version = "vector 0.54.0 (x86_64-unknown-linux-gnu 1a2b3c4 2025-12-02 10:00:00.000000000)";
    spec.exitAfter = 0ms;
    RenderEnv env(spec);
    const RunResult render = runForwarder({"render", "--show-secrets"}, env.options());
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_FALSE(exists(env.dir.sub("conf/vector.yaml")));
    const RunResult start = runForwarder({"start"}, env.options());
    ASSERT_EQ(start.exitCode, 0) << start.err;
    EXPECT_EQ(render.out, readFile(env.dir.sub("conf/vector.yaml")));
    EXPECT_NE(render.out.find(playgroundLine), std::string::npos);
}

TEST(Render, TargetRelease) {
    struct stat st {};
    const bool systemVector = ::stat("/usr/bin/vector", &st) == 0;
    const struct {
        const char* label;
        std::optional<std::string> flag;     // --vector-version
        std::optional<std::string> version;  // what the installed stand-in answers; nullopt: none installed
        bool playground;
        std::string warning;  // on standard error; empty: nothing there
    } cases[] = {
        {"0.54", "0.54", std::nullopt, true, ""},
        {"0.54.2", "0.54.2", std::nullopt, true, ""},
        {"v0.54", "v0.54", std::nullopt, true, ""},
        {"0.55", "0.55", std::nullopt, false, ""},
        {"0.57.0", "0.57.0", std::nullopt, false, ""},
        {"0.58.0-nightly", "0.58.0-nightly", std::nullopt, false, ""},
        {"0.58-dev", "0.58-dev", std::nullopt, false, ""},
        {"1.0", "1.0", std::nullopt, false,
         "Vector 1.0 is newer than the newest release this program knows (0.58); writing the document for 0.58"},
        {"0.70.1", "0.70.1", std::nullopt, false,
         "Vector 0.70.1 is newer than the newest release this program knows (0.58); writing the document for 0.58"},
        {"0.40.0", "0.40.0", std::nullopt, true,
         "Vector 0.40.0 is older than the oldest release this program knows (0.54); writing the document for 0.54"},
        {"the flag wins over the installed release", "0.57", "vector 0.54.0 (x86_64-unknown-linux-gnu abc 2025-12-02)",
         false, ""},
        {"installed 0.54", std::nullopt, "vector 0.54.0 (x86_64-unknown-linux-gnu abc 2025-12-02)", true, ""},
        {"installed 0.57", std::nullopt, "vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01)", false, ""},
        {"installed 0.70.1", std::nullopt, "vector 0.70.1 (x86_64-unknown-linux-gnu abc1234 2027-08-01)", false,
         "Vector 0.70.1 is newer than the newest release this program knows (0.58); writing the document for 0.58"},
        {"installed 0.40.0", std::nullopt, "vector 0.40.0 (x86_64-unknown-linux-gnu abc1234 2024-08-01)", true,
         "Vector 0.40.0 is older than the oldest release this program knows (0.54); writing the document for 0.54"},
        {"installed, unreadable answer", std::nullopt, "a build of its own", false,
         "the answer of vector --version, \"a build of its own\", names no release; writing the document for 0.58"},
        {"none installed", std::nullopt, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.flag && !c.version && systemVector) continue;  // /usr/bin/vector would answer
        FakeCollectorSpec spec;
        if (c.version) spec.version = *c.version;
        RenderEnv env(spec);
        RunOptions options = env.options();
        if (!c.version) options.env["VECTOR_PATH"] = env.dir.sub("no-vector-here");
        std::vector<std::string> args = {"render"};
        if (c.flag) args.insert(args.end(), {"--vector-version", *c.flag});
        const RunResult r = runForwarder(args, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.find("\napi:\n  enabled: true\n  address: 127.0.0.1:8686\n") != std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(playgroundLine) != std::string::npos, c.playground) << r.out;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(" WARN " + c.warning + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A token variable that is not set here is written as its reference, as
// start would write it where the service has it set; --strict refuses.
TEST(Render, UnsetTokenVariable) {
    RenderEnv env;
    RunOptions options = env.options();
    options.env["MLF_RENDER_REF"] = std::nullopt;
    const RunResult r = runForwarder({"render", "--vector-version", "0.57"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("      token: \"${MLF_RENDER_REF}\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ref-secret-abc"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(" WARN token variable is not set here; the document refers to it, and start reads it "
                         "from the service's environment forwarder=referenced variable=MLF_RENDER_REF\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // Apart from the warning, the document is the one rendered with the
    // variable set.
    const RunResult set = runForwarder({"render", "--vector-version", "0.57"}, env.options());
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, r.out);

    // Set but empty is no reference: the failure stays.
    options.env["MLF_RENDER_REF"] = "";
    const RunResult empty = runForwarder({"render", "--vector-version", "0.57"}, options);
    EXPECT_EQ(empty.exitCode, 78);
    EXPECT_NE(empty.err.find("env var MLF_RENDER_REF is set but empty"), std::string::npos) << empty.err;

    options.env["MLF_RENDER_REF"] = std::nullopt;
    const RunResult strict = runForwarder({"render", "--strict", "--vector-version", "0.57"}, options);
    EXPECT_EQ(strict.exitCode, 78);
    EXPECT_EQ(strict.out, "");
    EXPECT_NE(strict.err.find("failed to generate Vector config: failed to resolve credentials for forwarder "
                              "\\\"referenced\\\": bearer token: env var MLF_RENDER_REF is not set"),
              std::string::npos)
        << strict.err;
}

TEST(Render, Failures) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"a word",
         {"render", "--vector-version", "latest"},
         1,
         "invalid Vector version \\\"latest\\\": expected a release such as 0.58"},
        {"no minor",
         {"render", "--vector-version", "0"},
         1,
         "invalid Vector version \\\"0\\\": expected a release such as 0.58"},
        {"trailing text",
         {"render", "--vector-version", "0.57x"},
         1,
         "invalid Vector version \\\"0.57x\\\": expected a release such as 0.58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RenderEnv env;
        const RunResult r = runForwarder(c.args, env.options());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("msg=\"" + c.message + "\""), std::string::npos) << r.err;
    }

    // The version query fails: as for start.
    FakeCollectorSpec failing;
    failing.versionStatus = 2;
    RenderEnv broken(failing);
    RunResult r = runForwarder({"render"}, broken.options());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("vector is installed but version check failed"), std::string::npos) << r.err;

    // Configuration errors exit 78.
    RenderEnv unset;
    RunOptions options;
    options = unset.options();
    options.env["MORVANE_CONFIG"] = unset.dir.sub("nothing-here");
    r = runForwarder({"render", "--vector-version", "0.57"}, options);
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_NE(r.err.find("failed to load config: "), std::string::npos) << r.err;
}

// The value of the first line of the document that begins with `key` (after
// its indentation), or empty.
std::string valueOf(const std::string& doc, const std::string& key) {
    const size_t at = doc.find(key + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    return doc.substr(start, doc.find('\n', start) - start);
}

// A relative configuration directory: the document names its places
// absolutely, the collector having a working directory of its own.
TEST(Render, RelativeConfigDirectoryGivesAbsolutePaths) {
    RenderEnv env;
    RunOptions options = env.options();
    options.env["MORVANE_CONFIG"] = std::nullopt;
    options.cwd = env.dir.path();
    const RunResult r = runForwarder({"render", "--config", "conf"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, "data_dir"), env.dir.path() + "/conf/data") << r.out;
    EXPECT_NE(r.out.find("# This file is automatically generated from " + env.dir.path() + "/conf/morvane.conf\n"),
              std::string::npos)
        << r.out;
}

// The configuration's digest names its files as read: the same files give
// the same digest wherever they are, a changed byte another.
TEST(Render, ConfigDigestFollowsTheFiles) {
    RenderEnv first, second;
    auto digest = [](const RenderEnv& env) {
        const RunResult r = runForwarder({"render", "--vector-version", "0.57"}, env.options());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return valueOf(r.out, "sha256");
    };
    const std::string before = digest(first);
    EXPECT_EQ(before.size(), 64u);
    EXPECT_EQ(before.find_first_not_of("0123456789abcdef"), std::string::npos) << before;
    // The same texts in another directory (the paths inside differ, so the
    // second configuration is made to read as the first).
    const std::string text = readFile(first.dir.sub("conf/forwarders.d/all.yaml"));
    second.dir.write("conf/forwarders.d/all.yaml", text);
    EXPECT_EQ(digest(second), before);
    second.dir.write("conf/morvane.conf", "log_level: info \n");
    EXPECT_NE(digest(second), before);
    // The same bytes under another file name are another configuration.
    RenderEnv third;
    ::unlink(third.dir.sub("conf/forwarders.d/all.yaml").c_str());
    third.dir.write("conf/forwarders.d/other.yaml", text);
    EXPECT_NE(digest(third), before);
}

// The bundled examples, a journal and a multi-line forwarder among them, as
// render writes them for each release: every document passes that release's
// option references.
TEST(Render, BundledExamplesForEveryRelease) {
    // The document refers to the token variables, which the references are
    // read with.
    EnvGuard env;
    env.set("APP_TOKEN", "app-token");
    env.set("FIREWALL_TOKEN", "firewall-token");
    TempDir dir;
    FakeCollector fake(dir.path());
    RunOptions options;
    options.env = {{"MORVANE_CONFIG", std::string(MLF_SOURCE_DIR) + "/examples"},
                   {"VECTOR_PATH", fake.path()},
                   {"APP_TOKEN", "app-token"},
                   {"FIREWALL_TOKEN", "firewall-token"}};
    for (const auto& [flag, release] :
         {std::pair{"0.54", VersionNumber{0, 54}}, std::pair{"0.57", VersionNumber{0, 57}},
          std::pair{"0.58-dev", VersionNumber{0, 58}}}) {
        SCOPED_TRACE(flag);
        const RunResult r = runForwarder({"render", "--vector-version", flag}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto trees = checkDocuments({r.out}, release);
        EXPECT_EQ(trees[0]["sources"]["host_security"]["type"], "journald");
        EXPECT_EQ(trees[0]["sources"]["java_app"]["multiline"]["mode"], "continue_through");
        EXPECT_EQ(trees[0]["sinks"]["morvane_sink_host_security"]["encoding"]["codec"], "json");
        EXPECT_EQ(trees[0]["sinks"]["morvane_sink_java_app"]["encoding"]["codec"], "json");
    }
}

}  // namespace
}  // namespace mlf::test
