/*
 * Carries out a configuration reload for the running collector. attempt loads the configuration
 * files again, drops the forwarders the host cannot run and checks the disk buffers. It then
 * generates the collector document and has the collector validate it. The change is applied either
 * by SIGHUP, confirmed through the collector's API and log, or by a restart when the change cannot
 * be reloaded; if the collector does not take up the new document, the previous one is restored.
 * Supervision keeps running_ (what the collector runs now) and state_ (the record written to
 * state.json), and only the unchanged path and commit move them forward. reload wraps attempt,
 * turns its outcome into one line, stores that line as the last reload and writes the state.
 */
#include "commands/supervision.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "config/disk_buffers.h"
#include "config/errors.h"
#include "config/generator/document_facts.h"
#include "config/generator/generator.h"
#include "config/product.h"
#include "config/secret_files.h"
#include "logger/logger.h"
#include "process/run.h"
#include "util/disk_space.h"
#include "util/duration.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/write_file.h"
#include "vector/collector_api.h"
#include "vector/release.h"
#include "vector/vector.h"

namespace mlf::commands {
namespace {

// From this release on the collector reloads a changed disk buffer; before
// it, such a reload may stall or fail on the buffer's lock file.
constexpr VersionNumber FirstReleaseReloadingBuffers{0, 56};
// The candidate document is written readable by owner and group only; validateCandidate removes it
// again once the verdict is in.
constexpr mode_t CandidateMode = 0640;
// One question to the collector's API while a reload is confirmed.
constexpr std::chrono::milliseconds ApiQuestionLimit{2000};
// What the collector writes to its log when it did not take up a document
// after SIGHUP (it keeps, or tries to keep, the one it ran).
constexpr std::string_view ReloadRefusals[] = {
    "Failed to load config files, reload aborted.",
    "Failed to completely load new configuration. Restoring old configuration.",
    "Config reload rejected due to non-reloadable global options.",
};
// How much of the collector's log a reload reads, from where it began.
constexpr size_t RefusalSearchBytes = size_t{64} * 1024;

// The size of the collector's log now: where the lines of what follows begin.
off_t logSize(const std::string& path) {
    // A log that cannot be stat'ed counts as size 0, so the search for a refusal then starts at
    // the beginning of the file.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The refusal the collector wrote since `from`, if any.
std::string refusalSince(const std::string& path, off_t from) {
    // Reads the log from the offset taken just before SIGHUP, passing RefusalSearchBytes as the
    // bound; a log that cannot be read counts as no refusal.
    auto text = readFileTail(path, RefusalSearchBytes, from);
    if (!text) return {};
    // The first entry of ReloadRefusals found in the text is returned, so when several appear,
    // their order in the table decides which one is reported.
    for (std::string_view refusal : ReloadRefusals) {
        if (text->find(refusal) != std::string::npos) return std::string(refusal);
    }
    return {};
}

// Names in one map and not the other, or in both with different records.
struct ForwarderChanges {
    // Each holds forwarder names joined by commas, in the order the maps iterate.
    std::string added, removed, changed;
};

// Joins without a leading comma: appending "a" and then "b" to an empty list gives "a,b".
void append(std::string& list, const std::string& name) {
    if (!list.empty()) list += ",";
    list += name;
}

// Walks `after` to find added and changed names, then `before` to find removed ones. With before
// {a, b} and after {b with a different record, c}, the result is added "c", changed "b" and
// removed "a".
ForwarderChanges compare(const ForwarderMap& before, const ForwarderMap& after) {
    ForwarderChanges out;
    for (const auto& [name, entry] : after) {
        const auto old = before.find(name);
        if (old == before.end()) {
            append(out.added, name);
        } else if (old->second != entry) {
            append(out.changed, name);
        }
    }
    for (const auto& [name, entry] : before) {
        if (!after.contains(name)) append(out.removed, name);
    }
    return out;
}

// std::set_difference needs sorted ranges, which std::set provides. The result holds what is in
// `a` and not in `b`: {a, b, c} minus {b} gives {a, c}.
std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// Only major and minor are shown: {0, 56} becomes "0.56".
std::string versionText(VersionNumber v) { return fmt::format("{}.{}", v.major, v.minor); }

}  // namespace

// The collector refuses buffers larger than the file system of the data
// directory: such a configuration is refused, with the numbers, before
// anything runs. Buffers larger than its free space are worth a warning.
// When the file system cannot be asked, the collector's own check remains.
Status checkDiskBuffers(const product::Places& places, const Config& cfg) {
    auto log = logger::log();
    const std::string dataDir = places.dataDir();
    const DiskBufferUse use = diskBuffersOf(cfg);
    auto space = diskSpaceOf(dataDir);
    if (!space) {
        log->warn("cannot compare the disk buffers with the data directory's file system", {{"error", space.error()}});
        return {};
    }
    TRY(checkBuffersFit(use, *space, dataDir));
    if (auto warning = freeSpaceWarning(use, *space)) {
        log->warn("disk buffers larger than the free space", {{"buffers_bytes", static_cast<int64_t>(use.totalBytes)},
                                                              {"free_bytes", static_cast<int64_t>(space->freeBytes)},
                                                              {"mount_point", space->mountPoint},
                                                              {"warning", *warning}});
    }
    return {};
}

// Tokens stay in the generated document (redactTokens is false), and the digest of the
// configuration files as loaded is written into it.
DocumentOptions documentOptions(const product::Places& places, VersionNumber release, const std::string& releaseName,
                                const LoadReport& report) {
    return {.release = release,
            .redactTokens = false,
            .collectorVersion = releaseName,
            .configSha256 = report.contents.hexDigest(),
            .places = places};
}

void logLoadWarnings(const LoadReport& report) {
    auto log = logger::log();
    for (const ConfigWarning& w : report.warnings) {
        log->warn("configuration warning",
                  {{"file", w.place.file}, {"line", w.place.line}, {"column", w.place.column}, {"warning", w.message}});
    }
}

// Forwarders that run without their input directory are only warned about. Left-out forwarders are
// logged as errors, with all their reasons joined by "; ".
void logHostReport(const HostReport& report) {
    auto log = logger::log();
    for (const HostWarning& w : report.warnings) {
        log->warn("forwarder runs without its input directory", {{"forwarder", w.forwarder}, {"warning", w.message}});
    }
    for (const LeftOutForwarder& gone : report.leftOut) {
        std::string reasons;
        for (const std::string& r : gone.reasons) {
            if (!reasons.empty()) reasons += "; ";
            reasons += r;
        }
        log->error("forwarder left out", {{"forwarder", gone.forwarder}, {"reason", reasons}});
    }
}

// The outcome starts as Rejected. `reason` explains any outcome other than Applied or Unchanged,
// and restartReason is kept only when an Applied change needed a restart.
struct Supervision::Attempt {
    ReloadOutcome outcome = ReloadOutcome::Rejected;
    std::string reason;
    std::string restartReason;
    ForwarderChanges changes;
};

// The first generation is 1, and the state record starts out mirroring what the collector was
// started with.
Supervision::Supervision(product::Places places, std::string binary, Running running, SupervisionLimits limits)
    : places_(std::move(places)), binary_(std::move(binary)), running_(std::move(running)), limits_(limits) {
    state_.generation = 1;
    state_.startedAt = utcNow();
    state_.configSha256 = running_.configSha256;
    state_.documentSha256 = textDigest(running_.document);
    state_.vectorVersion = running_.version;
    state_.leftOut = running_.leftOut;
}

// Writes the initial record; until this is called, state.json does not describe this run.
Status Supervision::recordStart() { return writeState(state_, places_.statePath()); }

// A version string that names a release older than OldestSupported is refused before anything is
// written; a string that cannot be parsed passes on to validation. The collector's environment
// uses the running log level, and the candidate file is unlinked whatever the verdict.
Result<vector::Verdict> Supervision::validateCandidate(const std::string& text, const std::string& version,
                                                       VersionNumber release) {
    if (const auto named = vector::parseVersionOutput(version); named && *named < vector::OldestSupported) {
        return fail(
            makeError("vector {} is older than the releases whose validate this program knows", versionText(*named)));
    }
    const std::string path = places_.candidatePath();
    TRY_WRAP(replaceFile(path, text, CandidateMode), "failed to write the candidate document");
    auto verdict = vector::validateDocument(
        binary_, path, release, process::collectorEnvironment(process::currentEnvironment(), running_.cfg.logLevel),
        limits_.validate);
    ::unlink(path.c_str());
    return verdict;
}

// Asks the API once and returns false if it does not answer. Returns true only when every expected
// id appears among the sources, sinks or transforms and none of the removed ids does.
bool Supervision::confirmRuns(const std::set<std::string>& expected, const std::set<std::string>& removed) {
    vector::CollectorApi api(product::apiBaseUrl(), ApiQuestionLimit, ApiQuestionLimit);
    auto readings = api.components();
    if (!readings) return false;
    const vector::Metrics& m = readings->components;
    const auto runs = [&](const std::string& id) {
        return m.sources.contains(id) || m.sinks.contains(id) || m.transforms.contains(id);
    };
    return std::all_of(expected.begin(), expected.end(), runs) && std::none_of(removed.begin(), removed.end(), runs);
}

// Takes the log size before sending SIGHUP so that only lines written afterwards can count as a
// refusal. The wait ends when a refusal appears or the API shows the expected pipeline; `refusal`
// holds the refusal text, or is empty.
Result<process::WaitEnd> Supervision::hangUpAndConfirm(process::Manager& manager, const std::set<std::string>& expected,
                                                       const std::set<std::string>& removed, std::string& refusal) {
    const std::string logPath = places_.vectorLogPath();
    const off_t from = logSize(logPath);
    TRY_WRAP(manager.hangUp(), "failed to send SIGHUP to vector");
    // The collector needs a moment to act on SIGHUP: asked at once, its API
    // would show the old pipeline and its log say nothing yet, so the first
    // look is one interval later.
    bool first = true;
    return manager.waitUntil(
        [&] {
            // std::exchange returns true only on the first call and stores false, so the first
            // poll just waits one interval.
            if (std::exchange(first, false)) return false;
            refusal = refusalSince(logPath, from);
            return !refusal.empty() || confirmRuns(expected, removed);
        },
        limits_.confirmWait, limits_.confirmInterval);
}

Supervision::Attempt Supervision::attempt(process::Manager& manager) {
    auto log = logger::log();
    Attempt out;
    // Each early exit returns a copy of `out` with the outcome set to Rejected; the forwarder
    // changes computed so far stay in it for the final log line.
    const auto rejected = [&](std::string reason) {
        out.outcome = ReloadOutcome::Rejected;
        out.reason = std::move(reason);
        return out;
    };
    const auto failed = [&](const Error& err) {
        log->error("reload failed, vector keeps its configuration", {{"error", err}});
        return rejected(err.message());
    };

    LoadReport report;
    auto loaded = load(places_.configDir(), &report);
    if (!loaded) return failed(configError(wrap(loaded.error(), "failed to load config")));
    Config cfg = std::move(*loaded);
    // The daemon's own records follow the new settings at once.
    logger::init(cfg.logLevel, cfg.logFormat);
    log = logger::log();
    logLoadWarnings(report);
    const HostReport host = checkHost(cfg);
    logHostReport(host);
    Config runnable = withoutLeftOut(cfg, host);
    // The comparison uses the runnable configuration, so a forwarder that is now left out counts
    // as removed.
    out.changes = compare(running_.cfg.forwarders, runnable.forwarders);
    if (runnable.forwarders.empty()) {
        return failed(makeError("no forwarder left to run: {}", describeLeftOut(host.leftOut)));
    }
    if (auto fits = checkDiskBuffers(places_, runnable); !fits) return failed(fits.error());

    // The installed collector may have been upgraded since it was started.
    std::string version = running_.version;
    VersionNumber release = running_.release;
    std::string releaseName = running_.releaseName;
    std::string restartWhy;
    // When the version cannot be asked, a pending stop rejects the reload; any other failure keeps
    // the running version. A different answer forces a restart and recomputes the release the
    // document targets.
    if (auto asked = vector::getVersion(); !asked) {
        if (is(asked.error(), process::ErrStopSignal)) return rejected("the daemon is stopping");
        log->warn("failed to ask vector its version, the running one is assumed", {{"error", asked.error()}});
    } else if (*asked != running_.version) {
        restartWhy = fmt::format("vector version changed from {} to {}", quote(running_.version), quote(*asked));
        version = *asked;
        const vector::DocumentRelease target = vector::documentRelease(version);
        if (!target.warning.empty()) log->warn(target.warning);
        release = target.release;
        releaseName = vector::releaseName(version);
    }

    auto text = generateVectorConfig(runnable, documentOptions(places_, release, releaseName, report));
    if (!text) return failed(configError(wrap(text.error(), "failed to write Vector config")));
    const std::string configSha = report.contents.hexDigest();
    const std::string secretsSha = secretFilesDigest(runnable);
    const bool levelChanged = cfg.logLevel != running_.cfg.logLevel;
    // Nothing reaches the collector when the document, the secret files, the version and the log
    // level are all the same. The configuration digest and the left-out list are still updated,
    // because the files may differ in ways the document does not show; the generation does not
    // change.
    if (*text == running_.document && secretsSha == running_.secretsSha256 && restartWhy.empty() && !levelChanged) {
        log->info("vector configuration unchanged");
        running_.cfg = std::move(runnable);
        running_.leftOut = host.leftOut;
        running_.configSha256 = configSha;
        state_.leftOut = host.leftOut;
        state_.configSha256 = configSha;
        out.outcome = ReloadOutcome::Unchanged;
        return out;
    }

    auto before = documentFacts(running_.document);
    auto after = documentFacts(*text);
    if (!before || !after) return failed(!before ? before.error() : after.error());
    // Restart reasons are checked in order (version, global options, buffers, log level), and only
    // the first one found is kept.
    if (restartWhy.empty()) {
        if (std::string globals = changedGlobals(*before, *after); !globals.empty()) {
            restartWhy = "global options changed: " + globals;
        }
    }
    // The test uses the running release: under 0.56 (for example 0.55), any change to a buffer
    // setting forces a restart instead of a SIGHUP.
    if (restartWhy.empty() && running_.release < FirstReleaseReloadingBuffers) {
        if (std::string buffers = changedBuffers(*before, *after); !buffers.empty()) {
            restartWhy = fmt::format("buffer settings of {} changed, which vector {} cannot reload", buffers,
                                     versionText(running_.release));
        }
    }
    if (restartWhy.empty() && levelChanged) {
        restartWhy = fmt::format("log_level changed from {} to {}", running_.cfg.logLevel, cfg.logLevel);
    }

    // When validation cannot run at all, the reload goes ahead without it, and the warning is
    // logged once until a later validation succeeds. A refusal is redacted with the new
    // configuration's secrets before it is logged or returned.
    if (auto verdict = validateCandidate(*text, version, release); !verdict) {
        if (is(verdict.error(), process::ErrStopSignal)) return rejected("the daemon is stopping");
        if (!validateUnavailableSaid_) {
            log->warn("vector cannot check the new configuration, reloading without its check",
                      {{"error", verdict.error()}});
            validateUnavailableSaid_ = true;
        }
    } else if (!verdict->valid) {
        // The collector may quote a token of the document it refused.
        const std::string reason = redact(verdict->reason, secretValues(cfg));
        log->error("vector refused the new configuration, it keeps the running one", {{"reason", reason}});
        return rejected("vector validate: " + reason);
    } else {
        validateUnavailableSaid_ = false;
    }

    const uint64_t next = state_.generation + 1;
    // Moves running_ and state_ to the new generation together; it runs after a confirmed SIGHUP,
    // or before a restart.
    const auto commit = [&] {
        running_.cfg = std::move(runnable);
        running_.leftOut = host.leftOut;
        running_.document = *text;
        running_.version = version;
        running_.release = release;
        running_.releaseName = releaseName;
        running_.configSha256 = configSha;
        running_.secretsSha256 = secretsSha;
        state_.generation = next;
        state_.configSha256 = configSha;
        state_.documentSha256 = textDigest(*text);
        state_.vectorVersion = version;
        state_.leftOut = host.leftOut;
    };
    // The document is written and commit runs before the restart, so a failed restart still leaves
    // the new generation recorded.
    const auto restartWith = [&](const std::string& why) -> Status {
        log->info("restarting vector", {{"reason", why}});
        TRY(writeVectorDocument(*text, places_));
        const std::string level = cfg.logLevel;
        commit();
        return manager.restart(level);
    };

    // The new document is written on disk before either path; restartWith writes it once more.
    if (auto written = writeVectorDocument(*text, places_); !written) {
        return failed(wrap(written.error(), "failed to write Vector config"));
    }
    if (!restartWhy.empty()) {
        // A failed restart is reported as Restarted with its error; the generation has already
        // advanced by then.
        if (auto restarted = restartWith(restartWhy); !restarted) {
            out.outcome = ReloadOutcome::Restarted;
            out.reason = restarted.error().message();
            return out;
        }
        out.outcome = ReloadOutcome::Applied;
        out.restartReason = restartWhy;
        return out;
    }

    log->info("vector configuration changed, sending SIGHUP to vector");
    // StopPending reads as the daemon stopping; any other end that is neither Done nor TimedOut
    // reads as the collector having ended.
    const auto interrupted = [&](process::WaitEnd end) {
        return rejected(end == process::WaitEnd::StopPending ? "the daemon is stopping"
                                                             : "vector ended during the reload");
    };
    // Ids that only the old document has must vanish: with before {a, b} and after {b, c}, the
    // removed set is {a}.
    const std::set<std::string> removed = minus(before->componentIds, after->componentIds);
    std::string refusal;
    auto confirmed = hangUpAndConfirm(manager, after->componentIds, removed, refusal);
    if (!confirmed) return failed(confirmed.error());
    // Done together with a refusal means the predicate stopped on the refusal, so that case falls
    // through to the rollback just like a timeout.
    if (*confirmed == process::WaitEnd::Done && refusal.empty()) {
        commit();
        out.outcome = ReloadOutcome::Applied;
        return out;
    }
    if (*confirmed != process::WaitEnd::Done && *confirmed != process::WaitEnd::TimedOut) {
        return interrupted(*confirmed);
    }

    // The message names the generation that was not taken up, either with the refusal quoted or
    // with the wait that ran out.
    const std::string wait = formatDuration(limits_.confirmWait);
    const std::string notRun = refusal.empty() ? fmt::format("vector did not run generation {} within {}", next, wait)
                                               : fmt::format("vector refused generation {}: {}", next, quote(refusal));
    log->warn("vector did not take up the new configuration, restoring the previous one",
              {{"generation", static_cast<int64_t>(next)}, {"reason", notRun}});
    // Restores the previous document and confirms the reverse: the old ids must run again and the
    // ids only the new document had must be gone.
    if (auto written = writeVectorDocument(running_.document, places_); !written) {
        return failed(wrap(written.error(), "failed to restore the previous Vector config"));
    }
    std::string refusedAgain;
    auto restored =
        hangUpAndConfirm(manager, before->componentIds, minus(after->componentIds, before->componentIds), refusedAgain);
    if (!restored) return failed(restored.error());
    // A successful rollback leaves state_ and running_ at the previous generation.
    if (*restored == process::WaitEnd::Done && refusedAgain.empty()) {
        out.outcome = ReloadOutcome::RolledBack;
        out.reason = notRun;
        return out;
    }
    if (*restored != process::WaitEnd::Done && *restored != process::WaitEnd::TimedOut) {
        return interrupted(*restored);
    }

    // commit has not run on this path, so state_.generation is still the previous generation and
    // `next` is the one that was refused.
    const std::string why =
        fmt::format("vector ran neither generation {} nor generation {} within {}", next, state_.generation, wait);
    log->error("vector runs neither configuration, restarting it", {{"reason", why}});
    out.outcome = ReloadOutcome::Restarted;
    out.reason = why;
    // The restart uses the new document; if it fails, its error is appended to the reason and the
    // outcome stays Restarted.
    if (auto restarted = restartWith(why); !restarted) out.reason += "; " + restarted.error().message();
    return out;
}

// Returns the one line also stored as the last reload; for Applied it shows the generation after
// commit.
std::string Supervision::reload(process::Manager& manager) {
    Attempt a = attempt(manager);
    std::string line;
    switch (a.outcome) {
        case ReloadOutcome::Applied:
            line = fmt::format("applied (generation {})", state_.generation);
            if (!a.restartReason.empty()) line += ", collector restarted: " + a.restartReason;
            break;
        case ReloadOutcome::Unchanged: line = "unchanged"; break;
        case ReloadOutcome::Rejected: line = "rejected: " + a.reason; break;
        case ReloadOutcome::RolledBack: line = "rolled back: " + a.reason; break;
        case ReloadOutcome::Restarted: line = "collector restarted: " + a.reason; break;
    }
    // One line whatever the reasons hold.
    line = printable(line);
    // The last reload is recorded after every attempt. A failure to write the state file is only
    // warned about and does not change the line returned.
    state_.lastReload = LastReload{utcNow(), a.outcome, a.reason, a.restartReason, line};
    auto log = logger::log();
    if (auto written = writeState(state_, places_.statePath()); !written) {
        log->warn("failed to write the daemon's state", {{"error", written.error()}});
    }
    log->info("reload finished", {{"generation", static_cast<int64_t>(state_.generation)},
                                  {"outcome", std::string(outcomeId(a.outcome))},
                                  {"result", line},
                                  {"added", a.changes.added},
                                  {"removed", a.changes.removed},
                                  {"changed", a.changes.changed}});
    return line;
}

}  // namespace mlf::commands
