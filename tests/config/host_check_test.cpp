/*
 * Tests checkHost, which judges each forwarder of a Config against the host and returns a
 * HostReport. The report holds warnings, which keep the forwarder, and leftOut entries, which list
 * every reason a forwarder cannot run. withoutLeftOut drops the left-out forwarders from the
 * Config, and describeLeftOut joins them into one line. Builders make file, syslog and journald
 * forwarders with HTTP outputs to a local address, while the tests set environment variables, file
 * modes and secret files around each check. Permission cases run in test::runUnprivileged because
 * root reads directories whatever their mode. A JournalReader argument lets the journal checks be
 * judged for a chosen uid, group list and search path.
 */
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

// With a token, the output gets bearer auth holding that token text, which may be a "${VAR}"
// reference. Without one, the output has no auth.
Forwarder fileForwarder(const std::string& path, std::optional<std::string> token = std::nullopt) {
    Forwarder f;
    f.input.type = "file";
    f.input.path = path;
    std::optional<SourceAuthConfig> auth;
    if (token) auth = SourceAuthConfig{"bearer", *token};
    f.output = httpOutput("https://127.0.0.1:9/ingest", auth);
    return f;
}

// The token is dereferenced without a check, so every caller passes one.
Forwarder syslogForwarder(std::optional<std::string> token) {
    Forwarder f;
    f.input.type = "syslog";
    f.input.mode = "udp";
    f.input.address = "127.0.0.1:5514";
    f.output = httpOutput("https://127.0.0.1:9/ingest", SourceAuthConfig{"bearer", *token});
    return f;
}

// A directory that does not exist yet only warns and keeps the forwarder ("later"). A parent that
// is a file, or a token variable that is unset or empty, leaves the forwarder out. "both" shows
// that every reason is collected, path first and then token.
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
    // The reported reasons are compared whole, as one vector of name and reasons for each left-out
    // forwarder.
    EXPECT_EQ(report.leftOut, want);

    // Only "app" and "later" remain: the warning does not remove "later".
    const Config runnable = withoutLeftOut(cfg, report);
    std::vector<std::string> names;
    for (const auto& [name, f] : runnable.forwarders) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "later"}));
    // Format: "name: reason; reason" for each forwarder, with forwarders separated by ", ".
    EXPECT_EQ(describeLeftOut(want),
              "both: input path parent is not a directory: " + dir.sub("plain") +
                  "; bearer token: env var MLF_HOST_CHECK_EMPTY is set but empty, plain: input path parent is not "
                  "a directory: " +
                  dir.sub("plain") + ", unset: bearer token: env var MLF_HOST_CHECK_UNSET is not set");
    unsetenv("MLF_HOST_CHECK_SET");
    unsetenv("MLF_HOST_CHECK_EMPTY");
}

// The temp root is opened to 0755 so the unprivileged child can reach "open", while "closed" gets
// mode 0000.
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
    // The mode is restored before the assertions, so an ASSERT that returns early still leaves the
    // tree removable.
    chmod(dir.sub("closed").c_str(), 0755);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "closed: insufficient permissions to read input path directory: " + dir.sub("closed") + "|0");
}

