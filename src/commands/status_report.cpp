/*
 * Builds the `status` report from three sources it is handed: a process finder, the collector's
 * metrics source and an optional record of the daemon's supervision. Plain text output asks one
 * thing at a time and prints each answer as it comes (writeText); JSON output and --check first
 * collect every answer into a Facts value (gather) and only then render it. summarize() adds up
 * events per forwarder from the component readings, and deliveryByForwarder() merges the delivery
 * counters of each forwarder's components and works out how full its buffer is. writeStatus()
 * picks the path, and only --check ever returns a nonzero exit code.
 */
#include "commands/status_report.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/product.h"
#include "util/quote.h"
#include "util/saturating.h"
#include "util/sys_error.h"
#include "vector/release.h"

namespace mlf::commands::status {
namespace {

constexpr std::string_view Heading =
    "Morvane Log Forwarder Status\n"
    "============================\n"
    "\n";
// Printed after "Not running" and after a collector that is not running, both cases that starting
// the service mends.
const std::string StartHint = "\nStart with: systemctl start " + std::string(product::ServiceName) + "\n";

// What one run found out. Steps not taken stay empty.
struct Facts {
    // Set when the finder itself failed; no other step is then taken, so every other fact stays
    // empty.
    std::optional<Error> processError;
    Processes processes;
    // Stays true when the question was never asked (finder failed or no daemon), so JSON then
    // reports "installed":true.
    bool installed = true;
    // The outer optional says whether the question was asked, the inner Result what came back; the
    // same holds for the members below.
    std::optional<Result<bool>> health;
    std::optional<Result<vector::Readings>> readings;
    std::optional<Result<std::string>> version;           // the running collector's, from its API
    std::optional<Result<std::string>> installedVersion;  // the executable's, asked when the API did not tell
    std::optional<Delivery> delivery;
    // Left empty when there is no supervision source or the daemon keeps no state file (ENOENT).
    std::optional<Result<DaemonState>> state;
    // Only computed once the state has been read successfully.
    bool changedOnDisk = false;

    // The finder sets a collector only alongside a daemon, but both are checked so that the JSON
    // pid and --check never rely on that.
    bool collectorRuns() const { return processes.daemon && processes.collector; }
    // False when health was never asked, when the query failed, or when the collector answered
    // unhealthy.
    bool healthy() const { return health && *health && **health; }
    // Null when readings were not asked (text without --verbose still asks them; --check does not)
    // or failed; deliveryByForwarder then names forwarders from the delivery metrics alone.
    const vector::Metrics* components() const { return readings && *readings ? &(*readings)->components : nullptr; }

    // The forwarders whose buffer is at least BufferFullPercent full.
    std::vector<std::pair<std::string, int64_t>> fullBuffers() const {
        std::vector<std::pair<std::string, int64_t>> out;
        // No delivery asked, or its metrics could not be read: no buffer can be called full, so
        // --check does not fail on buffers then.
        if (!delivery || !delivery->metrics) return out;
        for (const auto& [name, d] : deliveryByForwarder(*delivery->metrics, components())) {
            if (d.fillPercent && *d.fillPercent >= BufferFullPercent) out.emplace_back(name, *d.fillPercent);
        }
        return out;
    }

    // The version shown: the running one when the API told it, else the
    // installed one; nothing when neither could be told.
    const std::string* shownVersion() const {
        if (version && *version) return &**version;
        if (installedVersion && *installedVersion) return &**installedVersion;
        return nullptr;
    }
    bool versionFromApi() const { return version && *version; }
    // Why no version can be shown.
    std::string versionError() const {
        // "not asked" covers a version that was never queried; when both queries failed the
        // executable's reason is appended after the API's.
        std::string text = version && !*version ? version->error().message() : "not asked";
        if (installedVersion && !*installedVersion)
            text += "; installed version: " + installedVersion->error().message();
        return text;
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        if (processError) out.push_back(processError->message());
        if (health && !*health) out.push_back(health->error().message());
        if (readings && !*readings) out.push_back(readings->error().message());
        // Only reported when the version was asked and neither the API nor the executable gave
        // one; a failure of only one of them is not an error.
        if (version && shownVersion() == nullptr) out.push_back(versionError());
        if (state && !*state) out.push_back(state->error().message());
        return out;
    }

