// The check-connectivity command, run as the built executable against local
// HTTP destinations and the S3 stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "api/s3/aws_standin.h"
#include "fakes/http_destination.h"
#include "support/process.h"

namespace mlf {
namespace {

using test::HttpDestination;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

// The message of the single ERROR record on standard error, unquoted;
// "<no single error record>" when standard error holds anything else.
std::string errorMessage(const std::string& err) {
    static const std::regex record(R"re(time=\S+ level=ERROR msg="((?:[^"\\]|\\.)*)"\n)re");
    std::smatch m;
    if (!std::regex_match(err, m, record)) return "<no single error record>";
    std::string out;
    std::string quoted = m[1];
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        out += quoted[i];
    }
    return out;
}

std::string httpForwarder(const std::string& name, const std::string& url, const std::string& token = "") {
    std::string out =
        "  " + name + ":\n    input: {type: file, path: /var/log/x.log}\n    output:\n      url: \"" + url + "\"\n";
    if (!token.empty()) out += "      auth: {type: bearer, token: \"" + token + "\"}\n";
    return out;
}

std::string s3Forwarder(const std::string& name, const std::string& bucket) {
    return "  " + name + ":\n    input: {type: file, path: /var/log/x.log}\n    output: {type: s3, bucket: " + bucket +
           ", region: us-east-1}\n";
}

// A configuration directory with the given forwarders in one file.
class ConfigDir {
public:
    explicit ConfigDir(const std::string& forwarders, const std::string& main = "log_level: info\n") {
        dir_.write("morvane.conf", main);
        dir_.write("forwarders.d/probe.yaml", "forwarders:\n" + forwarders);
    }
    // No AWS settings of the host leak in: only what the test gives.
    RunOptions options(std::map<std::string, std::string> env = {}) const {
        RunOptions o;
        o.env["MORVANE_CONFIG"] = dir_.path();
        o.env["HOME"] = dir_.path();
        for (const char* name :
             {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL",
              "AWS_ENDPOINT_URL_S3", "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_CONTAINER_CREDENTIALS_FULL_URI",
              "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "MLF_E2E_UNSET_TOKEN"}) {
            o.env[name] = std::nullopt;
        }
        o.env["AWS_CONFIG_FILE"] = dir_.sub("no-aws-config");
        o.env["AWS_SHARED_CREDENTIALS_FILE"] = dir_.sub("no-aws-credentials");
        o.env["AWS_EC2_METADATA_DISABLED"] = "true";
        for (const auto& [k, v] : env) o.env[k] = v;
        o.timeout = std::chrono::seconds(60);
        return o;
    }

private:
    TempDir dir_;
};

TEST(CheckConnectivityCommand, ReportForEveryKindOfForwarder) {
    if (std::string reason = test::AwsStandIn::unavailableReason(); !reason.empty()) {
        GTEST_SKIP() << "skipping: " << reason;
    }
    test::AwsStandIn aws;
    ASSERT_TRUE(aws.error.empty()) << aws.error;
    HttpDestination accepting(204, "");
    HttpDestination refusing(401, "invalid token");

    ConfigDir config(s3Forwarder("archive", "probe-bucket") + s3Forwarder("backup", "missing-bucket") +
                     httpForwarder("web", accepting.url(), "${MLF_E2E_TOKEN}") +
                     httpForwarder("audit", refusing.url(), "wrong-token") + httpForwarder("Zeta", accepting.url()) +
                     httpForwarder("unresolved", accepting.url(), "${MLF_E2E_UNSET_TOKEN}"));
    RunResult r =
        test::runForwarder({"check-connectivity"}, config.options({{"MLF_E2E_TOKEN", "resolved-token"},
                                                                   {"AWS_ACCESS_KEY_ID", aws.accessKeyId},
                                                                   {"AWS_SECRET_ACCESS_KEY", aws.secretAccessKey},
                                                                   {"AWS_ENDPOINT_URL_S3", aws.endpoint}}));

    EXPECT_EQ(r.out,
              "Testing connectivity to 6 destination(s)...\n"
              "\n"
              "[Zeta] " +
                  accepting.url() +
                  "\n"
                  "    Success\n"
                  "\n"
                  "[archive] s3://probe-bucket (us-east-1)\n"
                  "    Success\n"
                  "\n"
                  "[audit] " +
                  refusing.url() +
                  "\n"
                  "    Failed: HTTP 401: invalid token\n"
                  "\n"
                  "[backup] s3://missing-bucket (us-east-1)\n"
                  "    Failed: HeadBucket failed for bucket \"missing-bucket\" in region \"us-east-1\": S3 answered "
                  "HTTP 404 Not Found\n"
                  "\n"
                  "[unresolved] " +
                  accepting.url() +
                  "\n"
                  "    Failed: bearer token: env var MLF_E2E_UNSET_TOKEN is not set\n"
                  "\n"
                  "[web] " +
                  accepting.url() +
                  "\n"
                  "    Success\n"
                  "\n"
                  "Summary:\n"
                  "  Success: 3\n"
                  "  Failed:  3\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(errorMessage(r.err), "connectivity test failed for 3 forwarder(s)");
    EXPECT_EQ(r.out.find(aws.secretAccessKey), std::string::npos);
    EXPECT_EQ(r.err.find(aws.secretAccessKey), std::string::npos);

    // Zeta without a token, web with the resolved one; nothing for the
    // unresolved token.
    auto got = accepting.received();
    // The probes run side by side, so the two requests may arrive in either order.
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> authorizations = {got[0].header("Authorization"), got[1].header("Authorization")};
    std::sort(authorizations.begin(), authorizations.end());
    EXPECT_EQ(authorizations, (std::vector<std::string>{"<absent>", "Bearer resolved-token"}));
    for (const auto& req : got) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.body, "{}");
        EXPECT_EQ(req.header("Content-Type"), "text/plain");
    }
    ASSERT_EQ(refusing.received().size(), 1u);
    EXPECT_EQ(refusing.received()[0].header("Authorization"), "Bearer wrong-token");

    // A wrong secret fails the S3 forwarders only.
    r = test::runForwarder({"check-connectivity", "-f", "archive"},
                           config.options({{"AWS_ACCESS_KEY_ID", aws.accessKeyId},
                                           {"AWS_SECRET_ACCESS_KEY", "not-the-secret"},
                                           {"AWS_ENDPOINT_URL_S3", aws.endpoint}}));
    EXPECT_EQ(r.out,
              "Testing connectivity to 1 destination(s)...\n\n"
              "[archive] s3://probe-bucket (us-east-1)\n"
              "    Failed: HeadBucket failed for bucket \"probe-bucket\" in region \"us-east-1\": S3 answered HTTP "
              "403 Forbidden\n\n"
              "Summary:\n  Success: 0\n  Failed:  1\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("not-the-secret"), std::string::npos);
    EXPECT_EQ(r.err.find("not-the-secret"), std::string::npos);
}

TEST(CheckConnectivityCommand, ForwarderFlag) {
    HttpDestination accepting(200, "");
    ConfigDir config(httpForwarder("alpha", accepting.url()) + httpForwarder("beta", accepting.url()));
    const std::string onlyAlpha = "Testing connectivity to 1 destination(s)...\n\n[alpha] " + accepting.url() +
                                  "\n    Success\n\nSummary:\n  Success: 1\n  Failed:  0\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "alpha"},
                                                 {"--forwarder", "alpha"},
                                                 {"--forwarder=alpha"},
                                                 {"-f", "alpha", "ignored-argument"}}) {
        std::vector<std::string> argv = {"check-connectivity"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = test::runForwarder(argv, config.options());
        EXPECT_EQ(r.out, onlyAlpha) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
    }
    // An empty value tests every forwarder.
    RunResult all = test::runForwarder({"check-connectivity", "--forwarder", ""}, config.options());
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.out.find("Testing connectivity to 2 destination(s)...\n"), std::string::npos);
    EXPECT_NE(all.out.find("  Success: 2\n  Failed:  0\n"), std::string::npos);
    EXPECT_EQ(accepting.received().size(), 6u);
}

// Each -f names one more forwarder to test, each once and in name order; a
// name that is not configured fails before anything is sent.
TEST(CheckConnectivityCommand, RepeatedForwarderFlag) {
    HttpDestination accepting(200, "");
    ConfigDir config(httpForwarder("alpha", accepting.url()) + httpForwarder("beta", accepting.url()) +
                     httpForwarder("gamma", accepting.url()));
    const auto block = [&](const std::string& name) {
        return "[" + name + "] " + accepting.url() + "\n    Success\n\n";
    };
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> tested;
    } cases[] = {
        {{"-f", "gamma", "-f", "alpha"}, {"alpha", "gamma"}},
        {{"--forwarder", "beta", "-f", "alpha", "--forwarder=gamma"}, {"alpha", "beta", "gamma"}},
        {{"-f", "beta", "-f", "beta"}, {"beta"}},
        {{"-f", "", "-f", "beta"}, {"beta"}},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv = {"check-connectivity"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = test::runForwarder(argv, config.options());
        std::string expected = fmt::format("Testing connectivity to {} destination(s)...\n\n", c.tested.size());
        for (const std::string& name : c.tested) expected += block(name);
        expected += fmt::format("Summary:\n  Success: {}\n  Failed:  0\n", c.tested.size());
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        sent += c.tested.size();
        EXPECT_EQ(accepting.received().size(), sent);
    }

    const RunResult unknown =
        test::runForwarder({"check-connectivity", "-f", "alpha", "-f", "delta"}, config.options());
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(errorMessage(unknown.err).starts_with("forwarder \"delta\" not found")) << unknown.err;
    EXPECT_EQ(accepting.received().size(), sent);
}

TEST(CheckConnectivityCommand, FailuresBeforeAnyOutput) {
    HttpDestination accepting(200, "");
    ConfigDir config(httpForwarder("alpha", accepting.url()));
    RunResult r = test::runForwarder({"check-connectivity", "-f", "nope\"x"}, config.options());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(errorMessage(r.err), "forwarder \"nope\\\"x\" not found; the one configured is \"alpha\"");

    // Flag values that are no duration fail before anything is loaded.
    const std::string malformed = "expected a number with a unit (ms, s, m or h), e.g. 500ms, 10s or 1m30s";
    for (const auto& [value, reason] :
         std::vector<std::pair<std::string, std::string>>{{"10", malformed},
                                                          {"abc", malformed},
                                                          {"-1s", malformed},
                                                          {"0s", "must be at least 1ms"},
                                                          {"25h", "must be at most 24h"}}) {
        r = test::runForwarder({"check-connectivity", "--timeout", value}, config.options());
        EXPECT_EQ(r.out, "") << value;
        EXPECT_EQ(r.exitCode, 1) << value;
        EXPECT_EQ(errorMessage(r.err), "invalid value \"" + value + "\" for flag \"--timeout\": " + reason);
    }

    // An invalid configuration is a plain failure here, not a configuration exit code.
    ConfigDir invalid("  broken:\n    input: {type: file, path: /var/log/x.log}\n    output: {type: ftp}\n");
    r = test::runForwarder({"check-connectivity"}, invalid.options());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(errorMessage(r.err).starts_with("failed to load config: ")) << r.err;

    // A URL with a line break and a terminal control is refused, and the
    // record that says so holds neither.
    ConfigDir forged(httpForwarder("crlf", "http://127.0.0.1:1/a\\r\\n    Success\\e[2J"));
    r = test::runForwarder({"check-connectivity"}, forged.options());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(errorMessage(r.err).starts_with("failed to load config: ")) << r.err;
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    EXPECT_TRUE(accepting.received().empty());
}

TEST(CheckConnectivityCommand, AnUnknownForwarderListsTheNamesThatExist) {
    std::string some;
    for (const char* name : {"beta", "alpha", "Zeta"}) some += httpForwarder(name, "http://127.0.0.1:1/");
    std::string many;
    std::string all25;
    for (int i = 0; i < 25; ++i) {
        const std::string name = fmt::format("app{:02}", i);
        many += httpForwarder(name, "http://127.0.0.1:1/");
        all25 += (i == 0 ? "\"" : ", \"") + name + "\"";
    }
    const struct {
        std::string forwarders;
        std::string message;
    } cases[] = {
        {some,
         "forwarder \"alpah\" not found (did you mean \"alpha\"?); those configured are \"Zeta\", \"alpha\", "
         "\"beta\""},
        {many, "forwarder \"alpah\" not found; those configured are " + all25},
    };
    for (const auto& c : cases) {
        ConfigDir config(c.forwarders);
        RunResult r = test::runForwarder({"check-connectivity", "-f", "alpah"}, config.options());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(errorMessage(r.err), c.message);
    }
}

// A local port that accepts connections and never answers; closed on
// destruction.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(fd_); }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(CheckConnectivityCommand, TimeoutFlagLimitsEachTest) {
    SilentListener silent;
    ConfigDir config(httpForwarder("http", silent.url("/ingest")) + s3Forwarder("s3", "probe-bucket"));
    RunResult r = test::runForwarder(
        {"check-connectivity", "--timeout", "1.2s"},
        config.options(
            {{"AWS_ACCESS_KEY_ID", "k"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_ENDPOINT_URL_S3", silent.url()}}));
    EXPECT_EQ(r.exitCode, 1);
    // Both tests report the limit given, not the default ones. The S3 limit
    // covers the whole probe, so its last request gets what is left of it.
    static const std::regex report(
        "Testing connectivity to 2 destination\\(s\\)\\.\\.\\.\n\n"
        "\\[http\\] [^\n]+\n"
        "    Failed: failed to send request: Operation timed out after 1[12]\\d\\d milliseconds[^\n]*\n\n"
        "\\[s3\\] s3://probe-bucket \\(us-east-1\\)\n    Failed: HeadBucket failed for bucket \"probe-bucket\" in "
        "region "
        "\"us-east-1\": Operation timed out after (\\d{3}|1[0-2]\\d\\d) milliseconds[^\n]*\n\n"
        "Summary:\n  Success: 0\n  Failed:  2\n");
    EXPECT_TRUE(std::regex_match(r.out, report)) << r.out;
    EXPECT_LT(r.elapsed, std::chrono::seconds(8));  // a bound on a hang: the defaults would take 30 s
}

TEST(CheckConnectivityCommand, ProbesRunSideBySideAtMostSixteenAtOnce) {
    // Every request is held until 17 are held at once, which never happens
    // when at most 16 run; after 3 s of waiting the destination answers all.
    HttpDestination holding(
        test::DestinationBehaviour{200, "", test::Hostile::None, 17, std::chrono::milliseconds(3000)});
    std::string forwarders;
    std::string expected = "Testing connectivity to 20 destination(s)...\n\n";
    for (int i = 0; i < 20; ++i) {
        const std::string name = fmt::format("p{:02}", i);
        forwarders += httpForwarder(name, holding.url());
        expected += "[" + name + "] " + holding.url() + "\n    Success\n\n";
    }
    expected += "Summary:\n  Success: 20\n  Failed:  0\n";
    ConfigDir config(forwarders);
    RunResult r = test::runForwarder({"check-connectivity", "--timeout", "5s"}, config.options());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(holding.received().size(), 20u);
    EXPECT_EQ(holding.mostHeldAtOnce(), 16u);
}

// Peers that answer with too much, too slowly, with terminal controls or
// with the request itself: each run stays bounded in time and memory, and
// the report shows no control character and no token.
TEST(CheckConnectivityCommand, HostileDestinations) {
    const std::string token = "e2e-secret-token-0123456789";
    const struct {
        const char* name;
        test::Hostile hostile;
        int status;
        std::string failedLine;  // the line after the block's first; a regex when it starts with '^'
    } cases[] = {
        {"huge body", test::Hostile::HugeBody, 500, "    Failed: HTTP 500: " + std::string(512, 'A') + " [truncated]"},
        {"slow drip", test::Hostile::SlowDrip, 500, "^    Failed: HTTP 500: x+ \\[truncated\\]$"},
        {"escape sequences", test::Hostile::EscapeSequences, 500,
         R"(    Failed: HTTP 500: denied\x1b[2J\x1b[H\r\n    Success\n\x1b[31mred\x1b[0m\a\x7f\u009b2K\xff)"},
        {"echo of the request", test::Hostile::EchoRequest, 401,
         "^    Failed: HTTP 401: POST /ingest\\\\n.*"
         "Authorization: Bearer \\[REDACTED\\]\\\\n.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpDestination dest(test::DestinationBehaviour{c.status, "", c.hostile});
        // (A URL carrying a line break or a terminal control never gets this
        // far: validation refuses it.)
        ConfigDir config(httpForwarder("hostile", dest.url(), token));
        RunResult r = test::runForwarder({"check-connectivity", "--timeout", "2s"}, config.options());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_LT(r.elapsed, std::chrono::seconds(10));  // a bound on a hang
        if (test::PeakMemoryIsTheProgramsOwn) {
            EXPECT_LT(r.peakRssKb, 64 * 1024) << "KiB";  // a 128 MiB answer is never held
        }
        std::cout << "[ figures  ] " << c.name << ": " << r.elapsed.count() << " ms, peak RSS " << r.peakRssKb
                  << " KiB\n";
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
        EXPECT_EQ(r.out.find(token), std::string::npos);
        EXPECT_EQ(r.err.find(token), std::string::npos);

        std::vector<std::string> lines;
        for (size_t start = 0; start < r.out.size();) {
            size_t end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            lines.push_back(r.out.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), 8u) << r.out;
        EXPECT_EQ(lines[0], "Testing connectivity to 1 destination(s)...");
        EXPECT_EQ(lines[2], "[hostile] " + dest.url());
        if (std::string(c.failedLine).starts_with("^")) {
            EXPECT_TRUE(std::regex_match(lines[3], std::regex(c.failedLine))) << lines[3];
        } else {
            EXPECT_EQ(lines[3], c.failedLine);
        }
        EXPECT_EQ(lines[5], "Summary:");
        EXPECT_EQ(lines[7], "  Failed:  1");
    }
}

TEST(CheckConnectivityCommand, InsecureSkipVerify) {
    test::SelfSignedCertificate certificate;
    HttpDestination tls(200, "", &certificate);
    for (bool insecure : {true, false}) {
        SCOPED_TRACE(insecure);
        ConfigDir config(httpForwarder("tls", tls.url()),
                         std::string("log_level: info\ninsecure_skip_verify: ") + (insecure ? "true" : "false") + "\n");
        RunResult r = test::runForwarder({"check-connectivity"}, config.options());
        const std::string head = "Testing connectivity to 1 destination(s)...\n\n[tls] " + tls.url() + "\n";
        if (insecure) {
            // What the certificate says is shown, verified or not.
            EXPECT_TRUE(r.out.starts_with(head + "    Success\n    Certificate: CN = 127.0.0.1\n    Issuer:      CN = "
                                                 "127.0.0.1\n    Expires:     in "))
                << r.out;
            EXPECT_TRUE(r.out.ends_with(")\n\nSummary:\n  Success: 1\n  Failed:  0\n")) << r.out;
            EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
            EXPECT_TRUE(r.out.starts_with(head + "    Failed: failed to send request: ")) << r.out;
            EXPECT_TRUE(r.out.ends_with("\n\nSummary:\n  Success: 0\n  Failed:  1\n")) << r.out;
            EXPECT_EQ(r.exitCode, 1);
        }
    }
    EXPECT_EQ(tls.received().size(), 1u);
}

TEST(CheckConnectivityCommand, ReportLinesAppearWhileAProbeWaits) {
    // A destination that accepts connections and never answers.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow";
    ConfigDir config(httpForwarder("slow", url));

    // Standard output is a pipe, so nothing shows before exit unless the
    // command flushes as it writes.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with("MORVANE_CONFIG=")) env.emplace_back(*e);
    }
    env.push_back("MORVANE_CONFIG=" + config.options().env.at("MORVANE_CONFIG").value());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = test::forwarderBinary();
    std::string command = "check-connectivity";
    char* argv[] = {binary.data(), command.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(rc, 0);

    std::string seen;
    const std::string expected = "Testing connectivity to 1 destination(s)...\n\n[slow] " + url + "\n";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (seen.size() < expected.size() && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    const bool stillRunning = waitpid(pid, nullptr, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    close(listener);
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(seen, expected);
}

// What the lines of a one-forwarder report say after its head line.
std::string oneBlock(const std::string& head, const std::string& outcome, bool succeeded) {
    return "Testing connectivity to 1 destination(s)...\n\n" + head + "\n    " + outcome +
           "\n\nSummary:\n  Success: " + (succeeded ? "1" : "0") + "\n  Failed:  " + (succeeded ? "0" : "1") + "\n";
}

// The probe's request goes to the address configured and nowhere else: a
// redirect is a failure (a collector would not follow it either), and the
// place it names, on this or another host name, is never asked, so neither
// the token nor the event reaches it. Where it is shown, its credentials
// and query are not.
TEST(CheckConnectivityCommand, RedirectsAreNotFollowed) {
    HttpDestination target(200, "");
    const std::string targetPort = std::to_string(target.port());
    const struct {
        const char* name;
        int status;
        std::string location;
        std::string shown;  // in the report
    } cases[] = {
        {"302 to the same host", 302, target.url(), target.url()},
        {"307 to another name, with credentials and a query", 307,
         "http://user:pa55@localhost:" + targetPort + "/in?sig=SECRETSIG",
         "http://[REDACTED]@localhost:" + targetPort + "/in?[REDACTED]"},
        {"308 with a terminal control", 308, target.url("/\x1b[2J"), target.url("/\\x1b[2J")},
        {"303 to another scheme", 303, "ftp://127.0.0.1:" + targetPort + "/", "ftp://127.0.0.1:" + targetPort + "/"},
    };
    const std::string token = "redirect-token-0123";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpDestination redirecting(
            test::DestinationBehaviour{.status = c.status, .body = "", .headers = {{"Location", c.location}}});
        ConfigDir config(httpForwarder("moved", redirecting.url(), token));
        RunResult r = test::runForwarder({"check-connectivity", "--timeout", "5s"}, config.options());
        EXPECT_EQ(r.out,
                  oneBlock("[moved] " + redirecting.url(),
                           fmt::format("Failed: HTTP {}: redirected to {} (not followed)", c.status, c.shown), false));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.find("SECRETSIG"), std::string::npos);
        EXPECT_EQ(r.err.find("SECRETSIG"), std::string::npos);
        ASSERT_EQ(redirecting.received().size(), 1u);
        EXPECT_EQ(redirecting.received()[0].method, "POST");
    }
    EXPECT_TRUE(target.received().empty());

    // S3: the endpoint answers with a redirect to another host name; the
    // signed request with the session token goes there never.
    HttpDestination endpoint(test::DestinationBehaviour{
        .status = 307, .body = "", .headers = {{"Location", "http://localhost:" + targetPort + "/probe-bucket"}}});
    ConfigDir config(s3Forwarder("archive", "probe-bucket"));
    RunResult r = test::runForwarder({"check-connectivity", "--timeout", "5s"},
                                     config.options({{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                                     {"AWS_SECRET_ACCESS_KEY", "secret-access-key"},
                                                     {"AWS_SESSION_TOKEN", "session-token-0123"},
                                                     {"AWS_ENDPOINT_URL_S3", endpoint.url("")}}));
    EXPECT_EQ(r.out, oneBlock("[archive] s3://probe-bucket (us-east-1)",
                              "Failed: HeadBucket failed for bucket \"probe-bucket\" in region \"us-east-1\": S3 "
                              "answered HTTP 307 Temporary Redirect: redirected to http://localhost:" +
                                  targetPort + "/probe-bucket (not followed)",
                              false));
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(endpoint.received().size(), 1u);
    EXPECT_EQ(endpoint.received()[0].method, "HEAD");
    EXPECT_EQ(endpoint.received()[0].header("X-Amz-Security-Token"), "session-token-0123");
    EXPECT_TRUE(target.received().empty());
}

// The head line shows a URL as validate does: without the credentials
// before the host and without the query.
TEST(CheckConnectivityCommand, UrlCredentialsAreNotShown) {
    HttpDestination accepting(204, "");
    const std::string port = std::to_string(accepting.port());
    ConfigDir config(httpForwarder("app", "http://user:s3cret@127.0.0.1:" + port + "/x?api_key=TOPSECRET"));
    RunResult r = test::runForwarder({"check-connectivity"}, config.options());
    EXPECT_EQ(r.out, oneBlock("[app] http://[REDACTED]@127.0.0.1:" + port + "/x?[REDACTED]", "Success", true));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(accepting.received().size(), 1u);
    EXPECT_EQ(accepting.received()[0].path, "/x");
}

// A local server that answers every connection with the same bytes, read or
// not what was asked, and closes it.
class RawAnswer {
public:
    explicit RawAnswer(std::string bytes) : bytes_(std::move(bytes)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                if (stop_ || poll(&p, 1, 50) < 0) return;
                if ((p.revents & POLLIN) == 0) continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // The request's head, then the answer.
                std::string seen;
                char buf[4096];
                while (seen.find("\r\n\r\n") == std::string::npos) {
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 2000) <= 0) break;
                    ssize_t n = read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    seen.append(buf, static_cast<size_t>(n));
                }
                (void)!write(c, bytes_.data(), bytes_.size());
                close(c);
            }
        });
    }
    ~RawAnswer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ingest"; }

private:
    std::string bytes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A failure once the request was sent says that the answer was at fault,
// and a status without a body is shown without an empty reason.
TEST(CheckConnectivityCommand, AnswerFailuresAreNamedAsSuch) {
    const struct {
        const char* name;
        std::string answer;
        std::string outcome;
    } cases[] = {
        {"304 without a body", "HTTP/1.1 304 Not Modified\r\n\r\n", "Failed: HTTP 304"},
        {"500 with an empty body", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", "Failed: HTTP 500"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n",
         "Failed: the destination answered something that is not HTTP: Received HTTP/0.9 when not allowed"},
        {"cut off", "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\nabc",
         "Failed: failed to read the answer: transfer closed with 97 bytes remaining to read"},
        {"a broken header", "HTTP/1.1 500 Oops\r\nno colon here\r\nContent-Length: 0\r\n\r\n",
         "Failed: failed to read the answer: Header without colon"},
        {"nothing", "", "Failed: failed to read the answer: Empty reply from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswer peer(c.answer);
        ConfigDir config(httpForwarder("peer", peer.url()));
        RunResult r = test::runForwarder({"check-connectivity", "--timeout", "5s"}, config.options());
        EXPECT_EQ(r.out, oneBlock("[peer] " + peer.url(), c.outcome, false));
        EXPECT_EQ(r.exitCode, 1);
    }
}

// Where no thread can be made (a container at its process limit, a user at
// RLIMIT_NPROC), the probes run on the threads there are, or one after
// another on the command's own: the report is the same, nothing aborts.
TEST(CheckConnectivityCommand, ThreadLimitDoesNotAbort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
    // A user of this test alone: the limit counts every process of the user.
    const std::string user = "64917";
    HttpDestination accepting(200, "");
    std::string forwarders;
    std::string expected = "Testing connectivity to 3 destination(s)...\n\n";
    for (const char* name : {"a1", "a2", "a3"}) {
        forwarders += httpForwarder(name, accepting.url());
        expected += std::string("[") + name + "] " + accepting.url() + "\n    Success\n\n";
    }
    expected += "Summary:\n  Success: 3\n  Failed:  0\n";
    ConfigDir config(forwarders);
    RunOptions options = config.options();
    const std::string dir = options.env.at("MORVANE_CONFIG").value();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    if (test::LeakCheckNeedsAThread) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    }
    // 1: not one thread beside the main one; 3: two of the three wanted.
    for (const char* limit : {"1", "3"}) {
        SCOPED_TRACE(std::string("RLIMIT_NPROC ") + limit);
        RunResult r = test::run({"prlimit", std::string("--nproc=") + limit, "--", "setpriv", "--reuid=" + user,
                                 "--regid=" + user, "--clear-groups", test::forwarderBinary(), "check-connectivity"},
                                options);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.termSignal, 0);
    }
    EXPECT_EQ(accepting.received().size(), 6u);
}

// A report that cannot be written fails the run, though every test passed.
TEST(CheckConnectivityCommand, AReportThatCannotBeWrittenFailsTheRun) {
    HttpDestination accepting(200, "");
    ConfigDir config(httpForwarder("app", accepting.url()));
    RunResult fine = test::runForwarder({"check-connectivity"}, config.options());
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    RunResult full =
        test::run({"sh", "-c", "exec \"$0\" check-connectivity >/dev/full", test::forwarderBinary()}, config.options());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(errorMessage(full.err), "the output is incomplete: write to standard output: no space left on device");
}

}  // namespace
}  // namespace mlf
