// Decoding the configuration records from YAML text: keys matched exactly,
// unknown keys ignored, a null value leaves its field empty, a value of the
// wrong kind fails naming its line. Only the first document is read.
#pragma once

#include <string_view>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// The main file.
Result<Config> decodeConfig(std::string_view text);

// A forwarder file: the mapping under its `forwarders` key (empty when the
// key is missing or null).
Result<ForwarderMap> decodeForwarderFile(std::string_view text);

}  // namespace mlf
