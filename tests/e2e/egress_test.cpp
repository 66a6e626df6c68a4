// check-connectivity takes the path the collector takes: private
// authorities, client certificates, host name checks and server names
// against a local HTTPS endpoint; a real proxy on loopback; tokens from the
// service's credentials. Certificates are made here with openssl.
#include <sys/stat.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <memory>

#include "api/s3/aws_standin.h"
#include "support/background.h"
#include "support/process.h"

namespace mlf {
namespace {

using test::BackgroundProcess;
using test::RunResult;
using test::TempDir;

// Runs openssl; the test fails on a non-zero exit.
void openssl(const std::vector<std::string>& args, const std::string& cwd) {
    // Each call runs in cwd, so the relative key, request and certificate names in args are files
    // in that directory. The joined command line goes into the failure message.
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(30);
    const RunResult r = test::run(argv, options);
    ASSERT_EQ(r.exitCode, 0) << fmt::format("{}", fmt::join(argv, " ")) << "\n" << r.err;
}

// Two authorities and what they sign: servers for localhost and 127.0.0.1,
// one for another name only, one expired, a client certificate, and a client
// key under a pass phrase.
class Pki {
public:
    // The order matters: both authorities must exist before anything is signed with them, and
    // client.key must exist before pkey writes its pass-phrase-encrypted copy client-locked.key.
    Pki() {
        authority("ca", "Test Root");
        authority("other-ca", "Other Root");
        sign("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1", "30");
        sign("named", "ca", "ingest.internal", "DNS:ingest.internal", "30");
        // A validity of -1 days gives a certificate already past its end, which the expired cases
        // report as expired one day ago.
        sign("expired", "ca", "localhost", "DNS:localhost,IP:127.0.0.1", "-1");
        // Everything is signed by ca; other-ca signs nothing and is used only as a wrong
        // authority.
        sign("client", "ca", "probe client", "DNS:client", "30");
        openssl({"pkey", "-in", "client.key", "-out", "client-locked.key", "-aes256", "-passout", "pass:open sesame"},
                dir_.path());
    }
    std::string path(const std::string& name) const { return dir_.sub(name); }

private:
    // Makes a self-signed P-256 certificate valid for 30 days, with an unencrypted key (-nodes) in
    // name.key and the certificate in name.pem.
    void authority(const std::string& name, const std::string& cn) {
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 name + ".key", "-out", name + ".pem", "-days", "30", "-subj", "/CN=" + cn},
                dir_.path());
    }
    // Makes a key and a request for cn, then has ca sign it for `days` days with the
    // subjectAltName from name.ext. The results are name.key and name.pem.
    void sign(const std::string& name, const std::string& ca, const std::string& cn, const std::string& san,
              const std::string& days) {
        dir_.write(name + ".ext", "subjectAltName=" + san + "\n");
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn},
                dir_.path());
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-days", days,
                 "-extfile", name + ".ext", "-out", name + ".pem"},
                dir_.path());
    }
    TempDir dir_;
};

// The HTTPS endpoint of tls_endpoint.py on a port of its own.
class Endpoint {
public:
    // The script gets the port, the certificate and its key, plus ca.pem when requireClient is
    // set. The test cases show that a client without a certificate then fails.
    Endpoint(const Pki& pki, const std::string& cert, bool requireClient) : port_(test::freeLoopbackPort()) {
        std::vector<std::string> argv{"/usr/bin/python3", std::string(MLF_SOURCE_DIR) + "/tests/e2e/tls_endpoint.py",
                                      std::to_string(port_), pki.path(cert + ".pem"), pki.path(cert + ".key")};
        if (requireClient) argv.push_back(pki.path("ca.pem"));
        process_ = std::make_unique<BackgroundProcess>(argv, log_.sub("endpoint.log"));
        // The constructor does not fail when the port never opens. It only records this, so each
        // test checks error() before using the endpoint.
        ready_ = process_->waitForPort(port_);
    }
    std::string error() const { return ready_ ? "" : process_->error(); }
    int port() const { return port_; }
    std::string url(const std::string& host = "127.0.0.1") const {
        return fmt::format("https://{}:{}/ingest", host, port_);
    }
    // The endpoint's output, which the tests search for the headers the probe sent.
    std::string log() const { return test::readFile(log_.sub("endpoint.log")); }

private:
    TempDir log_;
    int port_;
    std::unique_ptr<BackgroundProcess> process_;
    bool ready_ = false;
};

