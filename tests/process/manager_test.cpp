// The supervisor driven directly, with short settle and grace periods. The
// test process blocks SIGINT and SIGTERM for all its threads, as the daemon
// does, so signals sent to it are only ever read through the Manager's
// signalfd.
#include "config/product.h"
#include "process/manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "logger/handler.h"
#include "logger/logger.h"
#include "support/process.h"

namespace mlf::process {
namespace {

using namespace std::chrono_literals;
using test::FakeCollector;
using test::FakeCollectorSpec;
using OnTerm = FakeCollectorSpec::OnTerm;
using Clock = std::chrono::steady_clock;

void drainStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

// The text records with their time field removed.
std::vector<std::string> recordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t level = line.find(" level=");
        out.push_back(level == std::string::npos ? line : line.substr(level + 1));
    }
    return out;
}

class ManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    void SetUp() override {
        setenv("MORVANE_CONFIG", dir.path().c_str(), 1);
        logger::Init("debug", "text");
    }

    void TearDown() override {
        drainStopSignals();
        logger::resetLog();
        unsetenv("MORVANE_CONFIG");
        unsetenv("VECTOR_PATH");
    }

    FakeCollector& useFake(FakeCollectorSpec spec) {
        fake.emplace(dir.path(), spec);
        setenv("VECTOR_PATH", fake->path().c_str(), 1);
        return *fake;
    }

    std::string logPath() const { return dir.sub("vector.log"); }

    // Runs Start with standard output captured into `records`, while
    // `during` runs on a second thread (sending signals, cancelling).
    Status start(Manager& m, const Context& ctx = Context::Background(), std::function<void()> during = {}) {
        std::string capture = dir.sub("records.txt");
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        std::thread helper;
        if (during) helper = std::thread(during);
        Status result = m.Start(ctx);
        if (helper.joinable()) helper.join();
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        records = recordsOf(test::readFile(capture));
        return result;
    }

    std::string started(const Manager& m) const {
        return "level=INFO msg=\"vector started\" pid=" + std::to_string(m.childPid()) + " log_path=" + logPath();
    }

    test::TempDir dir;
    std::optional<FakeCollector> fake;
    std::vector<std::string> records;
};

// Sends sig to this process after a delay.
std::function<void()> signalAfter(std::chrono::milliseconds delay, int sig) {
    return [=] {
        std::this_thread::sleep_for(delay);
        kill(getpid(), sig);
    };
}

TEST_F(ManagerTest, ChildEndsByItself) {
    struct Case {
        const char* name;
        std::chrono::milliseconds exitAfter;
        int status;
        std::chrono::milliseconds settle;
        std::string wantError;  // empty: success
    };
    const Case cases[] = {
        {"clean exit", 200ms, 0, 50ms, ""},
        {"exit 1", 200ms, 1, 50ms, "vector process exited with error: exit status 1"},
        // Not yet waited for when the probe runs, so the probe passes and the
        // end arrives at once.
        {"exit during the settle delay", 0ms, 4, 300ms, "vector process exited with error: exit status 4"},
        {"clean exit during the settle delay", 0ms, 0, 300ms, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.exitAfter = c.exitAfter;
        spec.exitStatus = c.status;
        useFake(spec);
        Manager m(dir.sub("vector.yaml"), "info", c.settle, 2s);
        Status result = start(m);
        std::vector<std::string> want{started(m)};
        if (c.wantError.empty()) {
            ASSERT_TRUE(result) << result.error().message();
            want.push_back("level=INFO msg=\"vector process exited cleanly\"");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.wantError);
        }
        EXPECT_EQ(records, want);
        EXPECT_TRUE(fake->ran());
    }
}