// The collector reads these files itself and would refuse the whole document
// over one it cannot use: each such forwarder is left out on its own, and a
// token file that fails is one reason, not two.
TEST(CheckHost, SecretAndTlsFilesLeaveTheirForwarderOut) {
    // Files are created with explicit modes: 0600 is accepted, while 0644 is refused because group
    // or others could read it. A token file of only whitespace is refused as empty.
    TempDir dir;
    dir.write("logs/a.log", "a");
    const std::string good = dir.write("good_token", "t0ken\n", 0600);
    const std::string open = dir.write("open_token", "t0ken\n", 0644);
    const std::string empty = dir.write("empty_token", " \n", 0600);
    const std::string garbage = dir.write("garbage.pem", "not a certificate\n");
    const auto withTokenFile = [&](const std::string& path) {
        Forwarder f = fileForwarder(dir.sub("logs/*.log"));
        std::get<HttpOutput>(f.output.destination).auth = SourceAuthConfig{"bearer", FileSecret{path}};
        return f;
    };
    const Forwarder fine = withTokenFile(good);
    const Forwarder readable = withTokenFile(open);
    const Forwarder blank = withTokenFile(empty);
    Forwarder badCa = fileForwarder(dir.sub("logs/*.log"), "literal");
    TlsSettings ca;
    ca.caFile = garbage;
    std::get<HttpOutput>(badCa.output.destination).tls = ca;
    Forwarder badListener = fileForwarder(dir.sub("logs/*.log"), "literal");
    // Takes the syslog input and switches it to tcp, so that a listener certificate applies to it;
    // the certificate path points at a file that was never written.
    badListener.input = syslogForwarder("literal").input;
    badListener.input.mode = "tcp";
    TlsSettings listener;
    listener.certFile = dir.sub("absent.pem");
    badListener.input.tls = listener;
    Config cfg;
    cfg.forwarders = {
        {"bad_ca", badCa}, {"blank", blank}, {"fine", fine}, {"readable", readable}, {"listener", badListener}};

    const HostReport report = checkHost(cfg);
    // Four of the five are left out, and only "fine" runs. The expected order puts "listener"
    // before "readable" even though it was listed after it.
    ASSERT_EQ(report.leftOut.size(), 4u) << describeLeftOut(report.leftOut);
    struct Want {
        const char* forwarder;
        std::string reasonStart;
    };
    const Want want[] = {
        {"bad_ca", "output.tls.ca_file \"" + garbage + "\": no PEM certificate in it"},
        {"blank", "output.auth.token: " + empty + ": "},
        {"listener", "input.tls.cert_file \"" + dir.sub("absent.pem") + "\": "},
        {"readable", "output.auth.token: " + open + ": mode 0644 lets group or others read or write it"},
    };
    // Only the start of each reason is compared: for the blank token and the absent certificate,
    // the text after the path is not pinned.
    for (size_t i = 0; i < std::size(want); ++i) {
        const LeftOutForwarder& got = report.leftOut[i];
        EXPECT_EQ(got.forwarder, want[i].forwarder);
        // Exactly one reason each: a token file that fails is reported once, not as both
        // unreadable and empty.
        ASSERT_EQ(got.reasons.size(), 1u) << got.forwarder << ": " << describeLeftOut({got});
        EXPECT_TRUE(got.reasons[0].starts_with(want[i].reasonStart)) << got.reasons[0];
    }
    const Config runnable = withoutLeftOut(cfg, report);
    ASSERT_EQ(runnable.forwarders.size(), 1u);
    EXPECT_EQ(runnable.forwarders.begin()->first, "fine");
}

// An empty directory means the system journal, which is judged by group membership. A directory
// given is judged by its files instead.
Forwarder journalForwarder(const std::string& directory = {}) {
    Forwarder f;
    f.input.type = "journald";
    f.input.units = {"ssh"};
    f.input.journalDirectory = directory;
    f.output = httpOutput("https://127.0.0.1:9/ingest", std::nullopt);
    return f;
}

// A journal forwarder the service cannot read is left out with every reason,
// beside the forwarders that can run.
TEST(CheckHost, AJournalThatCannotBeReadLeavesOnlyThatForwarderOut) {
    TempDir dir;
    dir.write("logs/a.log", "a");
    Config cfg;
    cfg.forwarders = {
        {"app", fileForwarder(dir.sub("logs/*.log"))},
        {"gone", journalForwarder(dir.sub("no-journal"))},
        {"system", journalForwarder()},
    };
    // Three identities built from one base: root, uid 65534 with only its own group, and root with
    // a search path that holds no journalctl.
    JournalReader root;
    root.uid = 0;
    root.groups = {0};
    root.searchPath = "/usr/bin:/bin";
    JournalReader nobody = root;
    nobody.uid = 65534;
    nobody.groups = {65534};
    JournalReader noJournalctl = root;
    noJournalctl.searchPath = dir.sub("empty-bin");
    const std::string missing = "journal directory does not exist: " + dir.sub("no-journal");
    const std::string notFound = "journalctl is not found on the service's PATH (" + dir.sub("empty-bin") +
                                 "): the collector reads the journal through it and refuses to start without it";
    const std::string notMember =
        "the journal shows other users' and the system's entries only to root and to members of systemd-journal "
        "or adm, and the service runs as nobody (uid 65534) (SupplementaryGroups=systemd-journal in the unit adds it)";
    struct Case {
        const char* label;
        JournalReader reader;
        std::vector<LeftOutForwarder> leftOut;
    };
    // "gone" fails for every identity because its directory is missing. "system" fails only for
    // the non-member. Without journalctl, the journalctl reason comes before the directory reason.
    // No case warns, and "app" always stays runnable.
    const Case cases[] = {
        {"as root", root, {{"gone", {missing}}}},
        {"as a user in neither group", nobody, {{"gone", {missing}}, {"system", {notMember}}}},
        {"without journalctl", noJournalctl, {{"gone", {notFound, missing}}, {"system", {notFound}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HostReport report = checkHost(cfg, c.reader);
        EXPECT_EQ(report.leftOut, c.leftOut);
        EXPECT_TRUE(report.warnings.empty());
        EXPECT_TRUE(withoutLeftOut(cfg, report).forwarders.contains("app"));
    }
}

}  // namespace
}  // namespace mlf
