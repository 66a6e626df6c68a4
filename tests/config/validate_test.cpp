#include <functional>

#include <gtest/gtest.h>

#include "config/errors.h"
#include "config/models.h"

namespace mlf {
namespace {

Forwarder httpFileForwarder() {
    Forwarder f;
    f.Input.Type = "file";
    f.Input.Path = "/var/log/app/*.log";
    f.Output = httpOutput("https://example.test/ingest");
    return f;
}

Forwarder s3SyslogForwarder() {
    Forwarder f;
    f.Input.Type = "syslog";
    f.Input.Mode = "udp";
    f.Input.Address = "0.0.0.0:514";
    f.Output = s3Output("example-log-bucket", "us-east-1");
    return f;
}

HttpOutput& httpOf(Forwarder& f) { return std::get<HttpOutput>(f.Output.Destination); }
S3Output& s3Of(Forwarder& f) { return std::get<S3Output>(f.Output.Destination); }

Config withForwarders(ForwarderMap forwarders) {
    Config c;
    c.Forwarders = std::move(forwarders);
    return c;
}

TEST(FixedErrorsTest, Messages) {
    const std::pair<const Error*, const char*> cases[] = {
        {&ErrInvalidLogLevel, "log_level must be one of: debug, info, warn, error"},
        {&ErrInvalidLogFormat, "log_format must be one of: text, json"},
        {&ErrInvalidConcurrency, "concurrency must be between 1 and 100"},
        {&ErrNoForwarders, "no forwarders configured: add at least one forwarder in forwarders.d/"},
        {&ErrEmptyForwarder, "forwarder has no configuration (empty YAML value)"},
        {&ErrMissingInputType, "input.type is required"},
        {&ErrInvalidInputType, "input.type must be 'file' or 'syslog'"},
        {&ErrMissingOutputURL, "output.url is required"},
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
    ASSERT_TRUE(c.Validate().has_value());
    EXPECT_EQ(c.DefaultSourceBufferSize, "3GB");
    EXPECT_EQ(c.LogLevel, "info");
    EXPECT_EQ(c.LogFormat, "text");
    EXPECT_EQ(c.Concurrency, 10);

    Config d = withForwarders({{"app", httpFileForwarder()}});
    d.DefaultSourceBufferSize = "not a size";  // examined later, when the collector file is generated
    d.LogLevel = "WARN";
    d.LogFormat = "Json";
    d.Concurrency = 100;
    ASSERT_TRUE(d.Validate().has_value());
    EXPECT_EQ(d.DefaultSourceBufferSize, "not a size");
    EXPECT_EQ(d.LogLevel, "warn");
    EXPECT_EQ(d.LogFormat, "json");
    EXPECT_EQ(d.Concurrency, 100);

    // Defaults stay even when a later rule fails.
    Config e;
    e.Concurrency = 0;
    auto st = e.Validate();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().same(ErrNoForwarders));
    EXPECT_EQ(e.DefaultSourceBufferSize, "3GB");
    EXPECT_EQ(e.LogLevel, "info");
    EXPECT_EQ(e.LogFormat, "text");
    EXPECT_EQ(e.Concurrency, 10);
}

TEST(ConfigValidateTest, MainSettingsRules) {
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        const Error* want;  // nullptr: passes
    };
    const Case cases[] = {
        {"level debug", [](Config& c) { c.LogLevel = "debug"; }, nullptr},
        {"level ERROR", [](Config& c) { c.LogLevel = "ERROR"; }, nullptr},
        {"level warning", [](Config& c) { c.LogLevel = "warning"; }, &ErrInvalidLogLevel},
        {"format TEXT", [](Config& c) { c.LogFormat = "TEXT"; }, nullptr},
        {"format yaml", [](Config& c) { c.LogFormat = "yaml"; }, &ErrInvalidLogFormat},
        {"concurrency 1", [](Config& c) { c.Concurrency = 1; }, nullptr},
        {"concurrency 100", [](Config& c) { c.Concurrency = 100; }, nullptr},
        {"concurrency -1", [](Config& c) { c.Concurrency = -1; }, &ErrInvalidConcurrency},
        {"concurrency 101", [](Config& c) { c.Concurrency = 101; }, &ErrInvalidConcurrency},
        {"no forwarders", [](Config& c) { c.Forwarders.clear(); }, &ErrNoForwarders},
        {"level checked before format",
         [](Config& c) {
             c.LogLevel = "x";
             c.LogFormat = "y";
         },
         &ErrInvalidLogLevel},
        {"format checked before concurrency",
         [](Config& c) {
             c.LogFormat = "y";
             c.Concurrency = 500;
         },
         &ErrInvalidLogFormat},
        {"concurrency checked before forwarders",
         [](Config& c) {
             c.Concurrency = 500;
             c.Forwarders.clear();
         },
         &ErrInvalidConcurrency},
    };
    for (const auto& c : cases) {
        Config cfg = withForwarders({{"app", httpFileForwarder()}});
        c.edit(cfg);
        auto st = cfg.Validate();
        if (c.want == nullptr) {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
            continue;
        }
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_TRUE(st.error().same(*c.want)) << c.name << ": " << st.error().message();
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
    };
    for (const auto& c : cases) {
        Config cfg = withForwarders({{c.name, httpFileForwarder()}});
        auto st = cfg.Validate();
        if (c.want == nullptr) {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
            continue;
        }
        ASSERT_FALSE(st.has_value()) << c.name;
        const auto* fve = find<ForwarderValidationError>(st.error());
        ASSERT_NE(fve, nullptr) << c.name;
        EXPECT_EQ(fve->Name, c.name);
        EXPECT_TRUE(fve->Err.same(*c.want)) << c.name;
        EXPECT_TRUE(is(st.error(), *c.want)) << c.name;
    }
}

TEST(ConfigValidateTest, ForwardersWalkedInByteOrder) {
    Forwarder broken = httpFileForwarder();
    broken.Input.Type.clear();
    {
        Config cfg = withForwarders({{"b", broken}, {"a", broken}, {"c", httpFileForwarder()}});
        auto st = cfg.Validate();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), "forwarder \"a\": input.type is required");
    }
    {
        Config cfg = withForwarders({{"app", broken}, {"Zed", broken}});
        auto st = cfg.Validate();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), "forwarder \"Zed\": input.type is required");
    }
    {
        // The name rules of a forwarder come before its null-record check.
        Config cfg = withForwarders({{"a", std::nullopt}, {"b", httpFileForwarder()}});
        auto st = cfg.Validate();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), "forwarder \"a\": forwarder has no configuration (empty YAML value)");
        Config named = withForwarders({{"1bad", std::nullopt}});
        EXPECT_EQ(named.Validate().error().message(),
                  "forwarder \"1bad\": forwarder name must start with a letter and contain only alphanumeric "
                  "characters, underscores, or hyphens (1-64 chars)");
    }
}

