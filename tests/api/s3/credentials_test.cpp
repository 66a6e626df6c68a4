// The credential chain: which source wins, and what each source sends, with
// a local stand-in for STS, the container endpoint and instance metadata.
#include "api/s3/credentials.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/s3/s3.h"
#include "api/s3/sts.h"
#include "support/process.h"

namespace mlf::api::s3 {
namespace {

using namespace std::chrono_literals;

// Decodes the URL-encoded form body with httplib's own query parser and returns the value for key.
// A missing key gives "", so a request without Action falls through to the InvalidIdentityToken
// answer.
std::string formValue(const std::string& body, const std::string& key) {
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    auto it = params.find(key);
    return it == params.end() ? "" : it->second;
}

// Builds a minimal STS success document for action, with AccessKeyId keyId, SecretAccessKey
// "secret-of-" plus keyId and SessionToken "token-of-" plus keyId. The tests compare only the key
// id, which encodes what produced it.
std::string stsAnswer(const std::string& action, const std::string& keyId) {
    return "<" + action + "Response><" + action + "Result><Credentials><AccessKeyId>" + keyId +
           "</AccessKeyId><SecretAccessKey>secret-of-" + keyId + "</SecretAccessKey><SessionToken>token-of-" + keyId +
           "</SessionToken></Credentials></" + action + "Result></" + action + "Response>";
}

// STS, the container endpoint and instance metadata on 127.0.0.1, each
// insisting on what the real one requires.
class FakeAws {
public:
    // Registers every handler first, then binds a free loopback port and serves it on a thread. It
    // polls up to 500 times 10 ms, so about 5 s, until the server runs. Each handler records its
    // request before answering, so paths() also lists refused requests.
    FakeAws() {
        // STS actions all arrive as POST to "/"; the handler dispatches on the form field Action.
        server_.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::string action = formValue(req.body, "Action");
            if (action == "AssumeRole") {
                // The role key names the key that signed the request.
                std::string auth = req.get_header_value("Authorization");
                std::string prefix = "AWS4-HMAC-SHA256 Credential=";
                // Unsigned requests get 403. A passing assume-role case therefore proves the
                // request was SigV4-signed and carried X-Amz-Date.
                if (!auth.starts_with(prefix) || req.get_header_value("X-Amz-Date").empty()) {
                    res.status = 403;
                    res.set_content(
                        "<ErrorResponse><Error><Code>MissingAuthenticationToken</Code>"
                        "<Message>unsigned</Message></Error></ErrorResponse>",
                        "text/xml");
                    return;
                }
                // A role ARN ending in "/echo" makes the service quote the X-Amz-Security-Token
                // header it received and a guessed "base-secret". This checks that both are
                // redacted in the error.
                if (formValue(req.body, "RoleArn").ends_with("/echo")) {
                    // A hostile service quoting what it was sent, and a secret it guessed.
                    res.status = 403;
                    res.set_content("<ErrorResponse><Error><Code>Echo</Code><Message>token=" +
                                        req.get_header_value("X-Amz-Security-Token") +
                                        " secret=base-secret</Message></Error></ErrorResponse>",
                                    "text/xml");
                    return;
                }
                // Takes the text between "Credential=" and the first '/', which is the signing
                // access key id. Worked: "Credential=base-key/..." gives "base-key", and the
                // answer's key is "role-key-base-key". A role assumed with that key yields
                // "role-key-role-key-base-key".
                std::string signer = auth.substr(prefix.size(), auth.find('/') - prefix.size());
                res.set_content(stsAnswer("AssumeRole", "role-key-" + signer), "text/xml");
            } else if (action == "AssumeRoleWithWebIdentity" &&
                       formValue(req.body, "WebIdentityToken") == "echo-web-token") {
                res.status = 400;
                res.set_content(
                    "<ErrorResponse><Error><Code>Echo</Code><Message>token=echo-web-token"
                    "</Message></Error></ErrorResponse>",
                    "text/xml");
            } else if (action == "AssumeRoleWithWebIdentity" &&
                       formValue(req.body, "WebIdentityToken") == "web-token") {
                res.set_content(stsAnswer(action, "web-key"), "text/xml");
            } else {
                // Any other action or web identity token, such as the "other" token file, gets
                // InvalidIdentityToken.
                res.status = 400;
                // The &amp; entity lets the tests check that the XML message is unescaped: the
                // expected error reads "bad token & more".
                res.set_content(
                    "<ErrorResponse><Error><Code>InvalidIdentityToken</Code>"
                    "<Message>bad token &amp; more</Message></Error></ErrorResponse>",
                    "text/xml");
            }
        });
        // Container endpoint: the Authorization header must equal "container-auth" exactly. A
        // token read from a file with a trailing newline must therefore have it stripped to
        // succeed.
        server_.Get("/container/creds", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_header_value("Authorization") != "container-auth") {
                res.status = 401;
                return;
            }
            res.set_content(R"({"AccessKeyId":"container-key","SecretAccessKey":"container-secret",)"
                            R"("Token":"container-token","Expiration":"2099-01-01T00:00:00Z"})",
                            "application/json");
        });
        // IMDSv2 session: the PUT must carry a TTL header, and the body returned is the session
        // token that the metadata GETs require.
        server_.Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
                res.status = 400;
                return;
            }
            res.set_content("imds-session", "text/plain");
        });
        // An empty capture lists the role names one per line, with a trailing newline the client
        // must strip. "instance-role" returns its credentials, and any other role gets 404. Every
        // GET without the session token gets 401.
        server_.Get(R"(/latest/meta-data/iam/security-credentials/(.*))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        record(req);
                        if (req.get_header_value("X-aws-ec2-metadata-token") != "imds-session") {
                            res.status = 401;
                            return;
                        }
                        if (req.matches[1].str().empty()) {
                            res.set_content("instance-role\n", "text/plain");
                        } else if (req.matches[1].str() == "instance-role") {
                            res.set_content(R"({"Code":"Success","AccessKeyId":"imds-key",)"
                                            R"("SecretAccessKey":"imds-secret","Token":"imds-token"})",
                                            "text/plain");
                        } else {
                            res.status = 404;
                        }
                    });
        // A bucket "elsewhere" whose region header quotes the session token.
        // (HEAD requests reach the GET handlers.)
        server_.Get("/echo-bucket", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // 301 with the region header set to the session token the request carried, so a
            // redirect report that quotes the region would leak it unless redacted.
            res.status = 301;
            res.set_header("x-amz-bucket-region", req.get_header_value("X-Amz-Security-Token"));
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Destruction calls stop() before join(); joining first would wait forever on
        // listen_after_bind.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
    }
    ~FakeAws() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy under the lock, since handlers record requests from the server's threads.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mu_);
        return paths_;
    }
    // Lets a test drop the requests of earlier cases before checking the order of one resolution.
    void clear() {
        std::lock_guard lock(mu_);
        paths_.clear();
    }

