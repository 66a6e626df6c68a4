/*
 * Decides where S3 requests go and in which addressing style. configuredEndpoint looks through the
 * environment and then the shared config for an explicit endpoint, and defaultEndpoint builds the
 * regional AWS address. resolveBucketAddress combines them: it uses virtual-hosted style only when
 * no endpoint is configured and the bucket fits one DNS label, and path style otherwise.
 */
#include "api/s3/endpoint.h"

#include "api/s3/url.h"
#include "util/quote.h"
#include "util/redact.h"

namespace mlf::api::s3 {
namespace {

// Builds the environment-variable suffix from a service id, so "sts" gives "STS" and a hyphen
// becomes an underscore.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '-') c = '_';
    }
    return out;
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A name usable as one DNS label in a virtual-hosted address.
bool isVirtualHostable(std::string_view bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    if (!isLowerAlnum(bucket.front()) || !isLowerAlnum(bucket.back())) return false;
    for (char c : bucket) {
        if (!isLowerAlnum(c) && c != '-') return false;
    }
    return true;
}

// The region ends up in a host name, so only letters, digits and inner hyphens, 1 to 63 characters
// long, are accepted.
bool isValidRegion(std::string_view region) {
    if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
    for (char c : region) {
        if (!isLowerAlnum(c) && !(c >= 'A' && c <= 'Z') && c != '-') return false;
    }
    return true;
}

}  // namespace

Result<std::string> configuredEndpoint(const AwsContext& ctx, std::string_view serviceId) {
    if (std::string v = ctx.env.value("AWS_ENDPOINT_URL_" + upper(serviceId)); !v.empty()) return v;
    if (std::string v = ctx.env.value("AWS_ENDPOINT_URL"); !v.empty()) return v;
    if (!ctx.profile) return std::string();
    if (std::string services = ctx.profile->get("services"); !services.empty()) {
        auto section = ctx.files.servicesSection(services);
        if (!section) {
            return fail(makeError("profile {} names the services section {}, which does not exist",
                                  quote(ctx.profileName), quote(services)));
        }
        std::string key(serviceId);
        for (char& c : key) {
            if (c == '-') c = '_';
        }
        if (auto it = section->find(key); it != section->end()) {
            auto nested = parseNested(it->second);
            if (auto url = nested.find("endpoint_url"); url != nested.end() && !url->second.empty()) {
                return url->second;
            }
        }
    }
    return ctx.profile->get("endpoint_url");
}

Result<std::string> defaultEndpoint(std::string_view serviceId, std::string_view region) {
    if (!isValidRegion(region)) return fail(makeError("invalid region {}", quote(region)));
    std::string suffix = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
    return fmt::format("https://{}.{}.{}", serviceId, region, suffix);
}

Result<BucketAddress> resolveBucketAddress(const AwsContext& ctx, std::string_view bucket) {
    std::string configured = TRY(configuredEndpoint(ctx, "s3"));
    bool custom = !configured.empty();
    std::string endpoint = custom ? configured : TRY(defaultEndpoint("s3", ctx.region));
    // defaultEndpoint, and so its region check, runs only when nothing is configured, so the check
    // is repeated here for a custom endpoint.
    if (custom && !isValidRegion(ctx.region)) return fail(makeError("invalid region {}", quote(ctx.region)));
    Url url = TRY(parseUrl(endpoint));
    if (!url.query.empty()) return fail(makeError("invalid endpoint URL {}", quote(redactUrl(endpoint))));

    if (!custom && isVirtualHostable(bucket)) {
        url.host = std::string(bucket) + "." + url.host;
        return BucketAddress{url.origin() + "/", false};
    }
    std::string path = url.path;
    while (path.ends_with('/')) path.pop_back();
    return BucketAddress{url.origin() + path + "/" + uriEncode(bucket), true};
}

}  // namespace mlf::api::s3
