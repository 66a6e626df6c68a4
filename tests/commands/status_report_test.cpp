// The status report with plain stand-ins for the process finder and the
// metrics source: every branch of the report without starting anything.
#include "commands/status_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "support/json_schema.h"

namespace mlf::commands::status {
namespace {

using json = nlohmann::json;
using vector::ApiKind;
using vector::ComponentMetrics;
using vector::Metrics;

struct FakeFinder final : ProcessFinder {
    Result<Processes> found = Processes{};
    bool installed = true;
    Result<std::string> installedAnswer = fail(Error("vector binary not found"));
    int versionQueries = 0;
    Result<Processes> find() override { return found; }
    bool collectorInstalled() override { return installed; }
    Result<std::string> installedVersion() override {
        ++versionQueries;
        return installedAnswer;
    }
};

struct FakeSource final : MetricsSource {
    Result<bool> healthAnswer = true;
    Result<vector::Readings> readings = vector::Readings{};
    Result<std::string> versionAnswer = std::string("0.57.0 (x86_64-unknown-linux-gnu)");
    Delivery deliveryAnswer = Delivery{"127.0.0.1:9598", false, vector::DeliveryMetrics{}};
    int calls = 0;
    int deliveryCalls = 0;
    Result<bool> health() override {
        ++calls;
        return healthAnswer;
    }
    Result<vector::Readings> components() override {
        ++calls;
        return readings;
    }
    Result<std::string> version() override {
        ++calls;
        return versionAnswer;
    }
    Delivery delivery() override {
        ++deliveryCalls;
        return deliveryAnswer;
    }
};

const Paths TestPaths{"/srv/fwd/", "/srv/fwd/vector.yaml", "/srv/fwd/vector.log", "/srv/fwd/morvane-log-forwarder.pid"};

const std::string Heading = "Morvane Log Forwarder Status\n============================\n\n";
const std::string StartHint = "\nStart with: systemctl start morvane-log-forwarder\n";
const std::string PathLines =
    "Logs:   journalctl -u morvane-log-forwarder\n"
    "Config: /srv/fwd//morvane.conf\n";

Processes running(pid_t daemon = 812, std::optional<pid_t> collector = 830) {
    return Processes{daemon, collector, "/usr/bin/vector"};
}

vector::Readings twoForwarders(ApiKind kind) {
    Metrics m;
    m.sources = {{"app", {1000, 1000, 10}}, {"edge_syslog", {500, 500, 0}}};
    m.sinks = {{"morvane_sink_app", {1000, 995, 0}}, {"morvane_sink_edge_syslog", {500, 495, 0}}};
    m.transforms = {"parse_syslog_edge_syslog"};
    return vector::Readings{kind, m};
}

const std::string TwoForwardersBlock =
    "Components: 2 sources, 2 destinations\n"
    "\n"
    "Metrics (total):\n"
    "  Events In:  1500\n"
    "  Events Out: 1490\n"
    "\n"
    "Forwarders:\n"
    "  [app]:\n"
    "    Events In:  1000\n"
    "    Events Out: 995\n"
    "  [edge_syslog]:\n"
    "    Events In:  500\n"
    "    Events Out: 495\n";

// What the default stand-in's metrics endpoint tells of the two forwarders.
const std::string NoDeliveryYet =
    "Delivery (127.0.0.1:9598):\n"
    "  [app]: no metrics yet\n"
    "  [edge_syslog]: no metrics yet\n";

std::string verboseBlock(const std::string& version, const std::string& metrics,
                         const std::string& binary = "/usr/bin/vector") {
    return "\n"
           "Detailed Information (--verbose)\n"
           "=================================\n"
           "\n"
           "Log Forwarder PID: 812\n"
           "Vector PID:     830\n"
           "Vector Binary:  " +
           binary +
           "\n"
           "Vector Version: " +
           version +
           "\n"
           "\n"
           "Configuration Files:\n"
           "  Main:    /srv/fwd//morvane.conf\n"
           "  Forwarders: /srv/fwd//forwarders.d/\n"
           "  Vector:  /srv/fwd/vector.yaml\n"
           "\n"
           "Log Files:\n"
           "  Log Forwarder: journalctl -u morvane-log-forwarder\n"
           "  Vector: /srv/fwd/vector.log\n" +
           metrics;
}

struct Outcome {
    int code;
    std::string out;
};

Outcome report(FakeFinder& finder, FakeSource& source, const Options& options, const Paths& paths = TestPaths) {
    std::ostringstream out;
    const int code = writeStatus(out, finder, source, paths, options);
    return Outcome{code, out.str()};
}

TEST(StatusReport, Text) {
    struct Case {
        const char* name;
        Result<Processes> found;
        bool installed;
        Result<bool> health;
        Result<vector::Readings> readings;
        Result<std::string> version;
        bool verbose;
        std::string want;
        bool asksTheApi;
    };
    const Error boom("failed to get Vector metrics: vector API returned gRPC status 14 (UNAVAILABLE): down");
    const Case cases[] = {
        {"daemon not running", Processes{}, true, true, twoForwarders(ApiKind::Grpc), "", true,
         Heading + "Status:     Not running\n" + StartHint, false},
        {"PID file unreadable", fail(Error("failed to read the PID file: open /run/x.pid: permission denied")), true,
         true, twoForwarders(ApiKind::Grpc), "", false,
         Heading + "Status:     Error - failed to read the PID file: open /run/x.pid: permission denied\n", false},
        {"collector executable missing", running(812, std::nullopt), false, true, twoForwarders(ApiKind::Grpc), "",
         true,
         Heading + "Status:     Running (PID: 812)\n"
                   "Health:     Error - Vector binary not found\n"
                   "\n"
                   "Vector binary not found. Ensure the log forwarder package was installed correctly.\n",
         false},
        {"executable gone while the collector runs", running(), false, true, twoForwarders(ApiKind::Grpc), "0.57.0",
         true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines +
             verboseBlock("0.57.0",
                          "\nVector Metrics:\n"
                          "  gRPC API:        Responding\n"
                          "  Components:      5 total (2 sources, 2 sinks, 1 transforms)\n",
                          "/usr/bin/vector (missing)"),
         true},
        {"collector not running", running(812, std::nullopt), true, true, twoForwarders(ApiKind::Grpc), "", true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Error - Vector process not running\n" + StartHint,
         false},
        {"healthy", running(), true, true, twoForwarders(ApiKind::Grpc), "", false,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines,
         true},
        {"unhealthy", running(), true, false, twoForwarders(ApiKind::GraphQL), "", false,
         Heading + "Status:     Running (PID: 812)\nHealth:     Unhealthy\n" + TwoForwardersBlock + "\n" +
             NoDeliveryYet + "\n" + PathLines,
         true},
        {"nothing answers", running(), true, fail(Error("failed to query Vector health: Connection refused")),
         fail(boom), "", false,
         Heading +
             "Status:     Running (PID: 812)\n"
             "Health:     Error - failed to query Vector health: Connection refused\n"
             "\n"
             "Metrics:    Could not query metrics: failed to get Vector metrics: vector API returned gRPC status 14 "
             "(UNAVAILABLE): down\n"
             "\n"
             "Delivery (127.0.0.1:9598): no forwarders\n"
             "\n" +
             PathLines,
         true},
        {"no components", running(), true, true, vector::Readings{}, "", false,
         Heading +
             "Status:     Running (PID: 812)\nHealth:     Healthy\nComponents: 0 sources, 0 destinations\n\n"
             "Metrics (total):\n  Events In:  0\n  Events Out: 0\n\n"
             "Delivery (127.0.0.1:9598): no forwarders\n\n" +
             PathLines,
         true},
        {"verbose over gRPC", running(), true, true, twoForwarders(ApiKind::Grpc), "0.57.0 (x86_64 abc 2026-08-01)",
         true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines +
             verboseBlock("0.57.0 (x86_64 abc 2026-08-01)",
                          "\nVector Metrics:\n"
                          "  gRPC API:        Responding\n"
                          "  Components:      5 total (2 sources, 2 sinks, 1 transforms)\n"),
         true},
        {"verbose over GraphQL", running(), true, true, twoForwarders(ApiKind::GraphQL), "0.54.0", true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines +
             verboseBlock("0.54.0",
                          "\nVector Metrics:\n"
                          "  GraphQL API:     Responding\n"
                          "  Components:      5 total (2 sources, 2 sinks, 1 transforms)\n"),
         true},
        {"verbose, a release newer than any known", running(), true, true, twoForwarders(ApiKind::GraphQL),
         "0.70.1 (x86_64)", true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines +
             verboseBlock("0.70.1 (x86_64)\n  Warning: Vector 0.70.1 is newer than the newest release this program "
                          "knows (0.58); writing the document for 0.58",
                          "\nVector Metrics:\n"
                          "  GraphQL API:     Responding\n"
                          "  Components:      5 total (2 sources, 2 sinks, 1 transforms)\n"),
         true},
        {"verbose, a release older than any known", running(), true, true, twoForwarders(ApiKind::GraphQL), "0.40.0",
         true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n" + TwoForwardersBlock + "\n" + NoDeliveryYet +
             "\n" + PathLines +
             verboseBlock("0.40.0\n  Warning: Vector 0.40.0 is older than the oldest release this program knows "
                          "(0.54); writing the document for 0.54",
                          "\nVector Metrics:\n"
                          "  GraphQL API:     Responding\n"
                          "  Components:      5 total (2 sources, 2 sinks, 1 transforms)\n"),
         true},
        {"verbose without metrics or version", running(), true, true, fail(boom),
         fail(Error("failed to get Vector version: failed to query Vector API: timed out")), true,
         Heading + "Status:     Running (PID: 812)\nHealth:     Healthy\n\nMetrics:    Could not query metrics: " +
             boom.message() + "\n\nDelivery (127.0.0.1:9598): no forwarders\n\n" + PathLines +
             verboseBlock("(version check failed: failed to get Vector version: failed to query Vector API: timed out; "
                          "installed version: vector binary not found)",
                          ""),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinder finder;
        finder.found = c.found;
        finder.installed = c.installed;
        FakeSource source;
        source.healthAnswer = c.health;
        source.readings = c.readings;
        source.versionAnswer = c.version;
        Options options;
        options.verbose = c.verbose;
        const Outcome r = report(finder, source, options);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.want);
        EXPECT_EQ(source.calls > 0, c.asksTheApi);
    }
}

TEST(StatusReport, VersionFromTheApiElseTheExecutable) {
    // The running collector's version when its API tells it; else the
    // executable's answer, labelled; a failure only when neither tells. Text
    // and JSON say the same.
    const Error noVersion("failed to get Vector version: GraphQL answer without meta.versionString");
    struct Case {
        const char* name;
        Result<std::string> api;
        Result<std::string> executable;
        std::string wantLine;  // the verbose line
        json wantVersion;
        json wantSource;
        std::vector<std::string> wantErrors;
        int wantQueries;  // of the executable
    };
    const Case cases[] = {
        {"from the API",
         std::string("0.57.0"),
         std::string("vector 0.58.0"),
         "Vector Version: 0.57.0\n",
         "0.57.0",
         "api",
         {},
         0},
        {"from the executable",
         fail(noVersion),
         std::string("vector 0.54.0 (x86_64-unknown-linux-gnu)"),
         "Vector Version: vector 0.54.0 (x86_64-unknown-linux-gnu) (installed version: the running collector's API "
         "did not tell)\n",
         "vector 0.54.0 (x86_64-unknown-linux-gnu)",
         "executable",
         {},
         1},
        {"neither",
         fail(noVersion),
         fail(Error("failed to get Vector version: exit status 1")),
         "Vector Version: (version check failed: " + noVersion.message() +
             "; installed version: failed to get Vector version: exit status 1)\n",
         nullptr,
         nullptr,
         {noVersion.message() + "; installed version: failed to get Vector version: exit status 1"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Format format : {Format::Text, Format::Json}) {
            FakeFinder finder;
            finder.found = running();
            finder.installedAnswer = c.executable;
            FakeSource source;
            source.readings = twoForwarders(ApiKind::GraphQL);
            source.versionAnswer = c.api;
            Options options;
            options.verbose = true;
            options.output = format;
            const Outcome r = report(finder, source, options);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(finder.versionQueries, c.wantQueries);
            if (format == Format::Text) {
                EXPECT_NE(r.out.find("\n" + c.wantLine), std::string::npos) << r.out;
                continue;
            }
            const json doc = json::parse(r.out);
            EXPECT_EQ(doc["vector"]["version"], c.wantVersion);
            EXPECT_EQ(doc["vector"]["version_source"], c.wantSource);
            EXPECT_EQ(doc["errors"], json(c.wantErrors));
        }
    }
}

TEST(StatusReport, OutsideTextIsEscaped) {
    FakeFinder finder;
    finder.found = running();
    FakeSource source;
    Metrics m;
    m.sources = {{"evil\x1b[2J\x1b[31mINJECTED\nStatus:     Running", {1, 1, 0}}};
    source.readings = vector::Readings{ApiKind::Grpc, m};
    source.healthAnswer = fail(Error("failed to query Vector health: \x1b]0;title\x07\r"));
    source.versionAnswer = std::string(
        "0.57\xc2\x9b"
        "1m");
    Options options;
    options.verbose = true;
    const Paths paths{"/srv/a\nb", "/srv/\x1b[Jv.yaml", "/srv/v.log", "/srv/p.pid"};
    const Outcome r = report(finder, source, options, paths);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  [evil\\x1b[2J\\x1b[31mINJECTED\\nStatus:     Running]:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Health:     Error - failed to query Vector health: \\x1b]0;title\\a\\r\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Config: /srv/a\\nb/morvane.conf\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Vector:  /srv/\\x1b[Jv.yaml\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Vector Version: 0.57\\u009b1m\n"), std::string::npos) << r.out;
}

TEST(StatusReport, Summarize) {
    struct Want {
        int64_t in, out;
    };
    struct Case {
        const char* name;
        std::map<std::string, ComponentMetrics> sources;
        std::map<std::string, ComponentMetrics> sinks;
        std::map<std::string, Want> forwarders;
        int64_t eventsIn, eventsOut;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"matched pair", {{"app", {100, 100, 0}}}, {{"morvane_sink_app", {0, 99, 0}}}, {{"app", {100, 99}}}, 100, 99},
        {"ghost sink", {{"app", {100, 100, 0}}}, {{"morvane_sink_ghost", {0, 7, 0}}}, {{"app", {100, 0}}}, 100, 7},
        {"unprefixed sink", {{"audit", {5, 5, 0}}}, {{"audit", {0, 4, 0}}}, {{"audit", {5, 4}}}, 5, 4},
        {"prefix is case-sensitive", {{"x", {5, 5, 0}}}, {{"Morvane_sink_x", {0, 4, 0}}}, {{"x", {5, 0}}}, 5, 4},
        {"bare prefix is the empty name", {{"", {3, 3, 0}}}, {{"morvane_sink_", {0, 2, 0}}}, {{"", {3, 2}}}, 3, 2},
        {"two sinks for one name: the last in order wins, both count",
         {{"app", {10, 10, 0}}},
         {{"app", {0, 1, 0}}, {"morvane_sink_app", {0, 2, 0}}},
         {{"app", {10, 2}}},
         10,
         3},
        {"sums saturate",
         {{"a", {max, max, 0}}, {"b", {max - 1, max - 1, 0}}},
         {{"morvane_sink_a", {0, max, 0}}, {"morvane_sink_b", {0, 5, 0}}},
         {{"a", {max, max}}, {"b", {max - 1, 5}}},
         max,
         max},
        {"the metrics components are components, not forwarders",
         {{"app", {4, 4, 0}}, {"morvane_metrics_internal", {0, 900, 0}}, {"morvane_metrics_build", {0, 60, 0}}},
         {{"morvane_sink_app", {0, 3, 0}}, {"morvane_metrics_exporter", {0, 960, 0}}},
         {{"app", {4, 3}}},
         4,
         3},
        {"nothing", {}, {}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Metrics m;
        m.sources = c.sources;
        m.sinks = c.sinks;
        m.transforms = {"t"};
        const Totals t = summarize(m);
        EXPECT_EQ(t.sources, static_cast<int64_t>(c.sources.size()));
        EXPECT_EQ(t.sinks, static_cast<int64_t>(c.sinks.size()));
        EXPECT_EQ(t.transforms, 1);
        EXPECT_EQ(t.components, t.sources + t.sinks + 1);
        EXPECT_EQ(t.eventsIn, c.eventsIn);
        EXPECT_EQ(t.eventsOut, c.eventsOut);
        ASSERT_EQ(t.forwarders.size(), c.forwarders.size());
        for (const auto& [name, want] : c.forwarders) {
            ASSERT_TRUE(t.forwarders.contains(name)) << name;
            EXPECT_EQ(t.forwarders.at(name).eventsIn, want.in) << name;
            EXPECT_EQ(t.forwarders.at(name).eventsOut, want.out) << name;
        }
    }
}

TEST(StatusReport, JsonFollowsTheDocumentedSchema) {
    struct Case {
        const char* name;
        Result<Processes> found;
        Result<bool> health;
        Result<vector::Readings> readings;
        json want;  // members compared; the rest only checked against the schema
    };
    const Case cases[] = {
        {"running and healthy",
         running(),
         true,
         twoForwarders(ApiKind::Grpc),
         {{"daemon", {{"running", true}, {"pid", 812}}},
          {"vector",
           {{"installed", true},
            {"running", true},
            {"pid", 830},
            {"path", "/usr/bin/vector"},
            {"version", "0.57.0 (x86_64-unknown-linux-gnu)"},
            {"version_source", "api"},
            {"health", "healthy"},
            {"api", "grpc"}}},
          {"metrics",
           {{"events_in", 1500},
            {"events_out", 1490},
            {"sources", 2},
            {"transforms", 1},
            {"sinks", 2},
            {"components", 5},
            {"forwarders",
             {{{"name", "app"}, {"events_in", 1000}, {"events_out", 995}},
              {{"name", "edge_syslog"}, {"events_in", 500}, {"events_out", 495}}}}}},
          {"errors", json::array()}}},
        {"not running",
         Processes{},
         true,
         twoForwarders(ApiKind::Grpc),
         {{"daemon", {{"running", false}, {"pid", nullptr}}},
          {"vector",
           {{"installed", true},
            {"running", false},
            {"pid", nullptr},
            {"path", nullptr},
            {"version", nullptr},
            {"version_source", nullptr},
            {"health", nullptr},
            {"api", nullptr}}},
          {"metrics", nullptr},
          {"errors", json::array()}}},
        {"collector not running",
         running(812, std::nullopt),
         true,
         twoForwarders(ApiKind::Grpc),
         {{"daemon", {{"running", true}, {"pid", 812}}},
          {"vector",
           {{"installed", true},
            {"running", false},
            {"pid", nullptr},
            {"path", "/usr/bin/vector"},
            {"health", nullptr},
            {"api", nullptr},
            {"version", nullptr},
            {"version_source", nullptr}}}}},
        {"unhealthy over GraphQL",
         running(),
         false,
         twoForwarders(ApiKind::GraphQL),
         {{"vector",
           {{"installed", true},
            {"running", true},
            {"pid", 830},
            {"path", "/usr/bin/vector"},
            {"version", "0.57.0 (x86_64-unknown-linux-gnu)"},
            {"version_source", "api"},
            {"health", "unhealthy"},
            {"api", "graphql"}}}}},
        {"nothing answers",
         running(),
         fail(Error("failed to query Vector health: refused")),
         fail(Error("failed to get Vector metrics: refused")),
         {{"vector",
           {{"installed", true},
            {"running", true},
            {"pid", 830},
            {"path", "/usr/bin/vector"},
            {"version", "0.57.0 (x86_64-unknown-linux-gnu)"},
            {"version_source", "api"},
            {"health", "error"},
            {"api", nullptr}}},
          {"metrics", nullptr},
          {"errors", {"failed to query Vector health: refused", "failed to get Vector metrics: refused"}}}},
        {"PID file unreadable",
         fail(Error("failed to read the PID file: \x1b[2J")),
         true,
         vector::Readings{},
         {{"daemon", {{"running", false}, {"pid", nullptr}}}, {"errors", {"failed to read the PID file: \x1b[2J"}}}},
    };
    const json schema = test::statusSchema();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinder finder;
        finder.found = c.found;
        FakeSource source;
        source.healthAnswer = c.health;
        source.readings = c.readings;
        Options options;
        options.output = Format::Json;
        const Outcome r = report(finder, source, options);
        EXPECT_EQ(r.code, 0);
        ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "control characters are escaped";
        const json doc = json::parse(r.out);
        EXPECT_EQ(test::schemaViolations(schema, doc), std::vector<std::string>{}) << r.out;
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(doc[key], value) << key;
        EXPECT_EQ(doc["schema_version"], 2);
        EXPECT_EQ(doc["paths"], (json{{"config", "/srv/fwd//morvane.conf"},
                                      {"forwarders", "/srv/fwd//forwarders.d/"},
                                      {"vector_config", "/srv/fwd/vector.yaml"},
                                      {"vector_log", "/srv/fwd/vector.log"},
                                      {"pid_file", "/srv/fwd/morvane-log-forwarder.pid"},
                                      {"daemon_log_command", "journalctl -u morvane-log-forwarder"}}));
    }
}

TEST(StatusReport, TheSchemaCheckCatchesDeviations) {
    const json schema = test::statusSchema();
    FakeFinder finder;
    finder.found = running();
    FakeSource source;
    source.readings = twoForwarders(ApiKind::Grpc);
    Options options;
    options.output = Format::Json;
    const json good = json::parse(report(finder, source, options).out);
    ASSERT_EQ(test::schemaViolations(schema, good), std::vector<std::string>{});
    struct Case {
        const char* name;
        json::json_pointer at;
        std::optional<json> value;  // none: removed
    };
    const Case cases[] = {
        {"member missing", json::json_pointer("/vector/api"), std::nullopt},
        {"unknown member", json::json_pointer("/daemon/uptime"), json(5)},
        {"wrong type", json::json_pointer("/daemon/pid"), json("812")},
        {"value outside the enum", json::json_pointer("/vector/health"), json("fine")},
        {"negative count", json::json_pointer("/metrics/events_in"), json(-1)},
        {"forwarder without name", json::json_pointer("/metrics/forwarders/0/name"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json bad = good;
        if (c.value) {
            bad[c.at] = *c.value;
        } else {
            bad[c.at.parent_pointer()].erase(c.at.back());
        }
        EXPECT_FALSE(test::schemaViolations(schema, bad).empty());
    }
}

TEST(StatusReport, CheckLineAndExitStatus) {
    struct Case {
        const char* name;
        Result<Processes> found;
        Result<bool> health;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"all well", running(), true, 0, "OK: daemon running (PID 812), Vector running (PID 830), healthy\n"},
        {"unhealthy", running(), false, 1, "FAIL: daemon running (PID 812), Vector running (PID 830), unhealthy\n"},
        {"health unknown", running(), fail(Error("failed to query Vector health: refused")), 1,
         "FAIL: daemon running (PID 812), Vector running (PID 830), health check failed: failed to query Vector "
         "health: refused\n"},
        {"collector not running", running(812, std::nullopt), true, 1,
         "FAIL: daemon running (PID 812), Vector not running\n"},
        {"daemon not running", Processes{}, true, 1, "FAIL: daemon not running\n"},
        {"PID file unreadable", fail(Error("failed to read the PID file: denied")), true, 1,
         "FAIL: failed to read the PID file: denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinder finder;
        finder.found = c.found;
        FakeSource source;
        source.healthAnswer = c.health;
        Options options;
        options.check = true;
        const Outcome r = report(finder, source, options);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.line);
        EXPECT_LE(source.calls, 1) << "the check asks only for the health (and the metrics endpoint)";

        options.output = Format::Json;
        const Outcome j = report(finder, source, options);
        EXPECT_EQ(j.code, c.code) << "with --output json the check still sets the exit status";
        EXPECT_TRUE(json::accept(j.out)) << j.out;
    }
}

// The figures of one component, set by `fill`.
template <typename Fill>
vector::ComponentDelivery figures(Fill fill) {
    vector::ComponentDelivery d;
    fill(d);
    return d;
}

TEST(StatusReport, DeliveryByForwarder) {
    vector::DeliveryMetrics m;
    m.components = {
        {"app", figures([](auto& d) {
             d.errors = 1;
             d.discarded = 2;
             d.bufferBytes = 999;  // not the sink's: not the forwarder's buffer
         })},
        {"parse_syslog_app", figures([](auto& d) {
             d.errors = 10;
             d.discardedIntentionally = 3;
             d.valuesLeftOut = 1;
         })},
        {"morvane_sink_app", figures([](auto& d) {
             d.errors = 100;
             d.bufferBytes = 50;
             d.bufferMaxBytes = 200;
             d.bufferEvents = 9;
             d.bufferMaxEvents = 10;
             d.bufferDiscarded = 4;
             d.responses.serverError = 7;
             d.requestErrors = 5;
         })},
        {"morvane_sink_bytes", figures([](auto& d) {
             d.bufferBytes = 199;
             d.bufferMaxBytes = 200;
         })},
        {"morvane_sink_zero_limit", figures([](auto& d) {
             d.bufferBytes = 5;
             d.bufferMaxBytes = 0;
         })},
        {"morvane_sink_over", figures([](auto& d) {
             d.bufferEvents = 30;
             d.bufferMaxEvents = 10;
         })},
        {"internal_metrics", figures([](auto& d) { d.errors = 1; })},
        {"other_sink", figures([](auto& d) { d.errors = 1; })},
    };
    Metrics api;
    api.sinks = {{"morvane_sink_quiet", {}}, {"prometheus", {}}};
    api.sources = {{"quiet", {}}, {"unpaired", {}}};

    const auto all = deliveryByForwarder(m, &api);
    std::vector<std::string> names;
    for (const auto& entry : all) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "bytes", "over", "quiet", "zero_limit"}));

    const ForwarderDelivery& app = all.at("app");
    EXPECT_TRUE(app.reported);
    EXPECT_EQ(app.figures.errors, 111) << "source, parsing step and sink add up";
    EXPECT_EQ(app.figures.discarded, 2);
    EXPECT_EQ(app.figures.discardedIntentionally, 3);
    EXPECT_EQ(app.figures.bufferDiscarded, 4);
    EXPECT_EQ(app.figures.responses.serverError, 7);
    EXPECT_EQ(app.figures.requestErrors, 5);
    EXPECT_EQ(app.figures.valuesLeftOut, 1);
    EXPECT_EQ(app.figures.bufferBytes, 50) << "the buffer is the sink's";
    EXPECT_EQ(app.fillPercent, 90) << "events are fuller than bytes";

    EXPECT_EQ(all.at("bytes").fillPercent, 99) << "whole percent, rounded down";
    EXPECT_EQ(all.at("zero_limit").fillPercent, std::nullopt);
    EXPECT_EQ(all.at("over").fillPercent, 300) << "shown as told, not capped";
    EXPECT_FALSE(all.at("quiet").reported);
    EXPECT_EQ(all.at("quiet").fillPercent, std::nullopt);

    EXPECT_EQ(deliveryByForwarder(m, nullptr).size(), 4u) << "without the API, the endpoint's sinks name them";
}

// One forwarder's delivery as the endpoint tells it, in every output form:
// the text line, the JSON numbers and --check agree.
TEST(StatusReport, DeliveryInEveryForm) {
    const auto sinkWith = [](int64_t bytes, int64_t limit) {
        vector::DeliveryMetrics m;
        m.components["morvane_sink_app"] = figures([&](auto& d) {
            d.bufferBytes = bytes;
            d.bufferMaxBytes = limit;
            d.bufferEvents = 12;
            d.discarded = 4;
            d.discardedIntentionally = 1;
            d.bufferDiscarded = 6;
            d.bufferDiscardedIntentionally = 2;
            d.errors = 3;
            d.responses = {0, 10, 0, 1, 5, 0};
            d.requestErrors = 2;
        });
        return m;
    };
    const std::string figuresLine =
        "discarded 4 + 1 intentionally, buffer discarded 6 + 2 intentionally, errors 3, "
        "responses 1xx 0 2xx 10 3xx 0 4xx 1 5xx 5 other 0, request errors 2\n";
    const std::string checkHead = "daemon running (PID 812), Vector running (PID 830), healthy";
    struct Case {
        const char* name;
        Delivery delivery;
        std::string text;  // the Delivery block
        json member;       // the delivery member
        int checkCode;
        std::string check;
    };
    const Case cases[] = {
        {"buffer near full",
         {"127.0.0.1:9598", false, sinkWith(960, 1000)},
         "Delivery (127.0.0.1:9598):\n  [app]: buffer 96% (960 of 1000 bytes, 12 of - events), " + figuresLine,
         {{"endpoint", "127.0.0.1:9598"},
          {"state", "read"},
          {"error", nullptr},
          {"forwarders",
           {{{"name", "app"},
             {"reported", true},
             {"buffer",
              {{"bytes", 960}, {"max_bytes", 1000}, {"events", 12}, {"max_events", nullptr}, {"fill_percent", 96}}},
             {"discarded", {{"unintentional", 4}, {"intentional", 1}}},
             {"buffer_discarded", {{"unintentional", 6}, {"intentional", 2}}},
             {"errors", 3},
             {"responses", {{"1xx", 0}, {"2xx", 10}, {"3xx", 0}, {"4xx", 1}, {"5xx", 5}, {"other", 0}}},
             {"request_errors", 2},
             {"values_left_out", 0}}}}},
         1,
         "FAIL: " + checkHead + ", buffer of forwarder [app] 96% full\n"},
        {"exactly at the threshold",
         {"127.0.0.1:9598", false, sinkWith(95, 100)},
         "Delivery (127.0.0.1:9598):\n  [app]: buffer 95% (95 of 100 bytes, 12 of - events), " + figuresLine,
         {{"state", "read"}},
         1,
         "FAIL: " + checkHead + ", buffer of forwarder [app] 95% full\n"},
        {"just below",
         {"127.0.0.1:9598", false, sinkWith(949, 1000)},
         "Delivery (127.0.0.1:9598):\n  [app]: buffer 94% (949 of 1000 bytes, 12 of - events), " + figuresLine,
         {{"state", "read"}},
         0,
         "OK: " + checkHead + "\n"},
        {"endpoint off",
         {"", true, vector::DeliveryMetrics{}},
         "Delivery:   Off (metrics_address: off)\n",
         {{"endpoint", nullptr}, {"state", "off"}, {"error", nullptr}, {"forwarders", json::array()}},
         0,
         "OK: " + checkHead + "\n"},
        {"endpoint down",
         {"127.0.0.1:9598", false, fail(Error("failed to read http://127.0.0.1:9598/metrics: \x1b[2J"))},
         "Delivery:   Could not read metrics: failed to read http://127.0.0.1:9598/metrics: \\x1b[2J\n",
         {{"endpoint", "127.0.0.1:9598"},
          {"state", "error"},
          {"error", "failed to read http://127.0.0.1:9598/metrics: \x1b[2J"},
          {"forwarders", json::array()}},
         0,
         "OK: " + checkHead + ", buffers not checked: failed to read http://127.0.0.1:9598/metrics: \\x1b[2J\n"},
        {"a name from outside",
         {"127.0.0.1:9598", false,
          [] {
              vector::DeliveryMetrics m;
              m.components["morvane_sink_e\x1b[31m\nStatus: x"] = figures([](auto& d) {
                  d.bufferEvents = 10;
                  d.bufferMaxEvents = 10;
                  d.valuesLeftOut = 2;
              });
              return m;
          }()},
         "Delivery (127.0.0.1:9598):\n  [e\\x1b[31m\\nStatus: x]: buffer 100% (- of - bytes, 10 of 10 events), "
         "discarded 0 + 0 intentionally, buffer discarded 0 + 0 intentionally, errors 0, responses 1xx 0 2xx 0 3xx 0 "
         "4xx 0 5xx 0 other 0, request errors 0, 2 values left out (not counts)\n",
         {{"state", "read"}},
         1,
         "FAIL: " + checkHead + ", buffer of forwarder [e\\x1b[31m\\nStatus: x] 100% full\n"},
    };
    const json schema = test::statusSchema();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinder finder;
        finder.found = running();
        FakeSource source;
        source.readings = vector::Readings{};
        source.deliveryAnswer = c.delivery;

        const Outcome text = report(finder, source, Options{});
        EXPECT_EQ(text.code, 0);
        EXPECT_NE(text.out.find("\n\n" + c.text + "\n" + PathLines), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;

        Options jsonOptions;
        jsonOptions.output = Format::Json;
        const Outcome j = report(finder, source, jsonOptions);
        const json doc = json::parse(j.out);
        EXPECT_EQ(test::schemaViolations(schema, doc), std::vector<std::string>{}) << j.out;
        for (const auto& [key, value] : c.member.items()) EXPECT_EQ(doc["delivery"][key], value) << key;
        EXPECT_EQ(doc["errors"], json::array()) << "the endpoint's failure is the delivery member's own";

        Options checkOptions;
        checkOptions.check = true;
        source.deliveryCalls = 0;
        const Outcome check = report(finder, source, checkOptions);
        EXPECT_EQ(check.code, c.checkCode);
        EXPECT_EQ(check.out, c.check);
        EXPECT_EQ(source.deliveryCalls, 1);

        checkOptions.output = Format::Json;
        EXPECT_EQ(report(finder, source, checkOptions).code, c.checkCode) << "JSON and the check line agree";
    }
}

TEST(StatusReport, DeliveryIsNotAskedWithoutACollector) {
    FakeFinder finder;
    finder.found = running(812, std::nullopt);
    FakeSource source;
    Options options;
    options.output = Format::Json;
    const json doc = json::parse(report(finder, source, options).out);
    EXPECT_EQ(doc["delivery"], nullptr);
    EXPECT_EQ(report(finder, source, Options{}).out.find("Delivery"), std::string::npos);
    EXPECT_EQ(source.deliveryCalls, 0);
}

}  // namespace
}  // namespace mlf::commands::status

