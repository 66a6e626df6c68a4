// Reloads of a running daemon through the built executable: the stand-in
// collector (found through VECTOR_PATH), the stand-in of its API on
// 127.0.0.1:8686 whose components follow the generated document, lag behind
// it or ignore it, and the reload command.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"
#include "fakes/fake_collector.h"
#include "fakes/running_forwarder.h"
#include "support/json_schema.h"
#include "support/process.h"
#include "util/sha256.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using FileMode = FakeApi::FileMode;

// Default version for every ReloadEnv whose spec leaves the version untouched, so the plain
// environment behaves as 0.57: one validate run per reload, and a buffer change is reloaded with
// SIGHUP rather than a restart.
constexpr const char* Version057 = "vector 0.57.0 (x86_64-unknown-linux-gnu)";

// The file's text, or empty while it does not exist.
std::string readFileOr(const std::string& path) {
    // A missing file and an empty one both give "", which is harmless here because the polling
    // loops only wait for non-empty text such as a pid line or "HUP\n".
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

// Counts overlapping matches, because each search resumes one character past the last hit rather
// than past the whole part: "aaa" with "aa" gives 2.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Hashes the whole text, so comparing it with state.json's document_sha256 proves the state
// describes exactly the document now on disk.
std::string sha256Hex(const std::string& text) {
    Sha256 digest;
    digest.update(text);
    return digest.hexDigest();
}

// A configuration directory with the forwarders app and db, their logs, and
// a stand-in collector.
class ReloadEnv {
public:
    // fake is built from dir.path() in the initializer list, which works only because dir is
    // declared before fake; members initialize in declaration order, so swapping the two fields
    // would hand FakeCollector an unconstructed TempDir.
    explicit ReloadEnv(FakeCollectorSpec spec = {}) : fake(dir.path(), withVersion(spec)) {
        dir.write("logs/app.log", "a line\n");
        dir.write("dblogs/db.log", "a line\n");
        writeMain("info", "text");
        writeForwarder("app", dir.sub("logs/*.log"));
        writeForwarder("db", dir.sub("dblogs/*.log"));
    }
    // Tests declare the Daemon after the env, so it is destroyed first; this then kills the
    // collector process FakeCollector last started if it is still alive, so an assertion that
    // skips stop() leaves no process behind.
    ~ReloadEnv() {
        if (const pid_t pid = fake.runPid(); pid > 0 && !processEnded(pid)) ::kill(pid, SIGKILL);
    }

    // Rewrites the whole file, so a caller changing one key must pass the other's current value,
    // as the log-format test does with "info".
    void writeMain(const std::string& level, const std::string& format) const {
        dir.write("conf/morvane.conf", "log_level: " + level + "\nlog_format: " + format + "\n");
    }
    // One file per forwarder, named after it. An empty bufferSize omits the key, and a different
    // size changes the generated document. The literal token is what the validate case expects to
    // see redacted.
    void writeForwarder(const std::string& name, const std::string& path, const std::string& bufferSize = "") const {
        dir.write("conf/forwarders.d/" + name + ".yaml",
                  "forwarders:\n  " + name + ":\n    input:\n      type: file\n      path: " + path +
                      "\n    output:\n      url: https://127.0.0.1:9/ingest\n" +
                      (bufferSize.empty() ? "" : "      buffer_size: " + bufferSize + "\n") +
                      "      auth:\n        type: bearer\n        token: literal-token\n");
    }
    // A file where the directory of db's logs was, or the directory back.
    void breakDb() const {
        // remove_all comes first because the directory holds db.log; a regular file then sits
        // where the glob's parent directory was, so db is left out as "input path parent is not a
        // directory".
        std::filesystem::remove_all(dir.sub("dblogs"));
        dir.write("dblogs", "not a directory");
    }
    void fixDb() const {
        // The throwing overload of remove fails on a non-empty directory, so fixDb only works
        // after breakDb has left a plain file there.
        std::filesystem::remove(dir.sub("dblogs"));
        dir.write("dblogs/db.log", "a line\n");
    }

    // VECTOR_LOG maps to nullopt instead of a value, so what the collector receives comes from the
    // daemon; the restart test checks it follows log_level.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"MORVANE_CONFIG", dir.sub("conf")}, {"VECTOR_PATH", fake.path()}, {"VECTOR_LOG", std::nullopt}};
    }
    // 40s bounds each command run, longer than the default 30s reload timeout, so a slow reload is
    // reported by the command rather than cut off by the harness.
    RunOptions options() const {
        RunOptions o;
        o.env = env();
        o.timeout = 40s;
        return o;
    }
    // Both read from disk on every call, so each check sees the current files. json::parse throws
    // on malformed text.
    std::string document() const { return readFile(dir.sub("conf/vector.yaml")); }
    json state() const { return json::parse(readFile(dir.sub("conf/state.json"))); }

    // The timeout goes through as the flag's text, so invalid values such as "soon" reach the
    // command's own parser.
    RunResult reload(const std::string& timeout = "30s") const {
        return runForwarder({"reload", "--timeout", timeout}, options());
    }
    // Flags follow the subcommand: {"--output", "json"} runs "status --output json".
    RunResult status(const std::vector<std::string>& flags = {}) const {
        std::vector<std::string> args{"status"};
        args.insert(args.end(), flags.begin(), flags.end());
        return runForwarder(args, options());
    }

    TempDir dir;
    FakeCollector fake;

private:
    // Only a version equal to a default-constructed spec's is replaced, so a case that names its
    // own version, 0.55 or 0.50, keeps it.
    static FakeCollectorSpec withVersion(FakeCollectorSpec spec) {
        if (spec.version == FakeCollectorSpec().version) spec.version = Version057;
        return spec;
    }
};

