// The start command through the built executable, with a stand-in collector
// found through VECTOR_PATH and the configuration in a temporary directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_api.h"
#include "fakes/fake_collector.h"
#include "fakes/running_forwarder.h"
#include "support/process.h"
#include "util/quote.h"
#include "util/signals.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;
using OnTerm = FakeCollectorSpec::OnTerm;
using Clock = std::chrono::steady_clock;

// The expected form of one record, rendered as text or JSON.
struct Sig {
    // The signal number itself. JSON rendering writes it as a plain number, for example 15 for
    // SIGTERM on Linux. Text rendering writes whatever signalName gives for it.
    int number;
};
using Value = std::variant<std::string, long, Sig>;
// One expected log record, without its time field. records() strips the time from real output, so
// the two can be compared line by line.
struct Rec {
    std::string level;
    std::string msg;
    // Attributes are rendered in vector order, so a case must list them in the order the daemon
    // writes them. The empty default lets a record be brace-initialised with just a level and a
    // message.
    std::vector<std::pair<std::string, Value>> attrs = {};
};

// Builds the line the daemon should print for one record. In JSON the order is level, msg, then
// each attribute, with strings passed through jsonString. In text it is `key=value` pairs, with
// message and string values passed through logValue and keys left bare.
std::string render(const Rec& r, bool json) {
    std::string out;
    if (json) {
        out = "{\"level\":" + jsonString(r.level) + ",\"msg\":" + jsonString(r.msg);
        for (const auto& [key, value] : r.attrs) {
            out += "," + jsonString(key) + ":";
            // A variant holds exactly one alternative, so exactly one of these three get_if checks
            // succeeds for each attribute.
            if (auto* s = std::get_if<std::string>(&value)) out += jsonString(*s);
            if (auto* n = std::get_if<long>(&value)) out += std::to_string(*n);
            if (auto* sig = std::get_if<Sig>(&value)) out += std::to_string(sig->number);
        }
        return out + "}";
    }
    // logValue quotes a message that contains spaces. For example, "vector started" becomes
    // `msg="vector started"`; the reload checks further down depend on that quote.
    out = "level=" + r.level + " msg=" + logValue(r.msg);
    for (const auto& [key, value] : r.attrs) {
        out += " " + key + "=";
        if (auto* s = std::get_if<std::string>(&value)) out += logValue(*s);
        if (auto* n = std::get_if<long>(&value)) out += std::to_string(*n);
        // In text a Sig appears by name rather than by number, so one Rec gives different
        // attribute text in the two forms.
        if (auto* sig = std::get_if<Sig>(&value)) out += signalName(sig->number);
    }
    return out;
}

// Renders a list of records one by one, keeping their order, so the result can be compared as a
// whole with records() of the output.
std::vector<std::string> render(const std::vector<Rec>& recs, bool json) {
    std::vector<std::string> out;
    for (const auto& r : recs) out.push_back(render(r, json));
    return out;
}

// The records of an output with their time removed; a record whose time is
// not in the expected form is kept whole, so the comparison shows it.
std::vector<std::string> records(const std::string& output) {
    // A text record must start with a time that has exactly three fractional digits and either Z
    // or a ±hh:mm offset, followed by one space. The whole prefix, space included, is removed.
    static const std::regex textTime(R"rx(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )rx");
    // A JSON record must have time as its first member, with an optional 1 to 9 digit fraction.
    // The match is replaced by "{", so `{"time":"…","level":…` becomes `{"level":…`, which is the
    // form render() produces.
    static const std::regex jsonTime(R"rx(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)",)rx");
    std::vector<std::string> out;
    std::istringstream in(output);
    // getline yields no empty final entry for a trailing newline. An empty output therefore gives
    // an empty list, which is what the error-free stderr checks rely on.
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, textTime)) {
            out.push_back(std::regex_replace(line, textTime, ""));
        } else if (std::regex_search(line, jsonTime)) {
            out.push_back(std::regex_replace(line, jsonTime, "{"));
        } else {
            // A line with no well-formed time is kept as it is, so a wrong time format shows up as
            // a mismatch rather than being hidden.
            out.push_back(line);
        }
    }
    return out;
}

// A RunOptions that carries only an environment. As used throughout, a nullopt value makes the
// variable unset for the child rather than inherited.
RunOptions withEnv(std::map<std::string, std::optional<std::string>> env) {
    RunOptions options;
    options.env = std::move(env);
    return options;
}

// The expected error record in text form, after records() has removed its time.
std::string errorLine(const std::string& message) { return "level=ERROR msg=" + logValue(message); }

// The first `pid=` or `"pid":` in the output. In a start run, the first record with a pid is
// "vector started", so this is the collector's pid. Returns -1 when there is none.
long pidIn(const std::string& output) {
    std::smatch m;
    static const std::regex pid(R"rx((?:pid=|"pid":)(\d+))rx");
    // The regex captures only digits, so std::stol cannot fail on the match.
    return std::regex_search(output, m, pid) ? std::stol(m[1]) : -1;
}

// Ends a process a test left behind, by its own id.
void endLeftover(pid_t pid) {
    // The pid > 0 guard matters because kill with 0 or -1 would signal the whole process group or
    // every process the caller is allowed to signal. The -1 that pidIn returns on no match
    // therefore sends nothing.
    if (pid > 0 && !processEnded(pid)) ::kill(pid, SIGKILL);
}

// A configuration directory, a log directory for the file input and a
// stand-in collector.
class StartEnv {
public:
    // `fake` is built from `dir.path()` in the initialiser list. This works only because `dir` is
    // declared before `fake`, since members are initialised in declaration order.
    explicit StartEnv(FakeCollectorSpec spec = {}, std::string level = "info", std::string format = "text")
        : fake(dir.path(), spec) {
        dir.write("logs/app.log", "a line\n");
        // The default token is literal-token. The "unchanged" reload case writes exactly this
        // again and expects the document to stay byte-for-byte the same.
        writeConfig(level, format, "token: literal-token");
    }
    // A stand-in that a failing test left running is ended here.
    ~StartEnv() { endLeftover(fake.runPid()); }

    void writeConfig(const std::string& level, const std::string& format, const std::string& auth,
                     const std::string& inputPath = "") {
        dir.write("conf/morvane.conf", "log_level: " + level + "\nlog_format: " + format + "\n");
        dir.write("conf/forwarders.d/app.yaml",
                  "forwarders:\n"
                  "  app:\n"
                  "    input:\n"
                  "      type: file\n"
                  "      path: " +
                      (inputPath.empty() ? dir.sub("logs/*.log") : inputPath) +
                      "\n"
                      "    output:\n"
                      "      url: https://127.0.0.1:9/ingest\n"
                      "      auth:\n"
                      "        type: bearer\n"
                      "        " +
                      auth + "\n");
    }

    // VECTOR_LOG is unset so that a value inherited from the test runner cannot change the level
    // the collector gets. Tests that need it set it explicitly.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"MORVANE_CONFIG", conf()}, {"VECTOR_PATH", fake.path()}, {"VECTOR_LOG", std::nullopt}};
    }

    std::string conf() const { return dir.sub("conf"); }
    // The collector's stdout and stderr both go to this file inside the configuration directory;
    // the `started` record names it as log_path.
    std::string logPath() const { return dir.sub("conf/vector.log"); }

    // The records every run writes before the collector starts.
    std::vector<Rec> opening(bool debug) const {
        // The version comes from a default FakeCollectorSpec, not from this environment's spec. A
        // test that changes spec.version and also compares against opening() would therefore not
        // match.
        std::vector<Rec> recs{
            {"INFO", "starting morvane log forwarder"},
            {"INFO", "checking vector installation"},
            {"INFO", "vector found", {{"version", FakeCollectorSpec().version}}},
            {"INFO", "configuration loaded", {{"forwarders", 1L}}},
        };
        // At debug level, one more record sits between "configuration loaded" and "starting vector
        // daemon". The info opening has 5 records and the debug opening has 6.
        if (debug) recs.push_back({"DEBUG", "vector config written", {{"path", dir.sub("conf/vector.yaml")}}});
        recs.push_back({"INFO", "starting vector daemon"});
        return recs;
    }

    // The collector's pid and log path, as the daemon reports them once the collector is running.
    Rec started(long pid) const { return {"INFO", "vector started", {{"pid", pid}, {"log_path", logPath()}}}; }

    TempDir dir;
    FakeCollector fake;
};