private:
    // Records the method and path only; query strings and bodies are not kept.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        paths_.push_back(req.method + " " + req.path);
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so the const paths() can lock it.
    mutable std::mutex mu_;
    std::vector<std::string> paths_;
};

// A case expects success when error is empty, then keyId and source are compared; otherwise only
// the error text is.
struct ChainCase {
    std::string name;
    std::map<std::string, std::string> env;  // "{aws}" and "{dir}" are replaced
    std::string config;                      // the shared config file
    std::string credentials;                 // the shared credentials file
    std::string keyId;                       // expected, or empty when an error is expected
    std::string source;
    std::string error;
};

std::string expand(std::string text, const FakeAws& aws, const mlf::test::TempDir& dir) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"{aws}", aws.url()}, {"{dir}", dir.path()}}) {
        for (size_t pos; (pos = text.find(from)) != std::string::npos;) text.replace(pos, from.size(), to);
    }
    return text;
}

// The credentials of the chain in region eu-west-1.
Result<Credentials> resolveIn(AwsEnvironment env, RequestDeadline deadline) {
    // A failure to load the context is returned as is, before any credential source is tried.
    auto ctx = loadAwsContext(std::move(env), "eu-west-1", deadline);
    if (!ctx) return fail(ctx.error());
    return resolveCredentials(*ctx);
}

