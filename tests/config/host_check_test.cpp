#include "config/host_check.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf {
namespace {

using test::TempDir;

Forwarder fileForwarder(const std::string& path, std::optional<std::string> token = std::nullopt) {
    Forwarder f;
    f.input.type = "file";
    f.input.path = path;
    std::optional<SourceAuthConfig> auth;
    if (token) auth = SourceAuthConfig{"bearer", *token};
    f.output = httpOutput("https://127.0.0.1:9/ingest", auth);
    return f;
}

Forwarder syslogForwarder(std::optional<std::string> token) {
    Forwarder f;
    f.input.type = "syslog";
    f.input.mode = "udp";
    f.input.address = "127.0.0.1:5514";
    f.output = httpOutput("https://127.0.0.1:9/ingest", SourceAuthConfig{"bearer", *token});
    return f;
}

TEST(CheckHost, EachForwarderOnItsOwn) {
    TempDir dir;
    dir.write("logs/a.log", "a");
    dir.write("plain", "not a directory");
    setenv("MLF_HOST_CHECK_SET", "secret", 1);
    setenv("MLF_HOST_CHECK_EMPTY", "", 1);
    unsetenv("MLF_HOST_CHECK_UNSET");
    Config cfg;
    cfg.forwarders = {
        {"app", fileForwarder(dir.sub("logs/*.log"), "${MLF_HOST_CHECK_SET}")},
        {"later", fileForwarder(dir.sub("not-yet/*.log"))},
        {"plain", fileForwarder(dir.sub("plain/*.log"))},
        {"unset", syslogForwarder("${MLF_HOST_CHECK_UNSET}")},
        {"both", fileForwarder(dir.sub("plain/*.log"), "${MLF_HOST_CHECK_EMPTY}")},
    };
    const HostReport report = checkHost(cfg);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].forwarder, "later");
    EXPECT_EQ(report.warnings[0].message, "input path directory does not exist yet: " + dir.sub("not-yet"));
    const std::vector<LeftOutForwarder> want = {
        {"both",
         {"input path parent is not a directory: " + dir.sub("plain"),
          "bearer token: env var MLF_HOST_CHECK_EMPTY is set but empty"}},
        {"plain", {"input path parent is not a directory: " + dir.sub("plain")}},
        {"unset", {"bearer token: env var MLF_HOST_CHECK_UNSET is not set"}},
    };
    EXPECT_EQ(report.leftOut, want);

    const Config runnable = withoutLeftOut(cfg, report);
    std::vector<std::string> names;
    for (const auto& [name, f] : runnable.forwarders) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "later"}));
    EXPECT_EQ(describeLeftOut(want),
              "both: input path parent is not a directory: " + dir.sub("plain") +
                  "; bearer token: env var MLF_HOST_CHECK_EMPTY is set but empty, plain: input path parent is not "
                  "a directory: " +
                  dir.sub("plain") + ", unset: bearer token: env var MLF_HOST_CHECK_UNSET is not set");
    unsetenv("MLF_HOST_CHECK_SET");
    unsetenv("MLF_HOST_CHECK_EMPTY");
}

TEST(CheckHost, PermissionDeniedLeavesOnlyThatForwarderOut) {
    TempDir dir;
    dir.write("open/a.log", "a");
    dir.write("closed/b.log", "b");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.sub("closed").c_str(), 0000), 0);
    Config cfg;
    cfg.forwarders = {{"closed", fileForwarder(dir.sub("closed/*.log"))},
                      {"open", fileForwarder(dir.sub("open/*.log"))}};
    // As an ordinary user: root reads the directory whatever its mode.
    const auto seen = test::runUnprivileged([&] {
        const HostReport report = checkHost(cfg);
        return describeLeftOut(report.leftOut) + "|" + std::to_string(report.warnings.size());
    });
    chmod(dir.sub("closed").c_str(), 0755);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "closed: insufficient permissions to read input path directory: " + dir.sub("closed") + "|0");
}

}  // namespace
}  // namespace mlf
