// What TLS settings, proxies, compression and secrets read from files make
// of the document, checked against the option references of each release.
#include <gtest/gtest.h>

#include "config/generator/generator.h"
#include "config/yaml_decode.h"
#include "fixtures.h"

namespace mlf {
namespace {

class EgressDocument : public ::testing::Test {
protected:
    // MORVANE_CONFIG is cleared so no outside setting leaks into generation. CREDENTIALS_DIRECTORY
    // gives credential references a directory, which shows up as the path of morvane_credentials.
    // MLF_KEY_PASS is the value interpolation substitutes for ${MLF_KEY_PASS}.
    void SetUp() override {
        env.set("MORVANE_CONFIG", std::nullopt);
        env.set("CREDENTIALS_DIRECTORY", "/run/credentials/morvane-log-forwarder.service");
        env.set("MLF_KEY_PASS", "pass-phrase");
    }

    // The configuration of a main file, validated.
    static Config configOf(const std::string& text) {
        auto cfg = decodeConfig(text, "morvane.conf");
        EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
        // On a decode failure, a default Config is returned so the test goes on and fails at its
        // own expectations.
        if (!cfg) return {};
        auto st = cfg->validate();
        // A validation failure is recorded, but the decoded configuration is still returned.
        EXPECT_TRUE(st.has_value()) << st.error().message();
        return *cfg;
    }

    // The documents of `text` for the oldest and the newest release, each
    // checked; returns the newest's tree.
    nlohmann::json treeOf(const std::string& text) {
        const Config cfg = configOf(text);
        nlohmann::json newest;
        // Each text is generated and checked for 0.54 and for the default release. `documents`
        // keeps the raw texts in that order, so documents.back() is the default release's
        // uninterpolated text.
        for (VersionNumber release : {VersionNumber{0, 54}, test::DefaultRelease}) {
            auto doc = generateVectorConfig(cfg, {.release = release});
            EXPECT_TRUE(doc.has_value()) << doc.error().message();
            if (!doc) return {};
            documents.push_back(*doc);
            // checkDocuments interpolates environment references before reading, so the tree holds
            // substituted values. One document goes in, hence at(0), and each pass overwrites
            // `newest`, leaving the last release's tree.
            newest = test::checkDocuments({*doc}, release).at(0);
        }
        return newest;
    }

