// Decoding the configuration records from YAML text: keys matched exactly, a
// null value leaves its field empty, a value of the wrong kind fails naming
// its line. A file holds one document; merge keys ("<<") lend their entries
// as YAML 1.1 defines, each value keeping its place. A key that no record
// defines is no failure: it becomes a warning with its place and, when a
// known key is close, the key that was probably meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/models.h"
#include "config/places.h"
#include "util/error.h"

namespace mlf {

// What decoding notices beside the values.
struct DecodeNotes {
    ConfigPlaces places;                  // main settings and forwarders of the file
    std::vector<ConfigWarning> warnings;  // unknown keys, in document order
};

// The main file. `file` names it in places and warnings.
Result<Config> decodeConfig(std::string_view text, const std::string& file = {}, DecodeNotes* notes = nullptr);

// A forwarder file: the mapping under its `forwarders` key (empty when the
// key is missing or null).
Result<ForwarderMap> decodeForwarderFile(std::string_view text, const std::string& file = {},
                                         DecodeNotes* notes = nullptr);

}  // namespace mlf
