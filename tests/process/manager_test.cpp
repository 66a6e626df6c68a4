// The supervisor driven directly, with short settle and grace periods. The
// test process blocks SIGINT, SIGTERM and SIGHUP for all its threads, as the
// daemon does, so signals sent to it are only ever read through the
// Manager's signalfd.
#include "process/manager.h"
#include "config/product.h"
#include "process/reload_socket.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
#include "util/sys_error.h"

namespace mlf::process {
namespace {

using namespace std::chrono_literals;
using test::FakeCollector;
using test::FakeCollectorSpec;
using OnTerm = FakeCollectorSpec::OnTerm;
using Clock = std::chrono::steady_clock;

// The three signals the daemon handles, as one set for blocking and draining.
sigset_t daemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Takes every pending signal of the set without waiting (a zero timeout), so a signal that one
// case sent but the Manager never read cannot reach the next case's signalfd. Standard signals do
// not queue, so each one is pending at most once.
void drainStopSignals() {
    const sigset_t set = daemonSignals();
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

// The text records with their time field removed.
std::vector<std::string> recordsOf(const std::string& text) {
    // Keeps each line from its level= field on, which drops the time field that changes from run
    // to run; a line with no level field is kept whole, so it still shows in a mismatch.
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
    // Blocked once, on the main thread, before any helper thread exists; threads created later
    // inherit the mask, so a signal sent with kill(getpid()) is never handled with its default
    // action by any thread.
    static void SetUpTestSuite() {
        const sigset_t set = daemonSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    void SetUp() override {
        // The collector log goes into this directory (logPath), and the text logger at debug makes
        // every record comparable.
        setenv("MORVANE_CONFIG", dir.path().c_str(), 1);
        logger::init("debug", "text");
    }

    void TearDown() override {
        // Pending stop signals are thrown away first, so none outlives the case; then the
        // variables set by SetUp and useFake are removed.
        drainStopSignals();
        logger::resetLog();
        unsetenv("MORVANE_CONFIG");
        unsetenv("VECTOR_PATH");
    }

    FakeCollector& useFake(FakeCollectorSpec spec) {
        // Replaces any earlier fake in the same directory and points VECTOR_PATH at its
        // executable; the returned reference is good until the next useFake.
        fake.emplace(dir.path(), spec);
        setenv("VECTOR_PATH", fake->path().c_str(), 1);
        return *fake;
    }

    std::string logPath() const { return dir.sub("vector.log"); }

    // Runs Start with standard output captured into `records`, while
    // `during` runs on a second thread (sending signals, cancelling).
    Status start(Manager& m, const Context& ctx = Context::background(), std::function<void()> during = {}) {
        std::string capture = dir.sub("records.txt");
        // Standard output is flushed before and after the swap, so buffered text lands in the
        // right file; the saved descriptor puts the original back.
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        std::thread helper;
        // The helper runs during while start blocks, and it is joined before output is restored,
        // so records it causes are captured too. records is replaced on every call.
        if (during) helper = std::thread(during);
        Status result = m.start(ctx);
        if (helper.joinable()) helper.join();
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        records = recordsOf(test::readFile(capture));
        return result;
    }

    std::string started(const Manager& m) const {
        // The first record of every successful start; call it after start, so that childPid names
        // the child that was last started.
        return "level=INFO msg=\"vector started\" pid=" + std::to_string(m.childPid()) + " log_path=" + logPath();
    }

    test::TempDir dir;
    std::optional<FakeCollector> fake;
    std::vector<std::string> records;
};

// True when `pid` is no child of ours any more, ended or not: it has been
// reaped, so no zombie is left.
bool reaped(pid_t pid) {
    // WNOWAIT leaves a waitable child as it is, and WNOHANG avoids blocking on a running one; only
    // ECHILD, no such child of ours, counts as reaped. errno is cleared first, so it reflects only
    // this call.
    siginfo_t info{};
    errno = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Sends sig to this process after a delay.
std::function<void()> signalAfter(std::chrono::milliseconds delay, int sig) {
    // Signals the whole process; with these signals blocked in every thread, the signal stays
    // pending until the Manager's signalfd reads it.
    return [=] {
        std::this_thread::sleep_for(delay);
        kill(getpid(), sig);
    };
}

// The fake exits with the given status after exitAfter. A zero exit is still success for start but
// gets an ERROR record; a non-zero one becomes start's error. Both quote the last lines of the
// collector log, here the fake's two lines.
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
        // The fourth argument is the settle delay and the fifth the stop grace period, as the "up
        // to 0.4 s" record in the next test shows.
        Manager m(fake->path(), dir.sub("vector.yaml"), "info", c.settle, 2s);
        Status result = start(m);
        std::vector<std::string> want{started(m)};
        // In the record the tail sits inside the message and is quoted again as a text attribute,
        // so its quotes show as \" and its line feed as \\n; in the error message it is quoted
        // once.
        if (c.wantError.empty()) {
            ASSERT_TRUE(result) << result.error().message();
            // Nobody asked it to end: the record says so, with its log.
            want.push_back("level=ERROR msg=\"vector exited on its own (exit status 0)\" vector_log=\"last lines of " +
                           logPath() + ": \\\"fake collector: running\\\\nfake collector: diagnostics on stderr\\\"\"");
        } else {
            ASSERT_FALSE(result);
            // The failure quotes what the collector wrote in this run.
            EXPECT_EQ(result.error().message(),
                      c.wantError + " (last lines of " + logPath() +
                          ": \"fake collector: running\\nfake collector: diagnostics on stderr\")");
        }
        EXPECT_EQ(records, want);
        EXPECT_TRUE(fake->ran());
    }
}

// Each way the fake reacts to SIGTERM leads to its own closing record. Exit 0 is graceful; death
// by the signal is a warning naming the signal; ending itself by SIGINT reads as stopped after
// SIGTERM; ignoring it makes the Manager wait the 400 ms grace and then send SIGKILL. A SIGINT to
// the forwarder is still passed on to the collector as SIGTERM.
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
        {"dies by SIGTERM",
         OnTerm::Die,
         SIGTERM,
         {"level=WARN msg=\"vector stopped with error\" error=\"signal: terminated\""}},
        {"ends itself by SIGINT", OnTerm::Interrupt, SIGTERM, {"level=INFO msg=\"vector stopped after SIGTERM\""}},
        {"ignores SIGTERM",
         OnTerm::Ignore,
         SIGTERM,
         {"level=WARN msg=\"vector did not stop gracefully, sending SIGKILL\"",
          "level=WARN msg=\"vector killed after timeout\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.onTerm = c.onTerm;
        useFake(spec);
        Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 400ms);
        // The signal comes at 300 ms, well after the 50 ms settle delay, so the collector is
        // already being watched.
        Status result = start(m, Context::background(), signalAfter(300ms, c.sig));
        ASSERT_TRUE(result) << result.error().message();
        std::vector<std::string> want{
            started(m),
            std::string("level=INFO msg=\"received signal, shutting down gracefully\" signal=") +
                (c.sig == SIGINT ? "interrupt" : "terminated"),
            "level=INFO msg=\"sending SIGTERM to vector\"",
            "level=INFO msg=\"waiting for vector to stop (up to 0.4 s)\""};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(records, want);
        // Reaped by the Manager on every path, SIGKILL included: no zombie.
        EXPECT_TRUE(reaped(m.childPid()));
        // Drained for each case, because TearDown runs only once, after the whole loop.
        drainStopSignals();
    }
}

// The first SIGTERM starts the stop. The signals that arrive during the 800 ms grace must neither
// shorten it nor add records. elapsed runs from the first signal to the return of start, so it is
// at least the grace.
TEST_F(ManagerTest, FurtherSignalsDuringTheGracePeriodChangeNothing) {
    FakeCollectorSpec spec;
    spec.onTerm = OnTerm::Ignore;
    useFake(spec);
    const auto grace = 800ms;
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, grace);
    Clock::time_point firstSignal;
    Status result = start(m, Context::background(), [&] {
        std::this_thread::sleep_for(200ms);
        firstSignal = Clock::now();
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(150ms);
        // Standard signals merge while they are pending, so these twenty may reach the Manager as
        // only a few reads.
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
                           "level=INFO msg=\"waiting for vector to stop (up to 0.8 s)\"",
                           "level=WARN msg=\"vector did not stop gracefully, sending SIGKILL\"",
                           "level=WARN msg=\"vector killed after timeout\"",
                       }));
    EXPECT_TRUE(reaped(m.childPid()));
}