TEST_F(ManagerTest, StopSignalWithEachChildBehaviour) {
    struct Case {
        const char* name;
        OnTerm onTerm;
        int sig;
        std::vector<std::string> tail;  // records after "sending SIGTERM to vector"
    };
    const Case cases[] = {
        {"exits 0 on SIGTERM", OnTerm::Exit0, SIGTERM, {"level=INFO msg=\"vector stopped gracefully\""}},
        {"SIGINT to the forwarder", OnTerm::Exit0, SIGINT, {"level=INFO msg=\"vector stopped gracefully\""}},
        {"dies by SIGTERM", OnTerm::Die, SIGTERM,
         {"level=WARN msg=\"vector stopped with error\" error=\"signal: terminated\""}},
        {"ends itself by SIGINT", OnTerm::Interrupt, SIGTERM, {"level=INFO msg=\"vector stopped after SIGTERM\""}},
        {"ignores SIGTERM", OnTerm::Ignore, SIGTERM,
         {"level=WARN msg=\"vector did not stop gracefully, sending SIGKILL\"",
          "level=WARN msg=\"vector killed after timeout\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.onTerm = c.onTerm;
        useFake(spec);
        Manager m(dir.sub("vector.yaml"), "info", 50ms, 400ms);
        Status result = start(m, Context::Background(), signalAfter(300ms, c.sig));
        ASSERT_TRUE(result) << result.error().message();
        std::vector<std::string> want{
            started(m),
            std::string("level=INFO msg=\"received signal, shutting down gracefully\" signal=") +
                (c.sig == SIGINT ? "interrupt" : "terminated"),
            "level=INFO msg=\"sending SIGTERM to vector\""};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(records, want);
        if (c.onTerm == OnTerm::Ignore) {
            // Killed and not waited for by Stop: reap it here.
            int status = 0;
            ASSERT_EQ(waitpid(m.childPid(), &status, 0), m.childPid());
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            // Reaped by the Manager.
            EXPECT_EQ(waitpid(m.childPid(), nullptr, WNOHANG), -1);
        }
        drainStopSignals();
    }
}

TEST_F(ManagerTest, FurtherSignalsDuringTheGracePeriodChangeNothing) {
    FakeCollectorSpec spec;
    spec.onTerm = OnTerm::Ignore;
    useFake(spec);
    const auto grace = 800ms;
    Manager m(dir.sub("vector.yaml"), "info", 50ms, grace);
    Clock::time_point firstSignal;
    Status result = start(m, Context::Background(), [&] {
        std::this_thread::sleep_for(200ms);
        firstSignal = Clock::now();
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(150ms);
        for (int i = 0; i < 20; ++i) kill(getpid(), i % 2 == 0 ? SIGTERM : SIGINT);
        std::this_thread::sleep_for(100ms);
        kill(getpid(), SIGTERM);
    });
    auto elapsed = Clock::now() - firstSignal;
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GE(elapsed, grace);
    EXPECT_EQ(records, (std::vector<std::string>{
                           started(m),
                           "level=INFO msg=\"received signal, shutting down gracefully\" signal=terminated",
                           "level=INFO msg=\"sending SIGTERM to vector\"",
                           "level=WARN msg=\"vector did not stop gracefully, sending SIGKILL\"",
                           "level=WARN msg=\"vector killed after timeout\"",
                       }));
    int status = 0;
    ASSERT_EQ(waitpid(m.childPid(), &status, 0), m.childPid());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(ManagerTest, SignalAfterTheChildHasEnded) {
    // The child ends with status 1 and a SIGTERM arrives, both during the
    // settle delay; the stop finds the child already gone and succeeds.
    FakeCollectorSpec spec;
    spec.exitAfter = 0ms;
    spec.exitStatus = 1;
    useFake(spec);
    Manager m(dir.sub("vector.yaml"), "info", 400ms, 2s);
    Status result = start(m, Context::Background(), signalAfter(100ms, SIGTERM));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(records, (std::vector<std::string>{
                           started(m),
                           "level=INFO msg=\"received signal, shutting down gracefully\" signal=terminated",
                           "level=DEBUG msg=\"vector already stopped\"",
                       }));
}

TEST_F(ManagerTest, Cancellation) {
    useFake({});
    auto ctx = Context::WithCancel();
    ASSERT_TRUE(ctx);
    Manager m(dir.sub("vector.yaml"), "info", 50ms, 2s);
    Status result = start(m, *ctx, [&] {
        std::this_thread::sleep_for(200ms);
        ctx->Cancel();
    });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(records, (std::vector<std::string>{
                           started(m),
                           "level=INFO msg=\"context cancelled, shutting down\"",
                           "level=INFO msg=\"sending SIGTERM to vector\"",
                           "level=INFO msg=\"vector stopped gracefully\"",
                       }));
}

TEST_F(ManagerTest, NothingLeftToWaitFor) {
    // With SIGCHLD ignored the kernel reaps the child itself, so the wait
    // reports that there is no child left.
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    useFake({});
    Manager m(dir.sub("vector.yaml"), "info", 50ms, 2s);
    Status result = start(m, Context::Background(), signalAfter(200ms, SIGTERM));
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3], "level=INFO msg=\"vector stopped after SIGTERM\"");
}

TEST_F(ManagerTest, StartFailures) {
    std::string missingBinary = dir.sub("no-such-vector");
    std::string notExecutable = dir.write("not-executable", "#!/bin/sh\n", 0644);
    struct Case {
        const char* name;
        std::string configDir;
        std::string vectorPath;
        std::string wantError;
    };
    std::vector<Case> cases = {
        {"log directory missing", dir.sub("missing"), notExecutable,
         "failed to start Vector: failed to open log file: open " + dir.sub("missing/vector.log") +
             ": no such file or directory"},
        {"executable cannot be started", dir.path(), notExecutable,
         "failed to start Vector: failed to start Vector: spawn " + notExecutable + ": permission denied"},
    };
    struct stat st;
    if (stat("/usr/bin/vector", &st) != 0) {
        cases.push_back({"executable not found", dir.path(), missingBinary,
                         "failed to start Vector: vector binary not found"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("MORVANE_CONFIG", c.configDir.c_str(), 1);
        setenv("VECTOR_PATH", c.vectorPath.c_str(), 1);
        Manager m(dir.sub("vector.yaml"), "info", 50ms, 2s);
        Status result = start(m);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.wantError);
        EXPECT_EQ(m.childPid(), -1);
        EXPECT_TRUE(records.empty());
        // Stop after a failed start has nothing to do.
        EXPECT_TRUE(m.Stop());
    }
}

TEST_F(ManagerTest, CommandEnvironmentAndLogFile) {
    // The log file keeps earlier output; the child writes both its streams
    // into it; VECTOR_LOG overrides an inherited value.
    test::TempDir other;
    std::string earlier = "earlier run\n";
    dir.write("vector.log", earlier, 0600);
    FakeCollectorSpec spec;
    spec.exitAfter = 100ms;
    FakeCollector& fakeRef = useFake(spec);
    setenv("VECTOR_LOG", "trace", 1);
    Manager m("/etc/somewhere/vector.yaml", "warn", 50ms, 2s);
    Status result = start(m);
    unsetenv("VECTOR_LOG");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(fakeRef.args(), (std::vector<std::string>{"--config", "/etc/somewhere/vector.yaml"}));
    EXPECT_EQ(fakeRef.envValues("VECTOR_LOG"), std::vector<std::string>{"warn"});
    EXPECT_EQ(fakeRef.envValues("MORVANE_CONFIG"), std::vector<std::string>{dir.path()});
    EXPECT_EQ(test::readFile(logPath()), earlier + FakeCollector::StdoutLine + "\n" +
                                             FakeCollector::StderrLine + "\n");

    // A new log file is created with mode 0644 (less the creation mask).
    setenv("MORVANE_CONFIG", other.path().c_str(), 1);
    Manager fresh("/etc/somewhere/vector.yaml", "info", 50ms, 2s);
    ASSERT_TRUE(start(fresh));
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(other.sub("vector.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

TEST(ManagerPaths, LogPathFollowsTheConfigDirectory) {
    setenv("MORVANE_CONFIG", "/srv/mlf//conf/", 1);
    EXPECT_EQ(product::vectorLogPath(), "/srv/mlf/conf/vector.log");
    setenv("MORVANE_CONFIG", "", 1);
    EXPECT_EQ(product::vectorLogPath(), "/var/log/morvane-log-forwarder/vector.log");
    unsetenv("MORVANE_CONFIG");
    EXPECT_EQ(product::vectorLogPath(), "/var/log/morvane-log-forwarder/vector.log");
    EXPECT_EQ(NewManager("/x/vector.yaml", "info")->logPath(), "/var/log/morvane-log-forwarder/vector.log");
}

TEST(ManagerStop, WithoutAChildSucceeds) {
    Manager m("/x/vector.yaml", "info");
    EXPECT_TRUE(m.Stop());
    EXPECT_EQ(m.childPid(), -1);
}

}  // namespace
}  // namespace mlf::process