// tinyproxy with a configuration of its own, on a port of its own;
// `credentials` as "user password" asks clients for them.
class Proxy {
public:
    explicit Proxy(const std::string& credentials = "") : port_(test::freeLoopbackPort()) {
        std::string conf = fmt::format(
            "Port {}\nListen 127.0.0.1\nTimeout 10\nLogFile \"{}\"\nLogLevel Info\nMaxClients 8\nAllow 127.0.0.1\n",
            port_, dir_.sub("proxy.log"));
        // The credentials become a BasicAuth line, user and password separated by a space, so
        // clients must send them.
        if (!credentials.empty()) conf += "BasicAuth " + credentials + "\n";
        dir_.write("tinyproxy.conf", conf);
        process_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.sub("tinyproxy.conf")}, dir_.sub("stdout.log"));
        ready_ = process_->waitForPort(port_);
    }
    std::string error() const { return ready_ ? "" : process_->error(); }
    std::string url(const std::string& userInfo = "") const {
        return fmt::format("http://{}127.0.0.1:{}", userInfo.empty() ? "" : userInfo + "@", port_);
    }
    std::string log() const { return test::readFile(dir_.sub("proxy.log")); }

private:
    TempDir dir_;
    int port_;
    std::unique_ptr<BackgroundProcess> process_;
    bool ready_ = false;
};

// command -v is a shell builtin, so it runs through sh; exit 0 means tinyproxy is on PATH.
bool haveTinyproxy() { return test::run({"sh", "-c", "command -v tinyproxy"}).exitCode == 0; }

// A configuration of one forwarder "probe" whose output is `output` (YAML
// lines indented by six spaces), and the run of a command over it.
class ProbeConfig {
public:
    // output must already be indented six spaces to sit under the output key that probe.yaml ends
    // with.
    ProbeConfig(const std::string& output, const std::string& main = "log_level: info\n") {
        dir_.write("conf/morvane.conf", main);
        dir_.write("conf/forwarders.d/probe.yaml",
                   "forwarders:\n  probe:\n    input: {type: file, path: /var/log/x.log}\n    output:\n" + output);
    }
    // mkdir's result is ignored, since a second call finds the directory already there. chmod then
    // sets the exact mode whatever the umask. Calling again with the same name rewrites the file,
    // which one test uses to change 0644 to 0600.
    std::string credential(const std::string& name, const std::string& value, int mode) {
        ::mkdir(dir_.sub("credentials").c_str(), 0700);
        const std::string path = dir_.write("credentials/" + name, value, mode);
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
        return path;
    }
    // Every proxy variable and VECTOR_PATH are removed, so only proxy settings in the
    // configuration apply. CREDENTIALS_DIRECTORY points at credentials even when no credential was
    // written.
    RunResult run(const std::string& command = "check-connectivity") const {
        test::RunOptions o;
        o.env["MORVANE_CONFIG"] = dir_.sub("conf");
        o.env["CREDENTIALS_DIRECTORY"] = dir_.sub("credentials");
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
            o.env[name] = std::nullopt;
        }
        o.env["VECTOR_PATH"] = std::nullopt;
        o.timeout = std::chrono::seconds(30);
        return test::runForwarder({command}, o);
    }

private:
    TempDir dir_;
};

// One Pki is made for the whole suite and shared by every test, since it takes many openssl runs.
// The tests only read its files.
class Egress : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new Pki(); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    // Each key becomes a line indented eight spaces under a tls: key at six, matching
    // ProbeConfig's output indentation.
    static std::string tlsLines(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::string out = "      tls:\n";
        for (const auto& [k, v] : keys) out += "        " + k + ": " + v + "\n";
        return out;
    }
    static Pki* pki;
};
Pki* Egress::pki = nullptr;