TEST_F(ManagerTest, SignalAfterTheChildHasEnded) {
    // The child ends with status 1 and a SIGTERM arrives, both during the
    // settle delay; the stop finds the child already gone and succeeds.
    FakeCollectorSpec spec;
    spec.exitAfter = 0ms;
    spec.exitStatus = 1;
    useFake(spec);
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 400ms, 2s);
    // The SIGTERM decides the outcome: start succeeds and the exit status 1 is not reported.
    Status result = start(m, Context::background(), signalAfter(100ms, SIGTERM));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(records, (std::vector<std::string>{
                           started(m),
                           "level=INFO msg=\"received signal, shutting down gracefully\" signal=terminated",
                           "level=DEBUG msg=\"vector already stopped\"",
                       }));
}

// SIGHUP runs the ReloadFn given to setReload. The string it returns adds no record in these
// cases, and only hangUp sends HUP to the collector. Without a ReloadFn the Manager logs a warning
// and leaves the collector as it is. Each case ends with a SIGTERM, so TERM is the last signal the
// fake sees.
TEST_F(ManagerTest, ReloadOnSighup) {
    struct Case {
        const char* name;
        std::optional<ReloadFn> reload;
        std::vector<std::string> outcome;      // the records after the reload's first
        std::vector<std::string> wantSignals;  // what the collector received
    };
    const Case cases[] = {
        {"the reload hangs up the collector",
         ReloadFn([](Manager& m) {
             EXPECT_TRUE(m.hangUp());
             return std::string("applied (generation 2)");
         }),
         {},
         {"HUP", "TERM"}},
        {"the reload changes nothing", ReloadFn([](Manager&) { return std::string("unchanged"); }), {}, {"TERM"}},
        {"no reload given",
         std::nullopt,
         {"level=WARN msg=\"reload is not available, vector keeps its configuration\""},
         {"TERM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir run;
        // A fresh directory for each case gives the fake an empty list of received signals, while
        // MORVANE_CONFIG, and so the log path in started(m), stays on dir.
        fake.emplace(run.path(), FakeCollectorSpec{});
        Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
        if (c.reload) m.setReload(*c.reload);
        Status result = start(m, Context::background(), [] {
            std::this_thread::sleep_for(300ms);
            kill(getpid(), SIGHUP);
            std::this_thread::sleep_for(300ms);
            kill(getpid(), SIGTERM);
        });
        ASSERT_TRUE(result) << result.error().message();
        std::vector<std::string> want{started(m),
                                      "level=INFO msg=\"received signal, reloading configuration\" signal=hangup"};
        want.insert(want.end(), c.outcome.begin(), c.outcome.end());
        want.insert(want.end(), {"level=INFO msg=\"received signal, shutting down gracefully\" signal=terminated",
                                 "level=INFO msg=\"sending SIGTERM to vector\"",
                                 "level=INFO msg=\"waiting for vector to stop (up to 2 s)\"",
                                 "level=INFO msg=\"vector stopped gracefully\""});
        EXPECT_EQ(records, want);
        EXPECT_EQ(fake->signals(), c.wantSignals);
    }
}

// restart inside the reload stops the running collector with the usual graceful steps and starts a
// new one at the new level, so childPid differs before and after. The final SIGTERM stops only the
// second collector.
TEST_F(ManagerTest, RestartDuringAReload) {
    useFake({});
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    pid_t first = -1;
    pid_t second = -1;
    m.setReload([&](Manager& self) {
        first = self.childPid();
        EXPECT_TRUE(self.restart("debug"));
        second = self.childPid();
        return std::string("applied (generation 2), collector restarted: log_level changed from info to debug");
    });
    Status result = start(m, Context::background(), [] {
        std::this_thread::sleep_for(300ms);
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(500ms);
        kill(getpid(), SIGTERM);
    });
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_NE(first, second);
    const std::string log = " log_path=" + logPath();
    EXPECT_EQ(records, (std::vector<std::string>{
                           "level=INFO msg=\"vector started\" pid=" + std::to_string(first) + log,
                           "level=INFO msg=\"received signal, reloading configuration\" signal=hangup",
                           "level=INFO msg=\"sending SIGTERM to vector\"",
                           "level=INFO msg=\"waiting for vector to stop (up to 2 s)\"",
                           "level=INFO msg=\"vector stopped gracefully\"",
                           "level=INFO msg=\"vector started\" pid=" + std::to_string(second) + log,
                           "level=INFO msg=\"received signal, shutting down gracefully\" signal=terminated",
                           "level=INFO msg=\"sending SIGTERM to vector\"",
                           "level=INFO msg=\"waiting for vector to stop (up to 2 s)\"",
                           "level=INFO msg=\"vector stopped gracefully\"",
                       }));
    // The second run has the new level, and both runs are reaped.
    EXPECT_EQ(fake->envValues("VECTOR_LOG"), std::vector<std::string>{"debug"});
    EXPECT_TRUE(reaped(first));
    EXPECT_TRUE(reaped(second));
}

// waitUntil(condition, limit, interval) asks the condition over and over and reports why it
// stopped. Here, true at once ends after one question; true from the third question needs at least
// three; never true ends at the 400 ms limit after at least four questions 50 ms apart; a
// collector that exits at 600 ms ends a 5 s wait with CollectorEnded.
TEST_F(ManagerTest, WaitsOfAReload) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> exitAfter;  // the collector ends by itself
        std::function<bool(int)> done;                       // given the number of the question
        WaitEnd want;
        int minQuestions;
    };
    const Case cases[] = {
        {"holds at once", std::nullopt, [](int) { return true; }, WaitEnd::Done, 1},
        {"holds at the third question", std::nullopt, [](int n) { return n >= 3; }, WaitEnd::Done, 3},
        {"never holds", std::nullopt, [](int) { return false; }, WaitEnd::TimedOut, 4},
        {"the collector ends", 600ms, [](int) { return false; }, WaitEnd::CollectorEnded, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.exitAfter = c.exitAfter;
        useFake(spec);
        Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
        std::optional<Result<WaitEnd>> end;
        int questions = 0;
        m.setReload([&](Manager& self) {
            // questions counts every call of the condition, so minQuestions bounds how often it
            // was asked.
            end = self.waitUntil([&] { return c.done(++questions); }, c.exitAfter ? 5s : 400ms, 50ms);
            return std::string("unchanged");
        });
        Status result = start(m, Context::background(), [&] {
            std::this_thread::sleep_for(200ms);
            kill(getpid(), SIGHUP);
            // When the collector ends by itself no SIGTERM is sent; its end finishes start, whose
            // result this test does not check.
            if (c.exitAfter) return;
            std::this_thread::sleep_for(800ms);
            kill(getpid(), SIGTERM);
        });
        ASSERT_TRUE(end);
        ASSERT_TRUE(*end) << end->error().message();
        EXPECT_EQ(**end, c.want);
        EXPECT_GE(questions, c.minQuestions);
        (void)result;
        drainStopSignals();
    }
}

// A SIGTERM during a 10 s wait ends the wait early with StopPending; the reload then returns, and
// the main loop performs the usual stop. Staying under 5 s shows the wait did not run out.
TEST_F(ManagerTest, AWaitGivesWayToAStopSignal) {
    useFake({});
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    std::optional<Result<WaitEnd>> end;
    m.setReload([&](Manager& self) {
        end = self.waitUntil([] { return false; }, 10s, 50ms);
        return std::string("rejected: the daemon is stopping");
    });
    const auto began = Clock::now();
    Status result = start(m, Context::background(), [] {
        std::this_thread::sleep_for(200ms);
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(300ms);
        kill(getpid(), SIGTERM);
    });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_LT(Clock::now() - began, 5s);
    ASSERT_TRUE(end);
    ASSERT_TRUE(*end);
    EXPECT_EQ(**end, WaitEnd::StopPending);
    // The stop signal was left for the main loop, which stopped the collector.
    EXPECT_EQ(records.back(), "level=INFO msg=\"vector stopped gracefully\"");
}

// listenForReloads creates the socket with mode 0600, so only its owner can connect. Each
// requestReload receives as its answer line exactly the string the ReloadFn returned for that
// request, and the two requests are sent one after the other.
TEST_F(ManagerTest, ReloadRequestsGetTheOutcomeOfTheirReload) {
    useFake({});
    const std::string socketPath = dir.sub("reload.sock");
    auto listener = listenForReloads(socketPath);
    ASSERT_TRUE(listener) << listener.error().message();
    struct stat st {};
    ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    m.setReloadSocket(std::move(*listener));
    int reloads = 0;
    // ++reloads + 1 gives 2 on the first call and 3 on the second.
    m.setReload([&](Manager&) { return "applied (generation " + std::to_string(++reloads + 1) + ")"; });
    std::vector<std::string> answers;
    Status result = start(m, Context::background(), [&] {
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < 2; ++i) {
            // A failed request stores its error message, so a failure shows up in the comparison
            // of answers.
            auto line = requestReload(socketPath, 5s, "5s");
            answers.push_back(line ? *line : line.error().message());
        }
        kill(getpid(), SIGTERM);
    });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(answers, (std::vector<std::string>{"applied (generation 2)", "applied (generation 3)"}));
    // A request over the socket is logged with its own message, right after the start record, not
    // with the signal message.
    EXPECT_EQ(records[1], "level=INFO msg=\"reload requested, reloading configuration\"");
}