TEST(Start, RecordsInBothFormsAndAtBothLevels) {
    struct Case {
        std::string level, format;
    };
    // Level and format are given in both lower and upper case, and the expected records are the
    // same, so both settings are case-insensitive.
    const Case cases[] = {{"debug", "text"}, {"info", "text"}, {"DEBUG", "JSON"}, {"info", "json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level + "/" + c.format);
        const bool debug = c.level == "debug" || c.level == "DEBUG";
        const bool json = c.format == "json" || c.format == "JSON";
        StartEnv env({}, c.level, c.format);
        auto vars = env.env();
        // Tests that the daemon overrides an inherited value for the collector instead of passing
        // it through.
        vars["VECTOR_LOG"] = "trace";  // inherited, and overridden for the collector
        vars["VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"] = "false";  // likewise
        vars["VECTOR_DISABLE_ENV_VAR_INTERPOLATION"] = "true";             // dropped
        // The collector's own settings are not passed on; anything else is.
        for (const char* name : {"VECTOR_CONFIG_DIR", "VECTOR_WATCH_CONFIG", "VECTOR_REQUIRE_HEALTHY",
                                 "VECTOR_GRACEFUL_SHUTDOWN_LIMIT_SECS"}) {
            // The value does not matter. The check below requires that none of these names reaches
            // the collector.
            vars[name] = "1";
        }
        vars["APP_TOKEN"] = "passed-on";
        // Runs start in the background, so the test can inspect the live collector and then send
        // it signals.
        RunningForwarder fwd({"start"}, vars);
        // "vector.log" first appears as the log_path in the "vector started" record, so this waits
        // until the collector is running and the pid can be read.
        ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
        long vectorPid = pidIn(fwd.out());
        ASSERT_GT(vectorPid, 0);

        // What the collector was given: arguments, environment, descriptors.
        EXPECT_EQ(env.fake.args(), (std::vector<std::string>{"--config", env.dir.sub("conf/vector.yaml"),
                                                             "--graceful-shutdown-limit-secs", "60"}));
        // VECTOR_LOG follows the daemon's log level, not the inherited "trace": debug for a debug
        // run, info otherwise.
        EXPECT_EQ(env.fake.envValues("VECTOR_LOG"), std::vector<std::string>{debug ? "debug" : "info"});
        EXPECT_EQ(env.fake.envValues("VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"),
                  std::vector<std::string>{"true"});
        // An empty list means the variable is absent, so this variable is dropped rather than
        // rewritten.
        EXPECT_EQ(env.fake.envValues("VECTOR_DISABLE_ENV_VAR_INTERPOLATION"), std::vector<std::string>{});
        // Collects the names of every VECTOR_ variable in the collector's environment, in the
        // order it received them. Exactly the two set by the daemon must be there, in that order.
        std::vector<std::string> collectorVariables;
        for (const std::string& entry : env.fake.env()) {
            if (entry.starts_with("VECTOR_")) collectorVariables.push_back(entry.substr(0, entry.find('=')));
        }
        EXPECT_EQ(collectorVariables,
                  (std::vector<std::string>{"VECTOR_LOG", "VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"}));
        EXPECT_EQ(env.fake.envValues("APP_TOKEN"), std::vector<std::string>{"passed-on"});
        std::map<int, std::string> fds;
        // Reads the collector's descriptor table from /proc through each link's target. A link
        // that cannot be read is skipped because the error code is checked.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(vectorPid) + "/fd")) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(entry.path(), ec);
            if (!ec) fds[std::stoi(entry.path().filename().string())] = target.string();
        }
        // Standard input is /dev/null, and stdout and stderr both point at the single log file.
        EXPECT_EQ(fds[0], "/dev/null");
        EXPECT_EQ(fds[1], env.logPath());
        EXPECT_EQ(fds[2], env.logPath());
        for (const auto& [fd, target] : fds) {
            // Beyond its standard streams the shell holds only its script
            // and its FIFO: nothing of the forwarder's leaked through.
            if (fd > 2) {
                EXPECT_TRUE(target == env.fake.path() || target == env.dir.sub("fake-collector.fifo"))
                    << fd << " -> " << target;
            }
        }

        // A stop is expected to produce, in order, the signal record, SIGTERM to the collector, a
        // bounded wait, and the outcome.
        fwd.signal(SIGTERM);
        RunResult r = fwd.finish(20s);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        std::vector<Rec> want = env.opening(debug);
        want.push_back(env.started(vectorPid));
        want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
        want.push_back({"INFO", "sending SIGTERM to vector"});
        want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
        want.push_back({"INFO", "vector stopped gracefully"});
        EXPECT_EQ(records(r.out), render(want, json));
    }
}

// Covers each way a collector can react to SIGTERM. In every case the daemon itself exits 0 with
// nothing on stderr.
TEST(Start, StopSignalWithEachChildBehaviour) {
    struct Case {
        const char* name;
        int sig;
        OnTerm onTerm;
        Rec last;
    };
    // SIGINT to the daemon still becomes SIGTERM to the collector. A collector killed by that
    // signal is reported at WARN as "signal: terminated", and one that ends by SIGINT is reported
    // as stopped after SIGTERM.
    const Case cases[] = {
        {"SIGTERM, exits 0", SIGTERM, OnTerm::Exit0, {"INFO", "vector stopped gracefully"}},
        {"SIGINT, exits 0", SIGINT, OnTerm::Exit0, {"INFO", "vector stopped gracefully"}},
        {"SIGTERM, dies by it",
         SIGTERM,
         OnTerm::Die,
         {"WARN", "vector stopped with error", {{"error", std::string("signal: terminated")}}}},
        {"SIGINT, dies by SIGTERM",
         SIGINT,
         OnTerm::Die,
         {"WARN", "vector stopped with error", {{"error", std::string("signal: terminated")}}}},
        {"SIGTERM, ends by SIGINT", SIGTERM, OnTerm::Interrupt, {"INFO", "vector stopped after SIGTERM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.onTerm = c.onTerm;
        StartEnv env(spec);
        RunningForwarder fwd({"start"}, env.env());
        ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
        fwd.signal(c.sig);
        RunResult r = fwd.finish(20s);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        std::vector<Rec> want = env.opening(false);
        want.push_back(env.started(pidIn(r.out)));
        want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{c.sig}}}});
        want.push_back({"INFO", "sending SIGTERM to vector"});
        want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
        want.push_back(c.last);
        EXPECT_EQ(records(r.out), render(want, false));
    }
}

TEST(Start, FurtherSignalsChangeNothing) {
    // A burst of SIGTERM, then more signals while the collector takes its
    // time to stop: one stop, which waits for the collector.
    FakeCollectorSpec spec;
    // The collector takes 1.5 s to stop, so the signals sent after the stop has begun arrive while
    // the daemon is still waiting.
    spec.termDelay = 1500ms;
    StartEnv env(spec);
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
    // Twenty SIGTERMs in a row. The expected records contain one shutdown sequence, so the extra
    // signals are absorbed.
    for (int i = 0; i < 20; ++i) fwd.signal(SIGTERM);
    ASSERT_TRUE(fwd.waitForOutput("sending SIGTERM to vector", 10s)) << fwd.out();
    // The clock starts only once "sending SIGTERM" is visible, which is after the collector's
    // delay has begun. That is why the lower bound is 1300 ms rather than the full 1500 ms.
    auto sent = Clock::now();
    fwd.signal(SIGTERM);
    fwd.signal(SIGINT);
    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(20s);
    // If any later SIGTERM or SIGINT cut the wait short, the daemon would return well under 1.3 s
    // after `sent`.
    EXPECT_GE(Clock::now() - sent, 1300ms);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Rec> want = env.opening(false);
    want.push_back(env.started(pidIn(r.out)));
    want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
    want.push_back({"INFO", "sending SIGTERM to vector"});
    want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
    want.push_back({"INFO", "vector stopped gracefully"});
    EXPECT_EQ(records(r.out), render(want, false));
}

