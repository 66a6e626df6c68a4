// The keys of TLS, proxies, compression and secrets read from files, as the
// decoder reads them from the main file and the forwarders.
#include <gtest/gtest.h>

#include "config/yaml_decode.h"

namespace mlf {
namespace {

// forwarder is a YAML body already indented by four spaces and placed under forwarders.fw. On a
// failed decode the test is marked failed and a default Forwarder is returned, so later checks
// fail instead of dereferencing nothing.
Forwarder decodeOne(const std::string& forwarder, DecodeNotes* notes = nullptr) {
    auto cfg = decodeConfig("forwarders:\n  fw:\n" + forwarder, "morvane.conf", notes);
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    if (!cfg || !cfg->forwarders.at("fw")) return {};
    return *cfg->forwarders.at("fw");
}

// All three secret forms appear here: {credential: NAME}, {file: /path}, and a plain string. The
// "${...}" string is kept as written when the file is decoded.
TEST(DecodeEgress, OutputTlsCompressionAndProxy) {
    const Forwarder f = decodeOne(R"(    input: {type: file, path: /l}
    output:
      url: https://x/
      compression: zstd
      tls:
        ca_file: /etc/ca.pem
        cert_file: /etc/client.pem
        key_file: /etc/client.key
        key_pass: {credential: key_pass}
        verify_certificate: true
        verify_hostname: false
        server_name: ingest.internal
      proxy:
        https: ${HTTPS_PROXY_URL}
        http: {file: /etc/mlf/proxy_url}
        no_proxy: [localhost, .internal, 10.0.0.0/8]
)");
    const auto& http = std::get<HttpOutput>(f.output.destination);
    EXPECT_EQ(http.compression, Compression::Zstd);
    ASSERT_TRUE(http.tls.has_value());
    // The TlsSettings fields run: CA, certificate, key, key passphrase, verify_certificate,
    // verify_hostname, server_name.
    EXPECT_EQ(*http.tls, (TlsSettings{"/etc/ca.pem", "/etc/client.pem", "/etc/client.key",
                                      SecretSource(CredentialSecret{"key_pass"}), true, false, "ingest.internal"}));
    ASSERT_TRUE(std::holds_alternative<ProxySettings>(f.output.proxy));
    const auto& proxy = std::get<ProxySettings>(f.output.proxy);
    EXPECT_EQ(proxy.https, SecretSource("${HTTPS_PROXY_URL}"));
    EXPECT_EQ(proxy.http, SecretSource(FileSecret{"/etc/mlf/proxy_url"}));
    EXPECT_EQ(proxy.noProxy, (std::vector<std::string>{"localhost", ".internal", "10.0.0.0/8"}));
}

// "off" and "false" turn the proxy off, "~" (YAML null) inherits the main proxy, and a mapping
// gives explicit settings. The first ProxySettings field is http and the second is https.
TEST(DecodeEgress, ProxySettingOfAnOutput) {
    const struct {
        const char* value;
        ProxySetting want;
    } cases[] = {
        {"off", ProxyOff{}},
        {"false", ProxyOff{}},
        {"~", ProxyInherit{}},
        {"{https: \"http://p:3128\"}", ProxySettings{std::nullopt, SecretSource("http://p:3128"), {}}},
    };
    for (const auto& c : cases) {
        const Forwarder f = decodeOne(
            std::string("    input: {type: file, path: /l}\n    output: {url: https://x/, proxy: ") + c.value + "}\n");
        EXPECT_EQ(f.output.proxy, c.want) << c.value;
    }
}

// The proxy is optional at the main level, and a syslog listener takes its own tls block.
TEST(DecodeEgress, MainProxyAndListenerTls) {
    auto cfg = decodeConfig(R"(proxy:
  http: http://proxy:3128
  no_proxy: [127.0.0.1]
forwarders:
  net:
    input:
      type: syslog
      mode: tcp
      address: 0.0.0.0:6514
      tls: {cert_file: /c.pem, key_file: /k.pem, ca_file: /ca.pem, verify_certificate: true}
    output: {url: https://x/, auth: {type: bearer, token: {file: /run/tok}}}
)",
                            "morvane.conf");
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    ASSERT_TRUE(cfg->proxy.has_value());
    EXPECT_EQ(cfg->proxy->http, SecretSource("http://proxy:3128"));
    EXPECT_EQ(cfg->proxy->noProxy, std::vector<std::string>{"127.0.0.1"});
    const Forwarder& net = *cfg->forwarders.at("net");
    ASSERT_TRUE(net.input.tls.has_value());
    // Keys left out stay unset: no key passphrase, a verify_hostname of nullopt rather than false,
    // and an empty server_name.
    EXPECT_EQ(*net.input.tls, (TlsSettings{"/ca.pem", "/c.pem", "/k.pem", std::nullopt, true, std::nullopt, ""}));
    const auto& http = std::get<HttpOutput>(net.output.destination);
    ASSERT_TRUE(http.auth.has_value());
    EXPECT_EQ(http.auth->token, SecretSource(FileSecret{"/run/tok"}));
}

// Each bad value makes decoding fail. Only a substring is checked, so any location prefix the
// decoder adds does not matter. A secret must have exactly one of credential or file.
TEST(DecodeEgress, WrongValuesAreReported) {
    const struct {
        const char* output;
        const char* message;
    } cases[] = {
        {"{url: https://x/, compression: brotli}", "compression: expected none, gzip or zstd, found \"brotli\""},
        {"{url: https://x/, proxy: on}", "proxy: expected off or a mapping, found \"on\""},
        {"{url: https://x/, proxy: [a]}", "proxy: expected a mapping, found a list"},
        {"{url: https://x/, tls: {verify_certificate: maybe}}",
         "verify_certificate: expected a boolean, found \"maybe\""},
        {"{url: https://x/, auth: {type: bearer, token: {credential: a, file: /b}}}",
         "token: expected one of credential or file, found both"},
        {"{url: https://x/, auth: {type: bearer, token: {}}}",
         "token: expected one of credential or file, found neither"},
        {"{url: https://x/, auth: {type: bearer, token: [a]}}",
         "token: expected a single value, {credential: NAME} or {file: /path}, found a list"},
    };
    for (const auto& c : cases) {
        auto cfg = decodeConfig(
            std::string("forwarders:\n  fw:\n    input: {type: file, path: /l}\n    output: ") + c.output + "\n",
            "morvane.conf");
        ASSERT_FALSE(cfg.has_value()) << c.output;
        // The output and the full message are printed when the substring is missing.
        EXPECT_NE(cfg.error().message().find(c.message), std::string::npos) << c.output << "\n"
                                                                            << cfg.error().message();
    }
}

// Unknown keys do not stop decoding; each becomes a warning, in the order the keys appear. A key
// valid elsewhere gets a note saying where it belongs, and a near-miss gets a "did you mean"
// suggestion.
TEST(DecodeEgress, UnknownKeysAreWarnings) {
    DecodeNotes notes;
    decodeOne(R"(    input:
      type: syslog
      mode: tcp
      address: 0.0.0.0:6514
      tls: {cert_file: /c, key_file: /k, server_name: x}
    output: {url: https://x/, tls: {ca_flie: /ca}, auth: {type: bearer, token: {credential: t, fiel: x}}}
)",
              &notes);
    std::vector<std::string> messages;
    // Only the message texts are compared, not any other fields of the warnings.
    for (const auto& w : notes.warnings) messages.push_back(w.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "unknown key \"server_name\" in input.tls of forwarder \"fw\" (\"server_name\" is a "
                            "setting of an output's TLS only)",
                            "unknown key \"ca_flie\" in output.tls of forwarder \"fw\" (did you mean \"ca_file\"?)",
                            "unknown key \"fiel\" in a secret of forwarder \"fw\" (did you mean \"file\"?)",
                        }));
}

}  // namespace
}  // namespace mlf
