// The S3, STS and instance metadata stand-in (aws_standin.py) on 127.0.0.1,
// checking every request's signature with botocore. Shared by the S3 probe
// tests and the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

extern char** environ;

namespace mlf::test {

class AwsStandIn {
public:
    // Empty when python3 can import botocore, else the reason.
    static std::string unavailableReason() {
        auto r = run({"/usr/bin/python3", "-c", "import botocore.auth"});
        return r.exitCode == 0 ? "" : "python3 cannot import botocore (Debian package python3-botocore): " + r.err;
    }

    AwsStandIn() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return;
        }
        std::string script = std::string(MLF_SOURCE_DIR) + "/tests/api/s3/aws_standin.py";
        std::vector<std::string> args = {"/usr/bin/python3", script};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log_.sub("standin.log").c_str(), O_WRONLY | O_CREAT, 0644);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            pid_ = -1;
            error = "failed to start the AWS stand-in";
            return;
        }
        std::string line = readLine(pipeFds[0], std::chrono::seconds(30));
        ::close(pipeFds[0]);
        auto doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_discarded() || !doc.contains("port")) {
            error = "the AWS stand-in did not start within 30 s: " + readFile(log_.sub("standin.log"));
            return;
        }
        endpoint = "http://127.0.0.1:" + std::to_string(doc.value("port", 0));
        accessKeyId = doc.value("access_key_id", "");
        secretAccessKey = doc.value("secret_access_key", "");
        roleArn = doc.value("role_arn", "");
    }

    ~AwsStandIn() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }

    AwsStandIn(const AwsStandIn&) = delete;
    AwsStandIn& operator=(const AwsStandIn&) = delete;

    // The requests served so far, one "METHOD PATH" line each.
    std::string requestLog() const { return readFile(log_.sub("standin.log")); }

    std::string error;  // empty when the stand-in is ready
    std::string endpoint;
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string roleArn;

private:
    // The first line the stand-in prints, waiting at most `limit`.
    static std::string readLine(int fd, std::chrono::seconds limit) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    TempDir log_;
    pid_t pid_ = -1;
};

}  // namespace mlf::test
