/*
 * Fetches credentials over HTTP, either from a container credentials endpoint or from the instance
 * metadata service, and parses the JSON shape they share with credential_process.
 * containerCredentials builds the address from the environment, checks a full address with
 * allowedContainerHost, adds an optional token and makes one GET. instanceMetadataCredentials
 * makes its token, role-name and role-credentials requests in that order, each capped by
 * MetadataTimeout. Both do their work in a lambda, so that every failure is wrapped once with the
 * source's name.
 */
#include "api/s3/remote_credentials.h"

#include <nlohmann/json.hpp>

#include "api/excerpt.h"
#include "api/s3/url.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/strings.h"

namespace mlf::api::s3 {
namespace {

using namespace std::chrono_literals;

constexpr const char* ContainerHost = "http://169.254.170.2";
constexpr const char* MetadataHost = "http://169.254.169.254";
// Each exchange with the metadata service gets at most this long, so that a
// host without one does not spend the whole probe waiting for it.
constexpr auto MetadataTimeout = 1000ms;

// Plain HTTP is accepted only towards the machine itself and the container
// agents' link-local addresses.
bool allowedContainerHost(const Url& url) {
    // HTTPS to any host passes; plain HTTP passes only for the listed hosts, which are compared
    // after lower-casing so that "LOCALHOST" also matches.
    if (url.scheme == "https") return true;
    const std::string host = toLower(url.host);
    return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "169.254.170.2" ||
           host == "169.254.170.23" || host == "[fd00:ec2::23]";
}

std::string statusError(std::string_view what, long status) { return fmt::format("{} answered HTTP {}", what, status); }

}  // namespace

Result<Credentials> parseJsonCredentials(std::string_view text, std::string_view tokenKey, std::string source) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(Error("the credentials are not a JSON object"));
    // A missing key and a non-string value both yield "", so a numeric AccessKeyId counts as
    // absent instead of throwing.
    auto field = [&](std::string_view key) -> std::string {
        auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Credentials creds{field("AccessKeyId"), field("SecretAccessKey"), field(tokenKey), std::move(source)};
    // Only the key pair is required; an empty token is kept, which gives credentials without a
    // session token.
    if (creds.accessKeyId.empty() || creds.secretAccessKey.empty()) {
        return fail(Error("the credentials lack AccessKeyId or SecretAccessKey"));
    }
    return creds;
}

Result<std::optional<Credentials>> containerCredentials(const AwsContext& ctx) {
    const std::string relative = ctx.env.value("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
    const std::string full = ctx.env.value("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (relative.empty() && full.empty()) return std::nullopt;

    auto attempt = [&]() -> Result<Credentials> {
        // The relative URI wins when both are set and is appended to the container host as it is,
        // so it must carry its own leading slash.
        std::string address = relative.empty() ? full : ContainerHost + relative;
        Url url = TRY(parseUrl(address));
        // Only a full URI is checked; a relative one always goes to the fixed container host.
        if (relative.empty() && !allowedContainerHost(url)) {
            return fail(
                makeError("{} is neither HTTPS nor a loopback or container agent address", quote(redactUrl(address))));
        }
        http::Request request{"GET", address, {{"Accept", "application/json"}}, ""};
        std::string token;
        // A named token file takes precedence over the token variable, and a failure to read it
        // ends the attempt.
        if (std::string file = ctx.env.value("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
            token = TRY_WRAP(readTokenFile(file), "authorization token file");
        } else {
            token = ctx.env.value("AWS_CONTAINER_AUTHORIZATION_TOKEN");
        }
        // A CR or LF would split the Authorization header into further header lines, so such a
        // token is refused before anything is sent.
        if (token.find_first_of("\r\n") != std::string::npos) {
            return fail(Error("the authorization token holds a line break"));
        }
        if (!token.empty()) request.headers.emplace_back("Authorization", token);
        // This request gets the whole probe's remaining time, not MetadataTimeout.
        http::Response response = TRY(http::perform(request, TRY(ctx.deadline.options())));
        if (response.status != 200) return fail(Error(statusError("the endpoint", response.status)));
        return parseJsonCredentials(response.body, "Token", "container");
    };
    auto creds = attempt();
    if (!creds) return fail(wrap(creds.error(), "container credentials"));
    // nullopt means the endpoint is not configured; a configured endpoint that fails is an error,
    // not a fall-through.
    return std::optional<Credentials>(std::move(*creds));
}

bool instanceMetadataDisabled(const AwsContext& ctx) {
    return equalsIgnoreCase(ctx.env.value("AWS_EC2_METADATA_DISABLED"), "true");
}

Result<Credentials> instanceMetadataCredentials(const AwsContext& ctx) {
    auto attempt = [&]() -> Result<Credentials> {
        std::string base = ctx.env.value("AWS_EC2_METADATA_SERVICE_ENDPOINT");
        if (base.empty() && ctx.profile) base = ctx.profile->get("ec2_metadata_service_endpoint");
        if (base.empty()) base = MetadataHost;
        while (base.ends_with('/')) base.pop_back();
        TRY(parseUrl(base));

        // A PUT first obtains a session token, which both later requests carry in
        // X-aws-ec2-metadata-token.
        http::Request tokenRequest{
            "PUT", base + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, ""};
        http::Response tokenResponse = TRY(http::perform(tokenRequest, TRY(ctx.deadline.options(MetadataTimeout))));
        if (tokenResponse.status != 200) return fail(Error(statusError("the token request", tokenResponse.status)));
        const std::string token(trim(tokenResponse.body));
        if (token.empty() || token.find_first_of("\r\n") != std::string::npos) {
            return fail(Error("the token request gave no usable token"));
        }

        const std::string rolesPath = base + "/latest/meta-data/iam/security-credentials/";
        http::Request roleRequest{"GET", rolesPath, {{"X-aws-ec2-metadata-token", token}}, ""};
        http::Response roleResponse = TRY(http::perform(roleRequest, TRY(ctx.deadline.options(MetadataTimeout))));
        if (roleResponse.status == 404) return fail(Error("no IAM role is attached to the instance"));
        if (roleResponse.status != 200) return fail(Error(statusError("the role request", roleResponse.status)));
        // The listing may hold several role names, one per line; only the first one, trimmed, is
        // used.
        std::string role(trim(std::string_view(roleResponse.body).substr(0, roleResponse.body.find('\n'))));
        if (role.empty()) return fail(Error("no IAM role is attached to the instance"));

        http::Request credsRequest{"GET", rolesPath + uriEncode(role), {{"X-aws-ec2-metadata-token", token}}, ""};
        http::Response credsResponse = TRY(http::perform(credsRequest, TRY(ctx.deadline.options(MetadataTimeout))));
        if (credsResponse.status != 200) {
            return fail(Error(statusError("the credentials request", credsResponse.status)));
        }
        // A parsed object whose Code is a string other than "Success" is reported by its code,
        // excerpted with the session token and any secret in the body masked. A missing or
        // non-string Code falls through to parseJsonCredentials.
        auto doc = nlohmann::json::parse(credsResponse.body, nullptr, false);
        if (!doc.is_discarded() && doc.is_object()) {
            auto code = doc.find("Code");
            if (code != doc.end() && code->is_string() && code->get<std::string>() != "Success") {
                auto text = [&](const char* key) {
                    auto it = doc.find(key);
                    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
                };
                const std::string secrets[] = {token, text("SecretAccessKey"), text("Token")};
                return fail(makeError("the role credentials are not available (code {})",
                                      quote(excerpt(code->get<std::string>(), secrets))));
            }
        }
        return parseJsonCredentials(credsResponse.body, "Token", "instance metadata");
    };
    auto creds = attempt();
    if (!creds) return fail(wrap(creds.error(), "instance metadata"));
    return creds;
}

}  // namespace mlf::api::s3
