// The fixed validation errors and the record that names the forwarder a
// failure concerns.
#pragma once

#include <optional>
#include <string>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

extern const Error ErrInvalidLogLevel;
extern const Error ErrInvalidLogFormat;
extern const Error ErrInvalidConcurrency;
extern const Error ErrNoForwarders;
extern const Error ErrEmptyForwarder;
extern const Error ErrMissingInputType;
extern const Error ErrInvalidInputType;
extern const Error ErrMissingOutputURL;
extern const Error ErrInvalidOutputType;
extern const Error ErrMissingS3Bucket;
extern const Error ErrInvalidS3Bucket;
extern const Error ErrMissingS3Region;
extern const Error ErrInvalidS3Region;
extern const Error ErrInvalidS3KeyPrefix;
extern const Error ErrInvalidS3KeyPrefixChars;
extern const Error ErrInvalidS3KeyPrefixTraversal;
extern const Error ErrInvalidForwarderName;
extern const Error ErrReservedForwarderName;
extern const Error ErrMissingFilePath;
extern const Error ErrInvalidReadFrom;
extern const Error ErrMissingSyslogMode;
extern const Error ErrInvalidSyslogMode;
extern const Error ErrMissingSyslogAddress;
extern const Error ErrInvalidInputFormat;
extern const Error ErrInvalidInputParse;
extern const Error ErrParseRequiresSyslog;
extern const Error ErrInvalidOutputURLScheme;
extern const Error ErrMissingOutputURLHost;
extern const Error ErrInvalidOutputURLPort;
extern const Error ErrInvalidOutputURLChars;
extern const Error ErrInvalidSyslogAddress;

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
