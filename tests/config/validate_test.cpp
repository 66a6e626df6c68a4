#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "config/errors.h"
#include "config/models.h"
#include "config/places.h"
#include "config/validate.h"

namespace mlf {
namespace {

Forwarder httpFileForwarder() {
    Forwarder f;
    f.input.type = "file";
    f.input.path = "/var/log/app/*.log";
    f.output = httpOutput("https://example.test/ingest");
    return f;
}

Forwarder s3SyslogForwarder() {
    Forwarder f;
    f.input.type = "syslog";
    f.input.mode = "udp";
    f.input.address = "0.0.0.0:514";
    f.output = s3Output("example-log-bucket", "us-east-1");
    return f;
}

HttpOutput& httpOf(Forwarder& f) { return std::get<HttpOutput>(f.output.destination); }
S3Output& s3Of(Forwarder& f) { return std::get<S3Output>(f.output.destination); }

Config withForwarders(ForwarderMap forwarders) {
    Config c;
    c.forwarders = std::move(forwarders);
    return c;
}

// The messages of the failures a check reported, in order; empty on success.
std::vector<std::string> messagesOf(const Status& st) {
    std::vector<std::string> out;
    if (st) return out;
    for (const Error& p : problemsOf(st.error())) out.push_back(p.message());
    return out;
}

TEST(FixedErrorsTest, Messages) {
    const std::pair<const Error*, const char*> cases[] = {
        {&ErrInvalidLogLevel, "log_level must be one of: debug, info, warn, error"},
        {&ErrInvalidLogFormat, "log_format must be one of: text, json"},
        {&ErrInvalidConcurrency, "concurrency must be between 1 and 100"},
        {&ErrNoForwarders, "no forwarders configured: add at least one forwarder in forwarders.d/"},
        {&ErrEmptyForwarder, "forwarder has no configuration (empty YAML value)"},
        {&ErrMissingInputType, "input.type is required"},
        {&ErrInvalidInputType, "input.type must be 'file', 'syslog' or 'journald'"},
        {&ErrMissingOutputUrl, "output.url is required"},
        {&ErrInvalidOutputType, "output.type must be 'http' or 's3'"},
        {&ErrMissingS3Bucket, "output.bucket is required for s3 output type"},
        {&ErrInvalidS3Bucket,
         "output.bucket must be a valid S3 bucket name (3-63 chars, lowercase alphanumeric, hyphens, and dots)"},
        {&ErrMissingS3Region, "output.region is required for s3 output type"},
        {&ErrInvalidS3Region, "output.region must be a valid AWS region (e.g. us-east-1, eu-west-2)"},
        {&ErrInvalidS3KeyPrefix, "output.key_prefix must end with '/'"},
        {&ErrInvalidS3KeyPrefixChars,
         "output.key_prefix contains invalid characters: only alphanumeric, '/', '-', '_', '.', and strftime tokens "
         "(e.g. %Y, %m, %d) are allowed"},
        {&ErrInvalidS3KeyPrefixTraversal, "output.key_prefix must not contain '..' path traversal"},
        {&ErrInvalidForwarderName,
         "forwarder name must start with a letter and contain only alphanumeric characters, underscores, or hyphens "
         "(1-64 chars)"},
        {&ErrReservedForwarderName, "forwarder name must not start with 'morvane_sink_' (reserved for internal use)"},
        {&ErrReservedMetricsName, "forwarder name must not start with 'morvane_metrics_' (reserved for internal use)"},
        {&ErrInvalidMetricsAddress,
         "metrics_address must be an IP address and a port from 1 to 65535, such as 127.0.0.1:9598 or [::1]:9598, "
         "or off"},
        {&ErrMissingFilePath, "path is required for file source"},
        {&ErrInvalidReadFrom, "read_from must be 'beginning' or 'end'"},
        {&ErrMissingSyslogMode, "mode is required for syslog source (tcp or udp)"},
        {&ErrInvalidSyslogMode, "mode must be 'tcp' or 'udp' for syslog source"},
        {&ErrMissingSyslogAddress, "address is required for syslog source"},
        {&ErrInvalidInputFormat, "input.format must be 'syslog' or empty"},
        {&ErrInvalidInputParse, "input.parse must be 'json' or empty"},
        {&ErrParseRequiresSyslog, "input.parse: json requires either input.type: syslog or input.format: syslog"},
    };
    for (const auto& [err, message] : cases) EXPECT_EQ(err->message(), message);
}

TEST(ConfigValidateTest, FillsDefaultsAndLowerCases) {
    Config c = withForwarders({{"app", httpFileForwarder()}});
    ASSERT_TRUE(c.validate().has_value());
    EXPECT_EQ(c.defaultSourceBufferSize, "3GB");
    EXPECT_EQ(c.logLevel, "info");
    EXPECT_EQ(c.logFormat, "text");
    EXPECT_EQ(c.concurrency, 10);

    Config d = withForwarders({{"app", httpFileForwarder()}});
    d.defaultSourceBufferSize = "1 GiB";  // kept as written; the generator parses it again
    d.logLevel = "WARN";
    d.logFormat = "Json";
    d.concurrency = 100;
    ASSERT_TRUE(d.validate().has_value());
    EXPECT_EQ(d.defaultSourceBufferSize, "1 GiB");
    EXPECT_EQ(d.logLevel, "warn");
    EXPECT_EQ(d.logFormat, "json");
    EXPECT_EQ(d.concurrency, 100);

    // Defaults stay even when a later rule fails.
    Config e;
    e.concurrency = 0;
    auto st = e.validate();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().same(ErrNoForwarders));
    EXPECT_EQ(e.defaultSourceBufferSize, "3GB");
    EXPECT_EQ(e.logLevel, "info");
    EXPECT_EQ(e.logFormat, "text");
    EXPECT_EQ(e.concurrency, 10);
}

TEST(ConfigValidateTest, WhenFullDefaultsByInput) {
    Forwarder fileDropping = httpFileForwarder();
    fileDropping.output.whenFull = WhenFull::DropNewest;
    Forwarder syslogBlocking = s3SyslogForwarder();
    syslogBlocking.output.whenFull = WhenFull::Block;
    const std::pair<Forwarder, WhenFull> cases[] = {
        {httpFileForwarder(), WhenFull::Block},
        {s3SyslogForwarder(), WhenFull::DropNewest},
        {fileDropping, WhenFull::DropNewest},
        {syslogBlocking, WhenFull::Block},
    };
    for (const auto& [fwd, want] : cases) {
        Config cfg = withForwarders({{"app", fwd}});
        ASSERT_TRUE(cfg.validate().has_value());
        EXPECT_EQ(cfg.forwarders.at("app")->output.whenFull, want) << fwd.input.type;
    }
}

TEST(ConfigValidateTest, MainSettingsRules) {
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        std::vector<const Error*> want;  // every failure, in order; empty: passes
    };
    const Case cases[] = {
        {"level debug", [](Config& c) { c.logLevel = "debug"; }, {}},
        {"level ERROR", [](Config& c) { c.logLevel = "ERROR"; }, {}},
        {"level warning", [](Config& c) { c.logLevel = "warning"; }, {&ErrInvalidLogLevel}},
        {"format TEXT", [](Config& c) { c.logFormat = "TEXT"; }, {}},
        {"format yaml", [](Config& c) { c.logFormat = "yaml"; }, {&ErrInvalidLogFormat}},
        {"concurrency 1", [](Config& c) { c.concurrency = 1; }, {}},
        {"concurrency 100", [](Config& c) { c.concurrency = 100; }, {}},
        {"concurrency -1", [](Config& c) { c.concurrency = -1; }, {&ErrInvalidConcurrency}},
        {"concurrency 101", [](Config& c) { c.concurrency = 101; }, {&ErrInvalidConcurrency}},
        {"no forwarders", [](Config& c) { c.forwarders.clear(); }, {&ErrNoForwarders}},
        {"metrics address v4", [](Config& c) { c.metricsAddress = "0.0.0.0:9598"; }, {}},
        {"metrics address v6", [](Config& c) { c.metricsAddress = "[::1]:9100"; }, {}},
        {"metrics off", [](Config& c) { c.metricsAddress = "off"; }, {}},
        {"metrics without port", [](Config& c) { c.metricsAddress = "127.0.0.1"; }, {&ErrInvalidMetricsAddress}},
        {"metrics port 0", [](Config& c) { c.metricsAddress = "127.0.0.1:0"; }, {&ErrInvalidMetricsAddress}},
        {"metrics host name", [](Config& c) { c.metricsAddress = "localhost:9598"; }, {&ErrInvalidMetricsAddress}},
        {"metrics socket activation", [](Config& c) { c.metricsAddress = "systemd"; }, {&ErrInvalidMetricsAddress}},
        {"metrics OFF", [](Config& c) { c.metricsAddress = "OFF"; }, {&ErrInvalidMetricsAddress}},
        {"every fault reported, level first",
         [](Config& c) {
             c.logLevel = "x";
             c.logFormat = "y";
             c.concurrency = 500;
             c.forwarders.clear();
         },
         {&ErrInvalidLogLevel, &ErrInvalidLogFormat, &ErrInvalidConcurrency, &ErrNoForwarders}},
    };
    for (const auto& c : cases) {
        Config cfg = withForwarders({{"app", httpFileForwarder()}});
        c.edit(cfg);
        auto st = cfg.validate();
        if (c.want.empty()) {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
            continue;
        }
        ASSERT_FALSE(st.has_value()) << c.name;
        const std::vector<Error> problems = problemsOf(st.error());
        ASSERT_EQ(problems.size(), c.want.size()) << c.name << ": " << st.error().message();
        for (size_t i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(problems[i].same(*c.want[i])) << c.name << ": " << problems[i].message();
        }
        // The first failure stays reachable along the chain of the whole.
        EXPECT_TRUE(is(st.error(), *c.want.front())) << c.name;
        EXPECT_EQ(find<ForwarderValidationError>(st.error()), nullptr) << c.name;
    }
}

