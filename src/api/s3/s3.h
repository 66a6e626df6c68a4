// The S3 probe: HeadBucket with the host's AWS configuration and credentials.
#pragma once

#include <chrono>
#include <string_view>

#include "api/http.h"
#include "api/s3/aws_context.h"
#include "util/error.h"

namespace mlf::api {

// The limit of the whole probe: loading credentials and HeadBucket.
inline constexpr std::chrono::milliseconds S3ProbeTimeout{30000};

// Asks S3 whether `bucket` exists and can be reached, through the standard
// AWS configuration and credential chain with the region set to `region`.
// Fails with "failed to load AWS credentials: ..." or "HeadBucket failed for
// bucket ... in region ...: ...". No message holds a secret: where a peer's
// answer is quoted, the secret keys and tokens in use are "[REDACTED]".
// Every request to AWS's endpoints goes through the proxy for its scheme
// when one is named (the instance metadata service, a local address, never
// does).
Status checkS3Connectivity(std::string_view bucket, std::string_view region,
                           std::chrono::milliseconds timeout = S3ProbeTimeout, const http::Proxies& proxies = {});

namespace s3 {

// The same probe, reading a given environment instead of the process's.
Status checkBucket(AwsEnvironment env, std::string_view bucket, std::string_view region,
                   std::chrono::milliseconds timeout, const http::Proxies& proxies = {});

}  // namespace s3
}  // namespace mlf::api
