// The validate command: checks the configuration without starting anything
// and shows what it read: the files, the warnings, and one line per
// forwarder.
#include <sys/stat.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "config/defaults.h"
#include "config/disk_buffers.h"
#include "config/journal_names.h"
#include "config/loader.h"
#include "config/places.h"
#include "config/product.h"
#include "config/secret_files.h"
#include "types/auth.h"
#include "util/bytesize.h"
#include "util/disk_space.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/sys_error.h"

namespace mlf::commands {

namespace {

// Tokens written as ${NAME} are resolved by `start` from its own
// environment, which is the service's, not this shell's: a variable missing
// here is worth a warning, never a failure.
std::vector<ConfigWarning> environmentWarnings(const Config& cfg, const ConfigPlaces& places) {
    std::vector<ConfigWarning> out;
    for (const auto& [name, fwd] : cfg.forwarders) {
        const auto* http = fwd ? std::get_if<HttpOutput>(&fwd->output.destination) : nullptr;
        if (http == nullptr || !http->auth) continue;
        SourceAuthConfig auth = *http->auth;                                 // resolved on a copy
        if (auth.type != AuthTypeBearer || auth.token.fromFile()) continue;  // files: see fileWarnings
        if (!auth.token.written()->starts_with("${")) continue;
        if (auto resolved = resolveAuthFromEnv(&auth); !resolved) {
            out.push_back({places.forwarder(name, "output.auth.token"),
                           fmt::format("forwarder {}: {} here (start needs it set for the service "
                                       "with systemctl edit)",
                                       quote(name), resolved.error().message())});
        }
    }
    return out;
}

// Secrets and TLS files are read by the service, with its credentials: one
// that cannot be used here is worth a warning, never a failure.
std::vector<ConfigWarning> fileWarnings(const Config& cfg, const ConfigPlaces& places) {
    std::vector<ConfigWarning> out;
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd) continue;
        if (auto files = checkForwarderFiles(*fwd, cfg); !files) {
            out.push_back({places.forwarder(name, ""),
                           fmt::format("forwarder {}: {} here (start needs it readable by the service, for a "
                                       "credential through LoadCredential=)",
                                       quote(name), files.error().message())});
        }
    }
    for (const TlsWarning& w : tlsWarnings(cfg)) {
        out.push_back(
            {places.forwarder(w.forwarder, w.field), fmt::format("forwarder {}: {}", quote(w.forwarder), w.message)});
    }
    return out;
}

// Settings that are valid but weaken what the forwarder promises.
std::vector<ConfigWarning> riskWarnings(const Config& cfg, const ConfigPlaces& places) {
    std::vector<ConfigWarning> out;
    if (cfg.insecureSkipVerify) {
        out.push_back({places.main("insecure_skip_verify"),
                       "insecure_skip_verify: true: the certificates of HTTPS destinations are not verified, so "
                       "anyone on the path can read the logs and the tokens"});
    }
    return out;
}

// The disk buffers against the file system of the data directory here: the
// daemon refuses buffers larger than it, and warns of buffers larger than
// its free space. This host need not be the one that runs the daemon, so
// either is a warning here.
std::vector<ConfigWarning> diskWarnings(const product::Places& places, const DiskBufferUse& use) {
    const std::string dataDir = places.dataDir();
    auto space = diskSpaceOf(dataDir);
    if (!space)
        return {
            {{},
             "the disk buffers were not compared with the data directory's file system: " + space.error().message()}};
    if (auto fit = checkBuffersFit(use, *space, dataDir); !fit) {
        return {{{}, fit.error().message() + " (on this host: start refuses such a configuration)"}};
    }
    if (auto warning = freeSpaceWarning(use, *space)) return {{{}, *warning}};
    return {};
}

// A URL as shown in reports: credentials and the query, which may carry
// secrets, are replaced.
std::string shownUrl(std::string_view url) { return printable(redactUrl(url)); }

// "units sshd.service, sudo.service; matches PRIORITY=0|1|2, from the end" and
// the like: what a journal input reads.
std::string journalFilters(const ForwarderInput& in) {
    auto units = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& name : names) out += (out.empty() ? "" : ", ") + printable(fullUnitName(name));
        return out;
    };
    auto matches = [](const JournalMatches& fields) {
        std::string out;
        for (const auto& [field, values] : fields) {
            std::string alternatives;
            for (const std::string& v : values) alternatives += (alternatives.empty() ? "" : "|") + printable(v);
            out += (out.empty() ? "" : ", ") + field + "=" + alternatives;
        }
        return out;
    };
    std::vector<std::string> parts;
    if (!in.units.empty()) parts.push_back("units " + units(in.units));
    if (!in.excludeUnits.empty()) parts.push_back("without units " + units(in.excludeUnits));
    if (!in.matches.empty()) parts.push_back("matches " + matches(in.matches));
    if (!in.excludeMatches.empty()) parts.push_back("without " + matches(in.excludeMatches));
    if (parts.empty()) parts.push_back("everything");
    if (!in.journalDirectory.empty()) parts.push_back("in " + printable(in.journalDirectory));
    parts.push_back(readFromOf(in.readFrom) == ReadFrom::Beginning ? "this boot from its start" : "from now on");
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