TEST(ConfigValidateTest, ForwarderNames) {
    struct Case {
        std::string name;
        const Error* want;
    };
    const Case cases[] = {
        {"a", nullptr},
        {"app-logs_2", nullptr},
        {"A" + std::string(63, 'b'), nullptr},
        {"A" + std::string(64, 'b'), &ErrInvalidForwarderName},
        {"", &ErrInvalidForwarderName},
        {"app.logs", &ErrInvalidForwarderName},
        {"app logs", &ErrInvalidForwarderName},
        {"1app", &ErrInvalidForwarderName},
        {"_app", &ErrInvalidForwarderName},
        {"app\n", &ErrInvalidForwarderName},
        {"\xc3\xa9t\xc3\xa9", &ErrInvalidForwarderName},
        {"morvane_sink_app", &ErrReservedForwarderName},
        {"morvane_sink_", &ErrReservedForwarderName},
        {"morvane_sink", nullptr},
        // The ids of the metrics components.
        {"morvane_metrics_internal", &ErrReservedMetricsName},
        {"morvane_metrics_exporter", &ErrReservedMetricsName},
        {"morvane_metrics_", &ErrReservedMetricsName},
        {"morvane_metrics", nullptr},
    };
    for (const auto& c : cases) {
        Config cfg = withForwarders({{c.name, httpFileForwarder()}});
        auto st = cfg.validate();
        if (c.want == nullptr) {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
            continue;
        }
        ASSERT_FALSE(st.has_value()) << c.name;
        const auto* fve = find<ForwarderValidationError>(st.error());
        ASSERT_NE(fve, nullptr) << c.name;
        EXPECT_EQ(fve->name, c.name);
        EXPECT_TRUE(fve->err.same(*c.want)) << c.name;
        EXPECT_TRUE(is(st.error(), *c.want)) << c.name;
    }
}

