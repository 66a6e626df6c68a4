// Lexical path handling and the paths that depend on MORVANE_CONFIG.
#pragma once

#include <string>
#include <string_view>

namespace mlf {

// Lexical cleaning: repeated separators collapse, "." elements vanish, ".."
// removes the element before it, a trailing separator is dropped; "" is ".".
std::string cleanPath(std::string_view path);

// Joins with one "/" and cleans; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);

// Everything before the last "/", cleaned ("." without a "/").
std::string dirName(std::string_view path);

// The value of MORVANE_CONFIG when set and non-empty, else empty.
std::string morvaneConfigEnv();

inline constexpr std::string_view DefaultConfigDir = "/etc/morvane-log-forwarder";
inline constexpr std::string_view DefaultDataRoot = "/var/lib/morvane-log-forwarder";
inline constexpr std::string_view DefaultLogDir = "/var/log/morvane-log-forwarder";

// The configuration directory: MORVANE_CONFIG, else /etc/morvane-log-forwarder.
std::string FindConfigDir();

}  // namespace mlf
