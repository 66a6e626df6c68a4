// Asking the installed collector whether it accepts a document before it is
// put in place: `vector validate`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/version_number.h"

namespace mlf::vector {

struct ValidateLimits {
    std::chrono::milliseconds timeout{30000};  // each run
    size_t outputLimit = size_t{256} * 1024;   // bytes of its output
};

// What the collector said of a document.
struct Verdict {
    bool valid = true;
    std::string reason;  // when not valid: the last lines of its output, quoted
};

// Runs `<binary> validate --no-environment <path>` and, for the releases
// that cannot check a document offline as fully (before 0.57: VRL is not
// compiled), also `<binary> validate --skip-healthchecks <path>`, which
// builds the components and needs the document's data directory; both get
// `env`. Exit status 0 is valid, 78 invalid. Any other end (a release
// without the subcommand, a run that fails or takes too long) is an error:
// the collector could not say.
Result<Verdict> validateDocument(const std::string& binary, const std::string& path, VersionNumber release,
                                 const std::vector<std::string>& env, const ValidateLimits& limits);

}  // namespace mlf::vector
