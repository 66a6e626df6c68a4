/*
 * Looks up AWS credentials by walking a fixed chain of sources, each returning Found: no value
 * lets the next source try, an error stops the chain. resolveCredentials tries the environment,
 * the shared-file profile, web identity from the environment and the container settings, then
 * instance metadata unless it is disabled. A profile can take its credentials from another profile
 * or source through role assumption, so profileCredentials and roleSourceCredentials call each
 * other, sharing one visited set per lookup to catch loops.
 */
#include "api/s3/credentials.h"

#include <optional>
#include <set>

#include "api/s3/process_credentials.h"
#include "api/s3/remote_credentials.h"
#include "api/s3/sts.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/strings.h"

namespace mlf::api::s3 {
namespace {

// nullopt: the source does not apply, try the next one. An error ends the
// chain: the source applies but failed.
using Found = Result<std::optional<Credentials>>;

// A source that applies either yields credentials or fails; it never falls through to the next
// source.
Found found(Result<Credentials> creds) {
    if (!creds) return fail(creds.error());
    return std::optional<Credentials>(std::move(*creds));
}

Found environmentCredentials(const AwsContext& ctx) {
    std::string id = ctx.env.value("AWS_ACCESS_KEY_ID");
    std::string secret = ctx.env.value("AWS_SECRET_ACCESS_KEY");
    // When neither key is set the environment does not apply; exactly one set is an error, not a
    // fallthrough. The session token is optional and stays empty when unset.
    if (id.empty() && secret.empty()) return std::nullopt;
    if (secret.empty()) return fail(Error("AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY"));
    if (id.empty()) return fail(Error("AWS_SECRET_ACCESS_KEY is set without AWS_ACCESS_KEY_ID"));
    return Credentials{id, secret, ctx.env.value("AWS_SESSION_TOKEN"), "environment"};
}

Found webIdentity(const AwsContext& ctx, const std::string& tokenFile, const std::string& roleArn,
                  const std::string& sessionName, const std::string& label) {
    // The session name may be empty; no external id or duration is sent.
    std::string token = TRY_WRAP(readTokenFile(tokenFile), "web identity token");
    return found(assumeRoleWithWebIdentity(ctx, {roleArn, sessionName, "", ""}, token, label));
}

Found environmentWebIdentity(const AwsContext& ctx) {
    std::string file = ctx.env.value("AWS_WEB_IDENTITY_TOKEN_FILE");
    if (file.empty()) return std::nullopt;
    std::string role = ctx.env.value("AWS_ROLE_ARN");
    // The token file alone makes this source apply, so a missing role is an error, not a skip.
    if (role.empty()) return fail(Error("AWS_WEB_IDENTITY_TOKEN_FILE is set without AWS_ROLE_ARN"));
    return webIdentity(ctx, file, role, ctx.env.value("AWS_ROLE_SESSION_NAME"), "web identity");
}

Found staticProfileKeys(const Profile& profile) {
    std::string id = profile.get("aws_access_key_id");
    std::string secret = profile.get("aws_secret_access_key");
    if (id.empty() && secret.empty()) return std::nullopt;
    if (id.empty() || secret.empty()) {
        return fail(
            makeError("profile {} sets only one of aws_access_key_id and aws_secret_access_key", quote(profile.name)));
    }
    return Credentials{id, secret, profile.get("aws_session_token"), "profile"};
}

// Turns "does not apply" into an error naming where it looked, for the sources a role cannot do
// without.
Result<Credentials> required(Found creds, std::string_view what) {
    if (!creds) return fail(creds.error());
    if (!*creds) return fail(makeError("no credentials found in {}", what));
    return std::move(**creds);
}

Found profileCredentials(const AwsContext& ctx, const std::string& name, std::set<std::string>& visited);

// The credentials an assumed role is requested with.
Result<Credentials> roleSourceCredentials(const AwsContext& ctx, const Profile& profile,
                                          std::set<std::string>& visited) {
    const std::string sourceProfile = profile.get("source_profile");
    const std::string credentialSource = profile.get("credential_source");
    if (!sourceProfile.empty() && !credentialSource.empty()) {
        return fail(makeError("profile {} sets both source_profile and credential_source", quote(profile.name)));
    }
    if (!sourceProfile.empty()) {
        // A profile that names itself uses its own static keys instead of recursing.
        if (sourceProfile == profile.name) return required(staticProfileKeys(profile), "the profile itself");
        // With a sourcing b and b sourcing a, resolving a visits a, then b, whose source a is
        // already visited, so the loop is reported instead of recursing forever.
        if (visited.contains(sourceProfile)) {
            return fail(makeError("profile {}: the source_profile chain loops", quote(profile.name)));
        }
        return required(profileCredentials(ctx, sourceProfile, visited),
                        fmt::format("source profile {}", quote(sourceProfile)));
    }
    // Any other credential_source, an empty value included, is unsupported; instance metadata is
    // returned as is because it has no "does not apply" case.
    if (credentialSource == "Environment") return required(environmentCredentials(ctx), "the environment");
    if (credentialSource == "EcsContainer") return required(containerCredentials(ctx), "the container settings");
    if (credentialSource == "Ec2InstanceMetadata") return instanceMetadataCredentials(ctx);
    return fail(
        makeError("profile {}: unsupported credential_source {}", quote(profile.name), quote(credentialSource)));
}

Found profileCredentials(const AwsContext& ctx, const std::string& name, std::set<std::string>& visited) {
    // The name is recorded before loading, so a chain that comes back here is caught in
    // roleSourceCredentials.
    visited.insert(name);
    std::optional<Profile> loaded = ctx.files.profile(name);
    if (!loaded) return fail(makeError("profile {} not found in the shared config or credentials file", quote(name)));
    const Profile& profile = *loaded;

    if (profile.has("role_arn")) {
        if (profile.has("mfa_serial")) {
            return fail(
                makeError("profile {} needs an MFA code (mfa_serial), which is not supported here", quote(name)));
        }
        // Without a source, the role can only be assumed through the profile's web identity token
        // file.
        if (!profile.has("source_profile") && !profile.has("credential_source")) {
            if (profile.has("web_identity_token_file")) {
                return webIdentity(ctx, profile.get("web_identity_token_file"), profile.get("role_arn"),
                                   profile.get("role_session_name"), "profile web identity");
            }
            return fail(makeError("profile {} sets role_arn without source_profile or credential_source", quote(name)));
        }
        Credentials source = TRY(roleSourceCredentials(ctx, profile, visited));
        // The external id and duration are passed as the profile's text, empty when unset.
        AssumeRoleParams params{profile.get("role_arn"), profile.get("role_session_name"), profile.get("external_id"),
                                profile.get("duration_seconds")};
        return found(assumeRole(ctx, source, params, "assume role"));
    }
    // SSO settings are checked before static keys, so they are refused even when keys are also
    // present.
    for (const char* key : {"sso_session", "sso_start_url", "sso_account_id", "sso_role_name"}) {
        if (profile.has(key)) {
            return fail(
                makeError("profile {} uses IAM Identity Center (SSO) credentials ({}), which are not "
                          "supported here; use static keys, credential_process or a role",
                          quote(name), key));
        }
    }
    // Static keys win over credential_process; a profile that sets only one of the two keys fails
    // here.
    if (auto keys = TRY(staticProfileKeys(profile))) return keys;
    if (std::string command = profile.get("credential_process"); !command.empty()) {
        return found(processCredentials(command, ctx.deadline));
    }
    // A profile with none of these settings does not apply, so the chain moves on.
    return std::nullopt;
}

Found sharedFileCredentials(const AwsContext& ctx) {
    // A missing default profile is skipped, but a profile named by AWS_PROFILE goes on to fail in
    // profileCredentials as not found.
    if (!ctx.profile && !ctx.profileExplicit) return std::nullopt;
    std::set<std::string> visited;
    return profileCredentials(ctx, ctx.profileName, visited);
}

}  // namespace

Result<std::string> readTokenFile(const std::string& path) {
    // A file larger than TokenFileLimit is refused; the text is trimmed of surrounding white
    // space.
    return std::string(trim(TRY(readFile(path, TokenFileLimit))));
}

Result<Credentials> resolveCredentials(const AwsContext& ctx) {
    for (auto source : {environmentCredentials, sharedFileCredentials, environmentWebIdentity, containerCredentials}) {
        if (std::optional<Credentials> creds = TRY(source(ctx))) return std::move(*creds);
    }
    const std::string searched = fmt::format(
        "no credentials in the environment, profile {}, web identity or container settings", quote(ctx.profileName));
    // When instance metadata is disabled the search ends without any request.
    if (instanceMetadataDisabled(ctx)) return fail(makeError("{}; instance metadata is disabled", searched));
    auto creds = instanceMetadataCredentials(ctx);
    // The failure is wrapped with the list of sources already tried, so the message says what else
    // was searched.
    if (!creds) return fail(wrap(creds.error(), searched));
    return creds;
}

}  // namespace mlf::api::s3