TEST(ForwarderValidationErrorTest, MessageQuotesTheName) {
    Error err = forwarderValidationError("we\"ird\n", ErrMissingFilePath);
    EXPECT_EQ(err.message(), "forwarder \"we\\\"ird\\n\": path is required for file source");
    EXPECT_TRUE(is(err, ErrMissingFilePath));
    const auto* rec = find<ForwarderValidationError>(wrap(err, "outer"));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Name, "we\"ird\n");
}

struct ForwarderCase {
    const char* name;
    std::function<Forwarder()> make;
    const Error* want;  // a fixed error, or nullptr
    const char* message = nullptr;  // for the auth failures, which are not fixed
};

Forwarder edited(Forwarder f, const std::function<void(Forwarder&)>& edit) {
    edit(f);
    return f;
}

TEST(ForwarderValidateTest, Rules) {
    auto http = [](std::function<void(Forwarder&)> e) { return [e] { return edited(httpFileForwarder(), e); }; };
    auto s3 = [](std::function<void(Forwarder&)> e) { return [e] { return edited(s3SyslogForwarder(), e); }; };
    auto bucket = [&](std::string b) { return s3([b](Forwarder& f) { s3Of(f).Bucket = b; }); };
    auto region = [&](std::string r) { return s3([r](Forwarder& f) { s3Of(f).Region = r; }); };
    auto prefix = [&](std::string p) { return s3([p](Forwarder& f) { s3Of(f).KeyPrefix = p; }); };
    auto auth = [&](std::string type, std::string token) {
        return http([type, token](Forwarder& f) { httpOf(f).Auth = SourceAuthConfig{type, token}; });
    };

    const ForwarderCase cases[] = {
        {"valid http file", http([](Forwarder&) {}), nullptr},
        {"valid s3 syslog", s3([](Forwarder&) {}), nullptr},
        {"missing input type", http([](Forwarder& f) { f.Input.Type = ""; }), &ErrMissingInputType},
        {"input type File", http([](Forwarder& f) { f.Input.Type = "File"; }), &ErrInvalidInputType},
        {"output type S3", http([](Forwarder& f) { f.Output.Type = "S3"; }), &ErrInvalidOutputType},
        {"output type kafka", http([](Forwarder& f) { f.Output.Type = "kafka"; }), &ErrInvalidOutputType},
        {"empty output type is http", http([](Forwarder& f) { f.Output.Type = ""; }), nullptr},
        {"empty output type needs url",
         http([](Forwarder& f) {
             f.Output.Type = "";
             httpOf(f).URL = "";
         }),
         &ErrMissingOutputURL},
        // s3 output
        {"bucket missing", bucket(""), &ErrMissingS3Bucket},
        {"bucket 2 chars", bucket("ab"), &ErrInvalidS3Bucket},
        {"bucket 3 chars", bucket("abc"), nullptr},
        {"bucket 63 chars", bucket(std::string(63, 'a')), nullptr},
        {"bucket 64 chars", bucket(std::string(64, 'a')), &ErrInvalidS3Bucket},
        {"bucket leading hyphen", bucket("-logs"), &ErrInvalidS3Bucket},
        {"bucket trailing hyphen", bucket("logs-"), &ErrInvalidS3Bucket},
        {"bucket upper case", bucket("Logs"), &ErrInvalidS3Bucket},
        {"bucket two dots", bucket("my..logs"), &ErrInvalidS3Bucket},
        {"bucket dots and hyphens", bucket("my.logs-1"), nullptr},
        {"bucket final line feed", bucket("logs\n"), &ErrInvalidS3Bucket},
        {"region missing", region(""), &ErrMissingS3Region},
        {"region us-gov-west-1", region("us-gov-west-1"), nullptr},
        {"region eu-west-2", region("eu-west-2"), nullptr},
        {"region useast1", region("useast1"), &ErrInvalidS3Region},
        {"region eu-west", region("eu-west"), &ErrInvalidS3Region},
        {"region us-east-1a", region("us-east-1a"), &ErrInvalidS3Region},
        {"region upper case", region("US-EAST-1"), &ErrInvalidS3Region},
        {"region arabic digit", region("us-east-\xd9\xa1"), &ErrInvalidS3Region},
        {"prefix logs/", prefix("logs/"), nullptr},
        {"prefix with tokens", prefix("logs/%Y/%m/%d/"), nullptr},
        {"prefix %Y/", prefix("%Y/"), nullptr},
        {"prefix every token", prefix("%Y%y%m%d%H%M%S%j%U%W%a%B%b%p%Z%F/"), nullptr},
        {"prefix without slash", prefix("logs"), &ErrInvalidS3KeyPrefix},
        {"prefix traversal before slash", prefix("../x"), &ErrInvalidS3KeyPrefixTraversal},
        {"prefix traversal", prefix("a/../b/"), &ErrInvalidS3KeyPrefixTraversal},
        {"prefix unknown token", prefix("logs/%Q/"), &ErrInvalidS3KeyPrefixChars},
        {"prefix lone percent", prefix("logs%/"), &ErrInvalidS3KeyPrefixChars},
        {"prefix space", prefix("my logs/"), &ErrInvalidS3KeyPrefixChars},
        {"s3 bucket before input",
         s3([](Forwarder& f) {
             s3Of(f).Bucket = "";
             f.Input.Mode = "";
         }),
         &ErrMissingS3Bucket},
        // http output
        {"url missing", http([](Forwarder& f) { httpOf(f).URL = ""; }), &ErrMissingOutputURL},
        {"bearer with token", auth("bearer", "secret"), nullptr},
        {"bearer with reference", auth("bearer", "${APP_TOKEN}"), nullptr},
        {"auth type missing", auth("", "secret"), nullptr, "auth type is required (bearer)"},
        {"bearer without token", auth("bearer", ""), nullptr, "bearer auth requires token"},
        {"auth type Bearer", auth("Bearer", "secret"), nullptr, "unknown auth type: Bearer"},
        // file input
        {"path missing", http([](Forwarder& f) { f.Input.Path = ""; }), &ErrMissingFilePath},
        {"read_from beginning", http([](Forwarder& f) { f.Input.ReadFrom = "beginning"; }), nullptr},
        {"read_from end", http([](Forwarder& f) { f.Input.ReadFrom = "end"; }), nullptr},
        {"read_from start", http([](Forwarder& f) { f.Input.ReadFrom = "start"; }), &ErrInvalidReadFrom},
        {"file ignores mode", http([](Forwarder& f) { f.Input.Mode = "quic"; }), nullptr},
        // syslog input
        {"mode missing", s3([](Forwarder& f) { f.Input.Mode = ""; }), &ErrMissingSyslogMode},
        {"mode TCP", s3([](Forwarder& f) { f.Input.Mode = "TCP"; }), &ErrInvalidSyslogMode},
        {"mode tcp", s3([](Forwarder& f) { f.Input.Mode = "tcp"; }), nullptr},
        {"address missing", s3([](Forwarder& f) { f.Input.Address = ""; }), &ErrMissingSyslogAddress},
        {"syslog ignores path and read_from", s3([](Forwarder& f) { f.Input.ReadFrom = "x"; }), nullptr},
        // format and parse
        {"format syslog", http([](Forwarder& f) { f.Input.Format = "syslog"; }), nullptr},
        {"format json", http([](Forwarder& f) { f.Input.Format = "json"; }), &ErrInvalidInputFormat},
        {"parse yaml", s3([](Forwarder& f) { f.Input.Parse = "yaml"; }), &ErrInvalidInputParse},
        {"parse json on syslog", s3([](Forwarder& f) { f.Input.Parse = "json"; }), nullptr},
        {"parse json on file", http([](Forwarder& f) { f.Input.Parse = "json"; }), &ErrParseRequiresSyslog},
        {"parse json on syslog-format file",
         http([](Forwarder& f) {
             f.Input.Parse = "json";
             f.Input.Format = "syslog";
         }),
         nullptr},
        {"format checked before parse",
         http([](Forwarder& f) {
             f.Input.Format = "x";
             f.Input.Parse = "x";
         }),
         &ErrInvalidInputFormat},
        // order: outputs before inputs
        {"missing url reported before missing mode",
         s3([](Forwarder& f) {
             f.Output = httpOutput("");
             f.Input.Mode = "";
         }),
         &ErrMissingOutputURL},
        {"input type before output type",
         http([](Forwarder& f) {
             f.Input.Type = "x";
             f.Output.Type = "x";
         }),
         &ErrInvalidInputType},
        {"auth before input",
         http([](Forwarder& f) {
             httpOf(f).Auth = SourceAuthConfig{"", ""};
             f.Input.Path = "";
         }),
         nullptr, "auth type is required (bearer)"},
    };
    for (const auto& c : cases) {
        Forwarder f = c.make();
        auto st = f.Validate();
        if (c.want == nullptr && c.message == nullptr) {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
            continue;
        }
        ASSERT_FALSE(st.has_value()) << c.name;
        if (c.want != nullptr) {
            EXPECT_TRUE(st.error().same(*c.want)) << c.name << ": " << st.error().message();
        } else {
            EXPECT_EQ(st.error().message(), c.message) << c.name;
        }
        // Inside a configuration the same failure names the forwarder.
        Config cfg = withForwarders({{"fw", c.make()}});
        auto wrapped = cfg.Validate();
        ASSERT_FALSE(wrapped.has_value()) << c.name;
        EXPECT_EQ(wrapped.error().message(), "forwarder \"fw\": " + st.error().message()) << c.name;
    }
}

