// The per-forwarder checks of secret and TLS files, the warnings about
// certificates, and the digest of the secret files.
#include "config/secret_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/yaml_decode.h"
#include "support/process.h"

namespace mlf {
namespace {

using test::TempDir;

class SecretFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        auto openssl = [](const std::vector<std::string>& args) {
            std::vector<std::string> argv{"openssl"};
            argv.insert(argv.end(), args.begin(), args.end());
            test::RunOptions options;
            options.cwd = dir->path();
            const auto r = test::run(argv, options);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        // Self-signed; x509 takes a validity that ended before now.
        for (const auto& [name, days] : {std::pair{"good", "90"}, std::pair{"soon", "10"}, std::pair{"old", "-1"}}) {
            const std::string n(name);
            openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     n + ".key", "-out", n + ".csr", "-subj", "/CN=" + n});
            openssl({"x509", "-req", "-in", n + ".csr", "-signkey", n + ".key", "-days", days, "-out", n + ".pem"});
        }
        openssl({"pkey", "-in", "good.key", "-out", "locked.key", "-aes256", "-passout", "pass:letmein"});
        dir->write("garbage.pem", "not a certificate\n");
        dir->write("creds/key_pass", "letmein\n", 0600);
        dir->write("creds/wrong_pass", "nope\n", 0600);
        dir->write("creds/open_token", "t\n", 0644);
        dir->write("creds/quoted_token", "a\"b\n", 0600);
        ::chmod(dir->sub("creds/open_token").c_str(), 0644);
        for (const char* f : {"creds/key_pass", "creds/wrong_pass", "creds/quoted_token"}) {
            ::chmod(dir->sub(f).c_str(), 0600);
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ::setenv("CREDENTIALS_DIRECTORY", dir->sub("creds").c_str(), 1); }
    void TearDown() override { ::unsetenv("CREDENTIALS_DIRECTORY"); }

    static std::string p(const std::string& name) { return dir->sub(name); }

    // A configuration of forwarder "fw" with this output (flow YAML).
    static Config configOf(const std::string& output) {
        auto cfg = decodeConfig("forwarders:\n  fw:\n    input: {type: file, path: /l}\n    output: " + output + "\n");
        EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
        return cfg.value_or(Config{});
    }
    static std::string problemOf(const std::string& output) {
        const Config cfg = configOf(output);
        auto st = checkForwarderFiles(*cfg.forwarders.at("fw"), cfg);
        return st ? std::string() : st.error().message();
    }
    static TempDir* dir;
};
TempDir* SecretFiles::dir = nullptr;

TEST_F(SecretFiles, EachFileIsCheckedAsTheCollectorWouldUseIt) {
    const std::string tls = "{url: https://x/, tls: {";
    const struct {
        std::string output;
        std::string problem;  // "" for none
    } cases[] = {
        {tls + "ca_file: " + p("good.pem") + ", cert_file: " + p("good.pem") + ", key_file: " + p("good.key") + "}}",
         ""},
        {tls + "cert_file: " + p("good.pem") + ", key_file: " + p("locked.key") +
             ", key_pass: {credential: key_pass}}}",
         ""},
        {tls + "ca_file: " + p("garbage.pem") + "}}",
         "output.tls.ca_file \"" + p("garbage.pem") + "\": no PEM certificate in it"},
        {tls + "ca_file: " + p("absent.pem") + "}}", "output.tls.ca_file \"" + p("absent.pem") + "\": "},
        {tls + "cert_file: " + p("good.pem") + ", key_file: " + p("good.pem") + "}}",
         "output.tls.key_file \"" + p("good.pem") + "\": no PEM private key in it"},
        {tls + "cert_file: " + p("good.pem") + ", key_file: " + p("locked.key") + "}}",
         "output.tls.key_file \"" + p("locked.key") + "\": the key is encrypted and no key_pass is given"},
        {tls + "cert_file: " + p("good.pem") + ", key_file: " + p("locked.key") +
             ", key_pass: {credential: wrong_pass}}}",
         "output.tls.key_file \"" + p("locked.key") + "\": the key does not open with key_pass"},
        {tls + "cert_file: " + p("good.pem") + ", key_file: " + p("locked.key") + ", key_pass: {credential: absent}}}",
         "output.tls.key_pass: "},
        {"{url: https://x/, auth: {type: bearer, token: {credential: open_token}}}",
         "output.auth.token: " + p("creds/open_token") + ": mode 0644 lets group or others read or write it"},
        {"{url: https://x/, auth: {type: bearer, token: {credential: quoted_token}}}",
         "output.auth.token: \"" + p("creds/quoted_token") + "\" holds a control character, a quote or a backslash"},
        {"{url: https://x/, proxy: {https: {file: " + p("creds/key_pass") + "}}}", ""},
        {"{url: https://x/, proxy: {https: {file: " + p("creds/absent") + "}}}", "output.proxy.https: "},
    };
    for (const auto& c : cases) {
        const std::string got = problemOf(c.output);
        if (c.problem.empty()) {
            EXPECT_EQ(got, "") << c.output;
        } else {
            EXPECT_TRUE(got.starts_with(c.problem)) << c.output << "\ngot: " << got;
        }
    }
}

TEST_F(SecretFiles, CertificateWarnings) {
    const Config cfg = configOf("{url: https://x/, tls: {ca_file: " + p("soon.pem") + ", cert_file: " + p("old.pem") +
                                ", key_file: " + p("old.key") + ", verify_certificate: false}}");
    std::vector<std::string> got;
    for (const TlsWarning& w : tlsWarnings(cfg)) got.push_back(w.field + " | " + w.message);
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
    // Ten days, less the moments since it was made.
    const std::string soon = "output.tls.ca_file | output.tls.ca_file \"" + p("soon.pem") + "\" (/CN=soon) expires in ";
    EXPECT_TRUE(got[0] == soon + "9 day(s)" || got[0] == soon + "10 day(s)") << got[0];
    EXPECT_EQ(got[1],
              "output.tls.cert_file | output.tls.cert_file \"" + p("old.pem") + "\" (/CN=old) expired 1 day(s) ago");
    EXPECT_TRUE(got[2].starts_with("output.tls.verify_certificate | output.tls.verify_certificate: false"));
    EXPECT_TRUE(tlsWarnings(configOf("{url: https://x/, tls: {ca_file: " + p("good.pem") + "}}")).empty());
}

TEST_F(SecretFiles, DigestFollowsTheContents) {
    TempDir own;
    const std::string token = own.write("token", "one\n", 0600);
    ::chmod(token.c_str(), 0600);
    const Config cfg = configOf("{url: https://x/, auth: {type: bearer, token: {file: " + token + "}}}");
    EXPECT_EQ(secretFilePaths(cfg), std::vector<std::string>{token});
    const std::string first = secretFilesDigest(cfg);
    EXPECT_EQ(secretFilesDigest(cfg), first);
    own.write("token", "one  \n\n", 0600);  // the same token, as read
    EXPECT_EQ(secretFilesDigest(cfg), first);
    own.write("token", "two\n", 0600);
    EXPECT_NE(secretFilesDigest(cfg), first);
    EXPECT_NE(secretFilesDigest(configOf("{url: https://x/}")), first);
}

}  // namespace
}  // namespace mlf