TEST_F(Egress, TlsAsTheSinkWouldUseIt) {
    Endpoint mutual(*pki, "server", true);
    ASSERT_EQ(mutual.error(), "");
    Endpoint named(*pki, "named", false);
    ASSERT_EQ(named.error(), "");
    Endpoint expired(*pki, "expired", false);
    ASSERT_EQ(expired.error(), "");
    const std::string ca = pki->path("ca.pem");
    const std::string client[][2] = {{"cert_file", pki->path("client.pem")}, {"key_file", pki->path("client.key")}};
    const struct {
        const char* label;
        std::string url;
        std::vector<std::pair<std::string, std::string>> tls;
        const char* outcome;  // a part of the report's line after the head line
    } cases[] = {
        {"private authority and client certificate",
         mutual.url(),
         {{"ca_file", ca}, {"cert_file", pki->path("client.pem")}, {"key_file", pki->path("client.key")}},
         "    Success\n    Certificate: CN = localhost\n    Issuer:      CN = Test Root\n    Expires:     in "},
        {"no client certificate", mutual.url(), {{"ca_file", ca}}, "    Failed: "},
        {"the system's authorities",
         mutual.url(),
         {{"cert_file", pki->path("client.pem")}, {"key_file", pki->path("client.key")}},
         "    Failed: failed to send request: SSL certificate problem: "},
        {"another authority",
         mutual.url(),
         {{"ca_file", pki->path("other-ca.pem")},
          {"cert_file", pki->path("client.pem")},
          {"key_file", pki->path("client.key")}},
         "    Failed: failed to send request: SSL certificate problem: "},
        {"host name mismatch",
         named.url(),
         {{"ca_file", ca}},
         "    Failed: failed to send request: SSL: no alternative certificate subject name matches"},
        {"host name not checked",
         named.url(),
         {{"ca_file", ca}, {"verify_hostname", "false"}},
         "    Success\n    Certificate: CN = ingest.internal"},
        {"server name",
         named.url(),
         {{"ca_file", ca}, {"server_name", "ingest.internal"}},
         "    Success\n    Certificate: CN = ingest.internal"},
        {"expired certificate",
         expired.url(),
         {{"ca_file", ca}},
         "    Failed: failed to send request: SSL certificate problem: certificate has expired"},
        {"expired certificate not verified",
         expired.url(),
         {{"ca_file", ca}, {"verify_certificate", "false"}},
         "    Success\n    Certificate: CN = localhost\n    Issuer:      CN = Test Root\n    Expired:     1 day(s) "
         "ago"},
    };
    // Each case gets a fresh configuration. The report must show the probe's head line directly
    // followed by the expected outcome. The exit code is 0 exactly when that outcome starts with
    // Success.
    for (const auto& c : cases) {
        ProbeConfig setup("      url: " + c.url + "\n" + tlsLines(c.tls));
        const RunResult r = setup.run();
        const std::string head = "[probe] " + c.url + "\n";
        EXPECT_NE(r.out.find(head + c.outcome), std::string::npos) << c.label << "\n" << r.out << r.err;
        EXPECT_EQ(r.exitCode, std::string_view(c.outcome).starts_with("    Success") ? 0 : 1) << c.label;
    }
    // The server name is what was checked; the Host header stays the URL's.
    EXPECT_NE(named.log().find(fmt::format("Host: 127.0.0.1:{}", named.port())), std::string::npos) << named.log();
}