// The daemon of an environment, with a short reload wait, and the API
// stand-in once the first document is written.
struct Daemon {
    // fwd is declared first, so the daemon starts before the API object exists. The body waits up
    // to 10s for the start record and only then loads components from vector.yaml, which exists
    // once start has written it. The default wait of "1s" is the "within 1s" in rollback lines.
    Daemon(const ReloadEnv& env, FileMode mode = FileMode::Follow, std::chrono::milliseconds lag = {},
           const std::string& wait = "1s")
        : fwd({"start", "--reload-wait", wait}, env.env()) {
        started = fwd.waitForOutput("vector started", 10s);
        api.componentsFromFile(env.dir.sub("conf/vector.yaml"), mode, lag);
    }
    // SIGTERM is the normal shutdown; finish waits up to 20s and returns the exit code and
    // captured output the tests check.
    RunResult stop() {
        fwd.signal(SIGTERM);
        return fwd.finish(20s);
    }
    RunningForwarder fwd;
    FakeApi api{8686};
    bool started = false;
};

TEST(Reload, AForwarderThatCannotRunLeavesTheOthersRunning) {
    Port8686Lock port;
    ReloadEnv env;
    // later's directory does not exist yet; it is only warned about and kept, unlike db, whose
    // parent is a file.
    env.writeForwarder("later", env.dir.sub("not-yet/*.log"));
    env.breakDb();
    Daemon d(env);
    ASSERT_TRUE(d.started) << d.fwd.out();
    EXPECT_NE(d.fwd.out().find("level=WARN msg=\"forwarder runs without its input directory\" forwarder=later"),
              std::string::npos)
        << d.fwd.out();
    EXPECT_NE(d.fwd.out().find("level=ERROR msg=\"forwarder left out\" forwarder=db reason=\"input path parent is "
                               "not a directory: " +
                               env.dir.sub("dblogs") + "\""),
              std::string::npos)
        << d.fwd.out();
    // later gets a sink although its directory is missing, while db has none.
    EXPECT_NE(env.document().find("morvane_sink_later:"), std::string::npos);
    EXPECT_EQ(env.document().find("morvane_sink_db:"), std::string::npos);

    // The state is on record for everyone, and status tells it.
    struct stat st {};
    ASSERT_EQ(stat(env.dir.sub("conf/state.json").c_str(), &st), 0);
    // Mode 0644 lets any user read the state, so status works without the daemon's rights.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    json state = env.state();
    // Generation 1 is the document written at start; no reload has happened, so last_reload is
    // null.
    EXPECT_EQ(state["generation"], 1);
    EXPECT_EQ(state["left_out"],
              json::parse(R"([{"forwarder":"db","reasons":["input path parent is not a directory: )" +
                          env.dir.sub("dblogs") + "\"]}]"));
    EXPECT_EQ(state["document_sha256"], sha256Hex(env.document()));
    EXPECT_EQ(state["last_reload"], nullptr);
    // --check exits 1 while any forwarder is left out and names them at the end of its FAIL line.
    RunResult check = env.status({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.out.starts_with("FAIL: ")) << check.out;
    EXPECT_TRUE(check.out.ends_with(", forwarders left out: db\n")) << check.out;
    RunResult text = env.status();
    EXPECT_NE(text.out.find("Left out:   db: input path parent is not a directory: "), std::string::npos) << text.out;

    // Fixed and reloaded, it runs; left out again and back again, it runs.
    struct Step {
        std::function<void()> change;
        std::string wantLine;
        std::string added, removed;
        bool dbRuns;
    };
    // Every applied reload raises the generation by one, whether db comes back or goes away; added
    // and removed name the forwarder that moved.
    const Step steps[] = {
        {[&] { env.fixDb(); }, "applied (generation 2)", "db", "", true},
        {[&] { env.breakDb(); }, "applied (generation 3)", "", "db", false},
        {[&] { env.fixDb(); }, "applied (generation 4)", "db", "", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.wantLine);
        s.change();
        RunResult r = env.reload();
        EXPECT_EQ(r.out, s.wantLine + "\n") << r.err;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(env.document().find("morvane_sink_db:") != std::string::npos, s.dbRuns);
        // The audit record names what was added and removed.
        EXPECT_TRUE(d.fwd.waitForOutput("result=\"" + s.wantLine + "\"", 10s));
        // "applied (generation " is 20 characters, so substr(20, 1) takes the digit: "2" from
        // "applied (generation 2)". This works only while the generation has one digit. Empty
        // added or removed lists are logged as "".
        EXPECT_NE(d.fwd.out().find("msg=\"reload finished\" generation=" + s.wantLine.substr(20, 1) +
                                   " outcome=applied result=\"" + s.wantLine +
                                   "\" added=" + (s.added.empty() ? "\"\"" : s.added) +
                                   " removed=" + (s.removed.empty() ? "\"\"" : s.removed) + " changed=\"\""),
                  std::string::npos)
            << d.fwd.out();
    }
    state = env.state();
    EXPECT_EQ(state["generation"], 4);
    // Once db runs again, left_out is an empty array, not null.
    EXPECT_EQ(state["left_out"], json::array());
    EXPECT_EQ(state["last_reload"]["outcome"], "applied");
    EXPECT_EQ(state["last_reload"]["line"], "applied (generation 4)");
    EXPECT_EQ(state["document_sha256"], sha256Hex(env.document()));
    check = env.status({"--check"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // The JSON form must match the status schema; changed_on_disk is false because the
    // configuration matches generation 4.
    RunResult js = env.status({"--output", "json"});
    const json doc = json::parse(js.out);
    EXPECT_EQ(schemaViolations(statusSchema(), doc), std::vector<std::string>{});
    EXPECT_EQ(doc["supervision"]["generation"], 4);
    EXPECT_EQ(doc["supervision"]["changed_on_disk"], false);

    // A change on disk that is not applied yet is told, and does not fail --check.
    env.writeForwarder("app", env.dir.sub("logs/*.log"), "512MiB");
    text = env.status();
    EXPECT_NE(text.out.find("changed on disk since generation 4: run reload"), std::string::npos) << text.out;
    EXPECT_EQ(env.status({"--check"}).exitCode, 0);

    // A reload that would leave nothing running is refused.
    const std::string before = env.document();
    env.breakDb();
    std::filesystem::remove_all(env.dir.sub("logs"));
    env.dir.write("logs", "not a directory");
    // later must go too: with its directory missing it would still run, and the reload would not
    // be refused.
    std::filesystem::remove(env.dir.sub("conf/forwarders.d/later.yaml"));
    RunResult none = env.reload();
    EXPECT_EQ(none.exitCode, 1);
    // The refusal names each forwarder and its reason, beginning with app.
    EXPECT_TRUE(none.out.starts_with("rejected: no forwarder left to run: app: input path parent is not a directory"))
        << none.out;
    EXPECT_EQ(env.document(), before);
    EXPECT_EQ(env.status({"--check"}).exitCode, 1);

    RunResult end = d.stop();
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

TEST(Reload, VectorValidateDecides) {
    struct Case {
        const char* name;
        std::string version;
        int validateStatus;
        bool validateAbsent;
        std::string wantLine;    // of both reloads
        size_t wantValidations;  // runs of validate over both reloads
        size_t wantCannotCheck;  // records that say validate could not run
    };
    const Case cases[] = {
        {"valid, 0.57 checks offline", Version057, 0, false, "applied", 2, 0},
        {"valid, 0.55 also builds the components", "vector 0.55.0 (x86_64-unknown-linux-gnu)", 0, false, "applied", 4,
         0},
        {"refused", Version057, 78, false, "rejected", 2, 0},
        {"no validate subcommand", Version057, 0, true, "applied", 2, 1},
        {"older than the releases known", "vector 0.50.0 (x86_64-unknown-linux-gnu)", 0, false, "applied", 0, 1},
    };
    Port8686Lock port;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.version = c.version;
        spec.validateStatus = c.validateStatus;
        spec.validateAbsent = c.validateAbsent;
        // It quotes the document, token included.
        spec.validateOutput = "checked the sources\nx sink \"morvane_sink_app\": unknown option near literal-token";
        ReloadEnv env(spec);
        Daemon d(env);
        ASSERT_TRUE(d.started) << d.fwd.out();
        // Two reloads with different sizes, so each changes the document; wantValidations and
        // wantCannotCheck count over both.
        for (const char* size : {"300MiB", "400MiB"}) {
            const std::string before = env.document();
            env.writeForwarder("app", env.dir.sub("logs/*.log"), size);
            RunResult r = env.reload();
            // A failing validate status rejects the reload with exit 1, and the running document
            // stays as it was.
            if (c.wantLine == "rejected") {
                EXPECT_EQ(r.out,
                          "rejected: vector validate: \"checked the sources\\nx sink \\\"morvane_sink_app\\\": "
                          "unknown option near [REDACTED]\"\n");
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(env.document(), before);
            } else {
                EXPECT_TRUE(r.out.starts_with("applied (generation ")) << r.out;
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_NE(env.document(), before);
            }
        }
        const std::vector<std::string> runs = env.fake.validations();
        EXPECT_EQ(runs.size(), c.wantValidations);
        if (!runs.empty()) {
            // Validation runs on a candidate beside vector.yaml, never on the live file; every
            // case checks the candidate is gone afterwards.
            EXPECT_EQ(runs[0], "validate --no-environment " + env.dir.sub("conf/vector.yaml.candidate"));
        }
        // Under 0.55 each reload runs validate twice, offline first and then with
        // --skip-healthchecks, so runs[1] belongs to the first reload and two reloads give 4.
        if (c.wantValidations == 4) {
            EXPECT_EQ(runs[1], "validate --skip-healthchecks " + env.dir.sub("conf/vector.yaml.candidate"));
        }
        EXPECT_FALSE(std::filesystem::exists(env.dir.sub("conf/vector.yaml.candidate")));
        RunResult end = d.stop();
        EXPECT_EQ(end.exitCode, 0) << end.err;
        // Said once, not at every reload.
        EXPECT_EQ(count(end.out, "vector cannot check the new configuration"), c.wantCannotCheck) << end.out;
    }
}

TEST(Reload, ConfirmedThroughTheApiOrRolledBack) {
    struct Case {
        const char* name;
        FileMode mode;
        std::chrono::milliseconds lag;
        bool unrelated;  // the API shows components of neither document
        std::string wantLine;
        std::vector<std::string> wantSignals;
        bool newDocumentRuns;
        std::string firstHupLine = {};  // what the collector logs at the first SIGHUP
    };
    // A rollback sends a second SIGHUP after restoring the old document; when the API shows
    // neither generation, the daemon ends the collector with TERM and starts a new one, which
    // keeps the new document.
    const Case cases[] = {
        {"follows the file", FileMode::Follow, 0ms, false, "applied (generation 2)", {"HUP"}, true},
        {"lags within the wait", FileMode::Lag, 300ms, false, "applied (generation 2)", {"HUP"}, true},
        {"lags beyond the wait",
         FileMode::Lag,
         5s,
         false,
         "rolled back: vector did not run generation 2 within 1s",
         {"HUP", "HUP"},
         false},
        {"ignores the file",
         FileMode::Ignore,
         0ms,
         false,
         "rolled back: vector did not run generation 2 within 1s",
         {"HUP", "HUP"},
         false},
        {"runs neither",
         FileMode::Follow,
         0ms,
         true,
         "collector restarted: vector ran neither generation 2 nor generation 1 within 1s",
         {"HUP", "HUP", "TERM"},
         true},
        // Its log says so at once, whatever its API shows.
        {"says it restored the old one",
         FileMode::Follow,
         0ms,
         false,
         "rolled back: vector refused generation 2: \"Failed to completely load new configuration. Restoring old "
         "configuration.\"",
         {"HUP", "HUP"},
         false,
         "ERROR vector::topology: Failed to completely load new configuration. Restoring old configuration."},
    };
    Port8686Lock port;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.firstHupLine = c.firstHupLine;
        ReloadEnv env(spec);
        Daemon d(env, c.mode, c.lag);
        ASSERT_TRUE(d.started) << d.fwd.out();
        // The only component shown is something_else, matching neither document, which drives the
        // restart case.
        if (c.unrelated) d.api.setComponents({{"something_else"}}, {});
        const pid_t firstRun = env.fake.runPid();
        const std::string before = env.document();
        // Removing db's file makes the new document drop the db sink, which the checks below use
        // to tell the generations apart.
        std::filesystem::remove(env.dir.sub("conf/forwarders.d/db.yaml"));
        RunResult r = env.reload();
        EXPECT_EQ(r.out, c.wantLine + "\n") << r.err;
        EXPECT_EQ(r.exitCode, c.wantLine.starts_with("applied") ? 0 : 1);
        EXPECT_EQ(env.document() != before, c.newDocumentRuns);
        EXPECT_EQ(env.document().find("morvane_sink_db:") == std::string::npos, c.newDocumentRuns);
        EXPECT_EQ(env.fake.signals(), c.wantSignals);
        // Only the case that restarts the collector has a new run pid.
        EXPECT_EQ(env.fake.runPid() != firstRun, c.unrelated);
        const json state = env.state();
        // A rollback leaves the generation at 1; the restart case keeps the new document and
        // counts 2.
        EXPECT_EQ(state["generation"], c.newDocumentRuns ? 2 : 1);
        EXPECT_EQ(state["document_sha256"], sha256Hex(env.document()));
        EXPECT_EQ(state["last_reload"]["line"], c.wantLine);
        RunResult end = d.stop();
        EXPECT_EQ(end.exitCode, 0) << end.err;
    }
}

TEST(Reload, RestartsWhereAReloadCannotWork) {
    struct Case {
        const char* name;
        std::string version;
        std::function<void(ReloadEnv&)> change;
        std::string wantLine;
        std::vector<std::string> wantLevels;  // VECTOR_LOG of the last run
    };
    const std::string v055 = "vector 0.55.0 (x86_64-unknown-linux-gnu)";
    // Only the buffer size changes, so whether it restarts depends only on the collector's
    // version.
    const auto bigger = [](ReloadEnv& e) { e.writeForwarder("app", e.dir.sub("logs/*.log"), "300MiB"); };
    const Case cases[] = {
        {"a buffer under 0.55",
         v055,
         bigger,
         "applied (generation 2), collector restarted: buffer settings of morvane_sink_app changed, which vector "
         "0.55 cannot reload",
         {"info"}},
        {"a buffer under 0.57", Version057, bigger, "applied (generation 2)", {"info"}},
        {"log_level",
         Version057,
         [](ReloadEnv& e) { e.writeMain("debug", "text"); },
         "applied (generation 2), collector restarted: log_level changed from info to debug",
         {"debug"}},
        {"the installed release",
         Version057,
         [](ReloadEnv& e) {
             FakeCollectorSpec spec;
             spec.version = "vector 0.57.1 (x86_64-unknown-linux-gnu)";
             // Replacing the collector in the same directory makes it report 0.57.1, so the reload
             // sees a new release and restarts instead of sending SIGHUP.
             e.fake = FakeCollector(e.dir.path(), spec);
         },
         "applied (generation 2), collector restarted: vector version changed from \"vector 0.57.0 "
         "(x86_64-unknown-linux-gnu)\" to \"vector 0.57.1 (x86_64-unknown-linux-gnu)\"",
         {"info"}},
    };
    Port8686Lock port;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.version = c.version;
        ReloadEnv env(spec);
        Daemon d(env);
        ASSERT_TRUE(d.started) << d.fwd.out();
        const pid_t firstRun = env.fake.runPid();
        c.change(env);
        RunResult r = env.reload();
        EXPECT_EQ(r.out, c.wantLine + "\n") << r.err;
        EXPECT_EQ(r.exitCode, 0);
        const bool restarted = c.wantLine.find("collector restarted") != std::string::npos;
        EXPECT_EQ(env.fake.runPid() != firstRun, restarted);
        // A restart sends only TERM, never a SIGHUP first; otherwise exactly one SIGHUP is sent.
        EXPECT_EQ(env.fake.signals(), restarted ? std::vector<std::string>{"TERM"} : std::vector<std::string>{"HUP"});
        EXPECT_EQ(env.fake.envValues("VECTOR_LOG"), c.wantLevels);
        // restart_reason is the text after the first ": ", e.g. "log_level changed from info to
        // debug"; without a restart it is "".
        EXPECT_EQ(env.state()["last_reload"]["restart_reason"],
                  restarted ? c.wantLine.substr(c.wantLine.find(": ") + 2) : "");
        RunResult end = d.stop();
        EXPECT_EQ(end.exitCode, 0) << end.err;
    }
}

