/*
 * Saves the daemon's state as a JSON file and reads it back. writeState writes the DaemonState
 * fields under fixed keys in a fixed order, and readState reads them back, filling in defaults for
 * missing keys. Both directions use the OutcomeIds table, so reload outcomes survive the round
 * trip. utcNow and textDigest produce the timestamp and SHA-256 hex strings stored in those
 * fields.
 */
#include "commands/daemon_state.h"

#include <time.h>

#include <array>

#include <nlohmann/json.hpp>

#include "config/product.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/write_file.h"

namespace mlf::commands {
namespace {

// Owner read-write, readable by everyone else.
constexpr mode_t StateFileMode = 0644;
// Far more than a state with every forwarder left out takes.
constexpr size_t MaxStateBytes = size_t{4} * 1024 * 1024;

// Used by outcomeId for writing and by readState for parsing, so both directions share one set of
// names.
constexpr std::array<std::pair<ReloadOutcome, std::string_view>, 5> OutcomeIds{{
    {ReloadOutcome::Applied, "applied"},
    {ReloadOutcome::Unchanged, "unchanged"},
    {ReloadOutcome::Rejected, "rejected"},
    {ReloadOutcome::RolledBack, "rolled_back"},
    {ReloadOutcome::Restarted, "restarted"},
}};

}  // namespace

std::string_view outcomeId(ReloadOutcome outcome) {
    for (const auto& [value, id] : OutcomeIds) {
        if (value == outcome) return id;
    }
    // An outcome missing from the table is written as "unchanged".
    return "unchanged";
}

std::string utcNow() {
    const time_t now = ::time(nullptr);
    tm parts{};
    ::gmtime_r(&now, &parts);
    char buf[32];
    // The format gives 20 characters, which fit in buf; strftime returns 0 if they do not, and the
    // result is then empty.
    const size_t n = ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buf, n);
}

std::string textDigest(const std::string& text) {
    Sha256 digest;
    digest.update(text);
    // Hex digest over the whole text, used for the state's sha256 fields.
    return digest.hexDigest();
}

Status writeState(const DaemonState& state, const std::string& path) {
    // ordered_json keeps insertion order, so the file's keys appear in this order.
    nlohmann::ordered_json j;
    j["generation"] = state.generation;
    j["started_at"] = state.startedAt;
    j["config_sha256"] = state.configSha256;
    j["document_sha256"] = state.documentSha256;
    j["vector_version"] = state.vectorVersion;
    if (state.lastReload) {
        const LastReload& r = *state.lastReload;
        j["last_reload"] = {{"time", r.time},
                            {"outcome", outcomeId(r.outcome)},
                            {"reason", r.reason},
                            {"restart_reason", r.restartReason},
                            {"line", r.line}};
    } else {
        // Written as null when no reload has happened, so the key is always present.
        j["last_reload"] = nullptr;
    }
    // Always an array, even when nothing was left out.
    j["left_out"] = nlohmann::ordered_json::array();
    for (const LeftOutForwarder& gone : state.leftOut) {
        j["left_out"].push_back({{"forwarder", gone.forwarder}, {"reasons", gone.reasons}});
    }
    // Names and reasons come from files and the system: invalid UTF-8 is
    // replaced rather than refused.
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // TRY_WRAP returns replaceFile's error with this message added as context.
    TRY_WRAP(replaceFile(path, text, StateFileMode), "failed to write the daemon's state");
    return {};
}

Result<DaemonState> readState(const std::string& path) {
    const std::string text = TRY(readFile(path, MaxStateBytes));
    // Parsing without exceptions: malformed text gives a discarded value, which is rejected below.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail(makeError("{} is not a daemon state", path));
    DaemonState state;
    try {
        // value() supplies a default for a missing key but throws type_error for a key of the
        // wrong type, which the catch below turns into the same error.
        state.generation = j.value("generation", uint64_t{0});
        state.startedAt = j.value("started_at", "");
        state.configSha256 = j.value("config_sha256", "");
        state.documentSha256 = j.value("document_sha256", "");
        state.vectorVersion = j.value("vector_version", "");
        if (j.contains("last_reload") && j["last_reload"].is_object()) {
            const auto& r = j["last_reload"];
            LastReload last;
            last.time = r.value("time", "");
            // An unknown outcome id matches no entry, so last.outcome keeps LastReload's default.
            const std::string id = r.value("outcome", "");
            for (const auto& [value, name] : OutcomeIds) {
                if (name == id) last.outcome = value;
            }
            last.reason = r.value("reason", "");
            last.restartReason = r.value("restart_reason", "");
            last.line = r.value("line", "");
            state.lastReload = std::move(last);
        }
        // A non-array left_out is ignored. An entry that is not an object makes value() throw, and
        // the catch reports it.
        if (j.contains("left_out") && j["left_out"].is_array()) {
            for (const auto& gone : j["left_out"]) {
                state.leftOut.push_back(
                    {gone.value("forwarder", ""), gone.value("reasons", std::vector<std::string>{})});
            }
        }
    } catch (const nlohmann::json::exception&) {
        return fail(makeError("{} is not a daemon state", path));
    }
    return state;
}

}  // namespace mlf::commands
