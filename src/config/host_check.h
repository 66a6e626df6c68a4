// What depends on the host rather than on the configuration files, judged
// forwarder by forwarder: one forwarder whose logs cannot be read, or whose
// token is not set here, is left out while the others run.
#pragma once

#include <string>
#include <vector>

#include "config/journal_access.h"
#include "config/models.h"

namespace mlf {

// A forwarder that runs although something it needs is not there yet.
struct HostWarning {
    std::string forwarder;
    std::string message;
};

// A forwarder that cannot run on this host, with every reason found.
struct LeftOutForwarder {
    std::string forwarder;
    std::vector<std::string> reasons;
    bool operator==(const LeftOutForwarder&) const = default;
};

struct HostReport {
    std::vector<HostWarning> warnings;
    std::vector<LeftOutForwarder> leftOut;  // in name order
};

// Checks every forwarder of a validated configuration: a file input's
// directory that does not exist is a warning (the collector picks the files
// up once they appear); one that cannot be searched or listed, is not a
// directory, or holds a match that cannot be opened leaves the forwarder
// out, as does a journal input the service cannot read (journalAccessProblems,
// config/journal_access.h), a token variable that is unset or empty, and a
// secret or TLS file that cannot be read or used (config/secret_files.h).
// Each check adds its reason to the forwarder's list.
HostReport checkHost(const Config& cfg);

// The same, with the journal read as `reader` rather than as this process.
HostReport checkHost(const Config& cfg, const JournalReader& reader);

// The configuration without the forwarders the report leaves out.
Config withoutLeftOut(const Config& cfg, const HostReport& report);

// "name: reason; reason" of every forwarder left out, joined by ", ".
std::string describeLeftOut(const std::vector<LeftOutForwarder>& leftOut);

}  // namespace mlf
