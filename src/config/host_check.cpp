#include "config/host_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <variant>

#include "config/access.h"
#include "config/secret_files.h"
#include "types/auth.h"
#include "util/overloaded.h"

namespace mlf {
namespace {

// The reasons a file input cannot be read here; a missing directory is a
// warning instead.
void checkFileInput(const std::string& name, const ForwarderInput& input, HostReport& report,
                    std::vector<std::string>& reasons) {
    const std::string dir = concreteDir(input.path);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        report.warnings.push_back({name, "input path directory does not exist yet: " + dir});
        return;
    }
    if (auto access = checkFileSourceAccess(input.path); !access) reasons.push_back(access.error().message());
}

// The reason an output's token cannot be resolved here, if any.
void checkToken(const OutputDestination& destination, std::vector<std::string>& reasons) {
    std::visit(Overloaded{
                   [&](const HttpOutput& out) {
                       if (!out.auth) return;
                       SourceAuthConfig copy = *out.auth;
                       if (auto resolved = resolveAuthFromEnv(&copy); !resolved) {
                           reasons.push_back(resolved.error().message());
                       }
                   },
                   [](const S3Output&) {},
               },
               destination);
}

bool tokenFromFile(const OutputDestination& destination) {
    const auto* http = std::get_if<HttpOutput>(&destination);
    return http != nullptr && http->auth && http->auth->token.fromFile();
}

}  // namespace

HostReport checkHost(const Config& cfg) { return checkHost(cfg, thisJournalReader()); }

HostReport checkHost(const Config& cfg, const JournalReader& reader) {
    HostReport report;
    for (const auto& [name, entry] : cfg.forwarders) {
        if (!entry) continue;  // generation reports a forwarder without a definition
        std::vector<std::string> reasons;
        if (entry->input.type == "file") checkFileInput(name, entry->input, report, reasons);
        if (entry->input.kind() == InputKind::Journald) {
            for (std::string& problem : journalAccessProblems(entry->input, reader))
                reasons.push_back(std::move(problem));
        }
        // The collector reads the secret and TLS files itself and would
        // refuse the whole document over one it cannot use. A token file
        // that fails here is not judged twice.
        const auto files = checkForwarderFiles(*entry, cfg);
        if (!files) reasons.push_back(files.error().message());
        if (files || !tokenFromFile(entry->output.destination)) checkToken(entry->output.destination, reasons);
        if (!reasons.empty()) report.leftOut.push_back({name, std::move(reasons)});
    }
    return report;
}

Config withoutLeftOut(const Config& cfg, const HostReport& report) {
    Config out = cfg;
    for (const LeftOutForwarder& gone : report.leftOut) out.forwarders.erase(gone.forwarder);
    return out;
}

std::string describeLeftOut(const std::vector<LeftOutForwarder>& leftOut) {
    std::string out;
    for (const LeftOutForwarder& gone : leftOut) {
        if (!out.empty()) out += ", ";
        out += gone.forwarder + ": ";
        for (size_t i = 0; i < gone.reasons.size(); ++i) {
            if (i > 0) out += "; ";
            out += gone.reasons[i];
        }
    }
    return out;
}

}  // namespace mlf
