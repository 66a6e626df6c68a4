// The single steps of loading, exposed for tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/loader.h"
#include "config/models.h"
#include "util/error.h"

namespace mlf {

// A configuration file longer than this is refused without being read on:
// some 25,000 forwarders fit in one file of this size.
inline constexpr size_t MaxConfigFileBytes = size_t(8) << 20;

// Reads and decodes the main file.
Result<Config> loadMainConfig(const std::string& path, LoadReport* report = nullptr);

// Reads every forwarder file of the directory ("*.yaml" files first, then
// "*.yml", each group in byte order) and merges their forwarders. A file
// that fails does not stop the others; the failures come back together.
Result<ForwarderMap> loadForwarderConfigs(const std::string& forwardersDir, LoadReport* report = nullptr);

// Reads and decodes one forwarder file; it must define a forwarder.
Result<ForwarderMap> parseForwarderFile(const std::string& path, LoadReport* report = nullptr);

}  // namespace mlf