    test::EnvGuard env;
    std::vector<std::string> documents;
};

TEST_F(EgressDocument, HttpSinkTlsCompressionAndProxy) {
    // insecure_skip_verify and the top-level proxy are defaults. own overrides TLS and proxy,
    // inherits takes both defaults, direct turns the proxy off, and bucket checks that an S3
    // output gets the global proxy.
    const auto tree = treeOf(R"(insecure_skip_verify: true
proxy: {https: "http://proxy.internal:3128", no_proxy: [localhost]}
forwarders:
  own:
    input: {type: file, path: /l}
    output:
      url: https://in.example/x
      compression: gzip
      tls:
        ca_file: /etc/pki/ca.pem
        cert_file: /etc/pki/client.pem
        key_file: /etc/pki/client.key
        key_pass: ${MLF_KEY_PASS}
        verify_certificate: true
        server_name: ingest.internal
      proxy: {http: "http://other:8080", https: "http://other:8080", no_proxy: [10.0.0.0/8]}
  inherits:
    input: {type: file, path: /l}
    output: {url: https://in.example/y, compression: zstd}
  direct:
    input: {type: file, path: /l}
    output: {url: https://in.example/z, proxy: off, tls: {verify_hostname: true}}
  bucket:
    input: {type: file, path: /l}
    output: {type: s3, bucket: my-bucket, region: us-east-1}
)");
    const auto& sinks = tree["sinks"];
    EXPECT_EQ(sinks["morvane_sink_own"]["compression"], "gzip");
    // cert_file is written as crt_file. key_pass shows "pass-phrase" because the tree was read
    // after interpolation.
    EXPECT_EQ(sinks["morvane_sink_own"]["tls"], (nlohmann::json{{"ca_file", "/etc/pki/ca.pem"},
                                                                {"crt_file", "/etc/pki/client.pem"},
                                                                {"key_file", "/etc/pki/client.key"},
                                                                {"key_pass", "pass-phrase"},
                                                                {"server_name", "ingest.internal"},
                                                                {"verify_certificate", true},
                                                                {"verify_hostname", true}}));
    EXPECT_EQ(
        sinks["morvane_sink_own"]["proxy"],
        (nlohmann::json{{"http", "http://other:8080"}, {"https", "http://other:8080"}, {"no_proxy", {"10.0.0.0/8"}}}));
    // The global default holds where the forwarder says nothing.
    EXPECT_EQ(sinks["morvane_sink_inherits"]["tls"],
              (nlohmann::json{{"verify_certificate", false}, {"verify_hostname", false}}));
    EXPECT_EQ(sinks["morvane_sink_inherits"]["compression"], "zstd");
    EXPECT_EQ(sinks["morvane_sink_inherits"]["proxy"],
              (nlohmann::json{{"https", "http://proxy.internal:3128"}, {"no_proxy", {"localhost"}}}));
    // `proxy: off` is written as enabled false rather than by leaving the key out, which would let
    // the default apply.
    EXPECT_EQ(sinks["morvane_sink_direct"]["proxy"], (nlohmann::json{{"enabled", false}}));
    // direct's own verify_hostname replaces the default's false, while verify_certificate still
    // takes the default.
    EXPECT_EQ(sinks["morvane_sink_direct"]["tls"],
              (nlohmann::json{{"verify_certificate", false}, {"verify_hostname", true}}));
    // An HTTP sink with no compression setting gets no compression key.
    EXPECT_FALSE(sinks["morvane_sink_direct"].contains("compression"));
    EXPECT_EQ(sinks["morvane_sink_bucket"]["proxy"]["https"], "http://proxy.internal:3128");
    // The pass phrase stays a reference in the file.
    EXPECT_NE(documents.back().find("key_pass: \"${MLF_KEY_PASS}\""), std::string::npos) << documents.back();
    EXPECT_EQ(documents.back().find("pass-phrase"), std::string::npos);
}

TEST_F(EgressDocument, NothingChangesWithoutTheNewKeys) {
    const auto tree = treeOf(R"(forwarders:
  app:
    input: {type: file, path: /l}
    output: {url: https://in.example/x}
  bucket:
    input: {type: file, path: /l}
    output: {type: s3, bucket: my-bucket, region: us-east-1}
)");
    for (const char* sink : {"morvane_sink_app", "morvane_sink_bucket"}) {
        for (const char* key : {"tls", "proxy"}) EXPECT_FALSE(tree["sinks"][sink].contains(key)) << sink << " " << key;
    }
    EXPECT_FALSE(tree["sinks"]["morvane_sink_app"].contains("compression"));
    // With nothing set, the S3 sink is written with gzip while the HTTP sink has no compression
    // key.
    EXPECT_EQ(tree["sinks"]["morvane_sink_bucket"]["compression"], "gzip");
    // No credential or secret file is used, so no top-level secret section is written.
    EXPECT_FALSE(tree.contains("secret"));
}

TEST_F(EgressDocument, SyslogListenersOverTls) {
    const auto tree = treeOf(R"(forwarders:
  plain:
    input:
      type: syslog
      mode: tcp
      address: 0.0.0.0:6514
      tls: {cert_file: /etc/pki/server.pem, key_file: /etc/pki/server.key}
    output: {url: https://in.example/x}
  mutual:
    input:
      type: syslog
      mode: tcp
      address: 0.0.0.0:6515
      parse: json
      tls:
        cert_file: /etc/pki/server.pem
        key_file: /etc/pki/server.key
        key_pass: {credential: server_key_pass}
        ca_file: /etc/pki/clients-ca.pem
        verify_certificate: true
    output: {url: https://in.example/x}
)");
    // plain, a tcp listener with no parse option, becomes a socket source. mutual, which also sets
    // parse: json, stays a syslog source.
    EXPECT_EQ(tree["sources"]["plain"]["type"], "socket");
    EXPECT_EQ(
        tree["sources"]["plain"]["tls"],
        (nlohmann::json{{"enabled", true}, {"crt_file", "/etc/pki/server.pem"}, {"key_file", "/etc/pki/server.key"}}));
    EXPECT_EQ(tree["sources"]["mutual"]["type"], "syslog");
    EXPECT_EQ(tree["sources"]["mutual"]["tls"],
              (nlohmann::json{{"enabled", true},
                              {"ca_file", "/etc/pki/clients-ca.pem"},
                              {"crt_file", "/etc/pki/server.pem"},
                              {"key_file", "/etc/pki/server.key"},
                              {"key_pass", "SECRET[morvane_credentials.server_key_pass]"},
                              {"verify_certificate", true}}));
}

TEST_F(EgressDocument, SecretsFromFilesBecomeReferences) {
    const auto tree = treeOf(R"(proxy: {https: {file: /etc/mlf/secrets/proxy_url}}
forwarders:
  cred:
    input: {type: file, path: /l}
    output: {url: https://in.example/x, auth: {type: bearer, token: {credential: app_token}}}
  file:
    input: {type: file, path: /l}
    output:
      url: https://in.example/y
      auth: {type: bearer, token: {file: /etc/mlf/secrets/token}}
      tls: {cert_file: /c.pem, key_file: /k.pem, key_pass: {file: /etc/mlf/keys/pass}}
)");
    const auto& sinks = tree["sinks"];
    EXPECT_EQ(sinks["morvane_sink_cred"]["auth"]["token"], "SECRET[morvane_credentials.app_token]");
    // Each distinct directory of secret files gets its own backend, numbered in the order met. The
    // proxy's /etc/mlf/secrets is 1, the token in the same directory reuses 1, and /etc/mlf/keys
    // becomes 2. The key is the file's base name.
    EXPECT_EQ(sinks["morvane_sink_cred"]["proxy"]["https"], "SECRET[morvane_secret_files_1.proxy_url]");
    EXPECT_EQ(sinks["morvane_sink_file"]["auth"]["token"], "SECRET[morvane_secret_files_1.token]");
    EXPECT_EQ(sinks["morvane_sink_file"]["tls"]["key_pass"], "SECRET[morvane_secret_files_2.pass]");
    // Every backend reads a directory and strips trailing whitespace from each secret's contents.
    EXPECT_EQ(tree["secret"],
              (nlohmann::json{
                  {"morvane_credentials",
                   {{"type", "directory"},
                    {"path", "/run/credentials/morvane-log-forwarder.service"},
                    {"remove_trailing_whitespace", true}}},
                  {"morvane_secret_files_1",
                   {{"type", "directory"}, {"path", "/etc/mlf/secrets"}, {"remove_trailing_whitespace", true}}},
                  {"morvane_secret_files_2",
                   {{"type", "directory"}, {"path", "/etc/mlf/keys"}, {"remove_trailing_whitespace", true}}},
              }));
}

TEST_F(EgressDocument, CredentialsDirectoryNotSetHereStaysAReference) {
    // With the variable unset here, the directory is written as a ${CREDENTIALS_DIRECTORY}
    // reference. The text is not passed to checkDocuments, whose interpolation would fail on an
    // unset variable.
    env.set("CREDENTIALS_DIRECTORY", std::nullopt);
    const Config cfg = configOf(R"(forwarders:
  cred:
    input: {type: file, path: /l}
    output: {url: https://in.example/x, auth: {type: bearer, token: {credential: app_token}}}
)");
    auto doc = generateVectorConfig(cfg, {.release = test::DefaultRelease});
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_NE(doc->find("    path: \"${CREDENTIALS_DIRECTORY}\"\n"), std::string::npos) << *doc;
}

}  // namespace
}  // namespace mlf
