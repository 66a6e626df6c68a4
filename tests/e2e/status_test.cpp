// `status` through the built executable. The test process plays the running
// daemon: it holds the lock of the PID file in MORVANE_CONFIG and starts the
// "collector" (a sleeping process) as its own child. The collector's API is
// played by the GraphQL stand-in or by a real gRPC server on port 8686.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"
#include "fakes/fake_collector.h"
#include "fakes/metrics_endpoint.h"
#include "fakes/observability_api.h"
#include "process/pid_file.h"
#include "support/json_schema.h"
#include "support/process.h"
#include "support/unprivileged.h"

// posix_spawn in StandIn takes the environment explicitly, so each sleeper gets this process's
// environment through environ.
extern char** environ;

namespace mlf::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Every text report begins with these three lines. NotRunning and runningHeader both build on
// them, so changing this text changes every expected report.
const std::string Heading =
    "Morvane Log Forwarder Status\n"
    "============================\n"
    "\n";
// Starts with a blank line. It ends the report both when no daemon holds the lock and when the
// daemon has no collector child.
const std::string StartHint = "\nStart with: systemctl start morvane-log-forwarder\n";
// The complete text report when no daemon runs. Nothing follows the hint, and tests compare it
// byte for byte, with or without --verbose.
const std::string NotRunning = Heading + "Status:     Not running\n" + StartHint;

// A sleeping child of this process whose command line is `commandLine`
// followed by " 120", ended by its pid.
class StandIn {
public:
    // The whole commandLine becomes argv[0], so the process shows that string followed by the
    // argument 120, while /bin/sleep is what runs.
    explicit StandIn(const std::string& commandLine) {
        // posix_spawn takes non-const char pointers, so the strings are copied into local buffers
        // that live through the call.
        std::string arg0 = commandLine, seconds = "120";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        // If the spawn fails, pid_ stays -1. The destructor then neither kills nor waits, and
        // pid() hands -1 to callers.
        if (posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    // SIGKILL followed by waitpid reaps the child, so no zombie carrying a collector-like command
    // line is left behind.
    ~StandIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Copying is forbidden so that exactly one object kills and reaps each pid.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    pid_t pid() const { return pid_; }

private:
    // -1 means no child. The destructor acts only on a positive pid.
    pid_t pid_ = -1;
};

// Each test gets a fresh TempDir. It is passed as MORVANE_CONFIG and holds morvane.conf, the PID
// file and the FakeCollector executable. The test process itself takes the daemon's place.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory must exist before FakeCollector is built in it.
        std::filesystem::create_directories(dir_.sub("collector"));
        collector_ = std::make_unique<FakeCollector>(dir_.sub("collector"));
        // By default the daemon records the collector's own path. Tests that want another recorded
        // executable change executable_ before calling playDaemon.
        executable_ = collector_->path();
        // No metrics endpoint unless a test sets one.
        dir_.write("morvane.conf", "metrics_address: off\n");
    }

    // status finds this file because it runs with MORVANE_CONFIG set to dir_. The JSON test
    // compares paths.pid_file against this value.
    std::string pidFile() const { return dir_.sub("morvane-log-forwarder.pid"); }

    // This process becomes the running daemon; with a collector PID, that is
    // written as the second line. As the daemon does, it records the
    // collector executable (executable_) it starts.
    void playDaemon(std::optional<pid_t> collector) {
        // Acquiring takes the file's lock. An ASSERT inside a void helper only returns from the
        // helper, so the calling test goes on with daemon_ possibly null.
        auto file = process::PidFile::acquire(pidFile());
        ASSERT_TRUE(file) << file.error().message();
        // Holding the PidFile in daemon_ keeps the lock until daemon_ is reset or the fixture
        // ends. VersionWhenTheApiDoesNotTellIt resets it before acquiring again.
        daemon_ = std::make_unique<process::PidFile>(std::move(*file));
        // The executable is recorded before the collector. With nullopt, setCollector records no
        // collector PID.
        ASSERT_TRUE(daemon_->setExecutable(executable_));
        // With a PID, the file's second line names the collector that status will look for among
        // this process's children.
        ASSERT_TRUE(daemon_->setCollector(collector));
    }

    // The daemon with its collector running as its child.
    void playRunningSystem() {
        // The sleeper's command line names vector.yaml inside dir_, the same path the verbose
        // report lists. Its PID is recorded as the collector, and it is a child of this process,
        // which status requires.
        vector_ = std::make_unique<StandIn>("/usr/bin/vector --config " + dir_.sub("vector.yaml"));
        playDaemon(vector_->pid());
    }

    // Caller-given env entries win because try_emplace never replaces an existing key. A caller's
    // nullopt for VECTOR_PATH therefore keeps the default from being added.
    RunResult status(std::vector<std::string> args = {}, std::map<std::string, std::optional<std::string>> env = {}) {
        RunOptions options;
        options.env = std::move(env);
        options.env.try_emplace("VECTOR_PATH", collector_->path());
        options.env.try_emplace("MORVANE_CONFIG", dir_.path());
        // Each run is limited to 30 seconds.
        options.timeout = 30s;
        // "status" is put first so callers pass only flags.
        args.insert(args.begin(), "status");
        // runForwarder runs the built forwarder executable with these arguments and this
        // environment.
        return runForwarder(args, options);
    }

    // The daemon PID shown is this test process's own, because playDaemon made it the lock holder.
    // health is the text after "Health:".
    std::string runningHeader(const std::string& health) const {
        return Heading + "Status:     Running (PID: " + std::to_string(::getpid()) + ")\nHealth:     " + health + "\n";
    }
    // These are the last two lines of every text report, with Config naming morvane.conf in dir_.
    // Several tests check that reports end with them.
    std::string pathLines() const {
        return "Logs:   journalctl -u morvane-log-forwarder\nConfig: " + dir_.path() + "/morvane.conf\n";
    }

    // Members are destroyed in reverse order: vector_ first, then daemon_ (releasing the lock),
    // then collector_, and dir_ last.
    TempDir dir_;
    std::unique_ptr<FakeCollector> collector_;
    std::string executable_;
    // daemon_ is null until playDaemon runs. JsonAndCheckAgainstTheRunningSystem tests it to start
    // the system only once.
    std::unique_ptr<process::PidFile> daemon_;
    // vector_ is set by playRunningSystem, and its pid() is what the reports must name as the
    // collector PID.
    std::unique_ptr<StandIn> vector_;
};