TEST_F(ManagerTest, ReloadRequestWithoutAnAnswer) {
    // A socket that takes the request and never answers: the requester's
    // limit ends the wait, with its own words.
    const std::string socketPath = dir.sub("reload.sock");
    auto listener = listenForReloads(socketPath);
    ASSERT_TRUE(listener) << listener.error().message();
    const auto began = Clock::now();
    auto line = requestReload(socketPath, 300ms, "300ms");
    ASSERT_FALSE(line);
    // No Manager reads from this listener, so the request is taken in and never answered.
    EXPECT_EQ(line.error().message(), "no answer within 300ms");
    EXPECT_LT(Clock::now() - began, 3s);
    auto none = requestReload(dir.sub("no-such.sock"), 300ms, "300ms");
    ASSERT_FALSE(none);
    // A socket file that does not exist fails with ENOENT, kept in the error.
    EXPECT_EQ(errnoOf(none.error()), ENOENT);
}

// While the collector runs, the pid file is locked and names this process as the daemon and the
// current child as the collector; it is read from the helper thread 300 ms in, after the 50 ms
// settle delay.
TEST_F(ManagerTest, RecordsTheCollectorInThePidFile) {
    useFake({});
    auto pidFile = PidFile::acquire(dir.sub("daemon.pid"));
    ASSERT_TRUE(pidFile) << pidFile.error().message();
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    // The Manager gets a plain pointer, so pidFile must outlive start.
    m.setPidFile(&*pidFile);
    std::optional<PidFileState> whileRunning;
    Status result = start(m, Context::background(), [&] {
        std::this_thread::sleep_for(300ms);
        if (auto state = inspectPidFile(dir.sub("daemon.pid"))) whileRunning = *state;
        kill(getpid(), SIGTERM);
    });
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(whileRunning);
    EXPECT_TRUE(whileRunning->locked);
    EXPECT_EQ(whileRunning->daemon, getpid());
    EXPECT_EQ(whileRunning->collector, std::optional<pid_t>(m.childPid()));
}

