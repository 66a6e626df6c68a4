/*
 * Runs the S3 probe. checkBucket loads the AWS context with the region and one deadline for the
 * whole probe, sets the proxies and resolves credentials. headBucket then signs and sends a single
 * HEAD request to the bucket address. Any 2xx status succeeds; any other status produces an error
 * naming the status, its known reason phrase, any redirect note and a differing bucket region, and
 * checkBucket prefixes that error with the bucket and region.
 */
#include "api/s3/s3.h"

#include "api/excerpt.h"
#include "api/s3/credentials.h"
#include "api/s3/crypto.h"
#include "api/s3/endpoint.h"
#include "api/s3/sigv4.h"
#include "util/quote.h"

namespace mlf::api {
namespace s3 {
namespace {

// Only the listed statuses get a phrase; any other returns "", and the caller then prints the bare
// code.
std::string_view reasonPhrase(long status) {
    switch (status) {
        case 301: return "Moved Permanently";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "";
    }
}

Status headBucket(const AwsContext& ctx, const Credentials& creds, std::string_view bucket) {
    // Loading the crypto library first makes a missing library fail before any network work
    // starts.
    TRY(loadCrypto());
    BucketAddress address = TRY(resolveBucketAddress(ctx, bucket));
    // HEAD has no body, so the empty-payload hash is supplied and signRequest uses it instead of
    // hashing the body.
    http::Request request{"HEAD", address.url, {{"X-Amz-Content-SHA256", std::string(EmptyPayloadHash)}}, ""};
    TRY(signRequest(request, creds, {ctx.region, "s3", std::chrono::system_clock::now()}));
    http::Options options = TRY(ctx.deadline.options());
    // The proxy is picked from the signed request's URL, so it follows the scheme of the address
    // actually requested.
    options.proxy = ctx.proxies.forUrl(request.url);
    http::Response response = TRY(http::perform(request, options));
    if (response.status >= 200 && response.status <= 299) return {};

    std::string message = fmt::format("S3 answered HTTP {}", response.status);
    if (std::string_view reason = reasonPhrase(response.status); !reason.empty()) message += fmt::format(" {}", reason);
    // The request, signed and with the session token, goes nowhere else.
    if (auto note = http::redirectNote(response)) message += ": " + *note;
    std::string bucketRegion = http::headerValue(response.headers, "x-amz-bucket-region").value_or("");
    // A region is mentioned only when it differs from the requested one; it comes from the peer,
    // so it is excerpted with the secret key and session token masked.
    if (!bucketRegion.empty() && bucketRegion != ctx.region) {
        const std::string secrets[] = {creds.secretAccessKey, creds.sessionToken};
        message += fmt::format("; the bucket is in region {}", quote(excerpt(bucketRegion, secrets)));
    }
    return fail(Error(message));
}

}  // namespace

Status checkBucket(AwsEnvironment env, std::string_view bucket, std::string_view region,
                   std::chrono::milliseconds timeout, const http::Proxies& proxies) {
    auto ctx = loadAwsContext(std::move(env), std::string(region), RequestDeadline(timeout));
    if (!ctx) return fail(wrap(ctx.error(), "failed to load AWS credentials"));
    ctx->proxies = proxies;
    auto creds = resolveCredentials(*ctx);
    if (!creds) return fail(wrap(creds.error(), "failed to load AWS credentials"));
    Status st = headBucket(*ctx, *creds, bucket);
    if (!st) {
        return fail(wrapf(st.error(), "HeadBucket failed for bucket {} in region {}", quote(bucket), quote(region)));
    }
    return {};
}

}  // namespace s3

Status checkS3Connectivity(std::string_view bucket, std::string_view region, std::chrono::milliseconds timeout,
                           const http::Proxies& proxies) {
    return s3::checkBucket(s3::AwsEnvironment::process(), bucket, region, timeout, proxies);
}

}  // namespace mlf::api