TEST(Start, TellsTheServiceManagerWhenReadyAndWhenStopping) {
    StartEnv env;
    // The service manager's end of the notification socket.
    std::string socketPath = env.dir.sub("notify.sock");
    // Plays the service manager: a datagram socket bound at the path that NOTIFY_SOCKET will name.
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Bounds each receive to 10 s, so a message that never comes turns into a failed comparison
    // instead of a hang.
    timeval limit{10, 0};  // every receive is bounded
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto receive = [sock] {
        char buf[128];
        ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        // A timeout or an error gives "(nothing)", which cannot equal any expected message.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("(nothing)");
    };

    auto vars = env.env();
    vars["NOTIFY_SOCKET"] = socketPath;
    RunningForwarder fwd({"start"}, vars);
    // READY=1 must arrive before anything else.
    EXPECT_EQ(receive(), "READY=1");
    EXPECT_TRUE(fwd.waitForOutput("vector started", 10s)) << fwd.out();

    // A reload is announced with the time of its request, then readiness again.
    timespec before{};
    // The reload message must carry a monotonic time taken between these two clock readings. Both
    // bounds are in microseconds; for example, tv_sec 12 with tv_nsec 345678901 gives 12345678.
    clock_gettime(CLOCK_MONOTONIC, &before);
    fwd.signal(SIGHUP);
    const std::string reloading = receive();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    std::smatch m;
    // Exactly two lines, with no trailing newline. Anything else in the datagram makes the match
    // fail.
    static const std::regex form(R"rx(^RELOADING=1\nMONOTONIC_USEC=(\d+)$)rx");
    ASSERT_TRUE(std::regex_match(reloading, m, form)) << reloading;
    const long long usec = std::stoll(m[1]);
    EXPECT_GE(usec, before.tv_sec * 1000000LL + before.tv_nsec / 1000);
    EXPECT_LE(usec, after.tv_sec * 1000000LL + after.tv_nsec / 1000);
    // Once the reload is done, readiness is announced again.
    EXPECT_EQ(receive(), "READY=1");

    fwd.signal(SIGTERM);
    // STOPPING=1 is sent on SIGTERM, before the daemon exits.
    EXPECT_EQ(receive(), "STOPPING=1");
    RunResult r = fwd.finish(20s);
    EXPECT_EQ(r.exitCode, 0);
    ::close(sock);
}

TEST(Start, CollectorEndsByItself) {
    // The collector exits by itself after 700 ms with status 0 or 1. Status 0 is logged as an
    // ERROR record on stdout and the daemon exits 0. Status 1 makes the daemon exit 1 with one
    // error record on stderr.
    for (int status : {0, 1}) {
        SCOPED_TRACE(status);
        FakeCollectorSpec spec;
        spec.exitAfter = 700ms;
        spec.exitStatus = status;
        StartEnv env(spec);
        RunResult r = runForwarder({"start"}, withEnv(env.env()));
        std::vector<Rec> want = env.opening(false);
        want.push_back(env.started(pidIn(r.out)));
        if (status == 0) {
            // Nobody asked it to end: the record says so, with the end of its log.
            want.push_back({"ERROR",
                            "vector exited on its own (exit status 0)",
                            {{"vector_log", "last lines of " + env.logPath() + ": \"" + FakeCollector::StdoutLine +
                                                "\\n" + FakeCollector::StderrLine + "\""}}});
            // An unrequested clean exit is still a clean exit for the daemon, so its status is 0
            // and stderr is empty.
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(
                records(r.err),
                std::vector<std::string>{errorLine(
                    "vector process failed: vector process exited with error: exit status 1 (last lines of " +
                    env.logPath() + ": \"" + FakeCollector::StdoutLine + "\\n" + FakeCollector::StderrLine + "\")")});
        }
        EXPECT_EQ(records(r.out), render(want, false));
    }
}

