// The generated collector configuration: the document and its file.
#pragma once

#include <string>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// The whole file content for a validated configuration; cfg is not changed.
Result<std::string> GenerateVectorConfig(const Config& cfg);

// Generates the document and writes it to product::vectorConfigPath(); returns the path.
Result<std::string> WriteVectorConfigFile(const Config& cfg);

}  // namespace mlf
