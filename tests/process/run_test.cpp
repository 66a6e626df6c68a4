// Starting programs: the child's set-up, and helper programs run to their end
// with a deadline, an output limit and their whole process group ended.
#include "process/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace mlf::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildSpec shell(const std::string& script) {
    ChildSpec spec;
    spec.path = "/bin/sh";
    spec.args = {"-c", script};
    spec.env = {"PATH=/usr/bin:/bin"};
    return spec;
}

// The pids a script wrote into a file, one per line.
std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Polls, boundedly, until every process has ended; SIGKILL takes effect
// asynchronously.
bool allEnd(const std::vector<pid_t>& pids) {
    const auto until = Clock::now() + 5s;
    for (;;) {
        bool all = true;
        for (pid_t pid : pids) all = all && test::processEnded(pid);
        if (all) return true;
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(RunCaptured, OutputAndExitStatus) {
    struct Case {
        const char* name;
        std::string script;
        std::string wantOutput;  // when it succeeds
        std::string wantError;   // empty: success
    };
    const Case cases[] = {
        {"output kept whole", "printf 'a\\nb '; printf 'c'", "a\nb c", ""},
        {"nothing printed", "true", "", ""},
        {"environment as given", "printf '%s' \"$ONLY\"", "given", ""},
        {"exit status", "echo partial; exit 3", "", "exit status 3"},
        {"ended by a signal", "kill -TERM $$", "", "signal: terminated"},
        {"standard error not captured", "echo out; echo err >&2", "out\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSpec spec = shell(c.script);
        spec.env.push_back("ONLY=given");
        auto out = runCaptured(spec, RunLimits{});
        if (c.wantError.empty()) {
            ASSERT_TRUE(out) << out.error().message();
            EXPECT_EQ(*out, c.wantOutput);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message(), c.wantError);
            EXPECT_NE(find<ExitError>(out.error()), nullptr);
        }
    }
}

TEST(RunCaptured, LimitsEndTheWholeGroup) {
    // Each helper first starts a background process that would outlive it,
    // and records both pids.
    struct Case {
        const char* name;
        std::string tail;  // what the helper does after starting its background process
        RunLimits limits;
        std::string wantError;
    };
    const Case cases[] = {
        {"deadline", "exec sleep 30", {64 * 1024, 300ms, 100ms}, "time limit of 300 ms reached"},
        {"endless output", "exec yes", {4096, 10s, 100ms}, "output longer than 4096 bytes"},
        {"output one byte over", "head -c 101 /dev/zero", {100, 10s, 100ms}, "output longer than 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string pids = dir.sub("pids");
        const auto started = Clock::now();
        auto out = runCaptured(
            shell("sleep 30 >/dev/null & echo $! > " + pids + "; echo $$ >> " + pids + "; " + c.tail), c.limits);
        const auto took = Clock::now() - started;
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.wantError);
        EXPECT_LT(took, 5s);
        const auto started_pids = pidsIn(pids);
        ASSERT_EQ(started_pids.size(), 2u);
        EXPECT_TRUE(allEnd(started_pids));
    }
}

TEST(RunCaptured, OutputAtTheLimitIsKept) {
    auto out = runCaptured(shell("head -c 100 /dev/zero"), RunLimits{100, 10s, 100ms});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, std::string(100, '\0'));
}

TEST(RunCaptured, EndsWhenTheHelperEndsNotWhenItsOutputCloses) {
    // The helper prints its answer and leaves a process behind that holds its
    // standard output open: the answer is used at once and the process ended.
    test::TempDir dir;
    const std::string pidPath = dir.sub("pid");
    const auto started = Clock::now();
    auto out = runCaptured(shell("echo answer; sleep 30 & echo $! > " + pidPath), RunLimits{64 * 1024, 20s, 100ms});
    const auto took = Clock::now() - started;
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, "answer\n");
    EXPECT_LT(took, 5s);
    const auto pids = pidsIn(pidPath);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(allEnd(pids));
}

TEST(RunCaptured, OutputWrittenDuringTheGraceIsKept) {
    // What a process the helper started writes just after the helper ended
    // still arrives within the grace period.
    auto out = runCaptured(shell("(sleep 0.1; echo late) & echo early"), RunLimits{64 * 1024, 10s, 2s});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, "early\nlate\n");
}

TEST(RunCaptured, StopSignalWakesIt) {
    // With SIGTERM blocked, as in the daemon, its arrival ends the run at once
    // and leaves the signal pending for the caller.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t old;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    std::thread sender([] {
        std::this_thread::sleep_for(200ms);
        kill(getpid(), SIGTERM);
    });
    test::TempDir dir;
    const std::string pidPath = dir.sub("pid");
    const auto started = Clock::now();
    auto out = runCaptured(shell("echo $$ > " + pidPath + "; exec sleep 30"), RunLimits{64 * 1024, 20s, 100ms});
    const auto took = Clock::now() - started;
    sender.join();
    timespec zero{};
    const int pending = sigtimedwait(&term, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_FALSE(out);
    EXPECT_TRUE(is(out.error(), ErrStopSignal));
    EXPECT_LT(took, 5s);
    EXPECT_EQ(pending, SIGTERM);
    EXPECT_TRUE(allEnd(pidsIn(pidPath)));
}