class CredentialChain : public ::testing::Test {
protected:
    // The base environment always writes both shared files, even empty, sets HOME to the temporary
    // directory and disables instance metadata. It also sends STS to the fake.
    Result<Credentials> resolve(const ChainCase& c) {
        std::map<std::string, std::string> env = {
            {"HOME", dir_.path()},
            {"AWS_CONFIG_FILE", dir_.write("config", expand(c.config, aws_, dir_))},
            {"AWS_SHARED_CREDENTIALS_FILE", dir_.write("credentials", expand(c.credentials, aws_, dir_))},
            {"AWS_EC2_METADATA_DISABLED", "true"},
            {"AWS_ENDPOINT_URL_STS", aws_.url()}};
        // Case values are assigned after the base, so they override it.
        for (const auto& [k, v] : c.env) env[k] = expand(v, aws_, dir_);
        // "<unset>" removes the variable entirely. A case can then drop a base entry such as
        // AWS_EC2_METADATA_DISABLED instead of only changing its value.
        std::erase_if(env, [](const auto& kv) { return kv.second == "<unset>"; });
        return resolveIn(AwsEnvironment::fixed(env), RequestDeadline(10s));
    }
    void check(const std::vector<ChainCase>& cases) {
        for (const ChainCase& c : cases) {
            SCOPED_TRACE(c.name);
            auto creds = resolve(c);
            if (!c.error.empty()) {
                // The streamed creds->accessKeyId is evaluated only when the assertion fails,
                // which is when creds holds credentials.
                ASSERT_FALSE(creds) << creds->accessKeyId;
                EXPECT_EQ(creds.error().message(), c.error);
                continue;
            }
            // Likewise, error() is read only when resolution failed.
            ASSERT_TRUE(creds) << creds.error().message();
            EXPECT_EQ(creds->accessKeyId, c.keyId);
            EXPECT_EQ(creds->source, c.source);
        }
    }

    // The fixture is built anew for each TEST_F, so every test gets its own fake services and
    // directory.
    FakeAws aws_;
    mlf::test::TempDir dir_;
};

const std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "env-key"},
                                                    {"AWS_SECRET_ACCESS_KEY", "env-secret"}};
const std::string fileKeys = "[default]\naws_access_key_id = file-key\naws_secret_access_key = file-secret\n";

// Merges more into base; on a duplicate key the value from more wins.
std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