// Success means exit code 0 and an empty stderr. On failure the stderr text is printed next to the
// exit code.
void expectSuccess(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(StatusTest, NotRunningWithoutALockedPidFile) {
    // At this point no PID file exists at all.
    RunResult none = status();
    expectSuccess(none);
    EXPECT_EQ(none.out, NotRunning);

    // A file left behind, naming processes that are alive: nobody holds the
    // lock, so no daemon runs.
    StandIn other("/usr/bin/vector --config x");
    // The file mimics the daemon's layout: the daemon PID on the first line, the collector PID on
    // the second.
    dir_.write("morvane-log-forwarder.pid", std::to_string(::getpid()) + "\n" + std::to_string(other.pid()) + "\n");
    // --verbose adds nothing when no daemon runs: the output equals NotRunning exactly.
    RunResult stale = status({"--verbose"});
    expectSuccess(stale);
    EXPECT_EQ(stale.out, NotRunning);

    // --check reports a stopped daemon as exit 1 with one FAIL line on stdout.
    RunResult check = status({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out, "FAIL: daemon not running\n");
    EXPECT_EQ(check.err, "") << "the one line is the whole report";
}

TEST_F(StatusTest, OnlyTheDaemonsChildIsItsCollector) {
    // Processes named like the collector run on the host, but the PID file
    // names none, or names one that is not the daemon's child.
    StandIn unrelated("vector --config x");
    StandIn another("/usr/bin/vector --config /etc/vector/vector.yaml");
    // The daemon runs (this process) but has no collector child. Health says so, and the start
    // hint follows.
    const std::string want = runningHeader("Error - Vector process not running") + StartHint;

    playDaemon(std::nullopt);
    RunResult noChild = status();
    expectSuccess(noChild);
    EXPECT_EQ(noChild.out, want);

    // getppid() names the test runner's parent. It is alive but not a child of the daemon, so it
    // must not count as the collector.
    ASSERT_TRUE(daemon_->setCollector(::getppid()));  // alive, but not ours
    RunResult notOurs = status();
    expectSuccess(notOurs);
    EXPECT_EQ(notOurs.out, want);
}

TEST_F(StatusTest, CollectorExecutableMissing) {
    // The executable the daemon recorded is gone and no collector runs:
    // every form says so, whatever executable the caller's VECTOR_PATH names.
    executable_ = dir_.sub("missing/vector");
    playDaemon(std::nullopt);
    // -v gives the same text as --verbose here: the health error plus one explanatory line.
    RunResult r = status({"-v"});
    expectSuccess(r);
    EXPECT_EQ(r.out, runningHeader("Error - Vector binary not found") +
                         "\nVector binary not found. Ensure the log forwarder package was installed correctly.\n");
    RunResult check = status({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    // The single --check line names the daemon PID and why the collector is not running.
    EXPECT_EQ(check.out,
              "FAIL: daemon running (PID " + std::to_string(::getpid()) + "), Vector not running (binary not found)\n");
    // In JSON, path is the executable the daemon recorded, not the VECTOR_PATH that status()
    // passes.
    const json doc = json::parse(status({"-o", "json"}).out);
    EXPECT_EQ(doc["vector"]["installed"], false);
    EXPECT_EQ(doc["vector"]["running"], false);
    EXPECT_EQ(doc["vector"]["path"], executable_);
}

TEST_F(StatusTest, NoApiAtAll) {
    playRunningSystem();
    // The port lock is held but no API server is created, so nothing answers on the API port.
    Port8686Lock lock;
    RunResult r = status();
    expectSuccess(r);
    // The parentheses are escaped for the regex, and [^\n]+ accepts any one-line error text. The
    // Delivery line reflects the metrics_address: off that SetUp writes.
    const std::regex want(Heading + "Status:     Running \\(PID: " + std::to_string(::getpid()) +
                          "\\)\nHealth:     Error - failed to query Vector health: [^\n]+\n"
                          "\nMetrics:    Could not query metrics: failed to get Vector metrics: failed to query "
                          "Vector API: [^\n]+\n\nDelivery:   Off \\(metrics_address: off\\)\n\nLogs:   [^\n]+\n"
                          "Config: [^\n]+\n");
    EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
    // A failed health query makes --check exit 1, while the text form above still exits 0.
    EXPECT_EQ(status({"--check"}).exitCode, 1);
}

// Twenty-five forwarders with a syslog parsing step each, as the gRPC
// stand-in answers them.
json twentyFiveForwarders() {
    // Each GrpcComponent ends with the counter the report sums. Sources' last values give Events
    // In, sinks' last values give Events Out.
    std::vector<GrpcComponent> all;
    for (int i = 1; i <= 25; ++i) {
        char name[16];
        // Two zero-padded digits give app01 to app25, so alphabetical and numeric order agree.
        std::snprintf(name, sizeof name, "app%02d", i);
        // Sources' 100*i over i = 1..25 sum to 100*325 = 32500, the expected Events In. The 50*i
        // values are not what the totals use.
        all.push_back({name, "SOURCE", 50 * i, std::nullopt, std::nullopt, 100 * i});
        all.push_back({std::string("parse_syslog_") + name, "TRANSFORM", std::nullopt, 100 * i, std::nullopt, 100 * i});
        // Sinks' 100*i-1 sum to 32500-25 = 32475. The ghost sink's 7 brings Events Out to 32482.
        all.push_back({std::string("morvane_sink_") + name, "SINK", std::nullopt, 100 * i, 40 * i, 100 * i - 1});
    }
    // This sink has no matching source. It counts as a destination (26) and in Events Out, but
    // appears under no forwarder.
    all.push_back({"morvane_sink_ghost", "SINK", std::nullopt, 7, 7, 7});
    return componentsAnswer(all);
}

TEST_F(StatusTest, VerboseOverGrpcWhileTheExecutableIsOld) {
    // The executable on disk says 0.54; what answers on the API decides.
    playRunningSystem();
    Port8686Lock lock;
    ObservabilityApi api;
    // The meta answer carries the version the verbose report prints, ahead of the executable's own
    // answer.
    api.setScenario({{"components", twentyFiveForwarders()},
                     {"meta", metaAnswer("0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 14:00:00.000000000)")}});
    RunResult r = status({"--verbose"});
    expectSuccess(r);
    // The Components line counts 25 sources and 26 destinations (including the ghost). The verbose
    // total 76 adds the 25 parse_syslog transforms.
    std::string want = runningHeader("Healthy") +
                       "Components: 25 sources, 26 destinations\n"
                       "\n"
                       "Metrics (total):\n"
                       "  Events In:  32500\n"
                       "  Events Out: 32482\n"
                       "\n"
                       "Forwarders:\n";
    // Each forwarder shows its source's last counter as in (100*i) and its sink's as out
    // (100*i-1).
    for (int i = 1; i <= 25; ++i) {
        char lines[128];
        std::snprintf(lines, sizeof lines, "  [app%02d]:\n    Events In:  %d\n    Events Out: %d\n", i, 100 * i,
                      100 * i - 1);
        want += lines;
    }
    // The verbose part shows both PIDs and the recorded executable. Configuration and log paths
    // are all rooted in MORVANE_CONFIG (dir_).
    want += "\nDelivery:   Off (metrics_address: off)\n\n" + pathLines() +
            "\n"
            "Detailed Information (--verbose)\n"
            "=================================\n"
            "\n"
            "Log Forwarder PID: " +
            std::to_string(::getpid()) +
            "\n"
            "Vector PID:     " +
            std::to_string(vector_->pid()) +
            "\n"
            "Vector Binary:  " +
            collector_->path() +
            "\n"
            "Vector Version: 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 14:00:00.000000000)\n"
            "\n"
            "Configuration Files:\n"
            "  Main:    " +
            dir_.path() +
            "/morvane.conf\n"
            "  Forwarders: " +
            dir_.path() +
            "/forwarders.d/\n"
            "  Vector:  " +
            dir_.path() +
            "/vector.yaml\n"
            "\n"
            "Log Files:\n"
            "  Log Forwarder: journalctl -u morvane-log-forwarder\n"
            "  Vector: " +
            dir_.path() +
            "/vector.log\n"
            "\n"
            "Vector Metrics:\n"
            "  gRPC API:        Responding\n"
            "  Components:      76 total (25 sources, 26 sinks, 25 transforms)\n";
    EXPECT_EQ(r.out, want);
    // Exactly three calls, in this order: the HTTP health probe, gRPC GetComponents, then GetMeta.
    // Any extra or reordered call fails the test.
    const auto calls = api.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["http1"], "GET /health HTTP/1.1");
    EXPECT_EQ(calls[1]["method"], "GetComponents");
    EXPECT_EQ(calls[2]["method"], "GetMeta");
}

TEST_F(StatusTest, VerboseOverGraphQLWhileTheExecutableIsNew) {
    // After an upgrade the executable on disk says 0.57, while the old
    // collector still runs and serves GraphQL.
    FakeCollectorSpec newer;
    newer.version = "vector 0.57.0 (x86_64-unknown-linux-gnu)";
    std::filesystem::create_directories(dir_.sub("newer"));
    // This second FakeCollector reports another version and is passed as VECTOR_PATH, while the
    // daemon recorded collector_->path().
    FakeCollector upgraded(dir_.sub("newer"), newer);
    playRunningSystem();
    Port8686Lock lock;
    FakeApi api;
    // One source and one sink, plus the transform from setTransforms, make the verbose total 3.
    api.setComponents({{"app", 0, 100, 0}}, {{"morvane_sink_app", 100, 99, 0}});
    api.setTransforms({"parse_syslog_app"});
    api.setVersion("0.54.0 (x86_64-unknown-linux-gnu)");
    // A 503 health answer turns Health into Unhealthy, yet the text run still exits 0.
    api.setHealthStatus(503);
    RunResult r = status({"-v"}, {{"VECTOR_PATH", upgraded.path()}});
    expectSuccess(r);
    EXPECT_TRUE(r.out.starts_with(runningHeader("Unhealthy") + "Components: 1 sources, 1 destinations\n")) << r.out;
    // The version comes from the GraphQL API (0.54), not from the newer executable in VECTOR_PATH.
    EXPECT_NE(r.out.find("Vector Version: 0.54.0 (x86_64-unknown-linux-gnu)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("\nVector Metrics:\n"
                        "  GraphQL API:     Responding\n"
                        "  Components:      3 total (1 sources, 1 sinks, 1 transforms)\n"))
        << r.out;
    // ran() is false when the executable named by VECTOR_PATH was never executed during these
    // runs.
    EXPECT_FALSE(upgraded.ran()) << "status runs no helper program";
}

TEST_F(StatusTest, JsonAndCheckAgainstTheRunningSystem) {
    const json schema = statusSchema();
    struct Case {
        const char* name;
        bool daemon;
        int health;
        int checkStatus;
        json want;
    };
    // Order matters. The system is started at the first case with daemon set and never stopped, so
    // "not running" must come first.
    const Case cases[] = {
        {"not running",
         false,
         200,
         1,
         {{"daemon", {{"running", false}, {"pid", nullptr}}}, {"metrics", nullptr}, {"errors", json::array()}}},
        {"running and healthy",
         true,
         200,
         0,
         {{"daemon", {{"running", true}, {"pid", ::getpid()}}}, {"errors", json::array()}}},
        {"running but unhealthy",
         true,
         503,
         1,
         {{"daemon", {{"running", true}, {"pid", ::getpid()}}}, {"errors", json::array()}}},
    };
    Port8686Lock lock;
    ObservabilityApi api;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // daemon_ is still null only before the first running case, so playRunningSystem runs
        // once.
        if (c.daemon && !daemon_) playRunningSystem();
        // Each case changes only the health status; components and meta stay the same.
        api.setScenario({{"components", twentyFiveForwarders()}, {"meta", metaAnswer("0.57.0")}, {"health", c.health}});
        RunResult r = status({"--output", "json"});
        expectSuccess(r);
        const json doc = json::parse(r.out);
        EXPECT_EQ(schemaViolations(schema, doc), std::vector<std::string>{}) << r.out;
        // Only the keys listed in want are compared. For "not running", metrics must be null; the
        // running cases are checked below.
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(doc[key], value) << key;
        if (c.daemon) {
            EXPECT_EQ(doc["vector"]["pid"], vector_->pid());
            EXPECT_EQ(doc["vector"]["health"], c.health == 200 ? "healthy" : "unhealthy");
            EXPECT_EQ(doc["vector"]["api"], "grpc");
            EXPECT_EQ(doc["vector"]["version"], "0.57.0");
            // 76 = 25 sources + 26 sinks + 25 transforms from twentyFiveForwarders.
            EXPECT_EQ(doc["metrics"]["components"], 76);
            EXPECT_EQ(doc["metrics"]["forwarders"].size(), 25u);
        }
        EXPECT_EQ(doc["paths"]["pid_file"], pidFile());

        // --check exits 0 only when the daemon runs and health is 200. In every case it prints
        // exactly one line.
        RunResult check = status({"--check"});
        EXPECT_EQ(check.exitCode, c.checkStatus) << check.out;
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 1) << check.out;
    }
    // An unknown --output value makes the run exit 1. The expected stderr text contains
    // backslash-escaped quotes exactly as the literal shows.
    RunResult bad = status({"--output", "yaml"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("invalid value \\\"yaml\\\" for flag \\\"--output\\\": must be text or json"),
              std::string::npos)
        << bad.err;
}

// Hostile peers on the API port: each ends in a clear report within the
// time limits, with bounded memory, and prints nothing raw.
TEST_F(StatusTest, HostileApis) {
    // The int64 maximum is used as a gRPC counter so that summing two of them would exceed int64.
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        bool grpc;
        Hostile graphqlMode;
        json grpcScenario;
        std::vector<FakeComponent> graphqlSources;
        std::string wantMetrics;  // a line of the report
    };
    // The common prefix of the metrics-failure line; each case adds its own cause.
    const std::string noMetrics = "Metrics:    Could not query metrics: failed to get Vector metrics: ";
    // The expected rendering of evil as a forwarder name: the escape byte becomes the text \x1b
    // and the newline the text \n, so the name stays on one line.
    const std::string escaped = "  [evil\\x1b[2J\\x1b[31mINJECTED\\nStatus:     Running]:\n";
    const std::string evil = "evil\x1b[2J\x1b[31mINJECTED\nStatus:     Running";
    // 9.3e18 is above 9223372036854775807. For both APIs the expected Events In is that maximum,
    // so large totals are capped rather than wrapped. The negative cases expect the component and
    // the counter named.
    const Case cases[] = {
        {"GraphQL: huge body",
         false,
         Hostile::HugeBody,
         {},
         {},
         noMetrics + "failed to query Vector API: answer too large: more than 16777216 bytes\n"},
        {"GraphQL: slow drip",
         false,
         Hostile::SlowDrip,
         {},
         {{"app", 0, 1, 0}},
         noMetrics + "failed to query Vector API: Operation timed out"},
        {"GraphQL: endless pages", false, Hostile::EndlessPages, {}, {}, noMetrics + "failed to query Vector API: "},
        {"GraphQL: escape sequences", false, Hostile::None, {}, {{evil, 0, 1, 0}}, escaped},
        {"GraphQL: huge counters",
         false,
         Hostile::None,
         {},
         {{"a", 0, 9.3e18, 0}, {"b", 0, 9.3e18, 0}},
         "  Events In:  9223372036854775807\n"},
        {"GraphQL: negative counter",
         false,
         Hostile::None,
         {},
         {{"a", 0, -5, 0}},
         noMetrics + "failed to decode response: sources \"a\": counter sentEventsTotal is negative (-5)\n"},
        {"gRPC: huge body",
         true,
         Hostile::None,
         {{"components", {{"huge_id", 40 * 1024 * 1024}}}},
         {},
         noMetrics + "failed to query Vector API: answer too large: more than 16777216 bytes\n"},
        {"gRPC: slow drip",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{"app", "SOURCE", {}, {}, {}, 1}})}, {"drip_ms", 200}},
         {},
         noMetrics + "failed to query Vector API: Operation timed out"},
        {"gRPC: escape sequences",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{evil, "SOURCE"}})}},
         {},
         escaped},
        {"gRPC: huge counters",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{"a", "SOURCE", {}, {}, {}, max}, {"b", "SOURCE", {}, {}, {}, max}})}},
         {},
         "  Events In:  9223372036854775807\n"},
        {"gRPC: negative counter",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{"a", "SINK", {}, {}, {}, -5}})}},
         {},
         noMetrics + "failed to decode response: component 0: counter sent_events_total is negative (-5)\n"},
        {"gRPC: not a message",
         true,
         Hostile::None,
         {{"components", {{"raw_hex", "0a05ff"}}}},
         {},
         noMetrics + "failed to decode response: field 1: length 5 exceeds the 1 bytes left\n"},
        {"gRPC: length prefix beyond the body",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{"a", "SOURCE"}})}, {"tamper", "length"}},
         {},
         noMetrics + "failed to decode response: the message prefix announces "},
        {"gRPC: compressed flag",
         true,
         Hostile::None,
         {{"components", componentsAnswer({{"a", "SOURCE"}})}, {"tamper", "compressed"}},
         {},
         noMetrics + "failed to decode response: the message is compressed, although no compression was asked for\n"},
    };
    // One running daemon and collector serve all cases; each case brings its own API server.
    playRunningSystem();
    Port8686Lock lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only one of graphql and grpc is created. Both are destroyed at the end of the iteration,
        // so the next case's server starts with the port free.
        std::unique_ptr<FakeApi> graphql;
        std::unique_ptr<ObservabilityApi> grpc;
        if (c.grpc) {
            grpc = std::make_unique<ObservabilityApi>();
            grpc->setScenario(c.grpcScenario);
        } else {
            graphql = std::make_unique<FakeApi>();
            graphql->setHostile(c.graphqlMode);
            // EndlessPages also gets a 20 ms delay on each GraphQL answer.
            if (c.graphqlMode == Hostile::EndlessPages) graphql->setGraphQLDelay(20ms);
            // Only sources are given; the sink list stays empty.
            graphql->setComponents(c.graphqlSources, {});
        }
        RunResult r = status();
        expectSuccess(r);
        EXPECT_NE(r.out.find(c.wantMetrics), std::string::npos) << r.out;
        // No raw escape byte may reach the output.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        // The first and last "\nStatus:" are at the same position only if exactly one real status
        // line exists. The escaped name contributes a two-character \n, not a newline.
        EXPECT_EQ(r.out.find("\nStatus:"), r.out.rfind("\nStatus:")) << "no forged status line: " << r.out;
        // After any API failure the report still runs to its last lines.
        EXPECT_TRUE(r.out.ends_with(pathLines())) << r.out;
        EXPECT_LT(r.elapsed, 8s) << "one 5-second deadline for the metrics, whatever the peer does";
        // The memory bound, 96 * 1024 kB = 96 MiB, is checked only when
        // PeakMemoryIsTheProgramsOwn.
        if (PeakMemoryIsTheProgramsOwn) {
            EXPECT_LT(r.peakRssKb, 96 * 1024) << "answers are bounded";
        }
    }
}