TEST(Start, LogFileIsAppendedAcrossRuns) {
    // exitAfter 0 makes each run end as soon as the collector has written its two lines.
    FakeCollectorSpec spec;
    spec.exitAfter = 0ms;
    StartEnv env(spec);
    const std::string once = std::string(FakeCollector::StdoutLine) + "\n" + FakeCollector::StderrLine + "\n";
    for (int run = 1; run <= 2; ++run) {
        RunResult r = runForwarder({"start"}, withEnv(env.env()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Two runs leave both runs' lines in the file, so the log is opened for appending and not
    // truncated.
    EXPECT_EQ(readFile(env.logPath()), once + once);
}

TEST(Start, Failures) {
    struct Case {
        const char* name;
        std::function<void(StartEnv&)> prepare;
        int exitCode;
        // How many records of the info opening are printed before the failure. For example, 2
        // means "starting" and "checking" only, and 5 means the whole opening.
        size_t recordCount;                                   // of the opening records
        // When this is null, only messagePrefix is checked against the start of the message.
        std::function<std::string(const StartEnv&)> message;  // the whole message, or
        std::string messagePrefix;                            // its beginning
        // Records printed ahead of the truncated opening, such as the "forwarder left out" record.
        std::vector<Rec> before = {};                         // records before the opening ones
    };
    struct stat st;
    // Whether /usr/bin/vector exists on this host. If it does, removing the FakeCollector would
    // not make the collector missing, so that case is added only when it is absent.
    const bool systemVector = stat("/usr/bin/vector", &st) == 0;
    std::vector<Case> cases = {
        {"log file a link into a directory that does not exist",
         [](StartEnv& e) {
             // Links are never followed, wherever they lead.
             std::filesystem::create_symlink(e.dir.sub("gone/vector.log"), e.logPath());
         },
         1, 5,
         [](const StartEnv& e) {
             // A link is refused even when its target's directory does not exist. All 5 opening
             // records come first, so the failure happens when the collector's log is opened.
             return "vector process failed: failed to start Vector: failed to open log file: " + quote(e.logPath()) +
                    " is a symbolic link, which is not followed";
         },
         ""},
        {"version query fails",
         [](StartEnv& e) {
             FakeCollectorSpec spec;
             spec.versionStatus = 2;
             // Replaces the environment's collector with one whose version query exits 2. Only
             // "starting" and "checking" are printed before the error.
             e.fake = FakeCollector(e.dir.path(), spec);
         },
         1, 2,
         [](const StartEnv&) {
             return std::string(
                 "vector is installed but version check failed: failed to get Vector version: exit status 2");
         },
         ""},
        {"the only forwarder's token cannot be resolved",
         [](StartEnv& e) { e.writeConfig("info", "text", "token: ${MLF_TEST_TOKEN_NOT_SET}"); },
         78,
         0,
         [](const StartEnv&) {
             // With its only forwarder left out, start has nothing to run. It exits 78 with no
             // opening records, preceded by the "forwarder left out" record.
             return std::string(
                 "no forwarder can run on this host: app: bearer token: env var MLF_TEST_TOKEN_NOT_SET is not set");
         },
         "",
         {{"ERROR",
           "forwarder left out",
           {{"forwarder", "app"}, {"reason", "bearer token: env var MLF_TEST_TOKEN_NOT_SET is not set"}}}}},
        {"configuration cannot be loaded", [](StartEnv& e) { std::filesystem::remove(e.dir.sub("conf/morvane.conf")); },
         78, 0, nullptr, "failed to load config: "},
        {"listeners that cannot all be bound",
         [](StartEnv& e) {
             e.dir.write("conf/forwarders.d/b.yaml",
                         "forwarders:\n"
                         "  edge:\n    input: {type: syslog, mode: udp, address: \"[::]:5514\"}\n"
                         "    output: {type: s3, bucket: logs, region: eu-west-1}\n"
                         "  local:\n    input: {type: syslog, mode: udp, address: \"127.0.0.1:5514\"}\n"
                         "    output: {type: s3, bucket: logs, region: eu-west-1}\n");
         },
         78, 0,
         [](const StartEnv& e) {
             return "failed to load config: " + e.dir.sub("conf/forwarders.d/b.yaml") +
                    ":6:47: forwarder \"local\": input.address 127.0.0.1:5514 (udp) overlaps the address [::]:5514 "
                    "of forwarder \"edge\": both cannot be bound";
         },
         ""},
        // Judged on the host, like any other input path: the forwarder is left
        // out, and here nothing is left.
        {"input path a directory",
         [](StartEnv& e) {
             // A directory given as the input path is a host-side check. Here it leaves no
             // forwarder, so start exits 78.
             std::filesystem::create_directories(e.dir.sub("logdir"));
             e.writeConfig("info", "text", "token: t", e.dir.sub("logdir"));
         },
         78,
         0,
         [](const StartEnv& e) {
             // The left-out record shows the directory in place of {logdir}, which is replaced
             // after rendering below.
             return "no forwarder can run on this host: app: input path is a directory, not a pattern of files: " +
                    e.dir.sub("logdir") + " (such as " + e.dir.sub("logdir") + "/*.log)";
         },
         "",
         {{"ERROR",
           "forwarder left out",
           {{"forwarder", "app"},
            {"reason", "input path is a directory, not a pattern of files: {logdir} (such as {logdir}/*.log)"}}}}},
    };
    if (!systemVector) {
        cases.push_back({"executable missing", [](StartEnv& e) { std::filesystem::remove(e.fake.path()); }, 1, 2,
                         [](const StartEnv& e) {
                             // The message names both places that are tried, in order: the
                             // VECTOR_PATH value and /usr/bin/vector.
                             return "vector binary not found: tried " + quote(e.fake.path()) +
                                    " (VECTOR_PATH) and /usr/bin/vector; Vector is installed separately from this "
                                    "program: install the vector package, or set VECTOR_PATH to the vector "
                                    "executable";
                         },
                         ""});
    }
    // Each case gets a fresh environment, so no prepare step carries over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnv env;
        c.prepare(env);
        auto vars = env.env();
        // Unset explicitly, so a variable inherited from the runner cannot make the token
        // resolvable.
        vars["MLF_TEST_TOKEN_NOT_SET"] = std::nullopt;
        RunResult r = runForwarder({"start"}, withEnv(vars));
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Truncate first, then prepend. The `before` records therefore come ahead of the opening,
        // which matches the order start prints them in.
        std::vector<Rec> opening = env.opening(false);
        opening.resize(c.recordCount);
        opening.insert(opening.begin(), c.before.begin(), c.before.end());
        std::vector<std::string> wantOut = render(opening, false);
        for (std::string& line : wantOut) {
            // "{logdir}" is 8 characters long. The replacement happens on the rendered line, so
            // the path is inserted into text that has already been quoted.
            for (size_t at; (at = line.find("{logdir}")) != std::string::npos;)
                line.replace(at, 8, env.dir.sub("logdir"));
        }
        EXPECT_EQ(records(r.out), wantOut);
        std::vector<std::string> err = records(r.err);
        // A failure writes exactly one record to stderr. ASSERT stops the case before err[0] is
        // read from an empty list.
        ASSERT_EQ(err.size(), 1u) << r.err;
        if (c.message) {
            EXPECT_EQ(err[0], errorLine(c.message(env)));
        } else {
            EXPECT_TRUE(err[0].starts_with("level=ERROR msg=\"" + c.messagePrefix)) << err[0];
        }
        // No failure case may have launched the collector; only the version query is allowed to
        // run.
        EXPECT_FALSE(env.fake.ran());
    }
}

// Polls, boundedly, until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A token read from a file: the document refers to it, so its text stays the
// same when the file changes; the collector still has to reload to read it.
TEST(Start, ReloadRotatesATokenReadFromAFile) {
    // The reload is confirmed through the collector's API, which answers with
    // the components of the document on disk.
    Port8686Lock port;
    StartEnv env;
    // The token file is written with mode 0600 and chmod-ed to 0600 again, so its mode does not
    // depend on how write created it.
    const std::string token = env.dir.write("secrets/app_token", "first-token\n", 0600);
    ::chmod(token.c_str(), 0600);
    // The token is referred to by file, so the document carries a secret reference instead of the
    // token text.
    env.writeConfig("info", "text", "token: {file: " + token + "}");
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
    const std::string document = env.dir.sub("conf/vector.yaml");
    FakeApi api(8686);
    // The fake API serves on port 8686, the collector's API address, and answers with the
    // components read from the document on disk.
    api.componentsFromFile(document, FakeApi::FileMode::Follow);
    const std::string before = readFile(document);
    // The document names the secret through the reference, and the token text never appears in it.
    EXPECT_NE(before.find("SECRET[morvane_secret_files_1.app_token]"), std::string::npos) << before;
    EXPECT_EQ(before.find("first-token"), std::string::npos);

    // Nothing has changed yet, so the first reload is reported as unchanged and the collector
    // receives no HUP.
    fwd.signal(SIGHUP);
    ASSERT_TRUE(fwd.waitForOutput("vector configuration unchanged", 10s)) << fwd.out();
    // Only the secret file changes; the document text stays the same, as checked below. The daemon
    // must still detect a change and send HUP.
    env.dir.write("secrets/app_token", "second-token\n", 0600);
    fwd.signal(SIGHUP);
    ASSERT_TRUE(fwd.waitForOutput("vector configuration changed, sending SIGHUP to vector", 10s)) << fwd.out();
    EXPECT_TRUE(eventually([&] { return has(env.fake.signals(), "HUP"); }));
    // The same text, a new secret: the reload is applied, not unchanged.
    ASSERT_TRUE(fwd.waitForOutput("outcome=applied", 30s)) << fwd.out();
    EXPECT_EQ(readFile(document), before);

    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(20s);
    EXPECT_EQ(r.exitCode, 0);
    // Exactly HUP then TERM. The first, unchanged reload sent the collector nothing.
    EXPECT_EQ(env.fake.signals(), (std::vector<std::string>{"HUP", "TERM"}));
    // The new token never reaches the daemon's output.
    EXPECT_EQ(r.out.find("second-token"), std::string::npos);
}

TEST(Start, ReloadOnSighup) {
    struct Case {
        const char* name;
        std::function<void(StartEnv&)> edit;  // the configuration change before SIGHUP
        Rec outcome;                          // the reload's second record
        bool documentChanges;
        std::vector<std::string> wantSignals;  // what the collector received
        Rec audit;                             // the reload's last record
        const char* errorStart = "";           // how the error of a failed reload begins
    };
    // The "reload finished" record. The generation goes up only when a change is applied. `added`
    // and `removed` are empty in every case here, and `changed` names the forwarder.
    const auto audit = [](long generation, const char* outcome, const char* result, const char* changed) {
        return Rec{"INFO",
                   "reload finished",
                   {{"generation", generation},
                    {"outcome", std::string(outcome)},
                    {"result", std::string(result)},
                    {"added", std::string()},
                    {"removed", std::string()},
                    {"changed", std::string(changed)}}};
    };
    // A changed token is applied as generation 2. Unchanged, unparseable and oversized
    // configurations keep generation 1. 7EiB is 7×2^60 = 8070450532247928832 bytes, which is the
    // figure the expected error starts with.
    const Case cases[] = {
        {"changed",
         [](StartEnv& e) { e.writeConfig("info", "text", "token: another-token"); },
         {"INFO", "vector configuration changed, sending SIGHUP to vector"},
         true,
         {"HUP", "TERM"},
         audit(2, "applied", "applied (generation 2)", "app")},
        {"unchanged",
         [](StartEnv& e) { e.writeConfig("info", "text", "token: literal-token"); },
         {"INFO", "vector configuration unchanged"},
         false,
         {"TERM"},
         audit(1, "unchanged", "unchanged", "")},
        {"broken",
         [](StartEnv& e) { e.dir.write("conf/forwarders.d/app.yaml", "forwarders: [\n"); },
         {"ERROR", "reload failed, vector keeps its configuration"},
         false,
         {"TERM"},
         audit(1, "rejected", "rejected: ", ""),
         "failed to load config: "},
        // Larger than any file system: the collector would refuse it.
        {"buffers beyond the disk",
         [](StartEnv& e) { e.writeConfig("info", "text", "token: another-token\n      buffer_size: 7EiB"); },
         {"ERROR", "reload failed, vector keeps its configuration"},
         false,
         {"TERM"},
         audit(1, "rejected", "rejected: ", "app"),
         "the disk buffers add up to 8070450532247928832 bytes (8.0 EB), more than the "},
    };
    // The collector's API answers with the components of the document on
    // disk, as a collector that reloads at once does.
    Port8686Lock port;
    // Each case starts its own daemon and fake API. The Port8686Lock taken above is held across
    // all of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnv env;
        RunningForwarder fwd({"start"}, env.env());
        ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
        const std::string document = env.dir.sub("conf/vector.yaml");
        FakeApi api(8686);
        api.componentsFromFile(document, FakeApi::FileMode::Follow);
        const std::string before = readFile(document);
        // The edit happens after the daemon has written its document, so `before` is the document
        // as it was before the reload.
        c.edit(env);
        fwd.signal(SIGHUP);
        // "reload finished" is the audit record, which is the last of the reload's records, so
        // everything the reload does is visible once it appears.
        ASSERT_TRUE(fwd.waitForOutput("reload finished", 10s)) << fwd.out();
        if (c.documentChanges) {
            // The HUP reaches the collector asynchronously, so it is polled rather than checked
            // once.
            EXPECT_TRUE(eventually([&] { return has(env.fake.signals(), "HUP"); }));
            const std::string after = readFile(document);
            EXPECT_NE(after, before);
            EXPECT_NE(after.find("another-token"), std::string::npos);
        } else {
            EXPECT_EQ(readFile(document), before);
        }
        fwd.signal(SIGTERM);
        RunResult r = fwd.finish(20s);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> got = records(r.out);
        std::vector<Rec> want = env.opening(false);
        want.push_back(env.started(pidIn(r.out)));
        want.push_back({"INFO", "received signal, reloading configuration", {{"signal", Sig{SIGHUP}}}});
        want.push_back(c.outcome);
        want.push_back(c.audit);
        want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
        want.push_back({"INFO", "sending SIGTERM to vector"});
        want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
        want.push_back({"INFO", "vector stopped gracefully"});
        std::vector<std::string> wanted = render(want, false);
        // After the outcome come 5 records: audit, shutdown signal, SIGTERM, wait, and stopped.
        // With a 5-record opening, started and the reload signal, the list has 13 entries and the
        // outcome is at 13 − 6 = 7.
        const size_t outcome = want.size() - 6;
        // Only a failed reload carries an error whose tail varies. The size check keeps
        // got[outcome + 1] in range when the output came out short.
        if (c.outcome.level == "ERROR" && outcome + 1 < got.size()) {
            // The cause's own words follow; how it begins is what matters here.
            EXPECT_TRUE(got[outcome].starts_with(wanted[outcome] + " error=\"" + c.errorStart)) << got[outcome];
            // Once its prefix has passed, the line is overwritten with the wanted text, so the
            // full comparison below checks every other record strictly.
            got[outcome] = wanted[outcome];
            // The audit of a rejected reload repeats the error inside its result field, so it is
            // checked by its beginning as well.
            const std::string auditHead =
                "level=INFO msg=\"reload finished\" generation=1 outcome=rejected result=\"rejected: " +
                std::string(c.errorStart);
            EXPECT_TRUE(got[outcome + 1].starts_with(auditHead)) << got[outcome + 1];
            got[outcome + 1] = wanted[outcome + 1];
        }
        EXPECT_EQ(got, wanted);
        EXPECT_EQ(env.fake.signals(), c.wantSignals);
    }
}

TEST(Start, CollectorEndsWhenTheDaemonIsKilled) {
    StartEnv env;
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
    // pidIn on the live output, which at this point ends with the "vector started" record.
    const pid_t vectorPid = static_cast<pid_t>(pidIn(fwd.out()));
    // SIGKILL cannot be handled by the daemon. The collector must still receive TERM and end
    // without the daemon doing anything.
    fwd.signal(SIGKILL);
    RunResult r = fwd.finish(10s);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_TRUE(eventually([&] { return has(env.fake.signals(), "TERM"); }));
    EXPECT_TRUE(eventually([&] { return processEnded(vectorPid); }));
    // If the collector outlived the test, it is killed here by pid.
    endLeftover(vectorPid);
}

TEST(Start, OneDaemonPerConfiguration) {
    StartEnv env;
    RunningForwarder first({"start"}, env.env());
    ASSERT_TRUE(first.waitForOutput("vector.log", 10s)) << first.out();
    const long vectorPid = pidIn(first.out());

    // The PID file names the daemon, its collector and the collector
    // executable, for everyone to read.
    const std::string pidPath = env.dir.sub("conf/morvane-log-forwarder.pid");
    // Three lines: the daemon's pid, the collector's pid, and the collector's executable path.
    EXPECT_EQ(readFile(pidPath),
              std::to_string(first.pid()) + "\n" + std::to_string(vectorPid) + "\n" + env.fake.path() + "\n");
    struct stat st {};
    ASSERT_EQ(stat(pidPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644);

    // A second start on the same configuration writes and runs nothing.
    const std::string document = env.dir.sub("conf/vector.yaml");
    struct stat documentBefore {};
    ASSERT_EQ(stat(document.c_str(), &documentBefore), 0);
    // A second start must not even query the collector's version, so the query count must stay the
    // same.
    const size_t queries = env.fake.versionQueries();
    RunResult second = runForwarder({"start"}, withEnv(env.env()));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(records(second.err),
              std::vector<std::string>{errorLine("already running (pid " + std::to_string(first.pid()) + ")")});
    EXPECT_EQ(env.fake.versionQueries(), queries);
    struct stat documentAfter {};
    ASSERT_EQ(stat(document.c_str(), &documentAfter), 0);
    // The same inode and modification time show that the document was neither replaced nor
    // rewritten.
    EXPECT_EQ(documentAfter.st_ino, documentBefore.st_ino);
    EXPECT_EQ(documentAfter.st_mtim.tv_nsec, documentBefore.st_mtim.tv_nsec);
    EXPECT_EQ(documentAfter.st_mtim.tv_sec, documentBefore.st_mtim.tv_sec);

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(20s).exitCode, 0);

    // The lock went with the daemon; the file it left blocks nobody.
    ASSERT_EQ(stat(pidPath.c_str(), &st), 0);
    RunningForwarder third({"start"}, env.env());
    EXPECT_TRUE(third.waitForOutput("vector.log", 10s)) << third.out();
    third.signal(SIGTERM);
    EXPECT_EQ(third.finish(20s).exitCode, 0);
}

TEST(Start, StopSignalBeforeTheCollectorRuns) {
    // The version query hangs; SIGTERM ends the start within a second, and
    // the query's process with it.
    FakeCollectorSpec spec;
    // The version query hangs for 30 s, far beyond the 1-second stop the test expects.
    spec.versionHang = 30s;
    StartEnv env(spec);
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("checking vector installation", 10s)) << fwd.out();
    // The FakeCollector records the query's pid once the query is running. Waiting for it makes
    // sure SIGTERM lands during the query.
    ASSERT_TRUE(eventually([&] { return env.fake.versionPid() > 0; }));
    const pid_t query = env.fake.versionPid();
    const auto sent = Clock::now();
    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(10s);
    EXPECT_LT(Clock::now() - sent, 1s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Rec> want = env.opening(false);
    // Only "starting" and "checking" were printed before the signal.
    want.resize(2);
    want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
    EXPECT_EQ(records(r.out), render(want, false));
    EXPECT_FALSE(env.fake.ran());
    // The hung query process must be ended too, not left running after the daemon exits.
    EXPECT_TRUE(eventually([&] { return processEnded(query); }));
    endLeftover(query);
}

TEST(Start, NothingBeforeTheCollectorWaitsOnAFifo) {
    // A FIFO where start reads or writes a file is refused at once instead
    // of being waited on.
    struct Case {
        const char* name;
        // A FIFO is created at this path in place of a regular file.
        std::string fifo;  // relative to the test directory
        int exitCode;
        size_t recordCount;     // of the opening records
        std::string wantError;  // {dir} stands for the test directory
    };
    const Case cases[] = {
        {"a forwarder file", "conf/forwarders.d/zz.yaml", 78, 0,
         "failed to load config: failed to load forwarder configs: failed to parse {dir}/conf/forwarders.d/zz.yaml: "
         "failed to read file: {dir}/conf/forwarders.d/zz.yaml: not a regular file"},
        {"the collector's log, with no reader", "conf/vector.log", 1, 5,
         "vector process failed: failed to start Vector: failed to open log file: open {dir}/conf/vector.log: no such "
         "device or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnv env;
        ASSERT_EQ(mkfifo(env.dir.sub(c.fifo).c_str(), 0600), 0);
        const auto started = Clock::now();
        RunOptions options = withEnv(env.env());
        // The run is bounded at 10 s, but it must finish in under 5 s. A start that blocked on the
        // FIFO would fail the time check.
        options.timeout = 10s;
        RunResult r = runForwarder({"start"}, options);
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_EQ(r.exitCode, c.exitCode);
        std::vector<Rec> opening = env.opening(false);
        opening.resize(c.recordCount);
        EXPECT_EQ(records(r.out), render(opening, false));
        std::string want = c.wantError;
        // "{dir}" is 5 characters long, and every occurrence is replaced.
        for (size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, env.dir.path());
        EXPECT_EQ(records(r.err), std::vector<std::string>{errorLine(want)});
        EXPECT_FALSE(env.fake.ran());
    }
}

TEST(Start, CollectorLogThroughASymbolicLinkIsRefused) {
    // Whoever can write the log's directory must not be able to have the
    // collector's output appended to another file, nor a file created
    // elsewhere.
    struct Case {
        const char* name;
        bool targetExists;
    };
    // A link to an existing file and a link to nothing are both refused before anything is written
    // through them.
    for (const Case& c : {Case{"to an existing file", true}, Case{"dangling", false}}) {
        SCOPED_TRACE(c.name);
        StartEnv env;
        const std::string victim = env.dir.sub("victim");
        if (c.targetExists) env.dir.write("victim", "precious\n");
        ASSERT_EQ(::symlink(victim.c_str(), env.logPath().c_str()), 0);
        RunOptions options = withEnv(env.env());
        options.timeout = 10s;
        RunResult r = runForwarder({"start"}, options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(records(r.err), std::vector<std::string>{errorLine(
                                      "vector process failed: failed to start Vector: failed to open log file: " +
                                      quote(env.logPath()) + " is a symbolic link, which is not followed")});
        EXPECT_FALSE(env.fake.ran());
        // The existing target keeps its contents, and the dangling target is not created.
        if (c.targetExists) {
            EXPECT_EQ(readFile(victim), "precious\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(victim));
        }
    }
}

TEST(Start, SignalsItDoesNotHandleChangeNothing) {
    StartEnv env;
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
    // None of these signals may stop the daemon or be relayed to the collector.
    for (int sig : {SIGUSR1, SIGUSR2, SIGPIPE}) fwd.signal(sig);
    // Give a wrongly relayed signal time to arrive before the stop.
    std::this_thread::sleep_for(300ms);
    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(20s);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Rec> want = env.opening(false);
    want.push_back(env.started(pidIn(r.out)));
    want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
    want.push_back({"INFO", "sending SIGTERM to vector"});
    want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
    want.push_back({"INFO", "vector stopped gracefully"});
    EXPECT_EQ(records(r.out), render(want, false));
    // The collector receives only the TERM from the final stop.
    EXPECT_EQ(env.fake.signals(), std::vector<std::string>{"TERM"});
}

TEST(Start, OutputClosedByItsReader) {
    // `start | head -n 3`: the reader goes after three records; every later
    // record fails to be written, and the daemon still stops its collector.
    StartEnv env;
    RunningForwarder fwd({"start"}, env.env());
    // "vector found" is the third opening record. The output is closed right after it appears.
    ASSERT_TRUE(fwd.waitForOutput("vector found", 10s)) << fwd.out();  // the third record
    // Every later record meets a closed pipe. termSignal 0 below shows the daemon did not die of
    // SIGPIPE.
    fwd.closeOutput();
    ASSERT_TRUE(eventually([&] { return env.fake.ran(); }));
    // Past the settle delay, so that the collector is being supervised.
    std::this_thread::sleep_for(700ms);
    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(20s);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(env.fake.signals(), std::vector<std::string>{"TERM"});
}

// The forwarder started with its standard output a pipe that nobody reads
// (its read end stays open), standard error a file, or with an empty errPath
// the same pipe (2>&1); ended by its pid.
class UnreadOutputForwarder {
public:
    UnreadOutputForwarder(const std::map<std::string, std::optional<std::string>>& env, const std::string& errPath) {
        int fds[2];
        // Both ends are close-on-exec. Only the copies installed as descriptors 1 and 2 survive
        // into the child, because dup2 gives the new descriptor without that flag. On failure pid_
        // stays -1.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        readEnd_ = fds[0];
        const int writeEnd = fds[1];
        // With no errPath, stderr is a second copy of the write end, which gives 2>&1. Otherwise
        // it is a truncated file with mode 0600.
        const int err = errPath.empty() ? ::fcntl(writeEnd, F_DUPFD_CLOEXEC, 0)
                                        : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> args{forwarderBinary(), "start"};
        std::vector<std::string> envs = environmentWith(env);
        std::vector<char*> argv, envp;
        // argv and envp point into `args` and `envs`, which stay alive until posix_spawn has
        // returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        // posix_spawn reports failure through its return value. pid_ is then set to -1, which the
        // tests reject with ASSERT_GT.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(writeEnd);
        ::close(err);
    }
    ~UnreadOutputForwarder() {
        // A child that was never reaped is killed and waited for here, so no process or zombie
        // outlives the test.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Closing the read end only now keeps the pipe unread but open for the child's whole life.
        if (readEnd_ >= 0) ::close(readEnd_);
    }
    UnreadOutputForwarder(const UnreadOutputForwarder&) = delete;
    UnreadOutputForwarder& operator=(const UnreadOutputForwarder&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once it has ended within `timeout`, else nothing.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        int status = 0;
        // Polls waitpid with WNOHANG until this child has changed state, for at most `timeout`.
        const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) return std::nullopt;
        reaped_ = true;
        // A normal exit gives its status. A signal death gives 128 plus the signal number, as a
        // shell reports it; for example, SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    bool reaped_ = false;
};

// A forwarder file with a thousand unknown keys: its warnings fill a pipe
// many times over.
std::string thousandWarnings(const StartEnv& env) {
    std::string unknownKeys;
    // Each key is its own line at the forwarder's indentation: `    unknown_key_0: x` up to
    // `unknown_key_999`, giving 1000 warnings.
    for (int i = 0; i < 1000; ++i) unknownKeys += "    unknown_key_" + std::to_string(i) + ": x\n";
    return "forwarders:\n"
           "  app:\n" +
           unknownKeys +
           "    input:\n"
           "      type: file\n"
           "      path: " +
           env.dir.sub("logs/*.log") +
           "\n"
           "    output:\n"
           "      url: https://127.0.0.1:9/ingest\n"
           "      auth:\n"
           "        type: bearer\n"
           "        token: literal-token\n";
}

TEST(Start, StopSignalWhileStandardOutputIsNotRead) {
    // The daemon goes on without the reader, and a stop signal still ends
    // it within a second.
    StartEnv env;
    // The warnings go to stdout, which nobody reads, so the daemon has to carry on with a full
    // pipe.
    env.dir.write("conf/forwarders.d/app.yaml", thousandWarnings(env));
    UnreadOutputForwarder fwd(env.env(), env.dir.sub("stderr"));
    ASSERT_GT(fwd.pid(), 0);
    ASSERT_TRUE(eventually([&] { return env.fake.ran(); })) << "the daemon waits for its reader";
    // Past the settle delay, so that the collector is being supervised.
    std::this_thread::sleep_for(700ms);
    const auto sent = Clock::now();
    // Signalled by pid directly, because this forwarder is not a RunningForwarder.
    ASSERT_EQ(::kill(fwd.pid(), SIGTERM), 0);
    const std::optional<int> status = fwd.waitExit(10s);
    ASSERT_TRUE(status) << "SIGTERM did not end the daemon";
    EXPECT_LT(Clock::now() - sent, 1s);
    EXPECT_EQ(*status, 0);
    // The warnings must not spill over to stderr while stdout is blocked.
    EXPECT_EQ(readFile(env.dir.sub("stderr")), "");
    EXPECT_EQ(env.fake.signals(), std::vector<std::string>{"TERM"});
}

TEST(Start, FailureWhileStandardErrorIsNotRead) {
    // Standard error is the same full pipe (2>&1) when start fails after
    // its warnings: its last record does not hold its end up.
    StartEnv env;
    env.dir.write("conf/forwarders.d/app.yaml", thousandWarnings(env));
    auto vars = env.env();
    // Points VECTOR_PATH at a missing file, so start fails after its warnings have filled the
    // shared pipe.
    vars["VECTOR_PATH"] = env.dir.sub("missing/vector");
    UnreadOutputForwarder fwd(vars, "");
    ASSERT_GT(fwd.pid(), 0);
    const std::optional<int> status = fwd.waitExit(10s);
    ASSERT_TRUE(status) << "the failing start waits for its reader";
    // It ends with status 1 even though its final error record cannot be read.
    EXPECT_EQ(*status, 1);
}

// A port of 127.0.0.1 that nothing listens on at the time of the call.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port is still zero from `addr{}`, so bind asks the kernel to pick a free port.
    // getsockname then reads which one it chose.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    // -1 when bind or getsockname fails. The port is free only until something else binds it,
    // because the socket is closed above.
    return port;
}

// The socket inode ("socket:[N]") of the TCP listener on 127.0.0.1:port, from
// /proc/net/tcp.
std::string listenerInode(int port) {
    std::istringstream table(readFile("/proc/net/tcp"));
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The first ten whitespace-separated fields of a row. The tenth is the socket's inode.
        fields >> slot >> localAddress >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A in this table is a listening socket. The result has the same form as a
        // /proc/<pid>/fd link to that socket, so the two can be compared directly.
        if (localAddress == local && state == "0A") return "socket:[" + inode + "]";
    }
    // Empty when no such listener exists. The wait below uses this to tell when the wrapper is
    // listening.
    return "";
}

// What the descriptors of a process name, from /proc.
std::vector<std::string> descriptorTargets(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    // Uses the error_code form, so a process that has already gone gives an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        out.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
    }
    return out;
}

TEST(Start, SocketActivationHandsTheSocketsToTheCollector) {
    // The service manager's sockets reach the collector as 3 and 4, with
    // socket activation's variables naming the collector itself; the daemon
    // and the version query hold none of them.
    const std::string activate = "/usr/bin/systemd-socket-activate";
    if (!std::filesystem::exists(activate)) GTEST_SKIP() << activate << " is not installed";
    StartEnv env;
    // Builds one TCP syslog forwarder block. The address "systemd" or "systemd#2" names a passed
    // socket rather than an address to bind.
    auto listener = [&](const std::string& name, const std::string& address) {
        return "  " + name +
               ":\n"
               "    input:\n"
               "      type: syslog\n"
               "      mode: tcp\n"
               "      address: " +
               address +
               "\n"
               "    output:\n"
               "      url: https://127.0.0.1:9/ingest\n"
               "      auth:\n"
               "        type: bearer\n"
               "        token: literal-token\n";
    };
    env.dir.write("conf/forwarders.d/app.yaml",
                  "forwarders:\n" + listener("first", "systemd") + listener("second", "systemd#2"));
    const int first = freePort();
    const int second = freePort();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_NE(first, second);
    // Two listening sockets, passed in this order under the names first and second.
    std::vector<std::string> wrapper{activate,
                                     "-l",
                                     "127.0.0.1:" + std::to_string(first),
                                     "-l",
                                     "127.0.0.1:" + std::to_string(second),
                                     "--fdname=first:second"};
    // The wrapper hands its children only the variables it is told to.
    for (const auto& [name, value] : env.env()) {
        // Unset (nullopt) variables are skipped, so VECTOR_LOG is simply absent for the program.
        if (value) wrapper.push_back("--setenv=" + name + "=" + *value);
    }
    wrapper.push_back("--setenv=PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    // The wrapper runs first and is given start as the program to launch. The empty map means the
    // test adds no environment of its own.
    RunningForwarder fwd(wrapper, {"start"}, {});
    // The wrapper starts the program at the first connection.
    ASSERT_TRUE(eventually([&] { return !listenerInode(first).empty(); })) << "the wrapper does not listen";
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(first));
    // The first connection is what makes the wrapper launch start.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(fwd.waitForOutput("vector started", 10s)) << fwd.out();

    const std::map<int, std::string> fds = env.fake.fds();
    // The collector's descriptor 3 must be the first port's listener and descriptor 4 the
    // second's, in the order the wrapper passed them.
    EXPECT_EQ(fds.count(3) == 1 ? fds.at(3) : "", listenerInode(first));
    EXPECT_EQ(fds.count(4) == 1 ? fds.at(4) : "", listenerInode(second));
    for (const auto& [fd, target] : fds) {
        EXPECT_TRUE(fd <= 4 || fd == 255) << "the collector got " << fd << " -> " << target;
    }
    // LISTEN_PID is rewritten to the collector's own pid, so the collector accepts the sockets as
    // meant for it.
    EXPECT_EQ(env.fake.envValues("LISTEN_PID"), std::vector<std::string>{std::to_string(env.fake.runPid())});
    EXPECT_EQ(env.fake.envValues("LISTEN_FDS"), std::vector<std::string>{"2"});
    EXPECT_EQ(env.fake.envValues("LISTEN_FDNAMES"), std::vector<std::string>{"first:second"});

    const std::vector<std::string> daemonFds = descriptorTargets(fwd.pid());
    EXPECT_FALSE(daemonFds.empty());
    // The daemon keeps one copy of each, for a collector it restarts.
    for (const int port : {first, second}) {
        // Exactly one copy of each socket in the daemon, kept for a collector it restarts.
        EXPECT_EQ(std::count(daemonFds.begin(), daemonFds.end(), listenerInode(port)), 1)
            << "the daemon's copies of the socket of port " << port;
    }
    // The version query gets no socket, only descriptors up to 2 and 255.
    for (const auto& [fd, target] : env.fake.versionFds()) {
        EXPECT_TRUE(fd <= 2 || fd == 255) << "the version query got " << fd << " -> " << target;
    }

    fwd.signal(SIGTERM);
    RunResult r = fwd.finish(20s);
    ::close(client);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(env.fake.signals(), std::vector<std::string>{"TERM"});
}

TEST(Start, SocketActivationThatCannotWork) {
    // Variables meant for another process are dropped; descriptors announced
    // but not open, and a listener on a socket that was not passed, end the
    // start with a message saying so.
    struct Case {
        const char* name;
        std::string listenAddress;  // empty: the file input
        // The variables are set in the shell, which then execs start. `$$` is therefore start's
        // own pid.
        std::string variables;      // set in a shell that then runs start in its own place
        int wantExit;
        std::string wantError;  // a prefix of the error record's message; empty: success
    };
    const Case cases[] = {
        {"variables for another process", "", "LISTEN_PID=1 LISTEN_FDS=1 LISTEN_FDNAMES=x", 0, ""},
        {"descriptors announced but not open", "", "LISTEN_PID=$$ LISTEN_FDS=1000", 1,
         "socket activation: descriptor "},
        {"a listener on a socket not passed", "systemd#2", "", 78,
         "forwarder \"app\" listens on \"systemd#2\", but no socket was passed by socket activation (LISTEN_FDS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.exitAfter = 700ms;
        StartEnv env(spec);
        if (!c.listenAddress.empty()) {
            env.dir.write("conf/forwarders.d/app.yaml",
                          "forwarders:\n"
                          "  app:\n"
                          "    input:\n"
                          "      type: syslog\n"
                          "      mode: tcp\n"
                          "      address: " +
                              c.listenAddress +
                              "\n"
                              "    output:\n"
                              "      url: https://127.0.0.1:9/ingest\n");
        }
        RunOptions options = withEnv(env.env());
        options.timeout = 20s;
        // sh sets `$0` to the argument after the script, here the forwarder binary, and exec
        // replaces the shell with it.
        RunResult r = run({"/bin/sh", "-c", c.variables + " exec \"$0\" start", forwarderBinary()}, options);
        EXPECT_EQ(r.exitCode, c.wantExit) << r.err;
        if (c.wantError.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(env.fake.ran());
            for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
                EXPECT_EQ(env.fake.envValues(name), std::vector<std::string>{}) << name;
            }
        } else {
            std::string quoted = logValue(c.wantError);
            // logValue's result ends with the closing quote. Removing it turns the quoted message
            // into a prefix, since the real message goes on.
            quoted.pop_back();  // the closing quote: the message goes on
            EXPECT_NE(r.err.find("level=ERROR msg=" + quoted), std::string::npos) << r.err;
            EXPECT_FALSE(env.fake.ran());
        }
    }
}

TEST(Start, CollectorFailureCarriesItsReason) {
    FakeCollectorSpec spec;
    spec.exitAfter = 700ms;
    // The collector exits 78 with an extra line of its own. The daemon still exits 1 and quotes
    // the end of the log.
    spec.exitStatus = 78;
    spec.reason = "ERROR vector::topology: Configuration error. error=data_dir \"/x\" does not exist\n";
    StartEnv env(spec);
    RunResult r = runForwarder({"start"}, withEnv(env.env()));
    EXPECT_EQ(r.exitCode, 1);
    // The last lines of the log: the two standard lines plus the reason, with its trailing newline
    // dropped.
    const std::string written = std::string(FakeCollector::StdoutLine) + "\n" + FakeCollector::StderrLine + "\n" +
                                "ERROR vector::topology: Configuration error. error=data_dir \"/x\" does not exist";
    EXPECT_EQ(records(r.err),
              std::vector<std::string>{
                  errorLine("vector process failed: vector process exited with error: exit status 78 (last lines of " +
                            env.logPath() + ": " + quote(written) + ")")});
}

TEST(Start, DataDirectory) {
    struct Case {
        const char* name;
        std::function<void(StartEnv&)> prepare;
        mode_t wantMode;        // of the directory afterwards, when it succeeds
        std::string wantError;  // empty: success
    };
    // umask sets a new mask and returns the old one. Setting 0 and then putting the old value back
    // reads the process umask without changing it.
    const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    const Case cases[] = {
        {"created when missing", [](StartEnv&) {}, static_cast<mode_t>(0750 & ~mask), ""},
        {"an existing one kept as it is", [](StartEnv& e) { ::mkdir(e.dir.sub("conf/data").c_str(), 0700); }, 0700, ""},
        {"a file in its place", [](StartEnv& e) { e.dir.write("conf/data", "not a directory"); }, 0,
         "failed to create data directory: mkdir {conf}/data: not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollectorSpec spec;
        spec.exitAfter = 0ms;
        StartEnv env(spec);
        c.prepare(env);
        RunResult r = runForwarder({"start"}, withEnv(env.env()));
        const std::string data = env.dir.sub("conf/data");
        if (c.wantError.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(stat(data.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, c.wantMode);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            std::string want = c.wantError;
            // "{conf}" is 6 characters long and appears once.
            want.replace(want.find("{conf}"), 6, env.conf());
            EXPECT_EQ(records(r.err), std::vector<std::string>{errorLine(want)});
            EXPECT_FALSE(env.fake.ran());
        }
    }
}

TEST(Start, EveryCollectorReleaseGetsTheSameEnvironment) {
    // Environment references in the document are switched on through the
    // environment, which every release accepts.
    for (const char* version : {"vector 0.54.0 (x86_64-unknown-linux-gnu)", "vector 0.55.0 (x86_64-unknown-linux-gnu)",
                                "vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 12:00:00.000000000)",
                                "vector 0.58.0-nightly (x86_64-unknown-linux-gnu)", "something else entirely"}) {
        SCOPED_TRACE(version);
        FakeCollectorSpec spec;
        spec.version = version;
        spec.exitAfter = 0ms;
        StartEnv env(spec);
        RunResult r = runForwarder({"start"}, withEnv(env.env()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(env.fake.args(), (std::vector<std::string>{"--config", env.dir.sub("conf/vector.yaml"),
                                                             "--graceful-shutdown-limit-secs", "60"}));
        EXPECT_EQ(env.fake.envValues("VECTOR_DANGEROUSLY_ALLOW_ENV_VAR_INTERPOLATION"),
                  std::vector<std::string>{"true"});
        // Every release gets interpolation allowed through the environment, with the disabling
        // variable removed.
        EXPECT_EQ(env.fake.envValues("VECTOR_DISABLE_ENV_VAR_INTERPOLATION"), std::vector<std::string>{});
        EXPECT_EQ(env.fake.envValues("VECTOR_LOG"), std::vector<std::string>{"info"});
    }
}

// --config names the places of the run without passing through the
// environment: the document, its data directory and the collector's output
// are inside it, and the collector is not handed a MORVANE_CONFIG.
TEST(Start, ConfigFlagNamesThePlacesWithoutTheEnvironment) {
    FakeCollectorSpec spec;
    spec.exitAfter = 0ms;
    StartEnv env(spec);
    // MORVANE_CONFIG is unset, so the only place the configuration can come from is --config.
    RunResult r = runForwarder(
        {"start", "--config", env.conf()},
        withEnv({{"MORVANE_CONFIG", std::nullopt}, {"VECTOR_PATH", env.fake.path()}, {"VECTOR_LOG", std::nullopt}}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(env.fake.args(), (std::vector<std::string>{"--config", env.dir.sub("conf/vector.yaml"),
                                                         "--graceful-shutdown-limit-secs", "60"}));
    EXPECT_TRUE(std::filesystem::is_directory(env.dir.sub("conf/data")));
    EXPECT_TRUE(std::filesystem::exists(env.dir.sub("conf/vector.log")));
    // The collector gets no MORVANE_CONFIG, because none was set and --config does not create one.
    EXPECT_EQ(env.fake.envValues("MORVANE_CONFIG"), std::vector<std::string>{});
}

// The full grace period: a collector that ignores SIGTERM is killed 65
// seconds after it was asked to stop. Kept out of the default run; the
// `slow-test` build target runs it.
TEST(StartSlow, DISABLED_IgnoredSigtermIsFollowedBySigkill) {
    FakeCollectorSpec spec;
    // The collector ignores SIGTERM, so only the daemon's SIGKILL after the 65-second wait can end
    // it.
    spec.onTerm = OnTerm::Ignore;
    StartEnv env(spec);
    RunningForwarder fwd({"start"}, env.env());
    ASSERT_TRUE(fwd.waitForOutput("vector.log", 10s)) << fwd.out();
    long vectorPid = pidIn(fwd.out());
    fwd.signal(SIGTERM);
    ASSERT_TRUE(fwd.waitForOutput("sending SIGTERM to vector", 10s)) << fwd.out();
    // The clock starts after "sending SIGTERM" is visible, a little after the wait began. The
    // lower bound is 64 s, and the upper bound of 75 s leaves room for the kill.
    auto sent = Clock::now();
    fwd.signal(SIGTERM);  // changes nothing
    RunResult r = fwd.finish(90s);
    auto waited = Clock::now() - sent;
    EXPECT_GE(waited, 64s);
    EXPECT_LT(waited, 75s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Rec> want = env.opening(false);
    want.push_back(env.started(vectorPid));
    want.push_back({"INFO", "received signal, shutting down gracefully", {{"signal", Sig{SIGTERM}}}});
    want.push_back({"INFO", "sending SIGTERM to vector"});
    want.push_back({"INFO", "waiting for vector to stop (up to 65 s)"});
    // After the grace period, the stop is reported at WARN as two records: the SIGKILL, and the
    // kill itself.
    want.push_back({"WARN", "vector did not stop gracefully, sending SIGKILL"});
    want.push_back({"WARN", "vector killed after timeout"});
    EXPECT_EQ(records(r.out), render(want, false));
}

}  // namespace
}  // namespace mlf::test