// "file /var/log/app/*.log as syslog, parsed to JSON -> https://... (buffer 3GB, the default, when full block)"
std::string describe(const std::string& name, const Forwarder& f, const Config& cfg) {
    std::string in;
    switch (f.input.kind().value_or(InputKind::Syslog)) {
        case InputKind::File:
            in = "file " + printable(f.input.path);
            if (f.input.format == "syslog") in += " as syslog";
            if (f.input.multiline) in += ", multi-line (" + f.input.multiline->mode + ")";
            break;
        case InputKind::Syslog: in = "syslog " + f.input.mode + " " + printable(f.input.address); break;
        case InputKind::Journald: in = "journald " + journalFilters(f.input); break;
    }
    if (f.input.parse == "json") in += ", parsed to JSON";

    const std::string out = std::visit(Overloaded{
                                           [](const HttpOutput& http) { return shownUrl(http.url); },
                                           [&](const S3Output& s3) {
                                               return "s3://" + s3.bucket + "/" +
                                                      printable(product::s3KeyPrefix(name, s3.keyPrefix)) + " (" +
                                                      s3.region + ")";
                                           },
                                       },
                                       f.output.destination);
    const std::string buffer = f.output.bufferSize.empty() ? printable(cfg.defaultSourceBufferSize) + ", the default"
                                                           : printable(f.output.bufferSize);
    const WhenFull whenFull = whenFullOf(f);
    return fmt::format("{} -> {} (buffer {}, when full {})", in, out, buffer, whenFullName(whenFull));
}

// One failure comes back whole, for the error record. Several are listed
// here, one per line, and the record only counts them: on one line they
// would be hard to read.
Error reportProblems(const Error& err, const std::string& context, std::ostream& out) {
    const std::vector<Error> problems = problemsOf(err);
    if (problems.size() == 1) return wrap(err, context);
    out << "\nErrors:\n";
    for (const Error& p : problems) out << "  " + printable(p.message()) + "\n";
    return makeError("{}: {} problems, listed above", context, problems.size());
}

void printWarnings(const std::vector<ConfigWarning>& warnings, std::ostream& out) {
    if (warnings.empty()) return;
    out << "\nWarnings:\n";
    for (const ConfigWarning& w : warnings) out << "  " + printable(w.text()) + "\n";
}

Status checkAndLoad(const product::Places& places, bool strict, std::ostream& out) {
    out << "Validating configuration...\n";
    const std::string configDir = places.configDir();
    // Everything shown from the configuration is escaped: a name may hold an
    // escape sequence or a carriage return meant to rewrite the terminal.
    out << fmt::format("Config directory: {}\n", printable(configDir));

    struct stat st {};
    if (::stat(configDir.c_str(), &st) != 0 && errno == ENOENT) {
        return fail(makeError("config directory not found: {}", configDir));
    }

    const std::string mainFile = product::mainFileIn(configDir);
    if (::stat(mainFile.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return fail(makeError("config file not found: {} (required)", mainFile));
        return fail(wrap(sysError(err, "stat", mainFile), "failed to stat config file"));
    }

    LoadReport report;
    auto cfg = load(configDir, &report);
    if (!report.files.empty()) {
        out << "Files read:\n";
        for (const std::string& file : report.files) out << "  " + printable(file) + "\n";
    }
    std::vector<ConfigWarning> warnings = report.warnings;
    DiskBufferUse buffers;
    if (cfg) {
        for (const auto& more : {riskWarnings(*cfg, report.places), environmentWarnings(*cfg, report.places),
                                 fileWarnings(*cfg, report.places)}) {
            warnings.insert(warnings.end(), more.begin(), more.end());
        }
        buffers = diskBuffersOf(*cfg);
        auto disk = diskWarnings(places, buffers);
        warnings.insert(warnings.end(), disk.begin(), disk.end());
    }
    printWarnings(warnings, out);

    if (!cfg) {
        if (isPermissionError(cfg.error())) {
            out << fmt::format("\nError: {}\n\n", printable(cfg.error().message()));
            out << "The forwarders.d directory contains sensitive authentication tokens and\n";
            out << "requires elevated privileges to read.\n";
            return fail(Error("insufficient permissions"));
        }
        return fail(reportProblems(cfg.error(), "validation failed", out));
    }
    if (strict && !report.warnings.empty()) {
        std::vector<Error> asErrors;
        for (const ConfigWarning& w : report.warnings) asErrors.push_back(Error(w.text()));
        return fail(reportProblems(combineProblems(std::move(asErrors)),
                                   "validation failed: --strict makes warnings errors", out));
    }

    out << "\nConfiguration is valid\n";
    out << "\nSummary:\n";
    out << fmt::format("  Default Buffer Size per forwarder: {}\n", printable(cfg->defaultSourceBufferSize));
    out << fmt::format("  Disk Buffers in total: {} bytes ({})\n", buffers.totalBytes,
                       approximateByteSize(buffers.totalBytes));
    out << fmt::format("  Log Level: {}\n", cfg->logLevel);
    out << fmt::format("  Forwarders: {} configured\n", cfg->forwarders.size());
    for (const auto& [name, fwd] : cfg->forwarders) {
        if (fwd) out << fmt::format("    {}: {}\n", name, describe(name, *fwd, *cfg));
    }
    return {};
}

}  // namespace

Status validateConfig(const product::Places& places, bool strict, std::ostream& out) {
    Status result = checkAndLoad(places, strict, out);
    out.flush();
    return result;
}

}  // namespace mlf::commands
