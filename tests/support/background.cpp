/*
 * Starts a helper server as a child process with its output in a log file, polls until it is
 * ready, and ends it on destruction. After the constructor spawns the command, a test calls
 * waitForPort or waitForFile; each also watches for the child exiting early and then puts the log
 * text in error(). Whenever a wait reaps the child it sets pid_ to -1, so the destructor neither
 * signals nor waits on a process that is gone.
 */
#include "support/background.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/process.h"

extern char** environ;

namespace mlf::test {

// Binding to port 0, which addr{} leaves in place, makes the kernel choose an unused port;
// getsockname reads it back, and the socket is closed so the server under test can bind that
// number.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args, const std::string& logPath)
    : logPath_(logPath) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: stdin from /dev/null, stdout appended to the
    // log, then fd 2 duplicated from fd 1, so both streams land in the same file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With no child started, a pid_ of -1 makes both waits return at once and the destructor do
    // nothing.
    if (rc != 0) {
        pid_ = -1;
        error_ = "failed to start " + args.front();
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Polling with WNOHANG notices an early exit, and 100 rounds of 50 ms make up the grace
    // period.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

bool BackgroundProcess::waitForPort(int port, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "it ended before it listened: " + readFile(logPath_);
            return false;
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "it did not listen within the limit: " + readFile(logPath_);
    return false;
}

std::optional<std::string> BackgroundProcess::waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    // The exit check comes before the deadline check, so a child that ended is reported as ended
    // even once time has run out.
    while (!std::filesystem::exists(path)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "it ended before it was ready: " + readFile(logPath_);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > until) {
            error_ = "it was not ready in time: " + readFile(logPath_);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return readFile(path);
}

}  // namespace mlf::test