TEST(ConfigValidateTest, ForwardersWalkedInByteOrder) {
    Forwarder broken = httpFileForwarder();
    broken.input.type.clear();
    {
        Config cfg = withForwarders({{"b", broken}, {"a", broken}, {"c", httpFileForwarder()}});
        auto st = cfg.validate();
        EXPECT_EQ(messagesOf(st), (std::vector<std::string>{"forwarder \"a\": input.type is required",
                                                            "forwarder \"b\": input.type is required"}));
        const auto* first = find<ForwarderValidationError>(st.error());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->name, "a");
    }
    {
        Config cfg = withForwarders({{"app", broken}, {"Zed", broken}});
        EXPECT_EQ(messagesOf(cfg.validate()), (std::vector<std::string>{"forwarder \"Zed\": input.type is required",
                                                                        "forwarder \"app\": input.type is required"}));
    }
    {
        // The name rules of a forwarder come before its null-record check.
        Config cfg = withForwarders({{"a", std::nullopt}, {"b", httpFileForwarder()}});
        EXPECT_EQ(messagesOf(cfg.validate()),
                  (std::vector<std::string>{"forwarder \"a\": forwarder has no configuration (empty YAML value)"}));
        Config named = withForwarders({{"1bad", std::nullopt}});
        EXPECT_EQ(messagesOf(named.validate()),
                  (std::vector<std::string>{
                      "forwarder \"1bad\": forwarder name must start with a letter and contain only alphanumeric "
                      "characters, underscores, or hyphens (1-64 chars)",
                      "forwarder \"1bad\": forwarder has no configuration (empty YAML value)"}));
    }
}

TEST(ForwarderValidationErrorTest, MessageQuotesTheName) {
    Error err = forwarderValidationError("we\"ird\n", ErrMissingFilePath);
    EXPECT_EQ(err.message(), "forwarder \"we\\\"ird\\n\": path is required for file source");
    EXPECT_TRUE(is(err, ErrMissingFilePath));
    const auto* rec = find<ForwarderValidationError>(wrap(err, "outer"));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->name, "we\"ird\n");
}

struct ForwarderCase {
    const char* name;
    std::function<Forwarder()> make;
    std::vector<std::string> want;  // the messages of every failure, in order; empty: passes
};

std::vector<std::string> msgs(std::initializer_list<const Error*> errors) {
    std::vector<std::string> out;
    for (const Error* e : errors) out.push_back(e->message());
    return out;
}

Forwarder edited(Forwarder f, const std::function<void(Forwarder&)>& edit) {
    edit(f);
    return f;
}