TEST(ForwarderValidateTest, SetsDefaultOutputType) {
    Forwarder f = httpFileForwarder();
    f.Output.Type.clear();
    ASSERT_TRUE(f.Validate().has_value());
    EXPECT_EQ(f.Output.Type, "http");

    Config cfg = withForwarders({{"app", f}});
    cfg.Forwarders["app"]->Output.Type.clear();
    ASSERT_TRUE(cfg.Validate().has_value());
    EXPECT_EQ(cfg.Forwarders["app"]->Output.Type, "http");
}

TEST(ValidateAuthConfigTest, Rules) {
    EXPECT_EQ(ValidateAuthConfig(std::nullopt).error().message(), "auth configuration is required");
    EXPECT_EQ(ValidateAuthConfig(SourceAuthConfig{"", "x"}).error().message(), "auth type is required (bearer)");
    EXPECT_EQ(ValidateAuthConfig(SourceAuthConfig{"bearer", ""}).error().message(), "bearer auth requires token");
    EXPECT_EQ(ValidateAuthConfig(SourceAuthConfig{"basic", "x"}).error().message(), "unknown auth type: basic");
    EXPECT_TRUE(ValidateAuthConfig(SourceAuthConfig{"bearer", "${TOKEN}"}).has_value());
}

}  // namespace
}  // namespace mlf