// Each case removes the source that won the case before it. The order is: environment, profile,
// web identity, container, then instance metadata. "Nothing found" keeps metadata disabled from
// the base. The last case re-enables it against a path with no handler, so the token PUT gets 404.
TEST_F(CredentialChain, SourcesInOrder) {
    const std::map<std::string, std::string> web = {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{dir}/web-token"},
                                                    {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web"}};
    const std::map<std::string, std::string> container = {
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{aws}/container/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}};
    const std::map<std::string, std::string> imds = {{"AWS_EC2_METADATA_DISABLED", "false"},
                                                     {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "{aws}"}};
    // The trailing newline must be stripped: the fake accepts only "web-token" exactly.
    dir_.write("web-token", "web-token\n");
    auto all = with(with(with(envKeys, web), container), imds);
    auto noEnv = with(with(web, container), imds);
    auto noProfile = noEnv;
    check({
        {"environment first", all, "", fileKeys, "env-key", "environment", ""},
        {"then the profile", noEnv, "", fileKeys, "file-key", "profile", ""},
        {"then web identity", noEnv, "", "", "web-key", "web identity", ""},
        {"then the container", with(container, imds), "", "", "container-key", "container", ""},
        {"then instance metadata", imds, "", "", "imds-key", "instance metadata", ""},
        {"a profile without credentials is passed over", with(container, imds), "[default]\nregion = eu-west-1\n", "",
         "container-key", "container", ""},
        {"nothing found",
         {},
         "",
         "",
         "",
         "",
         "no credentials in the environment, profile \"default\", web identity or container settings; instance "
         "metadata is disabled"},
        {"instance metadata that fails",
         {{"AWS_EC2_METADATA_DISABLED", "<unset>"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "{aws}/nothing-here"}},
         "",
         "",
         "",
         "",
         "no credentials in the environment, profile \"default\", web identity or container settings: instance "
         "metadata: the token request answered HTTP 404"},
    });
}

// A half-set key pair in the environment is an error, not a reason to try the next source. In the
// config file a named profile's section is "[profile other]", so the bare "[other]" section is
// ignored there. The credentials file wins over the config for the same profile. Key names match
// in any case, ':' separates like '=', and lines starting with '#' or ';' are skipped. SSO
// profiles are refused.
TEST_F(CredentialChain, EnvironmentAndProfiles) {
    check({
        {"session token from the environment", with(envKeys, {{"AWS_SESSION_TOKEN", "t"}}), "", "", "env-key",
         "environment", ""},
        {"key without secret",
         {{"AWS_ACCESS_KEY_ID", "env-key"}},
         "",
         "",
         "",
         "",
         "AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY"},
        {"secret without key",
         {{"AWS_SECRET_ACCESS_KEY", "s"}},
         "",
         "",
         "",
         "",
         "AWS_SECRET_ACCESS_KEY is set without AWS_ACCESS_KEY_ID"},
        {"named profile from both files",
         {{"AWS_PROFILE", "other"}},
         "[profile other]\naws_access_key_id = config-key\naws_secret_access_key = config-secret\n"
         "[other]\naws_access_key_id = wrong-section\naws_secret_access_key = x\n",
         fileKeys,
         "config-key",
         "profile",
         ""},
        {"credentials file overrides config file",
         {},
         "[default]\naws_access_key_id = config-key\naws_secret_access_key = config-secret\n",
         fileKeys,
         "file-key",
         "profile",
         ""},
        {"keys in mixed case, comments",
         {},
         "# comment\n; another\n[default]\nAWS_Access_Key_Id = mixed-key\naws_secret_access_key: s\n",
         "",
         "mixed-key",
         "profile",
         ""},
        {"profile named but missing",
         {{"AWS_PROFILE", "nope"}},
         "",
         fileKeys,
         "",
         "",
         "profile \"nope\" not found in the shared config or credentials file"},
        {"profile with only a key id",
         {},
         "",
         "[default]\naws_access_key_id = k\n",
         "",
         "",
         "profile \"default\" sets only one of aws_access_key_id and aws_secret_access_key"},
        {"SSO profile",
         {{"AWS_PROFILE", "sso"}},
         "[profile sso]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = ReadOnly\n",
         "",
         "",
         "",
         "profile \"sso\" uses IAM Identity Center (SSO) credentials (sso_session), which are not supported here; "
         "use static keys, credential_process or a role"},
    });
}

// The expected key ids trace which key signed each STS call. "chained roles": inner is assumed
// with base-key, and outer with inner's role key. A profile naming itself as source_profile uses
// its own static keys instead of looping. A real two-profile loop is reported at "b". In the echo
// case the source profile's session token travels as X-Amz-Security-Token and comes back quoted.
// Both it and the source secret are redacted.
TEST_F(CredentialChain, AssumedRolesAndWebIdentity) {
    dir_.write("web-token", "web-token");
    // "other" matches neither web identity token the fake knows, so STS refuses it.
    dir_.write("bad-token", "other");
    dir_.write("echo-token", "echo-web-token\n");
    const std::string base = "[profile base]\naws_access_key_id = base-key\naws_secret_access_key = base-secret\n";
    check({
        {"source_profile",
         {{"AWS_PROFILE", "role"}},
         base + "[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = base\n",
         "",
         "role-key-base-key",
         "assume role",
         ""},
        {"chained roles",
         {{"AWS_PROFILE", "outer"}},
         base + "[profile inner]\nrole_arn = arn:aws:iam::1:role/i\nsource_profile = base\n"
                "[profile outer]\nrole_arn = arn:aws:iam::1:role/o\nsource_profile = inner\n",
         "",
         "role-key-role-key-base-key",
         "assume role",
         ""},
        {"source_profile naming itself uses its keys",
         {},
         "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = default\n",
         fileKeys,
         "role-key-file-key",
         "assume role",
         ""},
        {"credential_source EcsContainer",
         {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{aws}/container/creds"},
          {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
         "[default]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = EcsContainer\n",
         "",
         "role-key-container-key",
         "assume role",
         ""},
        {"source_profile loop",
         {{"AWS_PROFILE", "a"}},
         "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
         "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n",
         "",
         "",
         "",
         "profile \"b\": the source_profile chain loops"},
        {"role without a source",
         {},
         "[default]\nrole_arn = arn:aws:iam::1:role/r\n",
         "",
         "",
         "",
         "profile \"default\" sets role_arn without source_profile or credential_source"},
        {"MFA",
         {},
         "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = default\nmfa_serial = x\n",
         fileKeys,
         "",
         "",
         "profile \"default\" needs an MFA code (mfa_serial), which is not supported here"},
        {"web identity in the profile",
         {},
         "[default]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = {dir}/web-token\n",
         "",
         "web-key",
         "profile web identity",
         ""},
        {"web identity refused",
         {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{dir}/bad-token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/w"}},
         "",
         "",
         "",
         "",
         "failed to assume role arn:aws:iam::1:role/w with web identity: STS AssumeRoleWithWebIdentity answered "
         "HTTP 400: InvalidIdentityToken: bad token & more"},
        {"web identity without a role",
         {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{dir}/web-token"}},
         "",
         "",
         "",
         "",
         "AWS_WEB_IDENTITY_TOKEN_FILE is set without AWS_ROLE_ARN"},
        {"an echo of the session token and secret key is redacted",
         {{"AWS_PROFILE", "echo"}},
         "[profile source]\naws_access_key_id = base-key\naws_secret_access_key = base-secret\n"
         "aws_session_token = base-session-token\n"
         "[profile echo]\nrole_arn = arn:aws:iam::1:role/echo\nsource_profile = source\n",
         "",
         "",
         "",
         "failed to assume role arn:aws:iam::1:role/echo: STS AssumeRole answered HTTP 403: Echo: "
         "token=[REDACTED] secret=[REDACTED]"},
        {"an echo of the web identity token is redacted",
         {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{dir}/echo-token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/w"}},
         "",
         "",
         "",
         "",
         "failed to assume role arn:aws:iam::1:role/w with web identity: STS AssumeRoleWithWebIdentity answered "
         "HTTP 400: Echo: token=[REDACTED]"},
    });
}

// The token file wins over the token variable, and its trailing newline is stripped. The metadata
// endpoint works with or without a trailing '/'. It can also come from
// ec2_metadata_service_endpoint in the profile.
TEST_F(CredentialChain, ContainerAndInstanceMetadata) {
    dir_.write("auth-token", "container-auth\n");
    const std::map<std::string, std::string> imds = {{"AWS_EC2_METADATA_DISABLED", "<unset>"},
                                                     {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "{aws}/"}};
    check({
        {"token file wins over token",
         {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{aws}/container/creds"},
          {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "{dir}/auth-token"},
          {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"}},
         "",
         "",
         "container-key",
         "container",
         ""},
        {"wrong token",
         {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{aws}/container/creds"},
          {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"}},
         "",
         "",
         "",
         "",
         "container credentials: the endpoint answered HTTP 401"},
        {"plain HTTP elsewhere is refused",
         {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}},
         "",
         "",
         "",
         "",
         "container credentials: \"http://192.0.2.1/creds\" is neither HTTPS nor a loopback or container agent "
         "address"},
        {"instance metadata with a session token", imds, "", "", "imds-key", "instance metadata", ""},
        {"metadata endpoint from the profile",
         {{"AWS_EC2_METADATA_DISABLED", "<unset>"}},
         "[default]\nec2_metadata_service_endpoint = {aws}\n",
         "",
         "imds-key",
         "instance metadata",
         ""},
    });
    // IMDSv2: a token first, then the role and its credentials with it.
    aws_.clear();
    // After clear(), only this resolution's requests remain. IMDSv2 needs the session token before
    // both metadata GETs.
    ASSERT_TRUE(resolve({"", imds, "", "", "", "", ""}));
    EXPECT_EQ(aws_.paths(),
              (std::vector<std::string>{"PUT /latest/api/token", "GET /latest/meta-data/iam/security-credentials/",
                                        "GET /latest/meta-data/iam/security-credentials/instance-role"}));
}

TEST_F(CredentialChain, CredentialProcess) {
    // The scripts cover: ok.sh prints Version 1 credentials; fails.sh prints a secret then exits
    // 3, and only the status may appear in the error; garbage.sh prints non-JSON holding a secret;
    // v2.sh has the wrong Version; slow.sh execs sleep, so the command itself is the sleeping
    // process.
    dir_.write("ok.sh",
               "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"proc-key\", "
               "\"SecretAccessKey\": \"proc-secret\", \"SessionToken\": \"proc-token\"}'\n",
               0755);
    dir_.write("fails.sh", "#!/bin/sh\necho '{\"SecretAccessKey\": \"leaked-secret\"}'\nexit 3\n", 0755);
    dir_.write("garbage.sh", "#!/bin/sh\necho 'SecretAccessKey=leaked-secret'\n", 0755);
    dir_.write("v2.sh", "#!/bin/sh\necho '{\"Version\": 2, \"AccessKeyId\": \"k\", \"SecretAccessKey\": \"s\"}'\n",
               0755);
    dir_.write("slow.sh", "#!/bin/sh\nexec sleep 30\n", 0755);
    // "static keys win": keys in the credentials file take precedence over credential_process in
    // the config.
    check({
        {"credentials printed",
         {},
         "[default]\ncredential_process = {dir}/ok.sh\n",
         "",
         "proc-key",
         "credential_process",
         ""},
        {"static keys win", {}, "[default]\ncredential_process = {dir}/ok.sh\n", fileKeys, "file-key", "profile", ""},
        {"failing command",
         {},
         "[default]\ncredential_process = {dir}/fails.sh\n",
         "",
         "",
         "",
         "credential_process: it exited with status 3"},
        {"output not JSON",
         {},
         "[default]\ncredential_process = {dir}/garbage.sh\n",
         "",
         "",
         "",
         "credential_process: its output is not a JSON object"},
        {"unknown version",
         {},
         "[default]\ncredential_process = {dir}/v2.sh\n",
         "",
         "",
         "",
         "credential_process: its output does not have Version 1"},
    });
    // A command that outlives the deadline is ended.
    std::string config = dir_.write("slow-config", "[default]\ncredential_process = " + dir_.sub("slow.sh") + "\n");
    auto started = std::chrono::steady_clock::now();
    // A 300 ms deadline against a 30 s sleep: the error names the limit, and the call must end
    // well under 5 s.
    auto creds = resolveIn(
        AwsEnvironment::fixed({{"AWS_CONFIG_FILE", config}, {"AWS_SHARED_CREDENTIALS_FILE", dir_.sub("none")}}),
        RequestDeadline(300ms));
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message(), "credential_process: time limit of 300 ms reached");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // A command that prints valid credentials and ends, but leaves a child
    // holding its standard output: the credentials are used at once, and the
    // child is ended with the command's process group.
    dir_.write("lingers.sh",
               "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"lingering-key\", "
               "\"SecretAccessKey\": \"s\"}'\nsleep 30 &\necho $! > " +
                   dir_.sub("lingering.pid") + "\n",
               0755);
    // The script writes the background sleep's pid to a file, so the test can check that child
    // afterwards.
    config = dir_.write("lingers-config", "[default]\ncredential_process = " + dir_.sub("lingers.sh") + "\n");
    started = std::chrono::steady_clock::now();
    creds = resolveIn(
        AwsEnvironment::fixed({{"AWS_CONFIG_FILE", config}, {"AWS_SHARED_CREDENTIALS_FILE", dir_.sub("none")}}),
        RequestDeadline(20s));
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->accessKeyId, "lingering-key");
    // Under 5 s, so the output was not read until the lingering child closed it after 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const pid_t lingering = static_cast<pid_t>(std::stol(mlf::test::readFile(dir_.sub("lingering.pid"))));
    // Gone, or a zombie waiting for whoever inherited it: in either case no
    // longer running.
    bool gone = false;
    // Polls /proc up to 250 times 20 ms, about 5 s. A missing stat file means gone. Otherwise the
    // state letter follows the last ')', searched with rfind because the command name in
    // parentheses may itself contain ')'. "Z" means zombie.
    for (int i = 0; i < 250 && !gone; ++i) {
        std::string stat;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(lingering) + "/stat").c_str(), "r")) {
            char buf[512] = {};
            stat = std::fgets(buf, sizeof buf, f) ? buf : "";
            std::fclose(f);
        }
        const size_t close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
    // Ends the sleep if it survived, so it does not outlive the test.
    if (!gone) ::kill(lingering, SIGKILL);
}

// HEAD /echo-bucket reaches the GET handler and gets 301 with the session token as the region. The
// report must redact it. Only one request may arrive, so the region from the header is not
// retried.
TEST_F(CredentialChain, AnEchoedSessionTokenIsRedactedInTheProbeReport) {
    auto env = AwsEnvironment::fixed({{"AWS_ACCESS_KEY_ID", "k"},
                                      {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                                      {"AWS_SESSION_TOKEN", "env-session-token"},
                                      {"AWS_ENDPOINT_URL_S3", aws_.url()},
                                      {"AWS_CONFIG_FILE", dir_.sub("none")},
                                      {"AWS_SHARED_CREDENTIALS_FILE", dir_.sub("none")}});
    Status st = checkBucket(env, "echo-bucket", "us-east-1", 10s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "HeadBucket failed for bucket \"echo-bucket\" in region \"us-east-1\": S3 answered HTTP 301 Moved "
              "Permanently; the bucket is in region \"[REDACTED]\"");
    EXPECT_EQ(aws_.paths(), std::vector<std::string>{"HEAD /echo-bucket"});
}

TEST(S3Probe, SharedFilesThatCannotBeReadAreErrors) {
    mlf::test::TempDir dir;
    ASSERT_EQ(mkfifo(dir.sub("fifo").c_str(), 0600), 0);
    // 1048577 bytes, one over the 1048576-byte limit named in the expected error.
    dir.write("large", std::string(1024 * 1024 + 1, '#'));
    dir.write("fine", "[default]\nregion = us-east-1\n");
    const struct {
        std::string path;
        std::string error;  // after "failed to load AWS credentials: "
    } cases[] = {
        {dir.sub("fifo"), dir.sub("fifo") + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir.path(), dir.path() + ": not a regular file"},
        {dir.sub("large"), dir.sub("large") + ": larger than 1048576 bytes: file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each unreadable path is tried in either shared-file variable, while the other variable
        // keeps its usual value.
        for (const char* variable : {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"}) {
            std::map<std::string, std::string> vars = {{"AWS_CONFIG_FILE", dir.sub("fine")},
                                                       {"AWS_SHARED_CREDENTIALS_FILE", dir.sub("missing")}};
            vars[variable] = c.path;
            auto started = std::chrono::steady_clock::now();
            Status st = checkBucket(AwsEnvironment::fixed(vars), "probe-bucket", "us-east-1", 5s);
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().message(), "failed to load AWS credentials: " + c.error) << variable;
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // a FIFO without writer never blocks
        }
    }
}

// Binding to port 0 on loopback lets the kernel pick a port, which getsockname reads back.
// Connections complete in the listen backlog, but nothing accepts or answers. The 500 ms deadline
// must end the call: the test allows at least 400 ms and under 5 s. The secret key must not appear
// in the error.
TEST(S3Probe, DeadlineBoundsTheWholeCall) {
    // A server that accepts connections but never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    mlf::test::TempDir dir;
    auto env = AwsEnvironment::fixed({{"AWS_ACCESS_KEY_ID", "k"},
                                      {"AWS_SECRET_ACCESS_KEY", "very-secret"},
                                      {"AWS_ENDPOINT_URL", endpoint},
                                      {"AWS_CONFIG_FILE", dir.sub("none")},
                                      {"AWS_SHARED_CREDENTIALS_FILE", dir.sub("none")}});
    auto started = std::chrono::steady_clock::now();
    Status st = checkBucket(env, "probe-bucket", "us-east-1", 500ms);
    auto elapsed = std::chrono::steady_clock::now() - started;
    // Closed only after the time is taken, so the socket stays silent for the whole call.
    close(fd);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().message().starts_with("HeadBucket failed for bucket \"probe-bucket\" in region "
                                         "\"us-east-1\": "))
        << st.error().message();
    EXPECT_EQ(st.error().message().find("very-secret"), std::string::npos);
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 5s);
}

}  // namespace
}  // namespace mlf::api::s3
