// What the supervisor compares between two generated documents: the
// components they define, the options outside the components, and each
// sink's buffer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

struct DocumentFacts {
    // The ids of every source, transform and sink.
    std::set<std::string> componentIds;
    // Every top-level option but the component sections (data_dir, api, ...),
    // in a canonical form: equal when the options are equal.
    std::map<std::string, std::string> globals;
    // Each sink's buffer section in the same canonical form; a sink without
    // one is absent.
    std::map<std::string, std::string> sinkBuffers;
};

// Reads the facts of a document this program generated.
Result<DocumentFacts> documentFacts(std::string_view text);

// The global options whose values differ (present in one document only
// included), in name order, joined by ", "; empty when none differs.
std::string changedGlobals(const DocumentFacts& before, const DocumentFacts& after);

// The sinks present in both documents whose buffer sections differ, in id
// order, joined by ", "; empty when none differs.
std::string changedBuffers(const DocumentFacts& before, const DocumentFacts& after);

}  // namespace mlf