TEST(Reload, LogFormatAppliesToTheNextRecord) {
    Port8686Lock port;
    ReloadEnv env;
    Daemon d(env);
    ASSERT_TRUE(d.started) << d.fwd.out();
    env.writeMain("info", "json");
    // The document names the digest of the configuration files, so it
    // changes with them and the collector is told.
    RunResult r = env.reload();
    EXPECT_EQ(r.out, "applied (generation 2)\n");
    EXPECT_EQ(r.exitCode, 0);
    RunResult end = d.stop();
    // Records before the reload are text; from the reload's own on, JSON.
    EXPECT_NE(end.out.find("level=INFO msg=\"reload requested, reloading configuration\"\n"), std::string::npos)
        << end.out;
    EXPECT_NE(end.out.find("\"level\":\"INFO\",\"msg\":\"vector configuration changed, sending SIGHUP to vector\"}"),
              std::string::npos)
        << end.out;
    EXPECT_NE(end.out.find("\"msg\":\"reload finished\",\"generation\":2,\"outcome\":\"applied\""), std::string::npos)
        << end.out;
    // No text-format "reload finished" may exist, proving the switch came before the reload ended.
    EXPECT_EQ(end.out.find("level=INFO msg=\"reload finished\""), std::string::npos) << end.out;
    // Only log_level makes a restart: the collector was told to reload.
    EXPECT_EQ(env.fake.signals(), (std::vector<std::string>{"HUP", "TERM"}));
}

