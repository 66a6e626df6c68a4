// Credentials served over HTTP: the container credentials endpoint and the
// instance metadata service (IMDSv2), and the JSON form they share with
// credential_process.
#pragma once

#include <optional>
#include <string_view>

#include "api/s3/aws_context.h"
#include "api/s3/credentials.h"
#include "util/error.h"

namespace mlf::api::s3 {

// Reads AccessKeyId, SecretAccessKey and Token (or `tokenKey`) from a JSON
// object. The error never quotes the document.
Result<Credentials> parseJsonCredentials(std::string_view text, std::string_view tokenKey, std::string source);

// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (below http://169.254.170.2) or
// AWS_CONTAINER_CREDENTIALS_FULL_URI, with the token of
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or AWS_CONTAINER_AUTHORIZATION_TOKEN.
// nullopt when neither address is set.
Result<std::optional<Credentials>> containerCredentials(const AwsContext& ctx);

// True when AWS_EC2_METADATA_DISABLED is "true" (any letter case).
bool instanceMetadataDisabled(const AwsContext& ctx);

// The role credentials of the instance, with a session token of IMDSv2. The
// address is AWS_EC2_METADATA_SERVICE_ENDPOINT, else the profile's
// ec2_metadata_service_endpoint, else http://169.254.169.254.
Result<Credentials> instanceMetadataCredentials(const AwsContext& ctx);

}  // namespace mlf::api::s3
