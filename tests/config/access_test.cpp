/*
 * Tests the checks that run before the collector reads its input files. concreteDir finds the
 * deepest directory of a glob that has no pattern characters. checkFileSourceAccess opens that
 * directory and each file the glob matches, and returns the first failure as a message.
 * Config::checkAccess runs that check over the file forwarders and prefixes the forwarder's name.
 * messageOf and openDescriptors let cases compare outcomes as strings and detect leaked handles.
 * unprivileged reruns a body as uid/gid 65534 when the tests run as root, because root is not
 * stopped by permission bits.
 */
#include "config/access.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/errors.h"
#include "config/models.h"
#include "support/process.h"

namespace mlf {
namespace {

using test::TempDir;

// A success yields "", so a passing case is written with an empty expected message.
std::string messageOf(const Status& s) { return s ? "" : s.error().message(); }

// Counts entries in /proc/self/fd, so this is Linux-only; the iterator's own descriptor is counted
// too, which is the same on both calls and cancels out.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Pattern characters are '*', '?' and '['. The path is normalised, so "//" and "./" collapse. A
// pattern with no concrete leading directory yields "." for a relative pattern or "/" for an
// absolute one.
TEST(ConcreteDir, StopsAtTheFirstDirectoryWithoutPatternCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/var/log/app/*.log", "/var/log/app"},
        {"/var/log/*/current", "/var/log"},
        {"/srv/[ab]*/logs/*.log", "/srv"},
        {"/srv/a?/logs/x.log", "/srv"},
        {"app.log", "."},
        {"*/app.log", "."},
        {"logs/app.log", "logs"},
        {"/app.log", "/"},
        {"/*/app.log", "/"},
        {"/var//log/./app/*.log", "/var/log/app"},
        {"/var/lo\\g/x.log", "/var/lo\\g"},  // a backslash is no pattern character
    };
    // For "/srv/a?/logs/x.log" the walk stops at "/srv", because "a?" has a pattern character even
    // though "logs" after it does not.
    for (const auto& [pattern, want] : cases) EXPECT_EQ(concreteDir(pattern), want) << pattern;
}

TEST(CheckFileSourceAccess, Outcomes) {
    TempDir dir;
    dir.write("logs/a.log", "a");
    dir.write("logs/b.log", "b");
    // "sub.log" matches "*.log" but is a directory; the first case expects this match to pass.
    std::filesystem::create_directory(dir.sub("logs/sub.log"));
    dir.write("empty/.keep", "");
    dir.write("plain", "not a directory");
    std::filesystem::create_directories(dir.sub("dangling"));
    // The dangling symlink matches the glob, but opening it fails, which gives the last case's
    // message.
    std::filesystem::create_symlink(dir.sub("nowhere"), dir.sub("dangling/x.log"));
    std::filesystem::create_directories(dir.sub("fifo"));
    // Asserted so the FIFO case runs only once the pipe really exists.
    ASSERT_EQ(mkfifo(dir.sub("fifo/pipe.log").c_str(), 0644), 0);

    const std::pair<std::string, std::string> cases[] = {
        {dir.sub("logs/*.log"), ""},   // files and a matched directory open
        {dir.sub("empty/*.log"), ""},  // no match yet is fine
        {dir.sub("logs/*/deeper/*.log"), ""},
        {dir.sub("fifo/*.log"), ""},  // opened without waiting for a writer
        {dir.sub("missing/*.log"), "input path directory does not exist: " + dir.sub("missing")},
        {dir.sub("missing/*/x.log"), "input path directory does not exist: " + dir.sub("missing")},
        {dir.sub("plain/*.log"), "input path parent is not a directory: " + dir.sub("plain")},
        {dir.sub("plain/sub/*.log"), "failed to access input path directory " + dir.sub("plain/sub") + ": stat " +
                                         dir.sub("plain/sub") + ": not a directory"},
        {dir.sub("logs/[.log"), "invalid glob pattern: " + dir.sub("logs/[.log")},
        // Directories where files are meant.
        {dir.sub("logs"), "input path is a directory, not a pattern of files: " + dir.sub("logs") + " (such as " +
                              dir.sub("logs") + "/*.log)"},
        {dir.sub("logs/sub.log"), "input path is a directory, not a pattern of files: " + dir.sub("logs/sub.log") +
                                      " (such as " + dir.sub("logs/sub.log") + "/*.log)"},
        {dir.sub("logs/"), "input path can only match directories, not files: " + dir.sub("logs/")},
        {dir.sub("*/"), "input path can only match directories, not files: " + dir.sub("*/")},
        {dir.sub("logs/*/."), "input path can only match directories, not files: " + dir.sub("logs/*/.")},
        {"..", "input path can only match directories, not files: .."},
        {dir.sub("dangling/*.log"), "failed to open file " + dir.sub("dangling/x.log") + ": open " +
                                        dir.sub("dangling/x.log") + ": no such file or directory"},
    };

    // Counted before any case runs, so every failing path below is covered by the single
    // comparison after the loop.
    const size_t before = openDescriptors();
    for (const auto& [pattern, want] : cases) EXPECT_EQ(messageOf(checkFileSourceAccess(pattern)), want) << pattern;
    // The directory handle is closed on every path.
    EXPECT_EQ(openDescriptors(), before);
}

// A relative pattern is resolved against the working directory, and its message keeps the path as
// it was written.
TEST(CheckFileSourceAccess, RelativePatternUsesTheWorkingDirectory) {
    TempDir dir;
    dir.write("app.log", "x");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Status here = checkFileSourceAccess("app.log");
    Status missing = checkFileSourceAccess("nothing-here/app.log");
    // The working directory is restored before any expectation is checked, so later tests and
    // TempDir cleanup see the original one.
    std::filesystem::current_path(previous);
    EXPECT_EQ(messageOf(here), "");
    EXPECT_EQ(messageOf(missing), "input path directory does not exist: nothing-here");
}

// The output URL uses the reserved .invalid domain, which never resolves.
Forwarder fileForwarder(std::string path) {
    Forwarder f;
    f.input.type = "file";
    f.input.path = std::move(path);
    f.output = httpOutput("https://example.invalid/ingest");
    return f;
}

// The forwarders map is ordered by the bytes of the name: "0_syslog" < "B_missing" < "a_missing" <
// "a_ok" < "b_missing". checkAccess reports the first file input that fails in that order.
TEST(CheckAccess, ReportsTheFirstFailingFileInputInByteOrder) {
    TempDir dir;
    dir.write("ok/app.log", "x");
    Config cfg;
    Forwarder syslog;
    syslog.input.type = "syslog";
    syslog.input.mode = "tcp";
    syslog.input.address = "127.0.0.1:5514";
    // This path points at a directory that does not exist, yet checkAccess never fails on it,
    // because only file inputs are checked.
    syslog.input.path = dir.sub("never-examined/*.log");
    cfg.forwarders["0_syslog"] = syslog;
    cfg.forwarders["a_ok"] = fileForwarder(dir.sub("ok/*.log"));
    cfg.forwarders["b_missing"] = fileForwarder(dir.sub("b/*.log"));
    cfg.forwarders["a_missing"] = fileForwarder(dir.sub("a/*.log"));
    cfg.forwarders["B_missing"] = fileForwarder(dir.sub("upper/*.log"));

    Status result = cfg.checkAccess();
    ASSERT_FALSE(result);
    // "B" sorts before "a" by bytes.
    EXPECT_EQ(result.error().message(),
              "forwarder \"B_missing\": input path directory does not exist: " + dir.sub("upper"));
    // The forwarder's name can be read from a typed record in the error, without parsing the
    // message.
    const auto* record = find<ForwarderValidationError>(result.error());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "B_missing");