TEST(ReloadCommand, WithoutAnAnswer) {
    ReloadEnv env;
    // No daemon runs.
    RunResult none = env.reload();
    // Without a daemon the command writes nothing to stdout and explains on stderr that the pid
    // file is not locked.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no daemon is running for this configuration (" +
                            env.dir.sub("conf/morvane-log-forwarder.pid") + " is not locked)"),
              std::string::npos)
        << none.err;
    RunResult bad = runForwarder({"reload", "--timeout", "soon"}, env.options());
    EXPECT_EQ(bad.exitCode, 1);
    // The message is a quoted log value, so its inner quotes appear escaped.
    EXPECT_NE(bad.err.find("invalid value \\\"soon\\\" for flag \\\"--timeout\\\""), std::string::npos) << bad.err;

    // A daemon whose reload takes longer than the requester waits.
    Port8686Lock port;
    // The API ignores the file and the wait is 5s, so a reload takes about 5s before rolling back,
    // far longer than the 500ms the requester waits.
    Daemon d(env, FileMode::Ignore, 0ms, "5s");
    ASSERT_TRUE(d.started) << d.fwd.out();
    std::filesystem::remove(env.dir.sub("conf/forwarders.d/db.yaml"));
    const auto began = std::chrono::steady_clock::now();
    RunResult late = env.reload("500ms");
    // Under 4s proves the command gave up at its own timeout rather than waiting for the daemon.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_EQ(late.out, "no answer within 500ms\n");
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_EQ(late.err, "");
    // The reload itself goes on, and the next request gets its own outcome.
    ASSERT_TRUE(d.fwd.waitForOutput("reload finished", 20s)) << d.fwd.out();
    // Restoring db's file brings the configuration back to what is running, so the next reload
    // finds nothing to change.
    env.writeForwarder("db", env.dir.sub("dblogs/*.log"));
    RunResult next = env.reload();
    EXPECT_EQ(next.out, "unchanged\n");
    RunResult end = d.stop();
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

