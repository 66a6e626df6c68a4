// The fixed validation errors and the record that names the forwarder a
// failure concerns.
#pragma once

#include <optional>
#include <string>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// The fixed failures of the rules, grouped by what they check (their
// messages stand beside their definitions in validate.cpp).

// The main settings.
extern const Error ErrInvalidLogLevel;
extern const Error ErrInvalidLogFormat;
extern const Error ErrInvalidConcurrency;
extern const Error ErrNoForwarders;
extern const Error ErrInvalidMetricsAddress;
// A forwarder's name and record.
extern const Error ErrEmptyForwarder;
extern const Error ErrInvalidForwarderName;
extern const Error ErrReservedForwarderName;
extern const Error ErrReservedMetricsName;
// Every input.
extern const Error ErrMissingInputType;
extern const Error ErrInvalidInputType;
extern const Error ErrInvalidInputFormat;
extern const Error ErrInvalidInputParse;
extern const Error ErrParseRequiresSyslog;
// File inputs.
extern const Error ErrMissingFilePath;
extern const Error ErrInvalidReadFrom;
// Syslog inputs.
extern const Error ErrMissingSyslogMode;
extern const Error ErrInvalidSyslogMode;
extern const Error ErrMissingSyslogAddress;
extern const Error ErrInvalidSyslogAddress;
// Multi-line events of file inputs.
extern const Error ErrMissingMultilineStart;
extern const Error ErrMissingMultilineCondition;
extern const Error ErrMissingMultilineMode;
extern const Error ErrInvalidMultilineMode;
extern const Error ErrInvalidMultilineTimeout;
// Journal inputs.
extern const Error ErrInvalidJournalDirectory;
// HTTP outputs, and the output type that selects them.
extern const Error ErrInvalidOutputType;
extern const Error ErrMissingOutputUrl;
extern const Error ErrInvalidOutputUrlScheme;
extern const Error ErrMissingOutputUrlHost;
// The rest of an HTTP output's URL.
extern const Error ErrInvalidOutputUrlPort;
extern const Error ErrInvalidOutputUrlChars;
// S3 outputs: bucket and region.
extern const Error ErrMissingS3Bucket;
extern const Error ErrInvalidS3Bucket;
extern const Error ErrMissingS3Region;
extern const Error ErrInvalidS3Region;
// S3 outputs: the key prefix.
extern const Error ErrInvalidS3KeyPrefix;
extern const Error ErrInvalidS3KeyPrefixChars;
extern const Error ErrInvalidS3KeyPrefixTraversal;

// A failure of one forwarder: `forwarder "NAME": CAUSE`, the name quoted.
class ForwarderValidationError final : public ErrorNode {
public:
    ForwarderValidationError(std::string name, Error err) : name(std::move(name)), err(std::move(err)) {}
    std::string message() const override;
    const Error* cause() const override { return &err; }

    std::string name;
    Error err;
};

Error forwarderValidationError(std::string name, Error err);

// Checks an HTTP output's authentication record, which may be absent.
Status validateAuthConfig(const std::optional<SourceAuthConfig>& auth);

}  // namespace mlf