    // With "B_missing" removed, "a_missing" is now first, ahead of "b_missing".
    cfg.forwarders.erase("B_missing");
    EXPECT_EQ(messageOf(cfg.checkAccess()),
              "forwarder \"a_missing\": input path directory does not exist: " + dir.sub("a"));

    cfg.forwarders.erase("a_missing");
    cfg.forwarders.erase("b_missing");
    // Only the syslog forwarder and "a_ok" remain, and both pass.
    EXPECT_EQ(messageOf(cfg.checkAccess()), "");
}

// Runs `body` as an unprivileged user and returns what it returned: in a
// child that drops to uid/gid 65534 when this process is root, in-process
// otherwise. Empty on failure to run.
std::optional<std::string> unprivileged(const std::function<std::string()>& body) {
    // A non-root process is already limited by permission bits, so no child is needed.
    if (geteuid() != 0) return body();
    int fds[2];
    // The child writes its result into this pipe, and the parent reads until end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
        // setgroups drops the supplementary groups. setgid must come before setuid, because a
        // non-root process can no longer change its gid. Exit status 2 makes the parent return
        // nullopt.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string out = body();
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        // _exit skips exit handlers and static destructors, so the forked copy of the test runner
        // does not report or flush as if it were the parent.
        _exit(0);
    }
    // The parent must close its write end, or read would never return 0 once the child exits.
    close(fds[1]);
    std::string out;
    // A single deadline covers all the reads together, not each read separately.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    bool eof = false;
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The loop stops when the deadline has passed, when poll times out (0), or when poll fails
        // (-1).
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        // A return of 0 means the child closed its end; a negative return also ends the loop.
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else {
            eof = true;
        }
    }
    close(fds[0]);
    // The child is killed only if it did not finish. waitpid below reaps it in both cases.
    if (!eof) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A result counts only with end of file and exit status 0; a failed privilege drop (status 2)
    // gives nullopt.
    if (!eof || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Covers three refusals: a directory that cannot be searched, one that can be searched but not
// listed, and a matched file that cannot be read.
TEST(CheckFileSourceAccess, Refusals) {
    TempDir dir;
    // Lets uid 65534 traverse into the test directory, whatever mode TempDir gave it.
    chmod(dir.path().c_str(), 0755);  // others may walk into the test directory
    dir.write("closed/logs/a.log", "x");
    // Without search permission on "closed", even a stat of "closed/logs" is denied.
    chmod(dir.sub("closed").c_str(), 0700);  // logs cannot even be looked at
    dir.write("unreadable/a.log", "x");
    // Mode 0711 lets others pass through the directory but not list it, so the glob cannot read
    // it.
    chmod(dir.sub("unreadable").c_str(), 0711);  // can be walked, not opened
    dir.write("files/public.log", "x", 0644);
    dir.write("files/secret.log", "x", 0600);
    chmod(dir.sub("files").c_str(), 0755);

    const std::pair<std::string, std::string> cases[] = {
        {dir.sub("closed/logs/*.log"),
         "insufficient permissions to access input path directory: " + dir.sub("closed/logs")},
        {dir.sub("unreadable/*.log"),
         "insufficient permissions to read input path directory: " + dir.sub("unreadable")},
        {dir.sub("files/*.log"), "insufficient permissions to read file: " + dir.sub("files/secret.log")},
        {dir.sub("files/public.log"), ""},
    };
    // All checks run in one body, so a single child covers them. The results are joined with
    // newlines so that one string comparison checks every case.
    auto got = unprivileged([&] {
        std::string out;
        for (const auto& c : cases) out += messageOf(checkFileSourceAccess(c.first)) + "\n";
        // An excluded file that cannot be opened still fails the check.
        Config cfg;
        Forwarder f = fileForwarder(dir.sub("files/*.log"));
        f.input.excludes = {dir.sub("files/secret.log")};
        cfg.forwarders["app"] = f;
        out += messageOf(cfg.checkAccess()) + "\n";
        return out;
    });
    // got is empty when the fork, the pipe or the privilege drop failed.
    ASSERT_TRUE(got) << "could not run the check as an unprivileged user";
    std::string want;
    for (const auto& c : cases) want += c.second + "\n";
    want += "forwarder \"app\": insufficient permissions to read file: " + dir.sub("files/secret.log") + "\n";
    EXPECT_EQ(*got, want);
}

}  // namespace
}  // namespace mlf