// Runs the built executable's `status` as the unprivileged user (setpriv),
// when `hidePids` inside a mount namespace of its own whose /proc is mounted
// with hidepid=2, so that the processes of the daemon (root's) cannot be
// looked at.
RunResult statusAsUnprivileged(const std::vector<std::string>& args, bool hidePids,
                               const std::map<std::string, std::optional<std::string>>& env) {
    // UnprivilegedId serves as both the user and the group id.
    const std::string id = std::to_string(UnprivilegedId);
    std::vector<std::string> argv;
    // With sh -c, the first argument after the script becomes $0 and the rest become $@. The
    // forwarder binary, "status" and the flags appended below therefore run under setpriv, which
    // replaces the shell through exec.
    const std::string drop = "exec setpriv --reuid=" + id + " --regid=" + id + " --clear-groups \"$0\" \"$@\"";
    // unshare -m with private propagation keeps the new /proc mount inside its own namespace. The
    // mount runs before the user is dropped, and hidepid=2 hides other users' processes from the
    // dropped user.
    if (hidePids) {
        argv = {"unshare",
                "-m",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount -t proc -o hidepid=2 proc /proc && " + drop};
    } else {
        argv = {"/bin/sh", "-c", drop};
    }
    // Appended after the script, the binary becomes $0 and everything after it becomes $@.
    argv.push_back(forwarderBinary());
    argv.push_back("status");
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    // env is passed as given, without the defaults status() adds, so callers must include
    // MORVANE_CONFIG.
    options.env = env;
    options.timeout = 30s;
    return run(argv, options);
}

TEST_F(StatusTest, EveryCallerGetsTheSameAnswer) {
    // Whoever asks, with whatever VECTOR_PATH, and even when the daemon's
    // processes cannot be looked at: the text, the JSON and --check agree
    // with what the daemon runs.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // 0755 lets the unprivileged user enter dir_ and read the PID file and morvane.conf.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    playRunningSystem();
    Port8686Lock lock;
    FakeApi api;
    api.setComponents({{"app", 0, 100, 0}}, {{"morvane_sink_app", 100, 99, 0}});
    api.setVersion("0.54.0 (x86_64-unknown-linux-gnu)");
    // Every case shares MORVANE_CONFIG; only VECTOR_PATH differs, nullopt included.
    const std::map<std::string, std::optional<std::string>> base = {{"MORVANE_CONFIG", dir_.path()}};

    struct Case {
        const char* name;
        bool unprivileged;
        bool hidePids;
        std::optional<std::string> vectorPath;
    };
    const Case cases[] = {
        {"root, the daemon's VECTOR_PATH", false, false, collector_->path()},
        {"root, no VECTOR_PATH", false, false, std::nullopt},
        {"root, VECTOR_PATH naming nothing", false, false, dir_.sub("elsewhere/vector")},
        {"unprivileged, no VECTOR_PATH", true, false, std::nullopt},
        {"unprivileged, the daemon's VECTOR_PATH", true, false, collector_->path()},
        {"unprivileged, /proc with hidepid=2", true, true, std::nullopt},
    };
    // The same text report is expected for every case, whoever asks and whatever VECTOR_PATH says.
    const std::string want = runningHeader("Healthy") +
                             "Components: 1 sources, 1 destinations\n"
                             "\n"
                             "Metrics (total):\n"
                             "  Events In:  100\n"
                             "  Events Out: 99\n"
                             "\n"
                             "Forwarders:\n"
                             "  [app]:\n"
                             "    Events In:  100\n"
                             "    Events Out: 99\n"
                             "\n"
                             "Delivery:   Off (metrics_address: off)\n"
                             "\n" +
                             pathLines();
    // Verbose output must show the sleeper's PID and the executable the daemon recorded, even when
    // VECTOR_PATH names something else or is absent.
    const std::string wantVerbose = "Vector PID:     " + std::to_string(vector_->pid()) +
                                    "\nVector Binary:  " + collector_->path() +
                                    "\nVector Version: 0.54.0 (x86_64-unknown-linux-gnu)\n";
    // Mounting /proc needs a mount namespace, which some containers refuse.
    const bool canHidePids =
        run({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", "mount -t proc -o hidepid=2 proc /proc"})
            .exitCode == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hidepid case is skipped rather than failed; the GTEST_SKIP at the end reports it.
        if (c.hidePids && !canHidePids) continue;
        auto env = base;
        env["VECTOR_PATH"] = c.vectorPath;
        // ask picks the runner. Because env always has a VECTOR_PATH key, status() adds no default
        // of its own.
        auto ask = [&](const std::vector<std::string>& args) {
            if (c.unprivileged) return statusAsUnprivileged(args, c.hidePids, env);
            return status(args, env);
        };
        RunResult text = ask({});
        expectSuccess(text);
        EXPECT_EQ(text.out, want);
        RunResult verbose = ask({"-v"});
        expectSuccess(verbose);
        EXPECT_NE(verbose.out.find(wantVerbose), std::string::npos) << verbose.out;

        RunResult check = ask({"--check"});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        // A healthy running system makes --check exit 0 with an OK line.
        EXPECT_TRUE(check.out.starts_with("OK: ")) << check.out;

        RunResult asJson = ask({"-o", "json"});
        expectSuccess(asJson);
        // accept runs before parse, so output that is not JSON fails this assertion with the
        // output shown instead of throwing.
        ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
        const json doc = json::parse(asJson.out);
        EXPECT_EQ(doc["vector"]["installed"], true);
        EXPECT_EQ(doc["vector"]["running"], true);
        EXPECT_EQ(doc["vector"]["pid"], vector_->pid());
        EXPECT_EQ(doc["vector"]["path"], collector_->path());
        EXPECT_EQ(doc["vector"]["health"], "healthy");
        EXPECT_EQ(doc["errors"], json::array());
    }
    // Across all runs the collector executable was never asked its version, because the GraphQL
    // API gave it.
    EXPECT_EQ(collector_->versionQueries(), 0u) << "the API told the version";
    // The skip comes after the loop, so the results of every other case still count.
    if (!canHidePids) GTEST_SKIP() << "every caller but the one behind hidepid: no mount namespace here";
}

TEST_F(StatusTest, VersionWhenTheApiDoesNotTellIt) {
    // The executable's answer, labelled as the installed version; a failure
    // only when the executable cannot tell either.
    FakeCollectorSpec broken;
    // With versionStatus 1, this executable's version query fails.
    broken.versionStatus = 1;
    std::filesystem::create_directories(dir_.sub("broken"));
    FakeCollector failing(dir_.sub("broken"), broken);
    const std::string installed = "vector 0.54.0 (x86_64-unknown-linux-gnu)";
    // The expected line when the API gives no version but the executable does.
    const std::string labelled =
        "Vector Version: " + installed + " (installed version: the running collector's API did not tell)\n";
    struct Case {
        const char* name;
        // The pair is the HTTP status and body of the version answer.
        std::optional<std::pair<int, std::string>> graphql;  // the version answer; none: nothing listens
        bool versionFails;
        std::string wantLine;  // a prefix of the verbose version line
    };
    const Case cases[] = {
        {"nothing listens", std::nullopt, false, labelled},
        {"no versionString", std::pair{200, std::string(R"({"data":{"meta":{}}})")}, false, labelled},
        {"error status", std::pair{500, std::string("internal error")}, false, labelled},
        {"neither tells", std::nullopt, true, "Vector Version: (version check failed: failed to get Vector version: "},
    };
    Port8686Lock lock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chooses the executable the daemon records for this case.
        executable_ = c.versionFails ? failing.path() : collector_->path();
        // The old PidFile is destroyed first, releasing the lock, and the old sleeper is killed.
        // playRunningSystem can then acquire again and record the new executable_.
        daemon_.reset();
        vector_.reset();
        playRunningSystem();
        // In the "nothing listens" cases no API object is created, so the port lock is held with
        // no listener.
        std::unique_ptr<FakeApi> api;
        if (c.graphql) {
            api = std::make_unique<FakeApi>();
            api->setComponents({{"app", 0, 1, 0}}, {});
            api->setVersionAnswer(c.graphql->first, c.graphql->second);
        }
        // Without VECTOR_PATH, the version can only come from the executable the daemon recorded.
        RunResult text = status({"-v"}, {{"VECTOR_PATH", std::nullopt}});
        expectSuccess(text);
        // The "\n" prefix makes the match start at the beginning of a line.
        EXPECT_NE(text.out.find("\n" + c.wantLine), std::string::npos) << text.out;
        if (c.versionFails) {
            EXPECT_NE(text.out.find("; installed version: failed to get Vector version: "), std::string::npos)
                << text.out;
        }
        const json doc = json::parse(status({"-o", "json"}, {{"VECTOR_PATH", std::nullopt}}).out);
        // When the executable fails, both version and version_source are null; otherwise they hold
        // the installed text and "executable".
        EXPECT_EQ(doc["vector"]["version"], c.versionFails ? json(nullptr) : json(installed));
        EXPECT_EQ(doc["vector"]["version_source"], c.versionFails ? json(nullptr) : json("executable"));
        bool versionError = false;
        // Any error starting with this prefix counts; it must appear exactly when the executable
        // fails.
        for (const auto& e : doc["errors"])
            versionError |= e.get<std::string>().starts_with("failed to get Vector version");
        EXPECT_EQ(versionError, c.versionFails) << doc["errors"];
    }
}

TEST_F(StatusTest, AnswerLimitHoldsForAllPagesTogether) {
    // Twenty components with ids of 1 MiB, four to a page: no page reaches
    // the limit, the pages together do.
    playRunningSystem();
    Port8686Lock lock;
    FakeApi api;
    std::vector<FakeComponent> sources;
    // Each id is 1 MiB of a single letter, so all 20 ids differ.
    for (int i = 0; i < 20; ++i) sources.push_back({std::string(1024 * 1024, static_cast<char>('a' + i)), 0, 1, 0});
    // Four per page gives five pages of about 4 MiB each. The 16777216-byte (16 MiB) limit is
    // passed by the four pages summed, though no single page reaches it.
    api.setComponents(sources, {}, 4);
    RunResult r = status();
    expectSuccess(r);
    EXPECT_NE(r.out.find("Metrics:    Could not query metrics: failed to get Vector metrics: answer too large: more "
                         "than 16777216 bytes in 4 pages together\n"),
              std::string::npos)
        << r.out.substr(0, 2000);
    // Fewer than 6 requests to /graphql: fetching stops once the limit is passed.
    EXPECT_LT(api.requests("/graphql").size(), 6u) << "no page is asked for after the limit";
}

// Three forwarders as the gRPC stand-in lists them: "app" and "calm" with
// their figures on the metrics endpoint, "fresh" without any yet.
json threeForwarders() {
    std::vector<GrpcComponent> all;
    // Each name gets a source and a sink named morvane_sink_<name>, which is the label the metrics
    // figures use.
    for (const char* name : {"app", "calm", "fresh"}) {
        all.push_back({name, "SOURCE", 10, std::nullopt, std::nullopt, 10});
        all.push_back({std::string("morvane_sink_") + name, "SINK", std::nullopt, 10, 10, 10});
    }
    return componentsAnswer(all);
}

// Figures for the sinks of app and calm only. fresh has none, and its report line says so.
std::vector<StandInMetric> appAndCalm() {
    SinkFigures app;
    // 2900000000 of 3000000000 is 96.67%, shown as 96, so the fill percentage is rounded down.
    app.bufferBytes = 2'900'000'000;
    app.bufferMaxBytes = 3'000'000'000;
    app.bufferEvents = 41'000;
    app.discarded = 7;
    app.discardedIntentionally = 3;
    app.bufferDiscarded = 11;
    app.errors = 25;
    // Responses are grouped by class: 200 gives 2xx 40, 429 gives 4xx 2, and 503 plus 500 give 5xx
    // 21.
    app.responses = {{"200", 40}, {"429", 2}, {"503", 20}, {"500", 1}};
    app.requestErrors = 4;
    SinkFigures calm;
    calm.bufferBytes = 1024;
    // 1024 of 268435488 bytes is far below 1%, shown as 0.
    calm.bufferMaxBytes = 268'435'488;
    calm.responses = {{"200", 12}};
    std::vector<StandInMetric> all = sinkMetrics("morvane_sink_app", app);
    for (auto& m : sinkMetrics("morvane_sink_calm", calm)) all.push_back(std::move(m));
    // The source's own errors count for its forwarder.
    all.push_back({"vector_component_errors_total",
                   {{"component_id", "app"}, {"component_kind", "source"}, {"component_type", "file"}},
                   5});
    return all;
}

// bufferMaxEvents is left unset, which shows as "41000 of 0 events" and max_events 0 in JSON.
const std::string AppLine =
    "  [app]: buffer 96% (2900000000 of 3000000000 bytes, 41000 of 0 events), discarded 7 + 3 intentionally, "
    "buffer discarded 11 + 0 intentionally, errors 30, responses 1xx 0 2xx 40 3xx 0 4xx 2 5xx 21 other 0, "
    "request errors 4\n";
const std::string CalmLine =
    "  [calm]: buffer 0% (1024 of 268435488 bytes, 0 of 0 events), discarded 0 + 0 intentionally, "
    "buffer discarded 0 + 0 intentionally, errors 0, responses 1xx 0 2xx 12 3xx 0 4xx 0 5xx 0 other 0, "
    "request errors 0\n";

TEST_F(StatusTest, DeliveryFromTheMetricsEndpoint) {
    playRunningSystem();
    Port8686Lock lock;
    ObservabilityApi api;
    api.setScenario({{"components", threeForwarders()}, {"meta", metaAnswer("0.57.0")}});
    // Held in a unique_ptr so the endpoint can be shut down partway through the test.
    auto endpoint = std::make_unique<MetricsEndpoint>();
    endpoint->setScenario({{"metrics", metricsScenario(appAndCalm())}});
    // morvane.conf now names the endpoint, replacing SetUp's off.
    dir_.write("morvane.conf", "metrics_address: " + endpoint->address() + "\n");

    RunResult text = status();
    expectSuccess(text);
    const std::string block = "\nDelivery (" + endpoint->address() + "):\n" + AppLine + CalmLine +
                              "  [fresh]: no metrics yet\n\n" + pathLines();
    EXPECT_TRUE(text.out.ends_with(block)) << text.out;
    // Each text run makes exactly one GET /metrics.
    EXPECT_EQ(endpoint->requests(), std::vector<std::string>{"GET /metrics HTTP/1.1"});

    RunResult j = status({"--output", "json"});
    expectSuccess(j);
    const json doc = json::parse(j.out);
    EXPECT_EQ(schemaViolations(statusSchema(), doc), std::vector<std::string>{}) << j.out;
    const json& delivery = doc["delivery"];
    EXPECT_EQ(delivery["endpoint"], endpoint->address());
    EXPECT_EQ(delivery["state"], "read");
    ASSERT_EQ(delivery["forwarders"].size(), 3u) << j.out;
    const json& app = delivery["forwarders"][0];
    EXPECT_EQ(app["name"], "app");
    EXPECT_EQ(app["buffer"], (json{{"bytes", 2'900'000'000},
                                   {"max_bytes", 3'000'000'000},
                                   {"events", 41'000},
                                   {"max_events", 0},
                                   {"fill_percent", 96}}));
    EXPECT_EQ(app["discarded"], (json{{"unintentional", 7}, {"intentional", 3}}));
    EXPECT_EQ(app["buffer_discarded"], (json{{"unintentional", 11}, {"intentional", 0}}));
    EXPECT_EQ(app["errors"], 30);
    EXPECT_EQ(app["responses"], (json{{"1xx", 0}, {"2xx", 40}, {"3xx", 0}, {"4xx", 2}, {"5xx", 21}, {"other", 0}}));
    EXPECT_EQ(app["request_errors"], 4);
    EXPECT_EQ(delivery["forwarders"][1]["buffer"]["fill_percent"], 0);
    EXPECT_EQ(delivery["forwarders"][2]["name"], "fresh");
    // fresh has components but no figures, so it is listed with reported false.
    EXPECT_EQ(delivery["forwarders"][2]["reported"], false);

    // Only app's 96% buffer fails the check; calm's 0% does not.
    RunResult check = status({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, "FAIL: daemon running (PID " + std::to_string(::getpid()) + "), Vector running (PID " +
                             std::to_string(vector_->pid()) + "), healthy, buffer of forwarder [app] 96% full\n");

    // The endpoint goes away: one line says so, the rest is as with none.
    const std::string address = endpoint->address();
    endpoint.reset();
    RunResult down = status();
    expectSuccess(down);
    // The failing port is not matched, so only this prefix is checked.
    const std::string downLine = "Delivery:   Could not read metrics: failed to read http://" + address +
                                 "/metrics: Failed to connect to 127.0.0.1 port ";
    const size_t at = down.out.find(downLine);
    ASSERT_NE(at, std::string::npos) << down.out;
    dir_.write("morvane.conf", "metrics_address: off\n");
    RunResult off = status();
    std::string withoutLine = down.out;
    // Erases from the start of the Delivery line through its newline.
    withoutLine.erase(at, down.out.find('\n', at) + 1 - at);
    std::string offWithoutLine = off.out;
    // Without their Delivery lines, the "down" and "off" reports must be identical.
    offWithoutLine.erase(offWithoutLine.find("Delivery:   Off (metrics_address: off)\n"),
                         std::string("Delivery:   Off (metrics_address: off)\n").size());
    EXPECT_EQ(withoutLine, offWithoutLine);

    // Pointing the config back at the closed address makes --check meet the failed endpoint.
    dir_.write("morvane.conf", "metrics_address: " + address + "\n");
    RunResult checkDown = status({"--check"});
    EXPECT_EQ(checkDown.exitCode, 0) << "health decides; the buffers are said to be unchecked";
    EXPECT_NE(checkDown.out.find("healthy, buffers not checked: failed to read http://" + address + "/metrics: "),
              std::string::npos)
        << checkDown.out;
    EXPECT_EQ(std::count(checkDown.out.begin(), checkDown.out.end(), '\n'), 1) << checkDown.out;
}

// Hostile or broken answers on the metrics endpoint: each ends in one clear
// line within status's deadline, with bounded memory, and prints nothing raw;
// the rest of the report is unchanged.
TEST_F(StatusTest, HostileMetricsEndpoints) {
    const std::string evil = "evil\x1b[2J\x1b[31mINJECTED\nStatus:     Running";
    // buffer_id carries the same name, so the buffer figures are attributed to this sink.
    const std::map<std::string, std::string> evilSink{{"component_id", "morvane_sink_" + evil},
                                                      {"buffer_id", "morvane_sink_" + evil}};
    const std::map<std::string, std::string> app{{"component_id", "morvane_sink_app"}};
    struct Case {
        const char* name;
        json scenario;
        std::string want;  // a line of the report
    };
    const std::string noMetrics = "Delivery:   Could not read metrics: ";
    // In the last case NaN, +Inf, -3 and -Inf are the 4 values left out; only the 200 response
    // count of 2 remains.
    const Case cases[] = {
        {"20 MiB", {{"huge", 20 * 1024 * 1024}}, "answer too large: more than 16777216 bytes\n"},
        {"a byte a second", {{"metrics", metricsScenario(appAndCalm())}, {"drip_s", 1}}, "Operation timed out"},
        {"an error status", {{"status", 500}, {"raw", "oops\n"}}, "/metrics: HTTP status 500\n"},
        {"malformed line",
         {{"raw", "vector_component_errors_total{component_id=\"a\"} 1\nvector_x{a=\"b} 1\n"}},
         noMetrics + "failed to decode the metrics answer: line 2: a label value has no closing quote\n"},
        {"bytes that are not text",
         {{"raw", "vector_x 1\n\x01\x7f\x1b[2J 5\n"}},
         noMetrics + "failed to decode the metrics answer: line 2: a sample does not start with a metric name\n"},
        {"escape sequences and newlines in label values",
         {{"metrics", metricsScenario({{"vector_buffer_size_events", evilSink, 10},
                                       {"vector_buffer_max_size_events", evilSink, 10}})}},
         "  [evil\\x1b[2J\\x1b[31mINJECTED\\nStatus:     Running]: buffer 100% (- of - bytes, 10 of 10 events)"},
        {"NaN, infinities and negative values",
         {{"metrics", metricsScenario({{"vector_buffer_size_bytes", app, "NaN"},
                                       {"vector_buffer_max_size_bytes", app, "+Inf"},
                                       {"vector_component_errors_total", app, -3},
                                       {"vector_http_client_errors_total", app, "-Inf"},
                                       {"vector_http_client_responses_total",
                                        {{"component_id", "morvane_sink_app"}, {"status", "200"}},
                                        2}})}},
         "  [app]: buffer - (- of - bytes, - of - events), discarded 0 + 0 intentionally, buffer discarded 0 + 0 "
         "intentionally, errors 0, responses 1xx 0 2xx 2 3xx 0 4xx 0 5xx 0 other 0, request errors 0, 4 values left "
         "out (not counts)\n"},
    };
    playRunningSystem();
    Port8686Lock lock;
    ObservabilityApi api;
    // All cases share this API answer, so the Forwarders section must stay intact whatever the
    // endpoint does.
    api.setScenario({{"components", threeForwarders()}});
    MetricsEndpoint endpoint;
    dir_.write("morvane.conf", "metrics_address: " + endpoint.address() + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One endpoint serves all cases; only its scenario changes each time.
        endpoint.setScenario(c.scenario);
        RunResult r = status();
        expectSuccess(r);
        EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\nStatus:"), r.out.rfind("\nStatus:")) << "no forged status line: " << r.out;
        EXPECT_NE(r.out.find("\nForwarders:\n  [app]:\n"), std::string::npos) << "the rest is there: " << r.out;
        EXPECT_TRUE(r.out.ends_with(pathLines())) << r.out;
        // The elapsed bound covers the API and the endpoint together.
        EXPECT_LT(r.elapsed, 8s) << "one 5-second deadline for the API and the endpoint together";
        if (PeakMemoryIsTheProgramsOwn) {
            EXPECT_LT(r.peakRssKb, 96 * 1024) << "answers are bounded";
        }
    }
}

// A journal forwarder and a multi-line file forwarder, as the collector's
// API lists their components: each forwarder's events in and out, in text
// and in JSON.
TEST_F(StatusTest, JournalAndMultilineForwarders) {
    playRunningSystem();
    Port8686Lock lock;
    ObservabilityApi api;
    // Events In is the sources' last counters (120 + 7 = 127) and Events Out the sinks' (118 + 7 =
    // 125). The 9000, 4000, 8800 and 4100 values are not what the report sums.
    api.setScenario({{"components", componentsAnswer({
                                        {"host_security", "SOURCE", 9000, std::nullopt, std::nullopt, 120},
                                        {"morvane_sink_host_security", "SINK", std::nullopt, 9000, 8800, 118},
                                        {"java_app", "SOURCE", 4000, std::nullopt, std::nullopt, 7},
                                        {"morvane_sink_java_app", "SINK", std::nullopt, 4000, 4100, 7},
                                    })},
                     {"meta", metaAnswer("0.57.0")}});
    RunResult text = status();
    expectSuccess(text);
    EXPECT_EQ(text.out, runningHeader("Healthy") +
                            "Components: 2 sources, 2 destinations\n"
                            "\n"
                            "Metrics (total):\n"
                            "  Events In:  127\n"
                            "  Events Out: 125\n"
                            "\n"
                            "Forwarders:\n"
                            "  [host_security]:\n"
                            "    Events In:  120\n"
                            "    Events Out: 118\n"
                            "  [java_app]:\n"
                            "    Events In:  7\n"
                            "    Events Out: 7\n"
                            "\n"
                            "Delivery:   Off (metrics_address: off)\n"
                            "\n" +
                            pathLines());

    RunResult js = status({"--output", "json"});
    expectSuccess(js);
    const json doc = json::parse(js.out);
    EXPECT_EQ(schemaViolations(statusSchema(), doc), std::vector<std::string>{}) << js.out;
    // Each forwarder's name, events_in and events_out match the text report's per-forwarder lines.
    EXPECT_EQ(doc["metrics"]["forwarders"], json::parse(R"([{"name":"host_security","events_in":120,"events_out":118},)"
                                                        R"({"name":"java_app","events_in":7,"events_out":7}])"));
    EXPECT_EQ(doc["metrics"]["events_in"], 127);
    EXPECT_EQ(doc["metrics"]["events_out"], 125);
}

}  // namespace
}  // namespace mlf::test