TEST(ForwarderValidateTest, Rules) {
    auto http = [](std::function<void(Forwarder&)> e) { return [e] { return edited(httpFileForwarder(), e); }; };
    auto s3 = [](std::function<void(Forwarder&)> e) { return [e] { return edited(s3SyslogForwarder(), e); }; };
    auto bucket = [&](std::string b) { return s3([b](Forwarder& f) { s3Of(f).bucket = b; }); };
    auto region = [&](std::string r) { return s3([r](Forwarder& f) { s3Of(f).region = r; }); };
    auto prefix = [&](std::string p) { return s3([p](Forwarder& f) { s3Of(f).keyPrefix = p; }); };
    auto auth = [&](std::string type, std::string token) {
        return http([type, token](Forwarder& f) { httpOf(f).auth = SourceAuthConfig{type, token}; });
    };

    const ForwarderCase cases[] = {
        {"valid http file", http([](Forwarder&) {}), {}},
        {"valid s3 syslog", s3([](Forwarder&) {}), {}},
        {"missing input type", http([](Forwarder& f) { f.input.type = ""; }), msgs({&ErrMissingInputType})},
        {"input type File", http([](Forwarder& f) { f.input.type = "File"; }), msgs({&ErrInvalidInputType})},
        {"output type S3", http([](Forwarder& f) { f.output.type = "S3"; }), msgs({&ErrInvalidOutputType})},
        {"output type kafka", http([](Forwarder& f) { f.output.type = "kafka"; }), msgs({&ErrInvalidOutputType})},
        {"empty output type is http", http([](Forwarder& f) { f.output.type = ""; }), {}},
        {"empty output type needs url", http([](Forwarder& f) {
             f.output.type = "";
             httpOf(f).url = "";
         }),
         msgs({&ErrMissingOutputUrl})},
        // s3 output
        {"bucket missing", bucket(""), msgs({&ErrMissingS3Bucket})},
        {"bucket 2 chars", bucket("ab"), msgs({&ErrInvalidS3Bucket})},
        {"bucket 3 chars", bucket("abc"), {}},
        {"bucket 63 chars", bucket(std::string(63, 'a')), {}},
        {"bucket 64 chars", bucket(std::string(64, 'a')), msgs({&ErrInvalidS3Bucket})},
        {"bucket leading hyphen", bucket("-logs"), msgs({&ErrInvalidS3Bucket})},
        {"bucket trailing hyphen", bucket("logs-"), msgs({&ErrInvalidS3Bucket})},
        {"bucket upper case", bucket("Logs"), msgs({&ErrInvalidS3Bucket})},
        {"bucket two dots", bucket("my..logs"), msgs({&ErrInvalidS3Bucket})},
        {"bucket dots and hyphens", bucket("my.logs-1"), {}},
        {"bucket final line feed", bucket("logs\n"), msgs({&ErrInvalidS3Bucket})},
        {"bucket underscore", bucket("my_logs"), msgs({&ErrInvalidS3Bucket})},
        {"region missing", region(""), msgs({&ErrMissingS3Region})},
        {"region us-gov-west-1", region("us-gov-west-1"), {}},
        {"region eu-west-2", region("eu-west-2"), {}},
        {"region useast1", region("useast1"), msgs({&ErrInvalidS3Region})},
        {"region eu-west", region("eu-west"), msgs({&ErrInvalidS3Region})},
        {"region us-east-1a", region("us-east-1a"), msgs({&ErrInvalidS3Region})},
        {"region upper case", region("US-EAST-1"), msgs({&ErrInvalidS3Region})},
        {"region arabic digit", region("us-east-\xd9\xa1"), msgs({&ErrInvalidS3Region})},
        {"region empty word", region("us--east-1"), msgs({&ErrInvalidS3Region})},
        {"region without a middle word", region("us-1"), msgs({&ErrInvalidS3Region})},
        {"region three letters first", region("use-east-1"), msgs({&ErrInvalidS3Region})},
        {"region trailing dash", region("us-east-1-"), msgs({&ErrInvalidS3Region})},
        {"prefix logs/", prefix("logs/"), {}},
        {"prefix with tokens", prefix("logs/%Y/%m/%d/"), {}},
        {"prefix %Y/", prefix("%Y/"), {}},
        {"prefix every token", prefix("%Y%y%m%d%H%M%S%j%U%W%a%B%b%p%Z%F/"), {}},
        {"prefix without slash", prefix("logs"), msgs({&ErrInvalidS3KeyPrefix})},
        {"prefix traversal before slash", prefix("../x"), msgs({&ErrInvalidS3KeyPrefixTraversal})},
        {"prefix traversal", prefix("a/../b/"), msgs({&ErrInvalidS3KeyPrefixTraversal})},
        {"prefix unknown token", prefix("logs/%Q/"), msgs({&ErrInvalidS3KeyPrefixChars})},
        {"prefix lone percent", prefix("logs%/"), msgs({&ErrInvalidS3KeyPrefixChars})},
        {"prefix space", prefix("my logs/"), msgs({&ErrInvalidS3KeyPrefixChars})},
        {"prefix doubled percent", prefix("logs/%%/"), msgs({&ErrInvalidS3KeyPrefixChars})},
        {"prefix token then text", prefix("%Ylogs_2.x-y/"), {}},
        {"s3 bucket and syslog mode", s3([](Forwarder& f) {
             s3Of(f).bucket = "";
             f.input.mode = "";
         }),
         msgs({&ErrMissingS3Bucket, &ErrMissingSyslogMode})},
        // http output
        {"url missing", http([](Forwarder& f) { httpOf(f).url = ""; }), msgs({&ErrMissingOutputUrl})},
        {"bearer with token", auth("bearer", "secret"), {}},
        {"bearer with reference", auth("bearer", "${APP_TOKEN}"), {}},
        {"auth type missing", auth("", "secret"), {"auth type is required (bearer)"}},
        {"bearer without token", auth("bearer", ""), {"bearer auth requires token"}},
        {"auth type Bearer", auth("Bearer", "secret"), {"unknown auth type: Bearer"}},
        // file input
        {"path missing", http([](Forwarder& f) { f.input.path = ""; }), msgs({&ErrMissingFilePath})},
        {"read_from beginning", http([](Forwarder& f) { f.input.readFrom = "beginning"; }), {}},
        {"read_from end", http([](Forwarder& f) { f.input.readFrom = "end"; }), {}},
        {"read_from start", http([](Forwarder& f) { f.input.readFrom = "start"; }), msgs({&ErrInvalidReadFrom})},
        {"file ignores mode", http([](Forwarder& f) { f.input.mode = "quic"; }), {}},
        // syslog input
        {"mode missing", s3([](Forwarder& f) { f.input.mode = ""; }), msgs({&ErrMissingSyslogMode})},
        {"mode TCP", s3([](Forwarder& f) { f.input.mode = "TCP"; }), msgs({&ErrInvalidSyslogMode})},
        {"mode tcp", s3([](Forwarder& f) { f.input.mode = "tcp"; }), {}},
        {"address missing", s3([](Forwarder& f) { f.input.address = ""; }), msgs({&ErrMissingSyslogAddress})},
        {"syslog ignores path and read_from", s3([](Forwarder& f) { f.input.readFrom = "x"; }), {}},
        // format and parse
        {"format syslog", http([](Forwarder& f) { f.input.format = "syslog"; }), {}},
        {"format json", http([](Forwarder& f) { f.input.format = "json"; }), msgs({&ErrInvalidInputFormat})},
        {"parse yaml", s3([](Forwarder& f) { f.input.parse = "yaml"; }), msgs({&ErrInvalidInputParse})},
        {"parse json on syslog", s3([](Forwarder& f) { f.input.parse = "json"; }), {}},
        {"parse json on file", http([](Forwarder& f) { f.input.parse = "json"; }), msgs({&ErrParseRequiresSyslog})},
        {"parse json on syslog-format file",
         http([](Forwarder& f) {
             f.input.parse = "json";
             f.input.format = "syslog";
         }),
         {}},
        // several faults: every one, types first, then the output, then the input
        {"missing url and missing mode", s3([](Forwarder& f) {
             f.output = httpOutput("");
             f.input.mode = "";
         }),
         msgs({&ErrMissingOutputUrl, &ErrMissingSyslogMode})},
        {"input type and output type", http([](Forwarder& f) {
             f.input.type = "x";
             f.output.type = "x";
         }),
         msgs({&ErrInvalidInputType, &ErrInvalidOutputType})},
        {"auth and input path",
         http([](Forwarder& f) {
             httpOf(f).auth = SourceAuthConfig{"", ""};
             f.input.path = "";
         }),
         {"auth type is required (bearer)", ErrMissingFilePath.message()}},
        {"every s3 field", s3([](Forwarder& f) {
             s3Of(f).bucket = "";
             s3Of(f).region = "x";
             s3Of(f).keyPrefix = "logs";
             f.input.mode = "";
             f.input.address = "";
         }),
         msgs({&ErrMissingS3Bucket, &ErrInvalidS3Region, &ErrInvalidS3KeyPrefix, &ErrMissingSyslogMode,
               &ErrMissingSyslogAddress})},
        {"format and parse", http([](Forwarder& f) {
             f.input.format = "x";
             f.input.parse = "x";
         }),
         msgs({&ErrInvalidInputFormat, &ErrInvalidInputParse})},
        // what the collector would refuse
        {"url without scheme", http([](Forwarder& f) { httpOf(f).url = "ingest.example.com/logs"; }),
         msgs({&ErrInvalidOutputUrlScheme})},
        {"url ftp", http([](Forwarder& f) { httpOf(f).url = "ftp://ingest.example.com/"; }),
         msgs({&ErrInvalidOutputUrlScheme})},
        {"url not UTF-8",
         http([](Forwarder& f) { httpOf(f).url = "https://ex\xff.com/"; }),
         {"output.url is not valid UTF-8"}},
        {"syslog address localhost", s3([](Forwarder& f) { f.input.address = "localhost:514"; }),
         msgs({&ErrInvalidSyslogAddress})},
        {"syslog address port too large", s3([](Forwarder& f) { f.input.address = "0.0.0.0:99999"; }),
         msgs({&ErrInvalidSyslogAddress})},
        {"path not UTF-8",
         http([](Forwarder& f) { f.input.path = "/var/log/\xc3(.log"; }),
         {"input.path is not valid UTF-8"}},
        {"exclude not UTF-8",
         http(
             [](Forwarder& f) {
                 f.input.excludes = {"/ok", "/bad\xe2\x82"};
             }),
         {"an entry of input.excludes is not valid UTF-8"}},
        {"token not UTF-8", auth("bearer", "abc\x80"), {"bearer token is not valid UTF-8"}},
        {"token with a line break", auth("bearer", "abc\r\nX-Other: 1"), {"bearer token holds a control character"}},
        {"token with an escape", auth("bearer", "abc\x1b[2J"), {"bearer token holds a control character"}},
        {"token bare reference",
         auth("bearer", "$APP_TOKEN"),
         {"bearer token: invalid env var reference \"$APP_TOKEN\" \u2014 use ${APP_TOKEN} syntax"}},
        {"token unclosed reference",
         auth("bearer", "${APP_TOKEN"),
         {"bearer token: invalid env var reference \"${APP_TOKEN\" \u2014 missing closing brace"}},
        {"token empty reference", auth("bearer", "${}"), {"bearer token: empty env var reference in \"${}\""}},
        {"token reference to an unset variable passes", auth("bearer", "${MLF_TEST_SURELY_UNSET}"), {}},
        {"file input ignores the address", http([](Forwarder& f) { f.input.address = "localhost"; }), {}},
    };
    for (const auto& c : cases) {
        Forwarder f = c.make();
        const std::vector<std::string> got = messagesOf(f.validate());
        EXPECT_EQ(got, c.want) << c.name;
        // Inside a configuration every failure names the forwarder.
        Config cfg = withForwarders({{"fw", c.make()}});
        std::vector<std::string> named;
        for (const std::string& m : c.want) named.push_back("forwarder \"fw\": " + m);
        EXPECT_EQ(messagesOf(cfg.validate()), named) << c.name;
    }
}