// The failure quotes only what this run appended to the log, at most its last five lines and at
// most 2 KiB, with control characters escaped. Content from earlier runs is left out; six reason
// lines after the fake's two leave the last five; a 3000-character line is cut to 2047 characters,
// and the fake's own lines drop out.
TEST_F(ManagerTest, FailureQuotesTheEndOfTheCollectorLog) {
    const std::string ours = std::string(FakeCollector::StdoutLine) + "\\n" + FakeCollector::StderrLine;
    struct Case {
        const char* name;
        std::string earlier;  // in the log before this run
        std::string reason;   // written by the collector before it exits
        std::string wantTail;
    };
    const Case cases[] = {
        {"earlier runs stay out", "an earlier run\nwith its own failure\n", "", ours},
        {"the last five lines", "", "one\ntwo\nthree\nfour\nfive\nsix\n", "two\\nthree\\nfour\\nfive\\nsix"},
        {"control characters escaped", "", "bad\x1b[2J\x1b[31mforged\rline\x7f\xc2\x9b\n",
         ours + "\\nbad\\x1b[2J\\x1b[31mforged\\rline\\x7f\\u009b"},
        {"at most 2 KiB", "", std::string(3000, 'x') + "\n", std::string(2047, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir run;
        // A fresh directory for each case, so the log starts empty or holds only c.earlier.
        setenv("MORVANE_CONFIG", run.path().c_str(), 1);
        if (!c.earlier.empty()) run.write("vector.log", c.earlier);
        FakeCollectorSpec spec;
        spec.exitAfter = 100ms;
        spec.exitStatus = 78;
        spec.reason = c.reason;
        fake.emplace(run.path(), spec);
        Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
        Status result = start(m);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "vector process exited with error: exit status 78 (last lines of " +
                                                run.sub("vector.log") + ": \"" + c.wantTail + "\")");
    }
}

TEST_F(ManagerTest, Cancellation) {
    useFake({});
    // withCancel returns a result that can fail, so it is checked before use.
    auto ctx = Context::withCancel();
    ASSERT_TRUE(ctx);
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    Status result = start(m, *ctx, [&] {
        std::this_thread::sleep_for(200ms);
        // Cancelling from another thread stops the collector with the same SIGTERM steps as a stop
        // signal, after a record of its own, and start still succeeds.
        ctx->cancel();
    });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(records, (std::vector<std::string>{
                           started(m),
                           "level=INFO msg=\"context cancelled, shutting down\"",
                           "level=INFO msg=\"sending SIGTERM to vector\"",
                           "level=INFO msg=\"waiting for vector to stop (up to 2 s)\"",
                           "level=INFO msg=\"vector stopped gracefully\"",
                       }));
}

TEST_F(ManagerTest, NothingLeftToWaitFor) {
    // With SIGCHLD ignored the kernel reaps the child itself, so the wait
    // reports that there is no child left.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // The old action is restored right after start returns, before any assertion can end the test
    // early.
    sigaction(SIGCHLD, &ignore, &old);
    useFake({});
    Manager m(fake->path(), dir.sub("vector.yaml"), "info", 50ms, 2s);
    Status result = start(m, Context::background(), signalAfter(200ms, SIGTERM));
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(result) << result.error().message();
    // Five records: start, the signal, SIGTERM sent, waiting, and the end; with no child left to
    // wait for, the end reads as stopped after SIGTERM, not as a failure.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3], "level=INFO msg=\"waiting for vector to stop (up to 2 s)\"");
    EXPECT_EQ(records[4], "level=INFO msg=\"vector stopped after SIGTERM\"");
}

TEST_F(ManagerTest, StartFailures) {
    std::string missingBinary = dir.sub("no-such-vector");
    // Mode 0644 has no execute bit, although the content is a valid script.
    std::string notExecutable = dir.write("not-executable", "#!/bin/sh\n", 0644);
    struct Case {
        const char* name;
        std::string configDir;
        std::string vectorPath;
        std::string wantError;
    };
    // Each start fails before any child exists. The first case also uses a binary that cannot be
    // run, yet its error is about the log file, so the log is opened before the spawn. A file
    // without execute permission gives permission denied at spawn, and a path that does not exist
    // gives no such file or directory.
    const Case cases[] = {
        {"log directory missing", dir.sub("missing"), notExecutable,
         "failed to start Vector: failed to open log file: open " + dir.sub("missing/vector.log") +
             ": no such file or directory"},
        {"executable cannot be started", dir.path(), notExecutable,
         "failed to start Vector: failed to start Vector: spawn " + notExecutable + ": permission denied"},
        {"executable gone since it was found", dir.path(), missingBinary,
         "failed to start Vector: failed to start Vector: spawn " + missingBinary + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("MORVANE_CONFIG", c.configDir.c_str(), 1);
        Manager m(c.vectorPath, dir.sub("vector.yaml"), "info", 50ms, 2s);
        Status result = start(m);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.wantError);
        // No child was made, so childPid stays -1 and no record is written.
        EXPECT_EQ(m.childPid(), -1);
        EXPECT_TRUE(records.empty());
        // Stop after a failed start has nothing to do.
        EXPECT_TRUE(m.stop());
    }
}

TEST_F(ManagerTest, CommandEnvironmentAndLogFile) {
    // The log file keeps earlier output; the child writes both its streams
    // into it; VECTOR_LOG and the switch for environment references override
    // inherited values, and no other inherited collector setting is passed on.
    test::TempDir other;
    std::string earlier = "earlier run\n";
    // The earlier line checks that the log is appended to, not truncated.
    dir.write("vector.log", earlier, 0600);
    FakeCollectorSpec spec;
    spec.exitAfter = 100ms;
    FakeCollector& fakeRef = useFake(spec);
    setenv("VECTOR_LOG", "trace", 1);
    // The inherited false for the allow switch is overridden to true, and the disable switch is
    // not passed on at all.
    setenv("VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION", "false", 1);
    setenv("VECTOR_DISABLE_ENV_VAR_INTERPOLATION", "true", 1);
    const char* collectorSettings[] = {"VECTOR_CONFIG_DIR", "VECTOR_WATCH_CONFIG", "VECTOR_REQUIRE_HEALTHY",
                                       "VECTOR_GRACEFUL_SHUTDOWN_LIMIT_SECS"};
    for (const char* name : collectorSettings) setenv(name, "1", 1);
    setenv("APP_TOKEN", "token-for-the-collector", 1);
    // The config path given here reaches the collector as --config and the level as VECTOR_LOG;
    // the shutdown limit argument is 60, not the Manager's 2 s grace.
    Manager m(fakeRef.path(), "/etc/somewhere/vector.yaml", "warn", 50ms, 2s);
    Status result = start(m);
    for (const char* name : collectorSettings) unsetenv(name);
    unsetenv("APP_TOKEN");
    unsetenv("VECTOR_LOG");
    unsetenv("VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION");
    unsetenv("VECTOR_DISABLE_ENV_VAR_INTERPOLATION");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(fakeRef.args(), (std::vector<std::string>{"--config", "/etc/somewhere/vector.yaml",
                                                        "--graceful-shutdown-limit-secs", "60"}));
    // Of the collector's own settings only the daemon's two reach it; the
    // rest of the environment does, unchanged.
    std::vector<std::string> collectorVariables;
    for (const std::string& entry : fakeRef.env()) {
        // Names are collected in environment order, so the expected list also fixes the order of
        // the two variables.
        if (entry.starts_with("VECTOR_")) collectorVariables.push_back(entry.substr(0, entry.find('=')));
    }
    EXPECT_EQ(collectorVariables,
              (std::vector<std::string>{"VECTOR_LOG", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"}));
    EXPECT_EQ(fakeRef.envValues("APP_TOKEN"), std::vector<std::string>{"token-for-the-collector"});
    EXPECT_EQ(fakeRef.envValues("VECTOR_LOG"), std::vector<std::string>{"warn"});
    EXPECT_EQ(fakeRef.envValues("VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"), std::vector<std::string>{"true"});
    EXPECT_EQ(fakeRef.envValues("VECTOR_DISABLE_ENV_VAR_INTERPOLATION"), std::vector<std::string>{});
    EXPECT_EQ(fakeRef.envValues("MORVANE_CONFIG"), std::vector<std::string>{dir.path()});
    // The earlier line comes first, followed by one line from each of the fake's streams.
    EXPECT_EQ(test::readFile(logPath()), earlier + FakeCollector::StdoutLine + "\n" + FakeCollector::StderrLine + "\n");

    // A new log file is created with mode 0640, readable by the service's
    // group but nobody else (less the creation mask).
    setenv("MORVANE_CONFIG", other.path().c_str(), 1);
    Manager fresh(fakeRef.path(), "/etc/somewhere/vector.yaml", "info", 50ms, 2s);
    ASSERT_TRUE(start(fresh));
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(other.sub("vector.log").c_str(), &st), 0);
    // With umask 022 this expects 0640; with 077 it expects 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
}

// collectorEnvironment drops every inherited entry whose name starts with VECTOR_, the bare
// VECTOR_= and repeated ones included. It keeps the other entries in their order and appends
// VECTOR_LOG with the given level, followed by the allow switch set to true.
TEST(CollectorEnvironment, KeepsNoInheritedCollectorSetting) {
    struct Case {
        const char* name;
        std::vector<std::string> inherited;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"nothing inherited",
         {"HOME=/root"},
         {"HOME=/root", "VECTOR_LOG=info", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=true"}},
        {"every switch inherited, some twice",
         {"VECTOR_LOG=trace", "A=1", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=false",
          "VECTOR_DISABLE_ENV_VAR_INTERPOLATION=true", "VECTOR_LOG=debug", "VECTOR_DISABLE_ENV_VAR_INTERPOLATION="},
         {"A=1", "VECTOR_LOG=info", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=true"}},
        {"settings that change what the collector runs",
         {"VECTOR_CONFIG=/etc/x.yaml", "VECTOR_CONFIG_DIR=/etc/x", "VECTOR_CONFIG_YAML=/a.yaml",
          "VECTOR_WATCH_CONFIG=true", "VECTOR_REQUIRE_HEALTHY=true", "VECTOR_GRACEFUL_SHUTDOWN_LIMIT_SECS=600",
          "VECTOR_NO_GRACEFUL_SHUTDOWN_LIMIT=true", "VECTOR_THREADS=1", "VECTOR_LOG_FORMAT=json",
          "VECTOR_=", "APP_TOKEN=abc"},
         {"APP_TOKEN=abc", "VECTOR_LOG=info", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=true"}},
        // Only the prefix itself, in its case, marks a collector setting.
        {"similar names stay",
         {"XVECTOR_LOG=y", "vector_config=z", "VECTORS=1", "AWS_REGION=eu-west-2", "HTTPS_PROXY=http://p:3128"},
         {"XVECTOR_LOG=y", "vector_config=z", "VECTORS=1", "AWS_REGION=eu-west-2", "HTTPS_PROXY=http://p:3128",
          "VECTOR_LOG=info", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION=true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collectorEnvironment(c.inherited, "info"), c.want);
    }
}

TEST(ManagerPaths, LogPathFollowsTheConfigDirectory) {
    // Repeated and trailing slashes are removed from the path; an empty value is treated like an
    // unset one and gives the default directory, as newManager does when nothing is set.
    setenv("MORVANE_CONFIG", "/srv/mlf//conf/", 1);
    EXPECT_EQ(product::vectorLogPath(), "/srv/mlf/conf/vector.log");
    setenv("MORVANE_CONFIG", "", 1);
    EXPECT_EQ(product::vectorLogPath(), "/var/log/morvane-log-forwarder/vector.log");
    unsetenv("MORVANE_CONFIG");
    EXPECT_EQ(product::vectorLogPath(), "/var/log/morvane-log-forwarder/vector.log");
    EXPECT_EQ(newManager("/usr/bin/vector", "/x/vector.yaml", "info")->logPath(),
              "/var/log/morvane-log-forwarder/vector.log");
}

TEST(ManagerStop, WithoutAChildSucceeds) {
    // Built with three arguments, so settle and grace take their defaults; stop before any start
    // succeeds and leaves childPid at -1.
    Manager m("/usr/bin/vector", "/x/vector.yaml", "info");
    EXPECT_TRUE(m.stop());
    EXPECT_EQ(m.childPid(), -1);
}

}  // namespace
}  // namespace mlf::process
