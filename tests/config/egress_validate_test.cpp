// The rules of TLS settings, proxies and secrets read from files.
#include <gtest/gtest.h>

#include "config/models.h"
#include "config/yaml_decode.h"

namespace mlf {
namespace {

// The first problem of a forwarder written in YAML, or "" when it is valid.
std::string problemOf(const std::string& forwarder, const std::string& main = {}) {
    // Each case's text is appended under "forwarders:\n  fw:\n", so its lines need four spaces of
    // indent to sit under fw. `main` goes before that key, which lets a case add top-level options
    // such as a global proxy.
    auto cfg = decodeConfig(main + "forwarders:\n  fw:\n" + forwarder, "m.conf");
    // A decode failure fails the test and returns a marker string instead of a message, so a YAML
    // slip in a case can never pass as a valid forwarder (it is not "") nor match a validation
    // message.
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    if (!cfg) return "does not decode";
    auto st = cfg->validate();
    // Only the first problem found comes back, so each invalid case must break exactly one rule or
    // its expected text may not be the one reported.
    return st ? std::string() : st.error().message();
}

TEST(ValidateEgress, Rules) {
    const std::string fileInput = "    input: {type: file, path: /l}\n";
    // The mapping is left open with a trailing ", " so each case appends its own tls entry and the
    // closing brace.
    const std::string tcpInput = "    input: {type: syslog, mode: tcp, address: 0.0.0.0:6514, ";
    const struct {
        std::string forwarder;
        // Matched as a substring of the message, so a case may give just a prefix of a long
        // message, as the credential-name and file-name cases do.
        const char* problem;  // a part of the message; "" for valid
    } cases[] = {
        // Outputs' TLS.
        {fileInput + "    output: {url: https://x/, tls: {ca_file: /ca.pem, cert_file: /c.pem, key_file: /k.pem, "
                     "key_pass: \"${KP}\", verify_hostname: false, server_name: in.example}}\n",
         ""},
        {fileInput + "    output: {url: https://x/, tls: {ca_file: ca.pem}}\n",
         "output.tls.ca_file must be an absolute path, found \"ca.pem\""},
        {fileInput + "    output: {url: https://x/, tls: {cert_file: /c.pem}}\n",
         "output.tls.cert_file and output.tls.key_file go together"},
        {fileInput + "    output: {url: https://x/, tls: {key_file: /k.pem}}\n",
         "output.tls.cert_file and output.tls.key_file go together"},
        {fileInput + "    output: {url: https://x/, tls: {key_pass: secret}}\n",
         "output.tls.key_pass needs output.tls.key_file"},
        {fileInput + "    output: {url: https://x/, tls: {cert_file: /c, key_file: /k, key_pass: $KP}}\n",
         "output.tls.key_pass: invalid env var reference \"$KP\""},
        {fileInput + "    output: {url: https://x/, tls: {server_name: \"a/b\"}}\n",
         "output.tls.server_name must be a host name"},
        // Listeners' TLS.
        {tcpInput + "tls: {cert_file: /c.pem, key_file: /k.pem, ca_file: /ca.pem, verify_certificate: true}}\n"
                    "    output: {url: https://x/}\n",
         ""},
        {tcpInput + "tls: {ca_file: /ca.pem}}\n    output: {url: https://x/}\n",
         "input.tls needs cert_file and key_file"},
        {"    input: {type: syslog, mode: udp, address: 0.0.0.0:514, tls: {cert_file: /c, key_file: /k}}\n"
         "    output: {url: https://x/}\n",
         "input.tls applies to syslog listeners in mode tcp only"},
        {"    input: {type: file, path: /l, tls: {cert_file: /c, key_file: /k}}\n    output: {url: https://x/}\n",
         "input.tls applies to syslog listeners in mode tcp only"},
        // Proxies of an output.
        {fileInput + "    output: {url: https://x/, proxy: {https: \"http://u:p@proxy:3128\", no_proxy: [a.b]}}\n", ""},
        {fileInput + "    output: {url: https://x/, proxy: {https: \"socks5://proxy:1080\"}}\n",
         "output.proxy.https must begin with http:// or https://"},
        {fileInput + "    output: {url: https://x/, proxy: {http: \"http://\"}}\n",
         "output.proxy.http must name a host"},
        {fileInput + "    output: {url: https://x/, proxy: {no_proxy: [\"a b\"]}}\n",
         "an entry of output.proxy.no_proxy must be a host, a domain or a network"},
        {fileInput + "    output: {url: https://x/, proxy: {https: {credential: proxy_url}}}\n", ""},
        // Secrets from files.
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {credential: app_token}}}\n", ""},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {file: /etc/m/app.token}}}\n", ""},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {credential: \"../x\"}}}\n",
         "bearer token: credential name \"../x\" must be letters, digits, '_' and '.'"},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {credential: app-token}}}\n",
         "credential name \"app-token\" must be"},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {file: tok}}}\n",
         "bearer token: file \"tok\" must be an absolute path"},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {file: /etc/my token}}}\n",
         "bearer token: the name of file \"/etc/my token\" must be"},
        {fileInput + "    output: {url: https://x/, auth: {type: bearer, token: {file: \"\"}}}\n",
         "bearer auth requires token"},
    };
    for (const auto& c : cases) {
        const std::string got = problemOf(c.forwarder);
        // `problem` is a C string, so emptiness is tested through string_view; "" means the
        // forwarder must validate with no message at all.
        if (std::string_view(c.problem).empty()) {
            EXPECT_EQ(got, "") << c.forwarder;
        } else {
            // find() succeeds wherever the expected text sits in the message. On failure, the
            // forwarder text and the actual message are printed so the failing case can be
            // identified.
            EXPECT_NE(got.find(c.problem), std::string::npos) << c.forwarder << "\ngot: " << got;
        }
    }
}

TEST(ValidateEgress, MainProxyIsCheckedAtItsPlace) {
    const std::string fwd = "    input: {type: file, path: /l}\n    output: {url: https://x/}\n";
    // The top-level proxy is put before "forwarders:", so it goes through the same rules as an
    // output's proxy.
    EXPECT_EQ(problemOf(fwd, "proxy: {https: \"http://proxy:3128\", no_proxy: [localhost]}\n"), "");
    const std::string got = problemOf(fwd, "proxy:\n  https: ftp://proxy\n");
    // The expected text starts at "proxy.https", with no "output." prefix, so the message names
    // the key by its top-level place.
    EXPECT_NE(got.find("proxy.https must begin with http:// or https://"), std::string::npos) << got;
}

}  // namespace
}  // namespace mlf