namespace mlf::commands::status {
namespace {

struct FakeRecord final : SupervisionSource {
    Result<DaemonState> answer = DaemonState{};
    std::string onDisk = "digest-1";
    Result<DaemonState> state() override { return answer; }
    std::string configOnDisk() override { return onDisk; }
};

DaemonState stateWith(std::optional<LastReload> last, std::vector<LeftOutForwarder> leftOut = {}) {
    DaemonState s;
    s.generation = 3;
    s.startedAt = "2026-12-18T01:00:00Z";
    s.configSha256 = "digest-1";
    s.lastReload = std::move(last);
    s.leftOut = std::move(leftOut);
    return s;
}

TEST(StatusReport, TheDaemonsRecord) {
    const LastReload applied{"2026-12-18T01:02:03Z", ReloadOutcome::Applied, "", "", "applied (generation 3)"};
    const LastReload rejected{"2026-12-18T01:02:03Z", ReloadOutcome::Rejected, "vector validate: \"bad sink\"", "",
                              "rejected: vector validate: \"bad sink\""};
    const std::vector<LeftOutForwarder> oneLeftOut{
        {"db", {"insufficient permissions to read file: /var/log/db/x.log"}}};
    struct Case {
        const char* name;
        Result<DaemonState> state;
        std::string onDisk;
        std::string wantLines;  // between the components line and the metrics
        int wantCheck;
        std::string wantCheckTail;  // after "daemon running (PID 812), Vector running (PID 830), "
        json wantJson;              // the supervision member
    };
    const Case cases[] = {
        {"not reloaded",
         stateWith(std::nullopt),
         "digest-1",
         "Generation: 3, not reloaded since the start at 2026-12-18T01:00:00Z\n",
         0,
         "healthy",
         {{"generation", 3}, {"last_reload", nullptr}, {"changed_on_disk", false}, {"left_out", json::array()}}},
        {"applied, then changed on disk",
         stateWith(applied),
         "digest-2",
         "Generation: 3, last reload at 2026-12-18T01:02:03Z: applied (generation 3)\n"
         "Changes:    changed on disk since generation 3: run reload\n",
         0,
         "healthy",
         {{"generation", 3},
          {"last_reload",
           {{"time", "2026-12-18T01:02:03Z"},
            {"outcome", "applied"},
            {"reason", ""},
            {"result", "applied (generation 3)"}}},
          {"changed_on_disk", true},
          {"left_out", json::array()}}},
        {"rejected",
         stateWith(rejected),
         "digest-1",
         "Generation: 3, last reload at 2026-12-18T01:02:03Z: rejected: vector validate: \"bad sink\"\n",
         1,
         "healthy, last reload rejected: vector validate: \"bad sink\"",
         {{"generation", 3},
          {"last_reload",
           {{"time", "2026-12-18T01:02:03Z"},
            {"outcome", "rejected"},
            {"reason", "vector validate: \"bad sink\""},
            {"result", "rejected: vector validate: \"bad sink\""}}},
          {"changed_on_disk", false},
          {"left_out", json::array()}}},
        {"a forwarder left out",
         stateWith(std::nullopt, oneLeftOut),
         "digest-1",
         "Generation: 3, not reloaded since the start at 2026-12-18T01:00:00Z\n"
         "Left out:   db: insufficient permissions to read file: /var/log/db/x.log\n",
         1,
         "healthy, forwarders left out: db",
         {{"generation", 3},
          {"last_reload", nullptr},
          {"changed_on_disk", false},
          {"left_out",
           json::array({{{"forwarder", "db"},
                         {"reasons", json::array({"insufficient permissions to read file: /var/log/db/x.log"})}}})}}},
        {"record unreadable", Result<DaemonState>(fail(Error("failed to read the daemon's state: bad"))), "digest-1",
         "Generation: unknown - failed to read the daemon's state: bad\n", 0, "healthy", nullptr},
    };
    const json schema = test::statusSchema();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFinder finder;
        finder.found = running();
        FakeSource source;
        source.readings = twoForwarders(ApiKind::Grpc);
        FakeRecord record;
        record.answer = c.state;
        record.onDisk = c.onDisk;

        std::ostringstream text;
        EXPECT_EQ(writeStatus(text, finder, source, TestPaths, Options{}, &record), 0);
        const std::string components = "Components: 2 sources, 2 destinations\n";
        EXPECT_NE(text.str().find(components + c.wantLines + "\nMetrics (total):"), std::string::npos) << text.str();

        std::ostringstream check;
        Options checkOptions;
        checkOptions.check = true;
        EXPECT_EQ(writeStatus(check, finder, source, TestPaths, checkOptions, &record), c.wantCheck);
        EXPECT_EQ(check.str(), std::string(c.wantCheck == 0 ? "OK: " : "FAIL: ") +
                                   "daemon running (PID 812), Vector running (PID 830), " + c.wantCheckTail + "\n");

        std::ostringstream out;
        Options jsonOptions;
        jsonOptions.output = Format::Json;
        writeStatus(out, finder, source, TestPaths, jsonOptions, &record);
        const json doc = json::parse(out.str());
        EXPECT_EQ(test::schemaViolations(schema, doc), std::vector<std::string>{}) << out.str();
        EXPECT_EQ(doc["supervision"], c.wantJson);
    }
}

}  // namespace
}  // namespace mlf::commands::status
