// What the daemon does on a reload, between the configuration and the
// supervisor: it loads and checks the configuration again, has the
// installed collector check the new document, and then either tells the
// collector to reload it and confirms through the collector's API that it
// runs the new document (putting the previous one back when it does not), or
// restarts the collector where a reload cannot work. The state and an audit
// record follow every reload.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "commands/daemon_state.h"
#include "config/generator/generator.h"
#include "config/host_check.h"
#include "config/loader.h"
#include "config/models.h"
#include "config/product.h"
#include "process/manager.h"
#include "util/version_number.h"
#include "vector/validate.h"

namespace mlf::commands {

// Refuses disk buffers that add up to more than the data directory's file
// system (a configuration error), and warns of more than its free space.
Status checkDiskBuffers(const product::Places& places, const Config& cfg);

// What a document is written for: the release, the collector's name for it
// and the digest of the configuration as loaded.
DocumentOptions documentOptions(const product::Places& places, VersionNumber release, const std::string& releaseName,
                                const LoadReport& report);

// The loader's warnings, one record each.
void logLoadWarnings(const LoadReport& report);
// A warning per forwarder that runs without its input directory, an error
// per forwarder left out.
void logHostReport(const HostReport& report);

struct SupervisionLimits {
    // How long the collector is given to run a new document after SIGHUP,
    // and how often its API is asked meanwhile.
    std::chrono::milliseconds confirmWait{20000};
    std::chrono::milliseconds confirmInterval{250};
    vector::ValidateLimits validate;
};

// What runs now.
struct Running {
    Config cfg;  // the forwarders that run, and the log settings
    std::vector<LeftOutForwarder> leftOut;
    std::string document;
    std::string version;  // `vector --version` of the collector that runs
    VersionNumber release;
    std::string releaseName;  // the release as the collector names it
    std::string configSha256;
};

class Supervision {
public:
    Supervision(product::Places places, std::string binary, Running running, SupervisionLimits limits);

    // The state of the daemon as it starts: generation 1.
    Status recordStart();

    // One reload; returns its outcome line. Made to be the supervisor's
    // ReloadFn.
    std::string reload(process::Manager& manager);

private:
    // Asks the collector (`version` as it answered, the document written
    // for `release`) about a document before it replaces the running one;
    // a release older than those whose validate is known is not asked.
    Result<vector::Verdict> validateCandidate(const std::string& text, const std::string& version,
                                              VersionNumber release);
    struct Attempt;
    Attempt attempt(process::Manager& manager);
    bool confirmRuns(const std::set<std::string>& expected, const std::set<std::string>& removed);
    // Sends SIGHUP and waits until the collector's API shows every id of
    // `expected` and none of `removed`, or the collector's log says it
    // refused the document (`refusal` then holds its words).
    Result<process::WaitEnd> hangUpAndConfirm(process::Manager& manager, const std::set<std::string>& expected,
                                              const std::set<std::string>& removed, std::string& refusal);

    product::Places places_;
    std::string binary_;
    Running running_;
    SupervisionLimits limits_;
    DaemonState state_;
    bool validateUnavailableSaid_ = false;
};

}  // namespace mlf::commands
