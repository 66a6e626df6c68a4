// AWS credentials and the chain of sources they are looked up in.
#pragma once

#include <string>

#include "api/s3/aws_context.h"
#include "util/error.h"

namespace mlf::api::s3 {

// Never print or log the secret key or the session token.
struct Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;  // empty for long-term keys
    std::string source;        // where they came from, for tests and messages
};

// The first source of the chain that applies decides: the environment; the
// profile of the shared credentials and config files (static keys, an
// assumed role, web identity, credential_process); web identity from the
// environment; container credentials; instance metadata.
Result<Credentials> resolveCredentials(const AwsContext& ctx);

// Tokens kept in files (web identity, container authorization) are a few
// kilobytes; a larger file is refused.
inline constexpr size_t TokenFileLimit = size_t{64} * 1024;

// A token file's text without surrounding white space.
Result<std::string> readTokenFile(const std::string& path);

}  // namespace mlf::api::s3