TEST(ReloadCommand, ADaemonThatTakesNoRequests) {
    // A daemon of an earlier version holds the lock and reloads on SIGHUP,
    // but listens on no socket.
    ReloadEnv env;
    const std::string pidPath = env.dir.sub("conf/morvane-log-forwarder.pid");
    const std::string hups = env.dir.sub("hups");
    // $1 is the pid file and $2 the file of heard signals. The script opens the pid file on
    // descriptor 9 and locks it, appends HUP on each SIGHUP, writes its pid, and sleeps about 10s
    // in 200 steps.
    const std::string script =
        "exec 9<>\"$1\"; flock 9; trap 'echo HUP >> \"$2\"' HUP; echo $$ > \"$1\"; "
        "for i in $(seq 200); do sleep 0.05; done";
    // If execl fails, the child leaves with 127 through _exit, so it never runs the test's code.
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl("/bin/bash", "bash", "-c", script.c_str(), "bash", pidPath.c_str(), hups.c_str(), nullptr);
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    // The pid appears only after flock returns, so waiting for it ensures the lock is held before
    // reload runs.
    while (readFileOr(pidPath) != std::to_string(daemon) + "\n" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    // The lock is held but nothing answers a request, so the command falls back to SIGHUP and
    // exits 1 because it gets no outcome.
    RunResult r = env.reload();
    EXPECT_EQ(r.out, "sent SIGHUP to the daemon (pid " + std::to_string(daemon) +
                         "), which reports no outcome: restart it to have its reloads verified\n")
        << r.err;
    EXPECT_EQ(r.exitCode, 1);
    const auto heard = std::chrono::steady_clock::now() + 5s;
    // The trap writes asynchronously; poll up to 5s for exactly one HUP line.
    while (readFileOr(hups) != "HUP\n" && std::chrono::steady_clock::now() < heard) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(readFileOr(hups), "HUP\n");
    ::kill(daemon, SIGKILL);
    // Reaping the killed child keeps it from lingering as a zombie for the rest of the test run.
    int status = 0;
    ::waitpid(daemon, &status, 0);
}

}  // namespace
}  // namespace mlf::test