TEST(ForwarderValidateTest, SetsDefaultOutputType) {
    Forwarder f = httpFileForwarder();
    f.output.type.clear();
    ASSERT_TRUE(f.validate().has_value());
    EXPECT_EQ(f.output.type, "http");

    Config cfg = withForwarders({{"app", f}});
    cfg.forwarders["app"]->output.type.clear();
    ASSERT_TRUE(cfg.validate().has_value());
    EXPECT_EQ(cfg.forwarders["app"]->output.type, "http");
}

TEST(ValidateAuthConfigTest, Rules) {
    EXPECT_EQ(validateAuthConfig(std::nullopt).error().message(), "auth configuration is required");
    EXPECT_EQ(validateAuthConfig(SourceAuthConfig{"", "x"}).error().message(), "auth type is required (bearer)");
    EXPECT_EQ(validateAuthConfig(SourceAuthConfig{"bearer", ""}).error().message(), "bearer auth requires token");
    EXPECT_EQ(validateAuthConfig(SourceAuthConfig{"basic", "x"}).error().message(), "unknown auth type: basic");
    EXPECT_TRUE(validateAuthConfig(SourceAuthConfig{"bearer", "${TOKEN}"}).has_value());
}

TEST(CheckOutputUrlTest, WhatTheCollectorAccepts) {
    const std::pair<std::string, const Error*> cases[] = {
        {"https://ingest.example.com/logs", nullptr},
        {"http://127.0.0.1:8080/in?x=1#f", nullptr},
        {"HTTPS://ingest.example.com", nullptr},
        {"http://[::1]:80/", nullptr},
        {"https://user:secret@ingest.example.com/", nullptr},
        {"http://host:/x", nullptr},
        {"ingest.example.com/logs", &ErrInvalidOutputUrlScheme},
        {"ftp://ingest.example.com/", &ErrInvalidOutputUrlScheme},
        {"https:/ingest.example.com/", &ErrInvalidOutputUrlScheme},
        {"httpss://x/", &ErrInvalidOutputUrlScheme},
        {"https:///logs", &ErrMissingOutputUrlHost},
        {"https://:8080/", &ErrMissingOutputUrlHost},
        {"https://user@/x", &ErrMissingOutputUrlHost},
        {"http://[::1/", &ErrMissingOutputUrlHost},
        {"https://host:99999/", &ErrInvalidOutputUrlPort},
        {"https://host:80a/", &ErrInvalidOutputUrlPort},
        {"http://[::1]x/", &ErrInvalidOutputUrlPort},
        {"https://exa mple.com/", &ErrInvalidOutputUrlChars},
        {"https://example.com/\x01", &ErrInvalidOutputUrlChars},
        {"https://ex\xc3\xa4mple.com/", &ErrInvalidOutputUrlChars},
        {" https://example.com/", &ErrInvalidOutputUrlChars},
    };
    for (const auto& [url, want] : cases) {
        const Status st = checkOutputUrl(url);
        if (want == nullptr) {
            EXPECT_TRUE(st.has_value()) << url << ": " << st.error().message();
        } else {
            ASSERT_FALSE(st.has_value()) << url;
            EXPECT_TRUE(st.error().same(*want)) << url << ": " << st.error().message();
        }
    }
}

