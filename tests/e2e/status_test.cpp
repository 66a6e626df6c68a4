// `status` through the built executable, with stand-in processes for the
// process search and a stand-in for the collector's API.
//
// Other processes on the machine may have "vector" or "morvane-log-forwarder
// start" in their command lines. Most cases therefore put a `pgrep` first on
// PATH that records its arguments and runs the real pgrep restricted to
// children of this test process; the case that relies on the real search
// alone is skipped when an unrelated process would match.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fakes/fake_api.h"
#include "fakes/fake_collector.h"
#include "support/process.h"

extern char** environ;

namespace mlf::test {
namespace {

using namespace std::chrono_literals;

const std::string Heading =
    "Morvane Log Forwarder Status\n"
    "============================\n"
    "\n";
const std::string StartHint = "\nStart with: systemctl start morvane-log-forwarder\n";
const std::string NotRunning = Heading + "Status:     Not running\n" + StartHint;
const std::string PathLines =
    "Logs:   journalctl -u morvane-log-forwarder\n"
    "Config: /etc/morvane-log-forwarder/morvane.conf\n";

// A sleeping process whose command line is `commandLine` followed by " 120",
// ended by its pid.
class StandIn {
public:
    explicit StandIn(const std::string& commandLine) {
        std::string arg0 = commandLine, seconds = "120";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        if (posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~StandIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

RunOptions withEnv(std::map<std::string, std::optional<std::string>> env) {
    RunOptions options;
    options.env = std::move(env);
    return options;
}

// The first PID the real, unrestricted process search lists, or 0.
long firstMatch(const std::string& pattern) {
    RunResult r = run({"pgrep", "-f", pattern}, RunOptions{{}, "", "", 10s});
    return r.exitCode == 0 ? std::atol(r.out.c_str()) : 0;
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // pgrep restricted to children of this process, recording its arguments.
        dir_.write("bin/pgrep",
                   "#!/bin/sh\n"
                   "printf '%s|' \"$@\" >> '" + dir_.sub("pgrep.args") + "'\n"
                   "printf '\\n' >> '" + dir_.sub("pgrep.args") + "'\n"
                   "exec /usr/bin/pgrep -P " + std::to_string(::getpid()) + " \"$@\"\n",
                   0755);
        std::filesystem::create_directories(dir_.sub("collector"));
        collector_ = std::make_unique<FakeCollector>(dir_.sub("collector"));
    }

    // Runs `status` with the restricted pgrep, the stand-in collector
    // executable and MORVANE_CONFIG unset unless given.
    RunResult status(std::vector<std::string> args = {}, RunOptions options = {}) {
        const char* path = std::getenv("PATH");
        options.env.try_emplace("PATH", dir_.sub("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        options.env.try_emplace("VECTOR_PATH", collector_->path());
        options.env.try_emplace("MORVANE_CONFIG", std::nullopt);
        args.insert(args.begin(), "status");
        return runForwarder(args, options);
    }

    std::string pgrepArgs() { return readFile(dir_.sub("pgrep.args")); }

    TempDir dir_;
    std::unique_ptr<FakeCollector> collector_;
};

void expectSuccess(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(StatusTest, NoDaemon) {
    RunResult r = status();
    expectSuccess(r);
    EXPECT_EQ(r.out, NotRunning);
    EXPECT_EQ(pgrepArgs(), "-f|morvane-log-forwarder start|\n");

    RunResult noPgrep = status({"--verbose"}, withEnv({{"PATH", dir_.sub("collector")}}));
    expectSuccess(noPgrep);
    EXPECT_EQ(noPgrep.out, NotRunning);
}

TEST_F(StatusTest, NoDaemonWithTheSystemProcessSearch) {
    if (firstMatch("morvane-log-forwarder start") != 0) GTEST_SKIP() << "another daemon-like process is running";
    RunResult r = runForwarder({"status"});
    if (firstMatch("morvane-log-forwarder start") != 0) GTEST_SKIP() << "another daemon-like process started";
    expectSuccess(r);
    EXPECT_EQ(r.out, NotRunning);
}

TEST_F(StatusTest, OwnProcessIsNotTheDaemon) {
    // This status process's own command line contains the daemon's pattern,
    // and it is the only match.
    RunResult r = run({"bash", "-c", "exec -a 'morvane-log-forwarder start' \"$0\" status", forwarderBinary()},
                      withEnv({{"PATH", dir_.sub("bin") + ":/usr/bin:/bin"},
                                         {"VECTOR_PATH", collector_->path()}}));
    expectSuccess(r);
    EXPECT_EQ(r.out, NotRunning);
}

TEST_F(StatusTest, DaemonWithoutTheCollectorExecutable) {
    if (::access("/usr/bin/vector", F_OK) == 0) GTEST_SKIP() << "/usr/bin/vector exists on this machine";
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /var/lib/morvane-log-forwarder/vector.yaml");
    RunResult r = status({"-v"}, withEnv({{"VECTOR_PATH", dir_.sub("missing/vector")}}));
    expectSuccess(r);
    EXPECT_EQ(r.out, Heading + "Status:     Running (PID: " + std::to_string(daemon.pid()) +
                         ")\n"
                         "Health:     Error - Vector binary not found\n"
                         "\n"
                         "Vector binary not found. Ensure the log forwarder package was installed correctly.\n");
}

TEST_F(StatusTest, DaemonWithoutTheCollectorProcess) {
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    RunResult r = status({"--verbose"});
    expectSuccess(r);
    EXPECT_EQ(r.out, Heading + "Status:     Running (PID: " + std::to_string(daemon.pid()) +
                         ")\n"
                         "Health:     Error - Vector process not running\n" +
                         StartHint);
    EXPECT_EQ(pgrepArgs(), "-f|morvane-log-forwarder start|\n-f|vector|\n");
}

// The report of a running system without --verbose, from the daemon line on.
std::string runningReport(pid_t daemon, const std::string& health, const std::string& metrics) {
    return Heading + "Status:     Running (PID: " + std::to_string(daemon) + ")\n" + "Health:     " + health +
           "\n" + metrics + "\n" + PathLines;
}

TEST_F(StatusTest, HealthAndMetrics) {
    const std::vector<FakeComponent> sources = {{"app", 0, 1000, 5}, {"Zeta", 0, 20, 0}, {"edge_syslog", 0, 500, 0}};
    const std::vector<FakeComponent> sinks = {
        {"morvane_sink_app", 1000, 995, 0}, {"morvane_sink_edge_syslog", 500, 495, 0},
        {"morvane_sink_ghost", 3, 3, 0}};
    const std::string fullMetrics =
        "Components: 3 sources, 3 destinations\n"
        "\n"
        "Metrics (total):\n"
        "  Events In:  1520\n"
        "  Events Out: 1493\n"
        "\n"
        "Forwarders:\n"
        "  [Zeta]:\n"
        "    Events In:  20\n"
        "    Events Out: 0\n"
        "  [app]:\n"
        "    Events In:  1000\n"
        "    Events Out: 995\n"
        "  [edge_syslog]:\n"
        "    Events In:  500\n"
        "    Events Out: 495\n";
    const std::string noMetrics = "\nMetrics:    Could not query metrics\n";

    struct Case {
        const char* name;
        int health;
        int graphqlStatus;        // 0: answer from the components
        std::string graphqlBody;
        std::string wantHealth;
        std::string wantMetrics;
    };
    const Case cases[] = {
        {"healthy", 200, 0, "", "Healthy", fullMetrics},
        {"unhealthy", 503, 0, "", "Unhealthy", fullMetrics},
        {"no sources", 200, 200, R"({"data":{"sources":{"nodes":[]},"sinks":{"nodes":[]}}})", "Healthy",
         "Components: 0 sources, 0 destinations\n\nMetrics (total):\n  Events In:  0\n  Events Out: 0\n"},
        {"metrics status 500", 200, 500, "boom", "Healthy", noMetrics},
        {"GraphQL error", 200, 200, R"({"errors":[{"message":"no"}]})", "Healthy", noMetrics},
        {"undecodable answer", 200, 200, "<html>", "Healthy", noMetrics},
    };
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /var/lib/morvane-log-forwarder/vector.yaml");
    Port8686Lock lock;
    FakeApi api;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.setHealthStatus(c.health);
        if (c.graphqlStatus == 0) {
            api.setComponents(sources, sinks);
        } else {
            api.setGraphQLAnswer(c.graphqlStatus, c.graphqlBody);
        }
        RunResult r = status();
        expectSuccess(r);
        EXPECT_EQ(r.out, runningReport(daemon.pid(), c.wantHealth, c.wantMetrics));
    }
}

TEST_F(StatusTest, MetricsTimeLimit) {
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /var/lib/morvane-log-forwarder/vector.yaml");
    Port8686Lock lock;
    FakeApi api;
    api.setGraphQLDelay(8s);
    auto start = std::chrono::steady_clock::now();
    RunResult r = status();
    auto took = std::chrono::steady_clock::now() - start;
    expectSuccess(r);
    EXPECT_EQ(r.out, runningReport(daemon.pid(), "Healthy", "\nMetrics:    Could not query metrics\n"));
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 7500ms);
}

TEST_F(StatusTest, ApiNotListening) {
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /var/lib/morvane-log-forwarder/vector.yaml");
    Port8686Lock lock;
    RunResult r = status();
    expectSuccess(r);
    const std::regex want(Heading + "Status:     Running \\(PID: " + std::to_string(daemon.pid()) +
                          "\\)\nHealth:     Error - failed to query Vector health: [^\n]+\n"
                          "\nMetrics:    Could not query metrics\n\n" +
                          std::regex_replace(PathLines, std::regex("[.]"), "[.]"));
    EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
}

TEST_F(StatusTest, VerboseWithTwelveForwarders) {
    std::vector<FakeComponent> sources, sinks;
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "app%02d", i);
        sources.push_back({name, 0, 100.0 * i, 0});
        sinks.push_back({std::string("morvane_sink_") + name, 100.0 * i, 100.0 * i - 1, 0});
    }
    sinks.push_back({"morvane_sink_ghost", 7, 7, 0});
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /srv/forwarder/vector.yaml");
    Port8686Lock lock;
    FakeApi api;
    api.setComponents(sources, sinks, 5);  // three pages of each

    const std::string config = dir_.path() + "/";
    RunResult r = status({"--verbose"}, withEnv({{"MORVANE_CONFIG", config}}));
    expectSuccess(r);
    std::string want = Heading + "Status:     Running (PID: " + std::to_string(daemon.pid()) +
                       ")\n"
                       "Health:     Healthy\n"
                       "Components: 12 sources, 13 destinations\n"
                       "\n"
                       "Metrics (total):\n"
                       "  Events In:  7800\n"
                       "  Events Out: 7795\n"
                       "\n"
                       "Forwarders:\n";
    for (int i = 1; i <= 12; ++i) {
        char lines[128];
        std::snprintf(lines, sizeof lines, "  [app%02d]:\n    Events In:  %d\n    Events Out: %d\n", i, 100 * i,
                      100 * i - 1);
        want += lines;
    }
    want += "\n"
            "Logs:   journalctl -u morvane-log-forwarder\n"
            "Config: " + config + "/morvane.conf\n"
            "\n"
            "Detailed Information (--verbose)\n"
            "=================================\n"
            "\n"
            "Log Forwarder PID: " + std::to_string(daemon.pid()) + "\n"
            "Vector PID:     " + std::to_string(vector.pid()) + "\n"
            "Vector Version: vector 0.54.0 (x86_64-unknown-linux-gnu)\n"
            "\n"
            "Configuration Files:\n"
            "  Main:    " + config + "/morvane.conf\n"
            "  Forwarders: " + config + "/forwarders.d/\n"
            "  Vector:  " + dir_.path() + "/vector.yaml\n"
            "\n"
            "Log Files:\n"
            "  Log Forwarder: journalctl -u morvane-log-forwarder\n"
            "  Vector: " + dir_.path() + "/vector.log\n"
            "\n"
            "Vector Metrics:\n"
            "  GraphQL API:     Responding\n"
            "  Components:      25 total (12 sources, 13 sinks, 0 transforms)\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(api.requests("/graphql").size(), 3u);
}

TEST_F(StatusTest, VerboseWhenVersionAndMetricsFail) {
    FakeCollectorSpec spec;
    spec.versionStatus = 3;
    std::filesystem::create_directories(dir_.sub("failing"));
    FakeCollector failing(dir_.sub("failing"), spec);
    StandIn daemon("/usr/bin/morvane-log-forwarder start");
    StandIn vector("/usr/bin/vector --config /var/lib/morvane-log-forwarder/vector.yaml");
    Port8686Lock lock;
    FakeApi api;
    api.setGraphQLAnswer(502, "bad gateway");
    RunResult r = status({"-v"}, withEnv({{"VECTOR_PATH", failing.path()}}));
    expectSuccess(r);
    const std::string want =
        runningReport(daemon.pid(), "Healthy", "\nMetrics:    Could not query metrics\n") +
        "\n"
        "Detailed Information (--verbose)\n"
        "=================================\n"
        "\n"
        "Log Forwarder PID: " + std::to_string(daemon.pid()) + "\n"
        "Vector PID:     " + std::to_string(vector.pid()) + "\n"
        "Vector Version: (version check failed: failed to get Vector version: exit status 3)\n"
        "\n"
        "Configuration Files:\n"
        "  Main:    /etc/morvane-log-forwarder/morvane.conf\n"
        "  Forwarders: /etc/morvane-log-forwarder/forwarders.d/\n"
        "  Vector:  /var/lib/morvane-log-forwarder/vector.yaml\n"
        "\n"
        "Log Files:\n"
        "  Log Forwarder: journalctl -u morvane-log-forwarder\n"
        "  Vector: /var/log/morvane-log-forwarder/vector.log\n";
    EXPECT_EQ(r.out, want);
}

}  // namespace
}  // namespace mlf::test
