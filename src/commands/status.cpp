// `status`: whether the daemon and the collector run, the collector's health
// and event counts, and where the files are. Problems become report lines;
// the command always succeeds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/product.h"
#include "api/client.h"
#include "commands/handlers.h"
#include "config/generator/generator.h"
#include "util/paths.h"
#include "vector/vector.h"

extern char** environ;

namespace mlf::commands {
namespace {

constexpr const char* StartHint = "\nStart with: systemctl start morvane-log-forwarder\n";

// The process search gives up after this long, and keeps at most this much
// of its output (only the first number is read).
constexpr auto SearchTimeout = std::chrono::seconds(10);
constexpr size_t SearchOutputLimit = 64 * 1024;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs `pgrep -f <pattern>` and returns its standard output, or nothing when
// it cannot be started, does not end in time, or exits unsuccessfully (no
// process matched).
std::optional<std::string> runPgrep(const std::string& pattern) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devNull, 0);
        posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = "pgrep", flag = "-f", pat = pattern;
    char* argv[] = {program.data(), flag.data(), pat.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "pgrep", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(out[1]);
    closeFd(devNull);
    if (rc != 0) {
        closeFd(out[0]);
        return std::nullopt;
    }

    std::string output;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + SearchTimeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{out[0], POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buf[4096];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < SearchOutputLimit) {
            output.append(buf, std::min(static_cast<size_t>(n), SearchOutputLimit - output.size()));
        }
    }
    closeFd(out[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// The decimal number at the start of text, blanks skipped; 0 when there is
// none.
long firstNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (value > (2147483647L - (text[i] - '0')) / 10) return 0;
        value = value * 10 + (text[i] - '0');
    }
    if (digits == 0) return 0;
    return negative ? -value : value;
}

// True when the process exists, also when it belongs to another user.
bool processExists(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

// The first process whose command line contains pattern, unless that is this
// process itself when excludeSelf is set.
std::pair<bool, long> findProcess(const std::string& pattern, bool excludeSelf) {
    auto out = runPgrep(pattern);
    if (!out) return {false, 0};
    long pid = firstNumber(*out);
    if (pid <= 0 || (excludeSelf && pid == static_cast<long>(::getpid())) || !processExists(pid)) {
        return {false, 0};
    }
    return {true, pid};
}

std::pair<bool, long> isAgentRunning() { return findProcess("morvane-log-forwarder start", true); }

std::pair<bool, long> isVectorRunning() { return findProcess("vector", false); }

void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Writes a label whose line is completed once the answer is known.
void label(std::string_view text) {
    put(text);
    std::fflush(stdout);
}

void printMetrics(const Result<api::VectorMetrics>& metrics) {
    if (!metrics) {
        put("Metrics:    Could not query metrics\n");
        return;
    }
    put("Metrics (total):\n");
    fmt::print("  Events In:  {}\n", metrics->EventsIn);
    fmt::print("  Events Out: {}\n", metrics->EventsOut);
    if (metrics->Forwarders.empty()) return;
    put("\nForwarders:\n");
    for (const auto& [name, fwd] : metrics->Forwarders) {  // a std::map: ascending byte order
        fmt::print("  [{}]:\n", name);
        fmt::print("    Events In:  {}\n", fwd->EventsIn);
        fmt::print("    Events Out: {}\n", fwd->EventsOut);
    }
}

void printVerbose(const std::string& configDir, long agentPid, long vectorPid,
                  const Result<api::VectorMetrics>& metrics) {
    put("\nDetailed Information (--verbose)\n");
    put("=================================\n\n");
    fmt::print("Log Forwarder PID: {}\n", agentPid);
    fmt::print("Vector PID:     {}\n", vectorPid);
    if (auto version = vector::GetVersion()) {
        fmt::print("Vector Version: {}\n", *version);
    } else {
        fmt::print("Vector Version: (version check failed: {})\n", version.error().message());
    }
    put("\nConfiguration Files:\n");
    fmt::print("  Main:    {}/morvane.conf\n", configDir);
    fmt::print("  Forwarders: {}/forwarders.d/\n", configDir);
    fmt::print("  Vector:  {}\n", product::vectorConfigPath());
    put("\nLog Files:\n");
    fmt::print("  Log Forwarder: {}\n", product::JournalCommand);
    fmt::print("  Vector: {}\n", product::vectorLogPath());
    if (metrics) {
        put("\nVector Metrics:\n");
        put("  GraphQL API:     Responding\n");
        fmt::print("  Components:      {} total ({} sources, {} sinks, {} transforms)\n", metrics->ComponentsTotal,
                   metrics->SourcesCount, metrics->SinksCount,
                   metrics->ComponentsTotal - metrics->SourcesCount - metrics->SinksCount);
    }
}

}  // namespace

Status showStatus(bool verbose) {
    put("Morvane Log Forwarder Status\n");
    put("============================\n\n");

    label("Status:     ");
    auto [agentRunning, agentPid] = isAgentRunning();
    if (!agentRunning) {
        put("Not running\n");
        put(StartHint);
        std::fflush(stdout);
        return {};
    }
    fmt::print("Running (PID: {})\n", agentPid);

    if (!vector::IsInstalled()) {
        put("Health:     Error - Vector binary not found\n");
        put("\nVector binary not found. Ensure the log forwarder package was installed correctly.\n");
        std::fflush(stdout);
        return {};
    }
    auto [vectorRunning, vectorPid] = isVectorRunning();
    if (!vectorRunning) {
        put("Health:     Error - Vector process not running\n");
        put(StartHint);
        std::fflush(stdout);
        return {};
    }

    api::Client client = api::NewClient(false);
    label("Health:     ");
    if (auto healthy = client.VectorHealth()) {
        put(*healthy ? "Healthy\n" : "Unhealthy\n");
    } else {
        fmt::print("Error - {}\n", healthy.error().message());
    }

    auto metrics = client.VectorMetrics();
    if (metrics) fmt::print("Components: {} sources, {} destinations\n", metrics->SourcesCount, metrics->SinksCount);
    put("\n");
    printMetrics(metrics);
    put("\n");

    const std::string configDir = product::configDir();
    fmt::print("Logs:   {}\n", product::JournalCommand);
    fmt::print("Config: {}/morvane.conf\n", configDir);
    if (verbose) printVerbose(configDir, agentPid, vectorPid, metrics);
    std::fflush(stdout);
    return {};
}

}  // namespace mlf::commands
