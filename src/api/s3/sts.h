// The two STS actions the credential chain uses to obtain role credentials.
#pragma once

#include <string>

#include "api/s3/aws_context.h"
#include "api/s3/credentials.h"
#include "util/error.h"

namespace mlf::api::s3 {

struct AssumeRoleParams {
    std::string roleArn;
    std::string sessionName;      // a generated one when empty
    std::string externalId;       // optional
    std::string durationSeconds;  // optional
};

// AssumeRole signed with `source`, at the STS endpoint of the context's region
// (or the configured "sts" endpoint).
Result<Credentials> assumeRole(const AwsContext& ctx, const Credentials& source, const AssumeRoleParams& params,
                               std::string sourceLabel);

// AssumeRoleWithWebIdentity, unsigned, with the token's text.
Result<Credentials> assumeRoleWithWebIdentity(const AwsContext& ctx, const AssumeRoleParams& params,
                                              const std::string& webIdentityToken, std::string sourceLabel);

// The text of the first <tag>...</tag> element, entities decoded.
std::optional<std::string> xmlElement(std::string_view xml, std::string_view tag);

}  // namespace mlf::api::s3