    const DaemonState* supervised() const { return state && *state ? &**state : nullptr; }

    // Why the daemon's own record fails --check, or empty.
    std::string supervisionProblem() const {
        // With no readable state there is nothing to fail on; an unreadable state shows up in
        // errors() instead.
        const DaemonState* s = supervised();
        if (s == nullptr) return {};
        // Any reload outcome other than Applied or Unchanged fails the check; this is tested
        // first, so a failed reload hides left-out forwarders from the line.
        if (s->lastReload && s->lastReload->outcome != ReloadOutcome::Applied &&
            s->lastReload->outcome != ReloadOutcome::Unchanged) {
            return "last reload " + s->lastReload->line;
        }
        if (s->leftOut.empty()) return {};
        std::string names;
        // Names are joined with ", ": forwarders a and b give "forwarders left out: a, b".
        for (const LeftOutForwarder& gone : s->leftOut) names += (names.empty() ? "" : ", ") + gone.forwarder;
        return "forwarders left out: " + names;
    }
};

// The running collector's version and, when its API does not tell, the
// executable's.
void askVersion(Facts& f, ProcessFinder& finder, MetricsSource& source) {
    f.version = source.version();
    // The executable is only asked when the running collector's API could not tell its version.
    if (!*f.version) f.installedVersion = finder.installedVersion();
}

void readSupervision(Facts& f, SupervisionSource* source) {
    if (source == nullptr) return;
    auto state = source->state();
    // A daemon that keeps no record (one started before its package was
    // upgraded) has none to show.
    if (!state && errnoOf(state.error()) == ENOENT) return;
    f.state = std::move(state);
    // Compares the digest of the configuration now on disk with the one the daemon recorded;
    // configOnDisk() ignores load errors and digests whatever contents were read.
    if (*f.state) f.changedOnDisk = source->configOnDisk() != (*f.state)->configSha256;
}

void findProcesses(Facts& f, ProcessFinder& finder) {
    auto found = finder.find();
    if (found) {
        f.processes = *found;
    } else {
        // Both outcomes are kept: a finder error ends every report early, while an empty Processes
        // means "not running".
        f.processError = found.error();
    }
}

// --- text ---------------------------------------------------------------

// A label whose line is completed once the answer is known.
void label(std::ostream& out, std::string_view text) { out << text << std::flush; }

// A failed query prints its reason instead of the totals; forwarders are listed only when
// summarize() found some.
void printMetrics(std::ostream& out, const Result<vector::Readings>& readings) {
    if (!readings) {
        out << "Metrics:    Could not query metrics: " << printable(readings.error().message()) << "\n";
        return;
    }
    const Totals t = summarize(readings->components);
    out << "Metrics (total):\n";
    out << fmt::format("  Events In:  {}\n", t.eventsIn);
    out << fmt::format("  Events Out: {}\n", t.eventsOut);
    if (t.forwarders.empty()) return;
    out << "\nForwarders:\n";
    for (const auto& [name, counts] : t.forwarders) {
        out << fmt::format("  [{}]:\n", printable(name));
        out << fmt::format("    Events In:  {}\n", counts.eventsIn);
        out << fmt::format("    Events Out: {}\n", counts.eventsOut);
    }
}

// "-" stands for a figure the collector did not report, as distinct from a reported 0.
std::string figure(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "-"; }

// One line per forwarder; the layout is documented in the manual page.
std::string deliveryLine(const std::string& name, const ForwarderDelivery& d) {
    // Not reported means none of the forwarder's components appeared in the delivery metrics,
    // though a sink of that name was seen.
    if (!d.reported) return fmt::format("  [{}]: no metrics yet\n", printable(name));
    const vector::ComponentDelivery& f = d.figures;
    const vector::Responses& r = f.responses;
    std::string line = fmt::format(
        "  [{}]: buffer {} ({} of {} bytes, {} of {} events), discarded {} + {} intentionally, "
        "buffer discarded {} + {} intentionally, errors {}, responses 1xx {} 2xx {} 3xx {} 4xx {} 5xx {} other {}, "
        "request errors {}",
        printable(name), d.fillPercent ? std::to_string(*d.fillPercent) + "%" : "-", figure(f.bufferBytes),
        figure(f.bufferMaxBytes), figure(f.bufferEvents), figure(f.bufferMaxEvents), f.discarded,
        f.discardedIntentionally, f.bufferDiscarded, f.bufferDiscardedIntentionally, f.errors, r.informational,
        r.success, r.redirection, r.clientError, r.serverError, r.other, f.requestErrors);
    // Only appended when some values were left out, keeping the usual line shorter.
    if (f.valuesLeftOut > 0) line += fmt::format(", {} values left out (not counts)", f.valuesLeftOut);
    return line + "\n";
}

void printDelivery(std::ostream& out, const Delivery& d, const vector::Metrics* components) {
    if (d.off) {
        out << "Delivery:   Off (metrics_address: off)\n";
        return;
    }
    if (!d.metrics) {
        out << "Delivery:   Could not read metrics: " << printable(d.metrics.error().message()) << "\n";
        return;
    }
    // Forwarders come from the component readings as well as the delivery metrics, so a sink
    // without delivery figures still gets a "no metrics yet" line.
    const auto all = deliveryByForwarder(*d.metrics, components);
    if (all.empty()) {
        out << fmt::format("Delivery ({}): no forwarders\n", printable(d.address));
        return;
    }
    out << fmt::format("Delivery ({}):\n", printable(d.address));
    for (const auto& [name, fwd] : all) out << deliveryLine(name, fwd);
}

// Dereferences both PIDs and the readings: writeText calls this only after confirming daemon and
// collector run and after setting f.readings.
void printVerbose(std::ostream& out, const Facts& f, const Paths& paths) {
    out << "\nDetailed Information (--verbose)\n";
    out << "=================================\n\n";
    out << fmt::format("Log Forwarder PID: {}\n", *f.processes.daemon);
    out << fmt::format("Vector PID:     {}\n", *f.processes.collector);
    if (f.processes.executable.empty()) {
        out << "Vector Binary:  (not found)\n";
    } else {
        out << fmt::format("Vector Binary:  {}{}\n", printable(f.processes.executable),
                           f.installed ? "" : " (missing)");
    }
    // Three cases: no version at all, the API's version (checked against the document releases,
    // which may warn), or the executable's as a fallback.
    if (const std::string* shown = f.shownVersion(); shown == nullptr) {
        out << fmt::format("Vector Version: (version check failed: {})\n", printable(f.versionError()));
    } else if (f.versionFromApi()) {
        out << fmt::format("Vector Version: {}\n", printable(*shown));
        const std::string warning = vector::documentReleaseOfApiVersion(*shown).warning;
        if (!warning.empty()) out << fmt::format("  Warning: {}\n", warning);
    } else {
        out << fmt::format("Vector Version: {} (installed version: the running collector's API did not tell)\n",
                           printable(*shown));
    }
    out << "\nConfiguration Files:\n";
    out << fmt::format("  Main:    {}\n", printable(product::mainFileIn(paths.configDir)));
    out << fmt::format("  Forwarders: {}\n", printable(product::forwardersDirIn(paths.configDir)));
    out << fmt::format("  Vector:  {}\n", printable(paths.vectorConfig));
    out << "\nLog Files:\n";
    out << fmt::format("  Log Forwarder: {}\n", product::journalCommand());
    out << fmt::format("  Vector: {}\n", printable(paths.vectorLog));
    // A failed metrics query already printed its reason, so this section is simply left out then.
    if (*f.readings) {
        const Totals t = summarize((*f.readings)->components);
        out << "\nVector Metrics:\n";
        out << fmt::format("  {:<17}Responding\n", std::string(vector::apiName((*f.readings)->kind)) + ":");
        out << fmt::format("  Components:      {} total ({} sources, {} sinks, {} transforms)\n", t.components,
                           t.sources, t.sinks, t.transforms);
    }
}

void printSupervision(std::ostream& out, const Facts& f) {
    // A daemon that keeps no record gets no Generation line at all.
    if (!f.state) return;
    if (!*f.state) {
        out << "Generation: unknown - " << printable(f.state->error().message()) << "\n";
        return;
    }
    const DaemonState& s = **f.state;
    if (s.lastReload) {
        out << fmt::format("Generation: {}, last reload at {}: {}\n", s.generation, printable(s.lastReload->time),
                           printable(s.lastReload->line));
    } else {
        out << fmt::format("Generation: {}, not reloaded since the start at {}\n", s.generation,
                           printable(s.startedAt));
    }
    // The generation number tells which configuration the running collector has; a changed digest
    // means a reload would apply something new.
    if (f.changedOnDisk)
        out << fmt::format("Changes:    changed on disk since generation {}: run reload\n", s.generation);
    for (size_t i = 0; i < s.leftOut.size(); ++i) {
        std::string reasons;
        for (const std::string& r : s.leftOut[i].reasons) reasons += (reasons.empty() ? "" : "; ") + r;
        // Only the first forwarder gets the label; later ones are indented by the same twelve
        // characters so the names line up.
        out << (i == 0 ? "Left out:   " : "            ")
            << fmt::format("{}: {}\n", printable(s.leftOut[i].forwarder), printable(reasons));
    }
}

// The report for an operator, written piece by piece as the answers come.
int writeText(std::ostream& out, ProcessFinder& finder, MetricsSource& source, const Paths& paths, bool verbose,
              SupervisionSource* supervision) {
    // Always returns 0: in text mode the exit code says nothing about health, and every early
    // return below ends the report after the line it explains.
    Facts f;
    out << Heading;
    label(out, "Status:     ");
    findProcesses(f, finder);
    if (f.processError) {
        out << "Error - " << printable(f.processError->message()) << "\n";
        return 0;
    }
    if (!f.processes.daemon) {
        out << "Not running\n" << StartHint;
        return 0;
    }
    out << fmt::format("Running (PID: {})\n", *f.processes.daemon);

    // A collector that runs is reported whatever became of its executable
    // since it was started.
    f.installed = finder.collectorInstalled();
    // A missing collector is reported as a missing binary first, since starting again would not
    // help then.
    if (!f.processes.collector && !f.installed) {
        out << "Health:     Error - Vector binary not found\n";
        out << "\nVector binary not found. Ensure the log forwarder package was installed correctly.\n";
        return 0;
    }
    if (!f.processes.collector) {
        out << "Health:     Error - Vector process not running\n" << StartHint;
        return 0;
    }

    label(out, "Health:     ");
    f.health = source.health();
    // A failed health query is printed and the report goes on, since the API may still answer the
    // other queries.
    if (*f.health) {
        out << (**f.health ? "Healthy\n" : "Unhealthy\n");
    } else {
        out << "Error - " << printable(f.health->error().message()) << "\n";
    }

    f.readings = source.components();
    // On failure this line is left out; printMetrics below prints the reason.
    if (*f.readings) {
        const Totals t = summarize((*f.readings)->components);
        out << fmt::format("Components: {} sources, {} destinations\n", t.sources, t.sinks);
    }
    // Read only for a running collector here, unlike gather(), and printed before the metrics.
    readSupervision(f, supervision);
    printSupervision(out, f);
    out << "\n";
    printMetrics(out, *f.readings);
    out << "\n";
    // Asked after the readings so that f.components() can add forwarders whose sinks have no
    // delivery figures.
    f.delivery = source.delivery();
    printDelivery(out, *f.delivery, f.components());
    out << "\n";
    out << fmt::format("Logs:   {}\n", product::journalCommand());
    out << fmt::format("Config: {}\n", printable(product::mainFileIn(paths.configDir)));
    if (verbose) {
        // The version query may run the executable, so it is only made for --verbose.
        askVersion(f, finder, source);
        printVerbose(out, f, paths);
    }
    return 0;
}

// --- everything asked at once -------------------------------------------

Facts gather(ProcessFinder& finder, MetricsSource& source, bool withMetrics, SupervisionSource* supervision) {
    Facts f;
    findProcesses(f, finder);
    // The same order as writeText, except that supervision is read even when the collector does
    // not run, so --check and JSON can still report on it.
    if (f.processError || !f.processes.daemon) return f;
    readSupervision(f, supervision);
    f.installed = finder.collectorInstalled();
    if (!f.processes.collector) return f;
    f.health = source.health();
    // Readings and the version are only needed for JSON; --check uses health, delivery (for the
    // buffers) and supervision.
    if (withMetrics) {
        f.readings = source.components();
        askVersion(f, finder, source);
    }
    f.delivery = source.delivery();
    return f;
}

std::string jsonPid(const std::optional<pid_t>& pid) { return pid ? std::to_string(*pid) : "null"; }

std::string jsonBool(bool value) { return value ? "true" : "false"; }

// null when not asked, "error" when the query failed, otherwise the collector's answer.
std::string jsonHealth(const Facts& f) {
    if (!f.health) return "null";
    if (!*f.health) return "\"error\"";
    return **f.health ? "\"healthy\"" : "\"unhealthy\"";
}

std::string jsonMetrics(const Facts& f) {
    if (!f.readings || !*f.readings) return "null";
    const Totals t = summarize((*f.readings)->components);
    std::string forwarders;
    for (const auto& [name, counts] : t.forwarders) {
        if (!forwarders.empty()) forwarders += ",";
        forwarders += fmt::format(R"({{"name":{},"events_in":{},"events_out":{}}})", jsonString(name), counts.eventsIn,
                                  counts.eventsOut);
    }
    // Doubled braces are fmt's escape for literal JSON braces; the forwarders array is assembled
    // above without a trailing comma.
    return fmt::format(R"({{"events_in":{},"events_out":{},"sources":{},"transforms":{},"sinks":{},"components":{},)"
                       R"("forwarders":[{}]}})",
                       t.eventsIn, t.eventsOut, t.sources, t.transforms, t.sinks, t.components, forwarders);
}

std::string jsonFigure(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "null"; }

std::string jsonForwarderDelivery(const std::string& name, const ForwarderDelivery& d) {
    const vector::ComponentDelivery& f = d.figures;
    const vector::Responses& r = f.responses;
    return fmt::format(R"({{"name":{},"reported":{},"buffer":{{"bytes":{},"max_bytes":{},"events":{},"max_events":{},)"
                       R"("fill_percent":{}}},"discarded":{{"unintentional":{},"intentional":{}}},)"
                       R"("buffer_discarded":{{"unintentional":{},"intentional":{}}},"errors":{},)"
                       R"("responses":{{"1xx":{},"2xx":{},"3xx":{},"4xx":{},"5xx":{},"other":{}}},"request_errors":{},)"
                       R"("values_left_out":{}}})",
                       jsonString(name), jsonBool(d.reported), jsonFigure(f.bufferBytes), jsonFigure(f.bufferMaxBytes),
                       jsonFigure(f.bufferEvents), jsonFigure(f.bufferMaxEvents), jsonFigure(d.fillPercent),
                       f.discarded, f.discardedIntentionally, f.bufferDiscarded, f.bufferDiscardedIntentionally,
                       f.errors, r.informational, r.success, r.redirection, r.clientError, r.serverError, r.other,
                       f.requestErrors, f.valuesLeftOut);
}

std::string jsonDelivery(const Facts& f) {
    if (!f.delivery) return "null";
    const Delivery& d = *f.delivery;
    // endpoint is null when no address was set, which happens when delivery is off or the address
    // setting could not be read.
    const char* state = d.off ? "off" : d.metrics ? "read" : "error";
    std::string forwarders;
    if (d.metrics) {
        for (const auto& [name, fwd] : deliveryByForwarder(*d.metrics, f.components())) {
            if (!forwarders.empty()) forwarders += ",";
            forwarders += jsonForwarderDelivery(name, fwd);
        }
    }
    return fmt::format(R"({{"endpoint":{},"state":"{}","error":{},"forwarders":[{}]}})",
                       d.address.empty() ? "null" : jsonString(d.address), state,
                       d.metrics ? "null" : jsonString(d.metrics.error().message()), forwarders);
}

std::string jsonSupervision(const Facts& f) {
    // null when there is no state or it could not be read; the read error itself goes to the
    // errors array.
    const DaemonState* s = f.supervised();
    if (s == nullptr) return "null";
    std::string last = "null";
    if (s->lastReload) {
        last = fmt::format(R"({{"time":{},"outcome":{},"reason":{},"result":{}}})", jsonString(s->lastReload->time),
                           jsonString(outcomeId(s->lastReload->outcome)), jsonString(s->lastReload->reason),
                           jsonString(s->lastReload->line));
    }
    std::string leftOut;
    for (const LeftOutForwarder& gone : s->leftOut) {
        std::string reasons;
        for (const std::string& r : gone.reasons) reasons += (reasons.empty() ? "" : ",") + jsonString(r);
        if (!leftOut.empty()) leftOut += ",";
        leftOut += fmt::format(R"({{"forwarder":{},"reasons":[{}]}})", jsonString(gone.forwarder), reasons);
    }
    return fmt::format(R"({{"generation":{},"last_reload":{},"changed_on_disk":{},"left_out":[{}]}})", s->generation,
                       last, jsonBool(f.changedOnDisk), leftOut);
}

// One JSON object on one line; its members are documented in the manual page
// and never renamed.
void writeJson(std::ostream& out, const Facts& f, const Paths& paths) {
    const bool readings = f.readings && *f.readings;
    const std::string* version = f.shownVersion();
    // version_source tells which query the shown version came from: "api" or "executable".
    const char* versionSource = version == nullptr ? "null" : f.versionFromApi() ? "\"api\"" : "\"executable\"";
    std::string errors;
    for (const std::string& e : f.errors()) {
        if (!errors.empty()) errors += ",";
        errors += jsonString(e);
    }
    // The whole object is written in pieces onto one line; only the last piece ends it and adds
    // the newline.
    out << fmt::format(R"({{"schema_version":2,"daemon":{{"running":{},"pid":{}}},)",
                       jsonBool(f.processes.daemon.has_value()), jsonPid(f.processes.daemon));
    out << fmt::format(
        R"("vector":{{"installed":{},"running":{},"pid":{},"path":{},"version":{},"version_source":{},"health":{},)"
        R"("api":{}}},)",
        jsonBool(f.installed), jsonBool(f.collectorRuns()),
        jsonPid(f.collectorRuns() ? f.processes.collector : std::nullopt),
        f.processes.executable.empty() ? "null" : jsonString(f.processes.executable),
        version ? jsonString(*version) : "null", versionSource, jsonHealth(f),
        readings ? jsonString(vector::apiId((*f.readings)->kind)) : "null");
    out << fmt::format(R"("metrics":{},)", jsonMetrics(f));
    out << fmt::format(R"("delivery":{},)", jsonDelivery(f));
    out << fmt::format(R"("supervision":{},)", jsonSupervision(f));
    out << fmt::format(R"("paths":{{"config":{},"forwarders":{},"vector_config":{},"vector_log":{},"pid_file":{},)"
                       R"("daemon_log_command":{}}},)",
                       jsonString(product::mainFileIn(paths.configDir)),
                       jsonString(product::forwardersDirIn(paths.configDir)), jsonString(paths.vectorConfig),
                       jsonString(paths.vectorLog), jsonString(paths.pidFile), jsonString(product::journalCommand()));
    out << fmt::format(R"("errors":[{}]}})", errors) << "\n";
}

// The one line of --check.
std::string checkLine(const Facts& f) {
    // The line is built left to right and gets its OK or FAIL prefix last; e.g. daemon 10,
    // collector 11, healthy, no full buffers and no supervision problem give "OK: daemon running
    // (PID 10), Vector running (PID 11), healthy".
    if (f.processError) return "FAIL: " + printable(f.processError->message());
    if (!f.processes.daemon) return "FAIL: daemon not running";
    std::string line = fmt::format("daemon running (PID {})", *f.processes.daemon);
    if (!f.processes.collector)
        return "FAIL: " + line + ", Vector not running" + (f.installed ? "" : " (binary not found)");
    line += fmt::format(", Vector running (PID {}), ", *f.processes.collector);
    bool ok = true;
    // Safe to dereference: this is reached only when the collector runs, and gather() always asks
    // health then.
    if (!*f.health) {
        ok = false;
        line += "health check failed: " + printable(f.health->error().message());
    } else {
        ok = **f.health;
        line += ok ? "healthy" : "unhealthy";
    }
    for (const auto& [name, percent] : f.fullBuffers()) {
        ok = false;
        line += fmt::format(", buffer of forwarder [{}] {}% full", printable(name), percent);
    }
    // Unreadable delivery metrics are mentioned but do not fail the check; full buffers do.
    if (f.delivery && !f.delivery->off && !f.delivery->metrics) {
        line += ", buffers not checked: " + printable(f.delivery->metrics.error().message());
    }
    if (const std::string problem = f.supervisionProblem(); !problem.empty()) {
        ok = false;
        line += ", " + printable(problem);
    }
    return (ok ? "OK: " : "FAIL: ") + line;
}

}  // namespace

// Component counts include the program's own metrics components; only events and forwarders leave
// them out.
Totals summarize(const vector::Metrics& metrics) {
    Totals t;
    t.sources = static_cast<int64_t>(metrics.sources.size());
    t.transforms = static_cast<int64_t>(metrics.transforms.size());
    t.sinks = static_cast<int64_t>(metrics.sinks.size());
    t.components = t.sources + t.transforms + t.sinks;
    // All sources first, so that every sink finds its forwarder's entry. The
    // program's own metrics components carry metrics, not logs: they are
    // components, but neither forwarders nor part of the events' totals.
    for (const auto& [id, source] : metrics.sources) {
        if (id.starts_with(product::MetricsPrefix)) continue;
        t.forwarders[id].eventsIn = source.eventsSent;
        t.eventsIn = saturatingAdd(t.eventsIn, source.eventsSent);
    }
    for (const auto& [id, sink] : metrics.sinks) {
        if (id.starts_with(product::MetricsPrefix)) continue;
        std::string_view name = id;
        // A sink whose name matches no source still adds to eventsOut but gets no forwarder entry;
        // sinks without the prefix are matched by their whole name.
        if (name.starts_with(product::SinkPrefix)) name.remove_prefix(product::SinkPrefix.size());
        if (auto it = t.forwarders.find(std::string(name)); it != t.forwarders.end()) {
            it->second.eventsOut = sink.eventsSent;
        }
        // saturatingAdd keeps a huge total at its limit instead of wrapping into a negative count.
        t.eventsOut = saturatingAdd(t.eventsOut, sink.eventsSent);
    }
    return t;
}

namespace {

std::optional<std::string> forwarderOfSink(std::string_view id) {
    // Ids without the sink prefix are not any forwarder's sink and yield nothing.
    if (!id.starts_with(product::SinkPrefix)) return std::nullopt;
    id.remove_prefix(product::SinkPrefix.size());
    return std::string(id);
}

void addCounters(vector::ComponentDelivery& to, const vector::ComponentDelivery& from) {
    auto add = [](int64_t& a, int64_t b) { a = saturatingAdd(a, b); };
    add(to.discarded, from.discarded);
    add(to.discardedIntentionally, from.discardedIntentionally);
    add(to.bufferDiscarded, from.bufferDiscarded);
    add(to.bufferDiscardedIntentionally, from.bufferDiscardedIntentionally);
    add(to.errors, from.errors);
    add(to.responses.informational, from.responses.informational);
    add(to.responses.success, from.responses.success);
    add(to.responses.redirection, from.responses.redirection);
    add(to.responses.clientError, from.responses.clientError);
    add(to.responses.serverError, from.responses.serverError);
    add(to.responses.other, from.responses.other);
    add(to.requestErrors, from.requestErrors);
    add(to.valuesLeftOut, from.valuesLeftOut);
}

std::optional<int64_t> percentOf(const std::optional<int64_t>& size, const std::optional<int64_t>& limit) {
    // An unknown size or limit, or a limit of zero or below, gives no percentage rather than a
    // division by zero.
    if (!size || !limit || *limit <= 0) return std::nullopt;
    // The 128-bit product keeps size times 100 from overflowing; the division truncates, so 999 of
    // 1000 bytes gives 99, not 100.
    return static_cast<int64_t>(static_cast<__int128>(*size) * 100 / *limit);
}

}  // namespace

std::map<std::string, ForwarderDelivery> deliveryByForwarder(const vector::DeliveryMetrics& metrics,
                                                             const vector::Metrics* readings) {
    std::map<std::string, ForwarderDelivery> out;
    // try_emplace keeps each forwarder once when both the readings and the delivery metrics name
    // its sink.
    if (readings) {
        for (const auto& entry : readings->sinks) {
            if (auto name = forwarderOfSink(entry.first)) out.try_emplace(std::move(*name));
        }
    }
    for (const auto& entry : metrics.components) {
        if (auto name = forwarderOfSink(entry.first)) out.try_emplace(std::move(*name));
    }
    for (auto& [name, d] : out) {
        const std::string sink = std::string(product::SinkPrefix) + name;
        // A forwarder's counters are the sum over up to three components: the one named after it,
        // its syslog transform and its sink; any that is present marks it reported.
        for (const std::string& id : {name, std::string(product::SyslogTransformPrefix) + name, sink}) {
            const auto it = metrics.components.find(id);
            if (it == metrics.components.end()) continue;
            d.reported = true;
            addCounters(d.figures, it->second);
            // Buffer figures come from the sink alone, replacing rather than adding, since only
            // the sink has a buffer.
            if (id != sink) continue;
            d.figures.bufferBytes = it->second.bufferBytes;
            d.figures.bufferEvents = it->second.bufferEvents;
            d.figures.bufferMaxBytes = it->second.bufferMaxBytes;
            d.figures.bufferMaxEvents = it->second.bufferMaxEvents;
        }
        const auto bytes = percentOf(d.figures.bufferBytes, d.figures.bufferMaxBytes);
        const auto events = percentOf(d.figures.bufferEvents, d.figures.bufferMaxEvents);
        // The fuller of the two measures counts, a missing one as 0: bytes at 40% with events
        // unknown give 40; with both unknown no percentage is set.
        if (bytes || events) d.fillPercent = std::max(bytes.value_or(0), events.value_or(0));
    }
    return out;
}

int writeStatus(std::ostream& out, ProcessFinder& processes, MetricsSource& metrics, const Paths& paths,
                const Options& options, SupervisionSource* supervision) {
    // Text without --check streams its answers, so the exit code is writeText's, always 0.
    if (options.output == Format::Text && !options.check) {
        const int status = writeText(out, processes, metrics, paths, options.verbose, supervision);
        out << std::flush;
        return status;
    }
    // JSON asks the readings and the version too; --check alone does not need them.
    const Facts f = gather(processes, metrics, options.output == Format::Json, supervision);
    if (options.output == Format::Json) {
        writeJson(out, f, paths);
    } else {
        out << checkLine(f) << "\n";
    }
    out << std::flush;
    if (!options.check) return 0;
    // Only --check sets the exit code: it fails unless both processes run, the collector is
    // healthy, no buffer is full and the daemon's record shows no problem; JSON with --check
    // writes the object but exits the same way.
    return f.collectorRuns() && f.healthy() && f.fullBuffers().empty() && f.supervisionProblem().empty() ? 0 : 1;
}

}  // namespace mlf::commands::status
