// The run operations of the commands. The command tree reads the flags and
// calls these; each writes its report to `out` and returns success or the
// error that ends the program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/product.h"
#include "util/error.h"

namespace mlf::commands {

// `reloadWait`: the --reload-wait text, empty for the default.
Status startDaemon(const product::Places& places, const std::string& reloadWait);
// `timeout`: the --timeout text, empty for the default.
Status requestDaemonReload(const product::Places& places, const std::string& timeout, std::ostream& out);
Status validateConfig(const product::Places& places, bool strict, std::ostream& out);
struct StatusFlags {
    bool verbose = false;
    std::string output;  // "text" (also when empty) or "json"
    bool check = false;
};
Status showStatus(const product::Places& places, std::ostream& out, const StatusFlags& flags);
// `forwarders`: the names given with -f (none: every forwarder); `timeout`:
// the --timeout text, empty for the default limits.
Status runCheckConnectivity(const product::Places& places, const std::vector<std::string>& forwarders,
                            const std::string& timeout, std::ostream& out);
struct RenderFlags {
    bool showSecrets = false;
    std::string vectorVersion;  // empty: the installed collector's release
    // A token variable that is not set fails instead of being written as
    // its reference.
    bool strict = false;
};
Status renderDocument(const product::Places& places, const RenderFlags& flags, std::ostream& out);
struct DiagnosticsFlags {
    std::string output;  // the archive's path; empty for the default name in the current directory
    std::string since;   // how far back the journal goes, e.g. "2h"; empty for 24 hours
};
Status writeDiagnostics(const product::Places& places, const DiagnosticsFlags& flags, std::ostream& out);

}  // namespace mlf::commands
