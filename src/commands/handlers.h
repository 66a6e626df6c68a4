// The run operations of the commands. The command tree reads the flags and
// calls these; each writes its report to `out` and returns success or the
// error that ends the program.
#pragma once

#include <ostream>
#include <string>

#include "util/error.h"

namespace mlf::commands {

Status startDaemon();
Status validateConfig(bool strict, std::ostream& out);
struct StatusFlags {
    bool verbose = false;
    std::string output;  // "text" (also when empty) or "json"
    bool check = false;
};
Status showStatus(std::ostream& out, const StatusFlags& flags);
// `timeout`: the --timeout text, empty for the default limits.
Status runCheckConnectivity(const std::string& forwarder, const std::string& timeout, std::ostream& out);
Status renderDocument(bool showSecrets, const std::string& vectorVersion, std::ostream& out);

}  // namespace mlf::commands
