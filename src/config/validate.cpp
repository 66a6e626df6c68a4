#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "config/product.h"
#include "config/errors.h"
#include "config/models.h"
#include "util/quote.h"

namespace mlf {

const Error ErrInvalidLogLevel("log_level must be one of: debug, info, warn, error");
const Error ErrInvalidLogFormat("log_format must be one of: text, json");
const Error ErrInvalidConcurrency("concurrency must be between 1 and 100");
const Error ErrNoForwarders("no forwarders configured: add at least one forwarder in forwarders.d/");
const Error ErrEmptyForwarder("forwarder has no configuration (empty YAML value)");
const Error ErrMissingInputType("input.type is required");
const Error ErrInvalidInputType("input.type must be 'file' or 'syslog'");
const Error ErrMissingOutputURL("output.url is required");
const Error ErrInvalidOutputType("output.type must be 'http' or 's3'");
const Error ErrMissingS3Bucket("output.bucket is required for s3 output type");
const Error ErrInvalidS3Bucket(
    "output.bucket must be a valid S3 bucket name (3-63 chars, lowercase alphanumeric, hyphens, and dots)");
const Error ErrMissingS3Region("output.region is required for s3 output type");
const Error ErrInvalidS3Region("output.region must be a valid AWS region (e.g. us-east-1, eu-west-2)");
const Error ErrInvalidS3KeyPrefix("output.key_prefix must end with '/'");
const Error ErrInvalidS3KeyPrefixChars(
    "output.key_prefix contains invalid characters: only alphanumeric, '/', '-', '_', '.', and strftime tokens "
    "(e.g. %Y, %m, %d) are allowed");
const Error ErrInvalidS3KeyPrefixTraversal("output.key_prefix must not contain '..' path traversal");
const Error ErrInvalidForwarderName(
    "forwarder name must start with a letter and contain only alphanumeric characters, underscores, or hyphens "
    "(1-64 chars)");
const Error ErrReservedForwarderName("forwarder name must not start with 'morvane_sink_' (reserved for internal use)");
const Error ErrMissingFilePath("path is required for file source");
const Error ErrInvalidReadFrom("read_from must be 'beginning' or 'end'");
const Error ErrMissingSyslogMode("mode is required for syslog source (tcp or udp)");
const Error ErrInvalidSyslogMode("mode must be 'tcp' or 'udp' for syslog source");
const Error ErrMissingSyslogAddress("address is required for syslog source");
const Error ErrInvalidInputFormat("input.format must be 'syslog' or empty");
const Error ErrInvalidInputParse("input.parse must be 'json' or empty");
const Error ErrParseRequiresSyslog("input.parse: json requires either input.type: syslog or input.format: syslog");

std::string ForwarderValidationError::message() const {
    return "forwarder " + quote(Name) + ": " + Err.message();
}

Error forwarderValidationError(std::string name, Error err) {
    return Error(std::make_shared<ForwarderValidationError>(std::move(name), std::move(err)));
}

namespace {

// The patterns are compiled once, on first use, and never freed.
const RE2& forwarderNameRegex() {
    static const RE2* re = new RE2(R"(^[a-zA-Z][a-zA-Z0-9_-]{0,63}$)");
    return *re;
}
const RE2& s3BucketRegex() {
    static const RE2* re = new RE2(R"(^[a-z0-9][a-z0-9.\-]{1,61}[a-z0-9]$)");
    return *re;
}
const RE2& s3RegionRegex() {
    static const RE2* re = new RE2(R"(^[a-z]{2}(-[a-z]+)+-\d+$)");
    return *re;
}
const RE2& s3KeyPrefixRegex() {
    static const RE2* re = new RE2(
        R"(^[a-zA-Z0-9/_.\-]+(%[YymdHMSjUWaBbpZF][a-zA-Z0-9/_.\-]*)*$|^(%[YymdHMSjUWaBbpZF][a-zA-Z0-9/_.\-]*)+$)");
    return *re;
}

bool matches(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

constexpr std::string_view ReservedSinkPrefix = product::SinkPrefix;

bool isValidLogLevel(std::string_view v) { return v == "debug" || v == "info" || v == "warn" || v == "error"; }
bool isValidLogFormat(std::string_view v) { return v == "json" || v == "text"; }
bool isValidSourceType(std::string_view v) { return v == "file" || v == "syslog"; }
bool isValidOutputType(std::string_view v) { return v == "http" || v == "s3"; }
bool isValidInputFormat(std::string_view v) { return v.empty() || v == "syslog"; }
bool isValidInputParse(std::string_view v) { return v.empty() || v == "json"; }

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Status validateOutput(const S3Output& out) {
    if (out.Bucket.empty()) return fail(ErrMissingS3Bucket);
    if (!matches(s3BucketRegex(), out.Bucket) || out.Bucket.find("..") != std::string::npos) {
        return fail(ErrInvalidS3Bucket);
    }
    if (out.Region.empty()) return fail(ErrMissingS3Region);
    if (!matches(s3RegionRegex(), out.Region)) return fail(ErrInvalidS3Region);
    if (!out.KeyPrefix.empty()) {
        if (out.KeyPrefix.find("..") != std::string::npos) return fail(ErrInvalidS3KeyPrefixTraversal);
        if (out.KeyPrefix.back() != '/') return fail(ErrInvalidS3KeyPrefix);
        if (!matches(s3KeyPrefixRegex(), out.KeyPrefix)) return fail(ErrInvalidS3KeyPrefixChars);
    }
    return {};
}

Status validateOutput(const HttpOutput& out) {
    if (out.URL.empty()) return fail(ErrMissingOutputURL);
    if (out.Auth) TRY(ValidateAuthConfig(out.Auth));
    return {};
}

Status validateInput(const ForwarderInput& in) {
    if (in.Type == "file") {
        if (in.Path.empty()) return fail(ErrMissingFilePath);
        if (!in.ReadFrom.empty() && in.ReadFrom != "beginning" && in.ReadFrom != "end") {
            return fail(ErrInvalidReadFrom);
        }
    } else {  // syslog
        if (in.Mode.empty()) return fail(ErrMissingSyslogMode);
        if (in.Mode != "tcp" && in.Mode != "udp") return fail(ErrInvalidSyslogMode);
        if (in.Address.empty()) return fail(ErrMissingSyslogAddress);
    }
    return {};
}

}  // namespace

Status ValidateAuthConfig(const std::optional<SourceAuthConfig>& auth) {
    if (!auth) return fail(Error("auth configuration is required"));
    if (auth->Type.empty()) return fail(Error("auth type is required (bearer)"));
    if (auth->Type == AuthTypeBearer) {
        if (auth->Token.empty()) return fail(Error("bearer auth requires token"));
        return {};
    }
    return fail(makeError("unknown auth type: {}", auth->Type));
}

Status Forwarder::Validate() {
    if (Input.Type.empty()) return fail(ErrMissingInputType);
    if (!isValidSourceType(Input.Type)) return fail(ErrInvalidInputType);
    if (Output.Type.empty()) Output.Type = "http";
    if (!isValidOutputType(Output.Type)) return fail(ErrInvalidOutputType);

    TRY(std::visit([](const auto& out) { return validateOutput(out); }, Output.Destination));
    TRY(validateInput(Input));

    if (!isValidInputFormat(Input.Format)) return fail(ErrInvalidInputFormat);
    if (!isValidInputParse(Input.Parse)) return fail(ErrInvalidInputParse);
    if (Input.Parse == "json" && Input.Type != "syslog" && Input.Format != "syslog") {
        return fail(ErrParseRequiresSyslog);
    }
    return {};
}

Status Config::Validate() {
    if (DefaultSourceBufferSize.empty()) DefaultSourceBufferSize = "3GB";

    if (LogLevel.empty()) LogLevel = "info";
    LogLevel = lowerAscii(std::move(LogLevel));
    if (!isValidLogLevel(LogLevel)) return fail(ErrInvalidLogLevel);

    if (LogFormat.empty()) LogFormat = "text";
    LogFormat = lowerAscii(std::move(LogFormat));
    if (!isValidLogFormat(LogFormat)) return fail(ErrInvalidLogFormat);

    if (Concurrency == 0) Concurrency = 10;
    if (Concurrency < 1 || Concurrency > 100) return fail(ErrInvalidConcurrency);

    if (Forwarders.empty()) return fail(ErrNoForwarders);

    // std::map holds the names in ascending byte order.
    for (auto& [name, forwarder] : Forwarders) {
        if (!matches(forwarderNameRegex(), name)) return fail(forwarderValidationError(name, ErrInvalidForwarderName));
        if (name.starts_with(ReservedSinkPrefix)) return fail(forwarderValidationError(name, ErrReservedForwarderName));
        if (!forwarder) return fail(forwarderValidationError(name, ErrEmptyForwarder));
        if (auto st = forwarder->Validate(); !st) return fail(forwarderValidationError(name, st.error()));
    }
    return {};
}

}  // namespace mlf