TEST_F(Egress, KeyPassPhraseAndTokenFromCredentials) {
    Endpoint mutual(*pki, "server", true);
    ASSERT_EQ(mutual.error(), "");
    const std::string output = "      url: " + mutual.url() + "\n" +
                               tlsLines({{"ca_file", pki->path("ca.pem")},
                                         {"cert_file", pki->path("client.pem")},
                                         {"key_file", pki->path("client-locked.key")},
                                         {"key_pass", "{credential: key_pass}"}}) +
                               "      auth: {type: bearer, token: {credential: app_token}}\n";
    {
        ProbeConfig setup(output);
        // The pass phrase has a trailing newline and still unlocks client-locked.key in the later
        // successful run. The token starts at mode 0644, so the first run must refuse it.
        setup.credential("key_pass", "open sesame\n", 0600);
        const std::string token = setup.credential("app_token", "token-from-file \n", 0644);
        const RunResult r = setup.run();
        // The refusal names the token file's full path and its mode.
        EXPECT_NE(r.out.find(fmt::format("    Failed: bearer token: {}: mode 0644 lets group or others read or "
                                         "write it (chmod 600, or 400)",
                                         token)),
                  std::string::npos)
            << r.out;
        // Rewriting the same content with 0600 lets the next run succeed against the endpoint that
        // requires a client certificate.
        setup.credential("app_token", "token-from-file \n", 0600);
        const RunResult ok = setup.run();
        EXPECT_NE(ok.out.find("    Success\n"), std::string::npos) << ok.out << ok.err;
        // Trailing whitespace is not part of the token, as the collector reads it.
        EXPECT_NE(mutual.log().find("Authorization: Bearer token-from-file\n"), std::string::npos) << mutual.log();

        // render shows each credential as a SECRET placeholder keyed by the credential's name, not
        // its content.
        const RunResult shown = setup.run("render");
        EXPECT_NE(shown.out.find("token: \"SECRET[morvane_credentials.app_token]\""), std::string::npos)
            << shown.out << shown.err;
        EXPECT_NE(shown.out.find("key_pass: \"SECRET[morvane_credentials.key_pass]\""), std::string::npos);
        // The token text must appear in neither stream of the three runs; stdout is also searched
        // for the pass phrase.
        for (const RunResult* run : {&r, &ok, &shown}) {
            EXPECT_EQ(run->out.find("token-from-file"), std::string::npos);
            EXPECT_EQ(run->err.find("token-from-file"), std::string::npos);
            EXPECT_EQ(run->out.find("open sesame"), std::string::npos);
        }
    }
    {
        // A wrong pass phrase with otherwise valid files must make the probe fail with exit 1.
        ProbeConfig wrongPass(output);
        wrongPass.credential("key_pass", "not it", 0600);
        wrongPass.credential("app_token", "t", 0600);
        const RunResult r = wrongPass.run();
        EXPECT_NE(r.out.find("    Failed: "), std::string::npos) << r.out;
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST_F(Egress, ValidateWarnsAndStartRefusesATokenOthersCanRead) {
    ProbeConfig setup(
        "      url: https://127.0.0.1:9/ingest\n      auth: {type: bearer, token: {credential: app_token}}\n");
    const std::string token = setup.credential("app_token", "t0ken-value\n", 0644);
    const std::string problem =
        "output.auth.token: " + token + ": mode 0644 lets group or others read or write it (chmod 600, or 400)";

    // validate reports the mode problem and still exits 0. Its line wraps the same problem text
    // that start refuses with in the forwarder name and " here".
    const RunResult validated = setup.run("validate");
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
    EXPECT_NE(validated.out.find("forwarder \"probe\": " + problem + " here"), std::string::npos) << validated.out;

    const RunResult started = setup.run("start");
    // start exits 78 here, as it does when it refuses a configuration.
    EXPECT_EQ(started.exitCode, 78) << started.out << started.err;
    // The one forwarder is left out for it, so none is left to run.
    EXPECT_NE(started.err.find("no forwarder can run on this host: probe: " + problem), std::string::npos)
        << started.err;
    // Neither command may show the token's content.
    for (const RunResult* r : {&validated, &started}) {
        EXPECT_EQ(r->out.find("t0ken-value"), std::string::npos);
        EXPECT_EQ(r->err.find("t0ken-value"), std::string::npos);
    }
}

TEST_F(Egress, ProbesGoThroughTheProxy) {
    if (!haveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    Endpoint endpoint(*pki, "server", false);
    ASSERT_EQ(endpoint.error(), "");
    Proxy open;
    ASSERT_EQ(open.error(), "");
    const std::string output = "      url: " + endpoint.url() + "\n" + tlsLines({{"ca_file", pki->path("ca.pem")}});
    // A proxied HTTPS request shows in tinyproxy's log as a CONNECT to the endpoint's address and
    // port.
    const std::string connect = fmt::format("CONNECT 127.0.0.1:{}", endpoint.port());

    ProbeConfig through(output, "proxy: {https: \"" + open.url() + "\"}\n");
    const RunResult r = through.run();
    EXPECT_NE(r.out.find("    Through proxy " + open.url() + "\n    Success\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(open.log().find(connect), std::string::npos) << open.log();

    // The log size so far marks where later runs begin, so the two direct runs are checked only
    // against what they add.
    const size_t before = open.log().size();
    ProbeConfig bypass(output, "proxy: {https: \"" + open.url() + "\", no_proxy: [127.0.0.1]}\n");
    const RunResult direct = bypass.run();
    EXPECT_NE(direct.out.find("    Success\n"), std::string::npos) << direct.out << direct.err;
    EXPECT_EQ(open.log().substr(before).find("CONNECT"), std::string::npos) << open.log();

    // The forwarder's own `proxy: off` goes direct too.
    ProbeConfig off(output + "      proxy: off\n", "proxy: {https: \"" + open.url() + "\"}\n");
    const RunResult offRun = off.run();
    // The head line is followed directly by Success, with no Through proxy line between them.
    EXPECT_NE(offRun.out.find("[probe] " + endpoint.url() + "\n    Success\n"), std::string::npos) << offRun.out;
    EXPECT_EQ(open.log().substr(before).find("CONNECT"), std::string::npos) << open.log();
}

TEST_F(Egress, TheS3ProbeGoesThroughTheProxy) {
    if (!haveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    if (std::string reason = test::AwsStandIn::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
    test::AwsStandIn aws;
    ASSERT_TRUE(aws.error.empty()) << aws.error;
    Proxy open;
    ASSERT_EQ(open.error(), "");
    TempDir dir;
    // Both the http and the https proxy point at tinyproxy, so the probe goes through it whichever
    // scheme aws.endpoint uses.
    dir.write("conf/morvane.conf", "proxy: {http: \"" + open.url() + "\", https: \"" + open.url() + "\"}\n");
    dir.write("conf/forwarders.d/s3.yaml",
              "forwarders:\n  archive:\n    input: {type: file, path: /var/log/x.log}\n"
              "    output: {type: s3, bucket: probe-bucket, region: us-east-1}\n");
    test::RunOptions o;
    o.env["MORVANE_CONFIG"] = dir.sub("conf");
    // HOME, the unset variables, the config and credentials files pointed at missing paths, and
    // disabled instance metadata leave only the key, secret and S3 endpoint set below as the
    // source of credentials and endpoint.
    o.env["HOME"] = dir.path();
    for (const char* name : {"AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL", "AWS_WEB_IDENTITY_TOKEN_FILE",
                             "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"}) {
        o.env[name] = std::nullopt;
    }
    o.env["AWS_CONFIG_FILE"] = dir.sub("no-aws-config");
    o.env["AWS_SHARED_CREDENTIALS_FILE"] = dir.sub("no-aws-credentials");
    o.env["AWS_EC2_METADATA_DISABLED"] = "true";
    o.env["AWS_ACCESS_KEY_ID"] = aws.accessKeyId;
    o.env["AWS_SECRET_ACCESS_KEY"] = aws.secretAccessKey;
    o.env["AWS_ENDPOINT_URL_S3"] = aws.endpoint;
    o.timeout = std::chrono::seconds(60);
    const RunResult r = test::runForwarder({"check-connectivity"}, o);
    EXPECT_NE(
        r.out.find("[archive] s3://probe-bucket (us-east-1)\n    Through proxy " + open.url() + "\n    Success\n"),
        std::string::npos)
        << r.out << r.err;
    // A request line holding the endpoint's full URL, not a CONNECT, is how a client asks a proxy
    // for a plain-HTTP resource. Seeing HEAD with that URL shows the S3 probe went through
    // tinyproxy.
    EXPECT_NE(open.log().find("HEAD " + aws.endpoint + "/"), std::string::npos) << open.log();
}

TEST_F(Egress, ProxyCredentialsAreShownNowhere) {
    if (!haveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    Endpoint endpoint(*pki, "server", false);
    ASSERT_EQ(endpoint.error(), "");
    // tinyproxy requires user probe with password s3cretpw. The first case sends it and must
    // succeed; the second sends a wrong password and must fail with exit 1.
    Proxy guarded("probe s3cretpw");
    ASSERT_EQ(guarded.error(), "");
    const std::string output = "      url: " + endpoint.url() + "\n" + tlsLines({{"ca_file", pki->path("ca.pem")}});
    const struct {
        const char* userInfo;
        bool succeeds;
    } cases[] = {{"probe:s3cretpw", true}, {"probe:wr0ngpw", false}};
    for (const auto& c : cases) {
        ProbeConfig setup(output + "      proxy: {https: \"" + guarded.url(c.userInfo) + "\"}\n");
        const RunResult r = setup.run();
        // Both cases show the proxy URL with the whole user part as [REDACTED]. Neither password
        // may appear in either stream, and render must not show the case's user part.
        EXPECT_NE(r.out.find("    Through proxy " + guarded.url("[REDACTED]") + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.exitCode, c.succeeds ? 0 : 1) << r.out << r.err;
        for (const char* secret : {"s3cretpw", "wr0ngpw"}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        }
        const RunResult shown = setup.run("render");
        EXPECT_EQ(shown.out.find(c.userInfo), std::string::npos) << shown.out;
    }
    // The successful case reached the endpoint through the guarded proxy, so its CONNECT is in the
    // log.
    EXPECT_NE(guarded.log().find(fmt::format("CONNECT 127.0.0.1:{}", endpoint.port())), std::string::npos)
        << guarded.log();
}

}  // namespace
}  // namespace mlf