TEST(ListenAddressTest, AsTheCollectorParsesIt) {
    const std::pair<std::string, bool> cases[] = {
        {"0.0.0.0:514", true},     {"127.0.0.1:1", true},
        {"1.2.3.4:65535", true},   {"0.0.0.0:0514", true},
        {"[::]:514", true},        {"[::1]:6514", true},
        {"[fe80::1%2]:514", true}, {"[::ffff:1.2.3.4]:514", true},
        {"systemd", true},         {"systemd#1", true},
        {"systemd#12", true},      {"0.0.0.0:99999", false},
        {"0.0.0.0:65536", false},  {"0.0.0.0:0", false},
        {"0.0.0.0:", false},       {"0.0.0.0:+514", false},
        {"999.1.1.1:514", false},  {"01.2.3.4:514", false},
        {"1.2.3:514", false},      {"514", false},
        {":514", false},           {"localhost:514", false},
        {"::1:514", false},        {"[::1]514", false},
        {"[::1]", false},          {"[fe80::1%eth0]:514", false},
        {"[1.2.3.4]:514", false},  {"systemd#0", false},
        {"systemd#", false},       {"systemd#x", false},
        {"Systemd", false},        {" 0.0.0.0:514", false},
        {"0.0.0.0:514 ", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(isValidListenAddress(address), valid) << address;
}

TEST(ListenAddressTest, Overlaps) {
    struct Case {
        const char* a;
        const char* b;
        bool overlap;
    };
    const Case cases[] = {
        {"127.0.0.1:514", "127.0.0.1:514", true},
        {"127.0.0.1:514", "127.0.0.1:515", false},
        {"0.0.0.0:514", "127.0.0.1:514", true},  // a wildcard holds every address of its family
        {"127.0.0.1:514", "127.0.0.2:514", false},
        {"[::]:514", "[::1]:514", true},
        {"[::1]:514", "[::2]:514", false},
        {"[::]:514", "0.0.0.0:514", true},  // and an IPv6 wildcard IPv4 too
        {"[::]:514", "10.0.0.1:514", true},
        {"[::1]:514", "127.0.0.1:514", false},
        {"[::1]:514", "0.0.0.0:514", false},
        {"[::ffff:127.0.0.1]:514", "127.0.0.1:514", true},  // IPv4-mapped is IPv4
        {"[::ffff:127.0.0.1]:514", "0.0.0.0:514", true},
        {"[::ffff:0.0.0.0]:514", "127.0.0.1:514", true},
        {"[fe80::1%2]:514", "[fe80::1%2]:514", true},
        {"[fe80::1%2]:514", "[fe80::1%3]:514", false},
        {"[::]:514", "[::]:515", false},
    };
    for (const auto& c : cases) {
        auto a = socketAddress(c.a);
        auto b = socketAddress(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(overlaps(*a, *b), c.overlap) << c.a << " " << c.b;
        EXPECT_EQ(overlaps(*b, *a), c.overlap) << c.b << " " << c.a;
    }
    for (const char* text : {"systemd", "systemd#1", "localhost:514", "1.2.3.4", "[::1]", "1.2.3.4:0"}) {
        EXPECT_FALSE(socketAddress(text).has_value()) << text;
    }
}

// Listeners that cannot all be bound: each later one (in byte order of
// names) is reported once, at its address; TCP and UDP never clash.
TEST(CheckConfigTest, ListenersThatCannotAllBeBound) {
    auto syslogAt = [](std::string mode, std::string address) {
        Forwarder f = s3SyslogForwarder();
        f.input.mode = std::move(mode);
        f.input.address = std::move(address);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Forwarder>> forwarders;
        std::vector<std::string> messages;
        std::string metricsAddress = {};
    };
    const Case cases[] = {
        {"one address, one protocol",
         {{"a", syslogAt("udp", "0.0.0.0:514")}, {"b", syslogAt("udp", "127.0.0.1:514")}},
         {"a.yaml:3:5: forwarder \"b\": input.address 127.0.0.1:514 (udp) overlaps the address 0.0.0.0:514 of "
          "forwarder \"a\": both cannot be bound"}},
        {"one address, two protocols",
         {{"a", syslogAt("udp", "0.0.0.0:514")}, {"b", syslogAt("tcp", "0.0.0.0:514")}},
         {}},
        {"three on one port: each later one reported once",
         {{"a", syslogAt("tcp", "[::]:601")},
          {"b", syslogAt("tcp", "10.0.0.1:601")},
          {"c", syslogAt("tcp", "[::1]:601")}},
         {"a.yaml:3:5: forwarder \"b\": input.address 10.0.0.1:601 (tcp) overlaps the address [::]:601 of forwarder "
          "\"a\": both cannot be bound",
          "a.yaml:3:5: forwarder \"c\": input.address [::1]:601 (tcp) overlaps the address [::]:601 of forwarder "
          "\"a\": both cannot be bound"}},
        {"the collector's API and metrics addresses",
         {{"api", syslogAt("tcp", "0.0.0.0:8686")},
          {"api-udp", syslogAt("udp", "127.0.0.1:8686")},
          {"metrics", syslogAt("tcp", "[::ffff:127.0.0.1]:9598")}},
         {"a.yaml:3:5: forwarder \"api\": input.address 0.0.0.0:8686 (tcp) overlaps the collector's API address "
          "127.0.0.1:8686: both cannot be bound",
          "a.yaml:3:5: forwarder \"metrics\": input.address [::ffff:127.0.0.1]:9598 (tcp) overlaps the collector's "
          "metrics address 127.0.0.1:9598: both cannot be bound"}},
        {"a metrics address of the main file's",
         {{"old", syslogAt("tcp", "127.0.0.1:9598")}, {"new", syslogAt("tcp", "0.0.0.0:9100")}},
         {"a.yaml:3:5: forwarder \"new\": input.address 0.0.0.0:9100 (tcp) overlaps the collector's metrics address "
          "[::]:9100: both cannot be bound"},
         "[::]:9100"},
        {"no metrics endpoint", {{"old", syslogAt("tcp", "127.0.0.1:9598")}}, {}, "off"},
        {"a metrics address on the API's",
         {},
         {"m.conf:4:18: metrics_address 0.0.0.0:8686 overlaps the collector's API address 127.0.0.1:8686: both cannot "
          "be bound"},
         "0.0.0.0:8686"},
        {"socket activation and file inputs are not listeners",
         {{"a", syslogAt("udp", "systemd")}, {"b", syslogAt("udp", "systemd")}, {"c", httpFileForwarder()}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigPlaces places;
        places.setMain("metrics_address", {"m.conf", 4, 18});
        ForwarderMap forwarders{{"file", httpFileForwarder()}};
        for (const auto& [name, f] : c.forwarders) {
            places.setForwarder(name, "input.address", {"a.yaml", 3, 5});
            forwarders[name] = f;
        }
        Config cfg;
        cfg.forwarders = std::move(forwarders);
        cfg.metricsAddress = c.metricsAddress;
        EXPECT_EQ(messagesOf(checkConfig(cfg, places)), c.messages);
    }
}

TEST(ConfigValidateTest, BufferSizes) {
    struct Case {
        const char* name;
        std::string defaultSize;   // "" leaves the built-in default
        std::string ownSize;       // of forwarder "app"; "" uses the default
        std::string otherOwnSize;  // of forwarder "b"
        std::vector<std::string> want;
    };
    const std::string minimum = "268435488 bytes (256 MiB + 32 bytes)";
    const Case cases[] = {
        {"built-in default", "", "", "1GB", {}},
        {"exactly the minimum", "", "268435488", "1GB", {}},
        {"one byte less",
         "",
         "268435487",
         "1GB",
         {"forwarder \"app\": output.buffer_size \"268435487\" is 268435487 bytes, below the smallest disk buffer "
          "the collector accepts: " +
          minimum}},
        {"256 MiB is just short",
         "",
         "256MiB",
         "1GB",
         {"forwarder \"app\": output.buffer_size \"256MiB\" is 268435456 bytes, below the smallest disk buffer the "
          "collector accepts: " +
          minimum}},
        {"unparsable own size",
         "",
         "3 gigs",
         "1GB",
         {"forwarder \"app\": output.buffer_size \"3 gigs\" is not a byte size (unhandled size name: gigs)"}},
        {"a default too small, used by both",
         "100MB",
         "",
         "",
         {"forwarder \"app\": default_source_buffer_size \"100MB\", which this forwarder uses, is 100000000 bytes, "
          "below the smallest disk buffer the collector accepts: " +
              minimum,
          "forwarder \"b\": default_source_buffer_size \"100MB\", which this forwarder uses, is 100000000 bytes, "
          "below the smallest disk buffer the collector accepts: " +
              minimum}},
        {"a default nobody uses is not read", "lots", "1GB", "2GB", {}},
        {"an unparsable default used by one",
         "lots",
         "",
         "2GB",
         {"forwarder \"app\": default_source_buffer_size \"lots\", which this forwarder uses, is not a byte size "
          "(invalid number \"\": invalid syntax)"}},
    };
    for (const auto& c : cases) {
        Forwarder app = httpFileForwarder();
        app.output.bufferSize = c.ownSize;
        Forwarder b = s3SyslogForwarder();
        b.output.bufferSize = c.otherOwnSize;
        Config cfg = withForwarders({{"app", app}, {"b", b}});
        cfg.defaultSourceBufferSize = c.defaultSize;
        EXPECT_EQ(messagesOf(cfg.validate()), c.want) << c.name;
    }
}

TEST(ConfigValidateTest, ComponentIdsStayUnique) {
    auto fileSyslog = [](const std::string& parse) {
        Forwarder f = httpFileForwarder();
        f.input.format = "syslog";
        f.input.parse = parse;
        return f;
    };
    Forwarder syslogJson = s3SyslogForwarder();
    syslogJson.input.parse = "json";
    const std::string clash =
        "forwarder \"parse_syslog_app\": the name is also the id of the syslog parsing step of forwarder \"app\" in "
        "the generated configuration (rename one of the two)";
    struct Case {
        const char* name;
        ForwarderMap forwarders;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"file input parsed to JSON has the step",
         {{"app", fileSyslog("json")}, {"parse_syslog_app", httpFileForwarder()}},
         {clash}},
        {"without parsing there is no step", {{"app", fileSyslog("")}, {"parse_syslog_app", httpFileForwarder()}}, {}},
        {"a syslog input parses in its source", {{"app", syslogJson}, {"parse_syslog_app", httpFileForwarder()}}, {}},
        {"another name", {{"app", fileSyslog("json")}, {"parse_syslog_other", httpFileForwarder()}}, {}},
    };
    for (const auto& c : cases) {
        Config cfg = withForwarders(c.forwarders);
        EXPECT_EQ(messagesOf(cfg.validate()), c.want) << c.name;
    }
    EXPECT_TRUE(hasSyslogTransform(fileSyslog("json").input));
    EXPECT_FALSE(hasSyslogTransform(syslogJson.input));
}

TEST(CheckConfigTest, EveryFailureNamesItsPlace) {
    ConfigPlaces places;
    places.setMainFile("/etc/m/morvane.conf");
    places.setMain("log_level", {"/etc/m/morvane.conf", 2, 12});
    places.setForwarder("app", "", {"/etc/m/forwarders.d/a.yaml", 2, 3});
    places.setForwarder("app", "output", {"/etc/m/forwarders.d/a.yaml", 6, 5});
    places.setForwarder("app", "input.path", {"/etc/m/forwarders.d/a.yaml", 5, 13});
    places.setForwarder("edge", "", {"/etc/m/forwarders.d/b.yaml", 2, 3});

    Forwarder app = httpFileForwarder();
    httpOf(app).url.clear();      // missing: reported where "output" is written
    app.input.path = "/bad\xff";  // at its value
    Forwarder edge = s3SyslogForwarder();
    edge.input.mode.clear();  // no place below the name: the name's
    Config cfg = withForwarders({{"app", app}, {"edge", edge}, {"lost", std::nullopt}});
    cfg.logLevel = "loud";
    cfg.defaultSourceBufferSize = "1GB";

    EXPECT_EQ(messagesOf(checkConfig(cfg, places)),
              (std::vector<std::string>{
                  "/etc/m/morvane.conf:2:12: log_level must be one of: debug, info, warn, error",
                  "/etc/m/forwarders.d/a.yaml:6:5: forwarder \"app\": output.url is required",
                  "/etc/m/forwarders.d/a.yaml:5:13: forwarder \"app\": input.path is not valid UTF-8",
                  "/etc/m/forwarders.d/b.yaml:2:3: forwarder \"edge\": mode is required for syslog source (tcp or udp)",
                  "/etc/m/morvane.conf: forwarder \"lost\": forwarder has no configuration (empty YAML value)",
              }));

    // With forwarder files missing, an empty configuration is not reported as such.
    Config empty;
    EXPECT_EQ(messagesOf(checkConfig(empty, places)),
              (std::vector<std::string>{"/etc/m/morvane.conf: " + ErrNoForwarders.message()}));
    EXPECT_TRUE(checkConfig(empty, places, {.forwardersMayBeMissing = true}).has_value());
}

TEST(ForwarderNotFoundTest, ListsTheNamesThatExist) {
    const ForwarderMap two{{"app_logs", std::nullopt}, {"edge", std::nullopt}};
    const ForwarderMap one{{"edge", std::nullopt}};
    const std::tuple<std::string, ForwarderMap, std::string> cases[] = {
        {"nope", two, "forwarder \"nope\" not found; those configured are \"app_logs\", \"edge\""},
        {"app_log", two,
         "forwarder \"app_log\" not found (did you mean \"app_logs\"?); those configured are \"app_logs\", \"edge\""},
        {"edgy", one, "forwarder \"edgy\" not found (did you mean \"edge\"?); the one configured is \"edge\""},
        {"x", {}, "forwarder \"x\" not found (no forwarders are configured)"},
    };
    for (const auto& [name, forwarders, message] : cases) {
        EXPECT_EQ(forwarderNotFound(name, forwarders).message(), message) << name;
    }
}

}  // namespace
}  // namespace mlf
