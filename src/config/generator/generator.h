// The generated collector configuration: the document and its file.
#pragma once

#include <string>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// The collector's data directory: $MORVANE_CONFIG/data, else
// /var/lib/morvane-log-forwarder/data.
std::string GetDataDir();

// Where the document is written: $MORVANE_CONFIG/vector.yaml, else
// /var/lib/morvane-log-forwarder/vector.yaml.
std::string GetVectorConfigPath();

// The whole file content for a validated configuration; cfg is not changed.
Result<std::string> GenerateVectorConfig(const Config& cfg);

// Generates the document and writes it to GetVectorConfigPath(); returns the path.
Result<std::string> WriteVectorConfigFile(const Config& cfg);

}  // namespace mlf
