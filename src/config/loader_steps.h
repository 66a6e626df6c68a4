// The single steps of loading, exposed for tests.
#pragma once

#include <string>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// Reads and decodes the main file.
Result<Config> loadMainConfig(const std::string& path);

// Reads every forwarder file of the directory ("*.yaml" files first, then
// "*.yml", each group in byte order) and merges their forwarders.
Result<ForwarderMap> loadForwarderConfigs(const std::string& forwardersDir);

// Reads and decodes one forwarder file; it must define a forwarder.
Result<ForwarderMap> parseForwarderFile(const std::string& path);

}  // namespace mlf
