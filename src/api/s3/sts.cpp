/*
 * Fetches temporary role credentials from STS, through AssumeRole signed with existing credentials
 * or AssumeRoleWithWebIdentity sent unsigned. Each builds a POST with a form body for the endpoint
 * that stsEndpoint resolves, then passes it to call(). call() performs the request and reads the
 * answer with xmlElement, which is a plain text search rather than an XML parser. Any service text
 * quoted in an error has the request's secrets masked.
 */
#include "api/s3/sts.h"

#include <ctime>
#include <span>

#include "api/excerpt.h"
#include "api/s3/endpoint.h"
#include "api/s3/sigv4.h"
#include "api/s3/url.h"

namespace mlf::api::s3 {
namespace {

// Replaces only the five named XML entities, in one left-to-right pass. Any other sequence
// starting with '&', such as a numeric reference, is copied as it stands. Decoded text is not
// scanned again, so "a&amp;lt;" becomes "a&lt;", not "a<".
std::string decodeEntities(std::string_view s) {
    static constexpr std::pair<std::string_view, char> Entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [entity, c] : Entities) {
                if (s.substr(i).starts_with(entity)) {
                    out.push_back(c);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(s[i++]);
    }
    return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        // Empty values are left out, which is how the optional ExternalId and DurationSeconds are
        // omitted rather than sent blank. Pairs keep their order and are joined by '&'; keys and
        // values are percent-encoded, '/' included.
        if (value.empty()) continue;
        if (!out.empty()) out.push_back('&');
        out += uriEncode(key) + "=" + uriEncode(value);
    }
    return out;
}

Result<std::string> stsEndpoint(const AwsContext& ctx) {
    std::string endpoint = TRY(configuredEndpoint(ctx, "sts"));
    if (endpoint.empty()) endpoint = TRY(defaultEndpoint("sts", ctx.region));
    Url url = TRY(parseUrl(endpoint));
    return url.origin() + (url.path.empty() ? "/" : url.path);
}

// An empty name becomes the fixed prefix plus the current time in whole seconds.
std::string sessionNameOrDefault(const std::string& name) {
    return name.empty() ? fmt::format("morvane-log-forwarder-{}", std::time(nullptr)) : name;
}

// Sends the action and reads the credentials from its answer. The error
// quotes the answer's code and message with the secrets the request
// carried replaced, should the service echo them.
Result<Credentials> call(const AwsContext& ctx, const std::string& action, http::Request request,
                         std::string sourceLabel, std::span<const std::string> secrets) {
    // If the deadline cannot give options, that error is returned and nothing is sent.
    http::Response response = TRY(http::perform(request, TRY(ctx.deadline.options())));
    if (response.status != 200) {
        std::string code = excerpt(xmlElement(response.body, "Code").value_or(""), secrets);
        std::string message = excerpt(xmlElement(response.body, "Message").value_or(""), secrets);
        // Yields ": Code: Message", or ": Code" when the message is empty, and nothing when the
        // code is empty, even if a message was found.
        std::string detail = code.empty() ? "" : ": " + code + (message.empty() ? "" : ": " + message);
        return fail(makeError("STS {} answered HTTP {}{}", action, response.status, detail));
    }
    auto credentialsXml = xmlElement(response.body, "Credentials");
    Credentials creds;
    if (credentialsXml) {
        creds.accessKeyId = xmlElement(*credentialsXml, "AccessKeyId").value_or("");
        creds.secretAccessKey = xmlElement(*credentialsXml, "SecretAccessKey").value_or("");
        creds.sessionToken = xmlElement(*credentialsXml, "SessionToken").value_or("");
    }
    // A missing Credentials element, or an empty key id or secret, is an error; an empty session
    // token is accepted.
    if (creds.accessKeyId.empty() || creds.secretAccessKey.empty()) {
        return fail(makeError("STS {} answered without credentials", action));
    }
    creds.source = std::move(sourceLabel);
    return creds;
}

}  // namespace

// Only the exact text "<tag>" opens the element, so a tag with attributes or whitespace is not
// found. The close is the first "</tag>" after it. Missing either gives nullopt, while
// "<tag></tag>" gives an empty string.
std::optional<std::string> xmlElement(std::string_view xml, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    size_t start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    size_t end = xml.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return decodeEntities(xml.substr(start, end - start));
}

Result<Credentials> assumeRole(const AwsContext& ctx, const Credentials& source, const AssumeRoleParams& params,
                               std::string sourceLabel) {
    http::Request request;
    request.method = "POST";
    request.url = TRY(stsEndpoint(ctx));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.body = form({{"Action", "AssumeRole"},
                         {"Version", "2011-06-15"},
                         {"RoleArn", params.roleArn},
                         {"RoleSessionName", sessionNameOrDefault(params.sessionName)},
                         {"ExternalId", params.externalId},
                         {"DurationSeconds", params.durationSeconds}});
    // Signing comes after the URL, headers and body are final, because the signature covers all of
    // them, including the body's hash.
    TRY(signRequest(request, source, {ctx.region, "sts", std::chrono::system_clock::now()}));
    const std::string secrets[] = {source.secretAccessKey, source.sessionToken};
    auto creds = call(ctx, "AssumeRole", std::move(request), std::move(sourceLabel), secrets);
    if (!creds) return fail(wrapf(creds.error(), "failed to assume role {}", params.roleArn));
    return creds;
}

Result<Credentials> assumeRoleWithWebIdentity(const AwsContext& ctx, const AssumeRoleParams& params,
                                              const std::string& webIdentityToken, std::string sourceLabel) {
    http::Request request;
    request.method = "POST";
    request.url = TRY(stsEndpoint(ctx));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.body = form({{"Action", "AssumeRoleWithWebIdentity"},
                         {"Version", "2011-06-15"},
                         {"RoleArn", params.roleArn},
                         {"RoleSessionName", sessionNameOrDefault(params.sessionName)},
                         {"WebIdentityToken", webIdentityToken},
                         {"DurationSeconds", params.durationSeconds}});
    // The token is the only secret this unsigned request carries, so it alone is masked.
    const std::string secrets[] = {webIdentityToken};
    auto creds = call(ctx, "AssumeRoleWithWebIdentity", std::move(request), std::move(sourceLabel), secrets);
    if (!creds) return fail(wrapf(creds.error(), "failed to assume role {} with web identity", params.roleArn));
    return creds;
}

}  // namespace mlf::api::s3
