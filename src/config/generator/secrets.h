// The secrets the collector reads itself: each credential or secret file
// becomes a reference SECRET[backend.key] and the backends make up the
// document's `secret` section.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/generator/document.h"
#include "types/secret.h"

namespace mlf {

class SecretRefs {
public:
    // The text of a secret in the document: a written one as itself (a
    // whole ${NAME} as that reference), the others as references. A file's
    // directory gets its backend when first met, numbered from 1.
    VectorSecretText textOf(const SecretSource& secret);

    // The backends met so far, in the order they were met: the credentials
    // (over $CREDENTIALS_DIRECTORY, its reference when the variable is not
    // set here) and the directories of secret files.
    const std::vector<std::pair<std::string, VectorDirectorySecretBackend>>& backends() const { return backends_; }

private:
    std::vector<std::pair<std::string, VectorDirectorySecretBackend>> backends_;
    std::vector<std::string> directories_;  // of backends_, "" for the credentials
};

// The name of a whole reference ${NAME}, else empty.
std::string wholeReferenceName(const std::string& text);

}  // namespace mlf