TEST(RunCaptured, SpawnFailures) {
    test::TempDir dir;
    const std::string plain = dir.write("plain", "#!/bin/sh\necho 1\n", 0644);
    struct Case {
        std::string path;
        std::string wantError;
    };
    const Case cases[] = {
        {plain, "spawn " + plain + ": permission denied"},
        {dir.sub("missing"), "spawn " + dir.sub("missing") + ": no such file or directory"},
        {dir.path(), "spawn " + dir.path() + ": permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ChildSpec spec;
        spec.path = c.path;
        auto out = runCaptured(spec, RunLimits{});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.wantError);
    }
}

// The signal state of a status line of /proc/self/status ("SigIgn:\t...").
std::string statusLine(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":\t");
    if (at == std::string::npos) return "(missing)";
    return status.substr(at, status.find('\n', at) - at);
}

TEST(ChildSpawn, StartsWithDefaultSignalsAndAnEmptyMask) {
    // Ignored dispositions survive exec: the daemon ignores SIGPIPE, SIGUSR1
    // and SIGUSR2 and blocks its stop signals, and none of that may reach a
    // program it starts.
    struct sigaction ignore {
    }, oldPipe{}, oldUsr1{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGUSR1, &ignore, &oldUsr1);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    ChildSpec spec;
    spec.path = "/bin/cat";
    spec.args = {"/proc/self/status"};
    auto out = runCaptured(spec, RunLimits{});

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    ASSERT_TRUE(out) << out.error().message();
    // The C library keeps the signals between 31 and SIGRTMIN for itself and
    // lets no program change them: whatever the test's own launcher left
    // there cannot be undone, so those are not looked at.
    uint64_t reserved = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig) reserved |= uint64_t{1} << (sig - 1);
    const auto bits = [&](const std::string& name) {
        const std::string line = statusLine(*out, name);
        const size_t tab = line.find('\t');
        return tab == std::string::npos ? ~uint64_t{0} : std::stoull(line.substr(tab + 1), nullptr, 16) & ~reserved;
    };
    EXPECT_EQ(bits("SigIgn"), 0u) << statusLine(*out, "SigIgn");
    EXPECT_EQ(bits("SigBlk"), 0u) << statusLine(*out, "SigBlk");
}

TEST(ChildSpawn, ParentDeathSignalFollowsTheStartingThread) {
    // The kernel sends the signal when the thread that started the child
    // ends; a thread stands in for a daemon that is killed.
    std::optional<Result<Child>> started;
    std::thread starter([&] {
        ChildSpec spec;
        spec.path = "/bin/sleep";
        spec.args = {"30"};
        spec.parentDeathSignal = SIGTERM;
        started.emplace(Child::spawn(spec));
    });
    starter.join();
    ASSERT_TRUE(started && *started) << (started ? started->error().message() : "not started");
    Child& child = **started;
    const auto waitStarted = Clock::now();
    Status end = child.wait();
    ASSERT_FALSE(end);
    const auto* exit = find<ExitError>(end.error());
    ASSERT_NE(exit, nullptr) << end.error().message();
    EXPECT_EQ(exit->signal, SIGTERM);
    EXPECT_LT(Clock::now() - waitStarted, 5s);
}

TEST(ChildSpawn, OutputsGoWhereTheyAreSent) {
    // Descriptors below 3 are valid sources too: here the child's output goes
    // to what is our standard error and its standard error to the null device.
    test::TempDir dir;
    const std::string path = dir.sub("out");
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int savedErr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ChildSpec spec = shell("echo to-out; echo to-err >&2");
    spec.stdoutFd = STDERR_FILENO;
    spec.stderrFd = ChildSpec::Null;
    auto child = Child::spawn(spec);
    Status end = child ? child->wait() : Status(fail(child.error()));
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    ::close(file);
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(test::readFile(path), "to-out\n");
}

TEST(ChildSpawn, PassedDescriptorsArriveFromThreeInOrder) {
    // Two pipes handed over in an order of our choosing, the child's output
    // on a third: the child finds them at 3 and 4, nothing else, and
    // LISTEN_PID names the child itself, whatever the environment said.
    test::TempDir dir;
    const std::string path = dir.sub("out");
    int first[2], second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ChildSpec spec = shell(
        "printf '%s %s\\n' \"$LISTEN_PID\" \"$$\" >&3; printf second >&4; "
        // A simple command: a pipeline would have the shell hold its pipes
        // while ls looks.
        "ls /proc/$$/fd");
    spec.env.push_back("LISTEN_PID=1");
    spec.passFds = {first[1], second[1]};
    spec.setListenPid = true;
    spec.stdoutFd = out;
    auto child = Child::spawn(spec);
    Status end = child ? child->wait() : Status(fail(child.error()));
    ::close(first[1]);
    ::close(second[1]);
    ::close(out);
    char buf[64] = {};
    const ssize_t firstRead = ::read(first[0], buf, sizeof buf - 1);
    const std::string firstText(buf, firstRead > 0 ? static_cast<size_t>(firstRead) : 0);
    const ssize_t secondRead = ::read(second[0], buf, sizeof buf - 1);
    const std::string secondText(buf, secondRead > 0 ? static_cast<size_t>(secondRead) : 0);
    ::close(first[0]);
    ::close(second[0]);
    ASSERT_TRUE(end) << end.error().message();
    ASSERT_TRUE(child);
    EXPECT_EQ(firstText, std::to_string(child->pid()) + " " + std::to_string(child->pid()) + "\n");
    EXPECT_EQ(secondText, "second");
    EXPECT_EQ(test::readFile(path), "0\n1\n2\n3\n4\n") << "the shell's descriptors";
}

}  // namespace
}  // namespace mlf::process
