/*
 * Supplies what an S3 probe runs on: an environment that reads either the process's variables or a
 * fixed map, the two shared INI files located through it, the chosen profile and the time budget
 * that caps each request. loadAwsContext reads both files before it chooses the profile, so an
 * unreadable file fails the whole load even when no profile is used.
 */
#include "api/s3/aws_context.h"

#include <cerrno>
#include <cstdlib>

#include "util/file.h"
#include "util/sys_error.h"

namespace mlf::api::s3 {
namespace {

std::string expandHome(const AwsEnvironment& env, const std::string& path) {
    // Only "~" and "~/..." are expanded, so with HOME=/home/u "~/.aws/config" becomes
    // "/home/u/.aws/config"; "~user" forms stay as written, and an unset HOME leaves a path rooted
    // at "/".
    if (path == "~" || path.starts_with("~/")) return env.value("HOME") + path.substr(1);
    return path;
}

// Far more than any real shared file holds.
constexpr size_t SharedFileLimit = size_t{1024} * 1024;

// A file that does not exist counts as empty; one that exists but cannot be
// read (or is no regular file, or is too large) is an error, not silently
// skipped.
Result<IniFile> readIni(const std::string& path) {
    auto text = readFile(path, SharedFileLimit);
    if (!text) {
        const int err = errnoOf(text.error());
        // ENOTDIR also counts as absent, which covers a path whose parent is a plain file.
        if (err == ENOENT || err == ENOTDIR) return IniFile{};
        return fail(text.error());
    }
    return parseIni(*text);
}

}  // namespace

AwsEnvironment AwsEnvironment::process() {
    return AwsEnvironment([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

AwsEnvironment AwsEnvironment::fixed(std::map<std::string, std::string> vars) {
    return AwsEnvironment([vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    });
}

Result<std::chrono::milliseconds> RequestDeadline::remaining() const {
    // The message names the whole budget, not the time left, which is zero or less here.
    if (deadline_.passed()) return fail(makeError("time limit of {} ms reached", budget_.count()));
    return deadline_.left();
}

Result<http::Options> RequestDeadline::options(std::chrono::milliseconds cap) const {
    http::Options options;
    // With 3000 ms left and a cap of 1000 the request gets 1000; the default cap leaves just the
    // time left.
    options.timeout = std::min(TRY(remaining()), cap);
    options.verifyTls = true;
    return options;
}

Result<AwsContext> loadAwsContext(AwsEnvironment env, std::string region, RequestDeadline deadline) {
    std::string configPath = env.value("AWS_CONFIG_FILE");
    // An empty variable counts as unset, the same as a missing one.
    if (configPath.empty()) configPath = "~/.aws/config";
    std::string credentialsPath = env.value("AWS_SHARED_CREDENTIALS_FILE");
    if (credentialsPath.empty()) credentialsPath = "~/.aws/credentials";
    SharedConfig files(TRY(readIni(expandHome(env, configPath))), TRY(readIni(expandHome(env, credentialsPath))));

    std::string profileName = env.value("AWS_PROFILE");
    // profileExplicit lets the credential lookup skip a missing default profile but treat a
    // missing named one as an error.
    bool explicitProfile = !profileName.empty();
    if (!explicitProfile) profileName = "default";
    std::optional<Profile> profile = files.profile(profileName);
    return AwsContext{std::move(env),     std::move(files),  profileName, explicitProfile,
                      std::move(profile), std::move(region), deadline};
}

}  // namespace mlf::api::s3
