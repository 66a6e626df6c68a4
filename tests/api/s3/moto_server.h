// A moto server on 127.0.0.1 with signature checking on, prepared with an IAM
// user, a role and buckets (see moto_setup.py). Shared by the S3 probe tests
// and the end-to-end tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

class MotoServer {
public:
    // Empty when python3 can import moto and boto3, else the reason.
    static std::string unavailableReason() {
        auto r = run({"python3", "-c", "import moto.server, boto3"});
        return r.exitCode == 0 ? "" : "python3 cannot import moto (and boto3): " + r.err;
    }

    MotoServer() {
        port_ = freePort();
        endpoint = "http://127.0.0.1:" + std::to_string(port_);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string(*e).starts_with("INITIAL_NO_AUTH_ACTION_COUNT=")) env.emplace_back(*e);
        }
        env.emplace_back("INITIAL_NO_AUTH_ACTION_COUNT=0");
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string portText = std::to_string(port_);
        std::vector<std::string> args = {"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", portText};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.sub("moto.log").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            error = "failed to start moto";
            return;
        }
        if (!waitReady(std::chrono::seconds(30))) {
            error = "moto did not accept connections within 30 s: " + readFile(log_.sub("moto.log"));
            return;
        }
        RunOptions options;
        options.env = {{"AWS_CONFIG_FILE", "/dev/null"}, {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
                       {"AWS_PROFILE", std::nullopt}};
        options.timeout = std::chrono::seconds(60);
        auto setup = run({"python3", std::string(MLF_SOURCE_DIR) + "/tests/api/s3/moto_setup.py", endpoint}, options);
        if (setup.exitCode != 0) {
            error = "moto setup failed: " + setup.err;
            return;
        }
        auto doc = nlohmann::json::parse(setup.out, nullptr, false);
        if (doc.is_discarded()) {
            error = "moto setup printed no JSON";
            return;
        }
        accessKeyId = doc.value("access_key_id", "");
        secretAccessKey = doc.value("secret_access_key", "");
        roleArn = doc.value("role_arn", "");
    }

    ~MotoServer() {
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

    MotoServer(const MotoServer&) = delete;
    MotoServer& operator=(const MotoServer&) = delete;

    std::string error;  // empty when the server is ready
    std::string endpoint;
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string roleArn;

private:
    static int freePort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

    bool waitReady(std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_));
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    TempDir log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace mlf::test
