// What one S3 probe runs with: the environment it reads, the shared files,
// the profile, the region and the deadline of the whole call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "api/http.h"
#include "api/s3/shared_config.h"
#include "util/deadline.h"
#include "util/error.h"

namespace mlf::api::s3 {

class AwsEnvironment {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string&)>;
    explicit AwsEnvironment(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The process environment.
    static AwsEnvironment process();
    // A fixed set of variables (for tests).
    static AwsEnvironment fixed(std::map<std::string, std::string> vars);

    std::optional<std::string> get(const std::string& name) const { return lookup_(name); }
    // The value, or "" when unset.
    std::string value(const std::string& name) const { return get(name).value_or(""); }

private:
    Lookup lookup_;
};

// The deadline of a whole probe: no request starts after it, and every
// request is limited to the time left.
class RequestDeadline {
public:
    explicit RequestDeadline(std::chrono::milliseconds budget) : budget_(budget), deadline_(Deadline::in(budget)) {}

    // The time left, or an error once the deadline has passed.
    Result<std::chrono::milliseconds> remaining() const;
    // Request options limited to the time left (and to `cap`).
    Result<http::Options> options(std::chrono::milliseconds cap = std::chrono::milliseconds::max()) const;

private:
    std::chrono::milliseconds budget_;
    Deadline deadline_;
};

struct AwsContext {
    AwsEnvironment env;
    SharedConfig files;
    std::string profileName;         // AWS_PROFILE, else "default"
    bool profileExplicit = false;    // named by AWS_PROFILE
    std::optional<Profile> profile;  // the profile's settings, when it exists
    std::string region;
    RequestDeadline deadline;
    // The proxy of the requests to AWS's public endpoints (S3, STS); the
    // instance and container credential addresses are local and go direct.
    http::Proxies proxies{};
};

// Reads the shared config file (AWS_CONFIG_FILE, else ~/.aws/config) and the
// shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else
// ~/.aws/credentials); a file that does not exist counts as empty, one that
// cannot be read is an error.
Result<AwsContext> loadAwsContext(AwsEnvironment env, std::string region, RequestDeadline deadline);

}  // namespace mlf::api::s3
