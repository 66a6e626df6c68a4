// Where requests to a service go: a configured endpoint, else the AWS
// endpoint of the region.
#pragma once

#include <string>
#include <string_view>

#include "api/s3/aws_context.h"
#include "util/error.h"

namespace mlf::api::s3 {

// The endpoint configured for a service ("s3", "sts"), first found of:
// AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the service's endpoint_url in
// the services section the profile names, the profile's endpoint_url.
// "" when none is configured.
Result<std::string> configuredEndpoint(const AwsContext& ctx, std::string_view serviceId);

// "https://<service>.<region>.amazonaws.com" (".com.cn" in China).
Result<std::string> defaultEndpoint(std::string_view serviceId, std::string_view region);

// The address of a bucket for a request on the bucket itself.
struct BucketAddress {
    std::string url;  // ends with "/" for virtual-hosted style, with the bucket for path style
    bool pathStyle = false;
};

// Path style for a configured endpoint and for bucket names that cannot be a
// DNS label (dots included); virtual-hosted style otherwise.
Result<BucketAddress> resolveBucketAddress(const AwsContext& ctx, std::string_view bucket);

}  // namespace mlf::api::s3
