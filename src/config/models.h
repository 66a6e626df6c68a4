// The configuration records: the main file and the forwarders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/auth.h"
#include "util/error.h"

namespace mlf {

struct ForwarderInput {
    std::string Type;                   // "file" or "syslog"
    std::string Path;                   // file: path pattern
    std::vector<std::string> Excludes;  // file: patterns left out
    std::string ReadFrom;               // file: "beginning" or "end"
    std::string Mode;                   // syslog: "tcp" or "udp"
    std::string Address;                // syslog: listen address
    std::string Format;                 // "" or "syslog"
    std::string Parse;                  // "" or "json"
    bool operator==(const ForwarderInput&) const = default;
};

struct ForwarderOutput {
    std::string Type;  // "http" or "s3"; empty means http
    std::string URL;
    std::optional<SourceAuthConfig> Auth;
    std::string BufferSize;
    std::string Bucket;
    std::string Region;
    std::string KeyPrefix;
    bool operator==(const ForwarderOutput&) const = default;
};

struct Forwarder {
    ForwarderInput Input;
    ForwarderOutput Output;

    // Sets the default output type and checks the forwarder's own rules.
    Status Validate();
    bool operator==(const Forwarder&) const = default;
};

// Forwarder names map to a record, or to nothing when the YAML value is null.
// std::map keeps the names in ascending byte order.
using ForwarderMap = std::map<std::string, std::optional<Forwarder>>;

struct Config {
    std::string DefaultSourceBufferSize;
    std::string LogLevel;
    std::string LogFormat;
    bool InsecureSkipVerify = false;
    int64_t Concurrency = 0;
    ForwarderMap Forwarders;

    // Fills in defaults, lower-cases the log settings and checks every rule;
    // stops at the first failure.
    Status Validate();

    // Checks that the file inputs' directories and matched files can be read.
    Status CheckAccess() const;
};

}  // namespace mlf
