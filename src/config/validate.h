// Checking a loaded configuration: every rule on every forwarder, each
// failure reported where its value is written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/models.h"
#include "config/places.h"
#include "util/error.h"

namespace mlf {

// The smallest disk buffer the collector accepts: 256 MiB and 32 bytes.
inline constexpr uint64_t MinDiskBufferBytes = 268435488;

struct CheckOptions {
    // Set when some forwarder files could not be read: their forwarders are
    // missing, so "no forwarders configured" would mislead.
    bool forwardersMayBeMissing = false;
    // When not null, gets the remarks on valid settings that ship more than
    // the operator may expect (a journal input without filters).
    std::vector<ConfigWarning>* warnings = nullptr;
};

// The longest input.multiline.timeout_ms accepted.
inline constexpr int64_t MaxMultilineTimeoutMs = 3600000;

// Checks every rule of the main settings and of every forwarder, whose
// defaults fillDefaults() (config/defaults.h) has filled in, and changes
// nothing, (in ascending byte order of
// their names). Returns every failure, each at its place: one error, or a
// ProblemList whose first failure is the one a single-failure check reports.
Status checkRules(const Config& cfg, const ConfigPlaces& places, const CheckOptions& options = {});

// fillDefaults(cfg), then checkRules().
Status checkConfig(Config& cfg, const ConfigPlaces& places, const CheckOptions& options = {});

// A forwarder name: a letter, then at most 63 letters, digits, '_' or '-'.
bool isValidForwarderName(std::string_view name);

// The address of the collector's metrics endpoint, or empty when it is
// switched off.
std::string metricsAddressOf(const Config& cfg);

// Checks a syslog listen address as the collector reads it: an IPv4 address
// or a bracketed IPv6 address with a port from 1 to 65535, or "systemd" or
// "systemd#N" with N from 1. Host names are not resolved there.
bool isValidListenAddress(std::string_view address);

// A listen address as the kernel binds it: IPv4 addresses are held
// IPv4-mapped (::ffff:a.b.c.d), as Linux compares the two families.
struct SocketAddress {
    std::array<uint8_t, 16> bytes{};
    uint32_t scope = 0;  // the IPv6 scope ([fe80::1%2]), else 0
    uint16_t port = 0;
    bool ipv4 = false;  // an IPv4 address, written either way
};

// The address of "A.B.C.D:PORT" or "[IPV6]:PORT"; nothing for any other text.
std::optional<SocketAddress> socketAddress(std::string_view address);

// Whether two listeners of one protocol cannot both be bound: the same port
// and the same address, or a wildcard of a family that holds the other. An
// IPv6 wildcard ("[::]") holds every IPv4 address too, as Linux binds it
// unless net.ipv6.bindv6only is set.
bool overlaps(const SocketAddress& a, const SocketAddress& b);

// Checks an ingestion URL: http or https, a host, a numeric port if any, no
// white space or control characters. Returns the fixed error that applies.
Status checkOutputUrl(std::string_view url);

// The error for a forwarder name that the configuration does not define,
// listing the names that exist (and the closest one, when one is close).
Error forwarderNotFound(std::string_view name, const ForwarderMap& forwarders);

}  // namespace mlf
