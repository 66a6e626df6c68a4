/*
 * Tests for turning a forwarder into a collector sink record. Each sink is built directly as an
 * HTTP or S3 record and compared field by field, or whole configurations are generated and their
 * YAML is read back as trees to check per-kind settings. Further tests cover buffer-size parsing
 * with the forwarder's size over the config default, failures in order, auth and codec choice, and
 * the version header. A final test writes sinks through DocumentWriter, then runs the
 * collector-style interpolation and a YAML 1.1 reader, and expects the records that were built.
 */
#include "config/generator/sinks.h"
#include "config/generator/document_yaml.h"
#include "config/generator/generator.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "version.h"

namespace mlf {
namespace {

using test::configWith;
using test::fileForwarder;
using test::syslogForwarder;
using test::withBufferSize;
using test::withS3;
using test::withToken;

TEST(Sinks, HttpSinkValues) {
    SecretRefs refs;
    Config cfg = configWith({});
    // A concurrency of 42 is set so the test can show it is carried into the request's concurrency
    // rather than a fixed value.
    cfg.concurrency = 42;
    const Forwarder fwd = withToken(fileForwarder("/l/*.log", "https://in.example/x"), "tok");
    auto sink = buildHttpSinkConfig("src", fwd, std::get<HttpOutput>(fwd.output.destination), cfg, refs);
    ASSERT_TRUE(sink.has_value()) << sink.error().message();
    VectorHttpSinkConfig want;
    want.type = "http";
    want.inputs = {"src"};
    want.uri = "https://in.example/x";
    want.method = "post";
    want.encoding = VectorEncodingConfig{"text"};
    // Expected request settings: concurrency 42 from the config, backoff of 1, a maximum retry
    // duration of 10, and the version header carrying AgentVersion.
    want.request = VectorRequestConfig{42, 1, 10, {{"X-Morvane-Log-Forwarder", AgentVersion}}};
    want.auth = VectorAuthConfig{"bearer", "tok", ""};
    want.batch = VectorBatchConfig{5000, 1000000, 5};
    // No buffer size is set on the forwarder, so the sink's disk buffer is expected to take the
    // config default of 3000000000 bytes and to block when full, as a file input does.
    want.buffer = VectorBufferConfig{"disk", 3000000000, "block"};
    want.healthcheck = VectorHealthcheckConfig{true};
    EXPECT_EQ(*sink, want);
    // The trees in ByOutputKind expect the header value "dev", which holds only while AgentVersion
    // has this value.
    EXPECT_EQ(AgentVersion, "dev");
}

TEST(Sinks, S3SinkValues) {
    SecretRefs refs;
    Config cfg = configWith({});
    // With insecureSkipVerify set, the S3 record is still expected to carry no TLS settings; only
    // HTTP sinks receive them (see ByOutputKind).
    cfg.insecureSkipVerify = true;
    cfg.concurrency = 42;
    const Forwarder fwd = withS3(fileForwarder("/l/*.log", ""), "bkt", "eu-west-1");
    S3Output output = std::get<S3Output>(fwd.output.destination);
    auto sink = buildS3SinkConfig("src", "web", fwd, output, cfg, refs);
    ASSERT_TRUE(sink.has_value()) << sink.error().message();
    VectorS3SinkConfig want;
    want.type = "aws_s3";
    want.inputs = {"src"};
    want.bucket = "bkt";
    want.region = "eu-west-1";
    // The default key prefix is logs/ plus the second argument to buildS3SinkConfig ("web" here),
    // followed by date placeholders.
    want.keyPrefix = "logs/web/%Y/%m/%d/";
    want.filenameExtension = "_mlf.gz";
    want.compression = "gzip";
    want.encoding = VectorEncodingConfig{"text"};
    want.batch = VectorS3BatchConfig{10000000, 60};
    want.buffer = VectorBufferConfig{"disk", 3000000000, "block"};
    want.healthcheck = VectorHealthcheckConfig{false};
    EXPECT_EQ(*sink, want);

    // A prefix set on the output replaces the whole default, with no logs/ or date parts added.
    output.keyPrefix = "archive/";
    EXPECT_EQ(buildS3SinkConfig("src", "web", fwd, output, cfg, refs)->keyPrefix, "archive/");
}

// One row per kind of output: the forwarder and insecure flag go in, and the rest are the expected
// values in that sink's generated tree.
struct KindCase {
    const char* label;
    Forwarder fwd;
    bool insecure;
    // expectations on the tree read back
    const char* type;
    const char* codec;
    const char* whenFull;
    bool tls;
    bool auth;
    bool healthcheck;
};

Forwarder withWhenFull(Forwarder f, WhenFull w) {
    f.output.whenFull = w;
    return f;
}

TEST(Sinks, ByOutputKind) {
    SecretRefs refs;
    Forwarder fileJson = fileForwarder("/l", "https://x/");
    fileJson.input.format = "syslog";
    fileJson.input.parse = "json";
    Forwarder syslogJson = syslogForwarder("udp", "0.0.0.0:514", "https://x/");
    syslogJson.input.parse = "json";
    Forwarder noType = fileForwarder("/l", "https://x/");
    noType.output.type = "";
    const Forwarder syslogTcp = syslogForwarder("tcp", "0.0.0.0:601", "https://x/");
    // S3 with a syslog input, used twice below: once with the input's default when_full and once
    // overridden.
    const Forwarder s3Syslog = withS3(syslogForwarder("udp", "0.0.0.0:514", ""), "b", "r");
    // File inputs default to block when full and syslog inputs to drop_newest. tls appears only on
    // HTTP sinks built with insecure set, auth only when a token is given, and healthcheck is on
    // for HTTP and off for S3. An empty output type is expected to give an HTTP sink.
    const KindCase cases[] = {
        {"http file", fileForwarder("/l", "https://x/"), false, "http", "text", "block", false, false, true},
        {"http file with token, insecure", withToken(fileForwarder("/l", "https://x/"), "t"), true, "http", "text",
         "block", true, true, true},
        {"http parsed file", fileJson, false, "http", "json", "block", false, false, true},
        {"http syslog", syslogTcp, false, "http", "text", "drop_newest", false, false, true},
        {"http parsed syslog", syslogJson, true, "http", "json", "drop_newest", true, false, true},
        {"output type left empty", noType, false, "http", "text", "block", false, false, true},
        {"s3 file, insecure", withS3(fileForwarder("/l", ""), "b", "r"), true, "aws_s3", "text", "block", false, false,
         false},
        {"s3 parsed file", withS3(fileJson, "b", "r"), false, "aws_s3", "json", "block", false, false, false},
        {"s3 syslog", s3Syslog, false, "aws_s3", "text", "drop_newest", false, false, false},
        // The operator's choice over the input's default, either way.
        {"http file dropping", withWhenFull(fileForwarder("/l", "https://x/"), WhenFull::DropNewest), false, "http",
         "text", "drop_newest", false, false, true},
        {"http syslog blocking", withWhenFull(syslogTcp, WhenFull::Block), false, "http", "text", "block", false, false,
         true},
        {"s3 syslog blocking", withWhenFull(s3Syslog, WhenFull::Block), false, "aws_s3", "text", "block", false, false,
         false},
        {"s3 file dropping", withWhenFull(withS3(fileForwarder("/l", ""), "b", "r"), WhenFull::DropNewest), false,
         "aws_s3", "text", "drop_newest", false, false, false},
    };
    // All documents are generated first and then read back in a single checkDocuments call, so
    // trees[i] lines up with cases[i].
    std::vector<std::string> docs;
    for (const auto& c : cases) {
        Config cfg = configWith({{"fw", c.fwd}});
        cfg.insecureSkipVerify = c.insecure;
        auto doc = generateVectorConfig(cfg, {.release = test::DefaultRelease});
        ASSERT_TRUE(doc.has_value()) << c.label << ": " << doc.error().message();
        docs.push_back(*doc);
    }
    const auto trees = test::checkDocuments(docs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The sink id is morvane_sink_ followed by the forwarder's id, "fw" here.
        const auto& sink = trees[i]["sinks"]["morvane_sink_fw"];
        EXPECT_EQ(sink["type"], c.type) << c.label;
        // The collector sets the content type from the codec itself.
        EXPECT_EQ(sink["encoding"], nlohmann::json({{"codec", c.codec}})) << c.label;
        EXPECT_EQ(sink["buffer"],
                  nlohmann::json({{"type", "disk"}, {"max_size", 3000000000LL}, {"when_full", c.whenFull}}))
            << c.label;
        EXPECT_EQ(sink.contains("tls"), c.tls) << c.label;
        if (c.tls) {
            EXPECT_EQ(sink["tls"], nlohmann::json({{"verify_certificate", false}, {"verify_hostname", false}}));
        }
        EXPECT_EQ(sink.contains("auth"), c.auth) << c.label;
        EXPECT_EQ(sink["healthcheck"], nlohmann::json({{"enabled", c.healthcheck}})) << c.label;
        // Only HTTP sinks carry a request section. Concurrency is expected to be 10 because these
        // configs come from configWith without setting concurrency, unlike HttpSinkValues.
        EXPECT_EQ(sink.contains("request"), std::string(c.type) == "http") << c.label;
        if (std::string(c.type) == "http") {
            // No limit of attempts: requests are retried until delivered.
            EXPECT_EQ(sink["request"], nlohmann::json({{"concurrency", 10},
                                                       {"retry_initial_backoff_secs", 1},
                                                       {"retry_max_duration_secs", 10},
                                                       {"headers", {{"X-Morvane-Log-Forwarder", "dev"}}}}))
                << c.label;
            EXPECT_EQ(sink["batch"],
                      nlohmann::json({{"max_events", 5000}, {"max_bytes", 1000000}, {"timeout_secs", 5}}));
        } else {
            EXPECT_EQ(sink["batch"], nlohmann::json({{"max_bytes", 10000000}, {"timeout_secs", 60}}));
            // The S3 key prefix uses the forwarder id "fw", as configWith registers it.
            EXPECT_EQ(sink["key_prefix"], "logs/fw/%Y/%m/%d/");
        }
    }
}

// The forwarder's size wins over the config default, and the default is used only when the
// forwarder's size is empty. Units ignore case and surrounding spaces, decimal units are powers of
// ten, binary units are powers of two, and commas are allowed in the number.
TEST(Sinks, BufferSizes) {
    SecretRefs refs;
    const struct {
        const char* forwarderSize;
        const char* defaultSize;
        int64_t want;
    } cases[] = {
        {"", "3GB", 3000000000},
        {"500MB", "3GB", 500000000},
        {"1,024 KiB", "3GB", 1048576},
        {"3 gb ", "1KB", 3000000000},
        {"", "2GiB", 2147483648},
        {"7EiB", "3GB", 8070450532247928832},
        {"0.5", "3GB", 0},
    };
    for (const auto& c : cases) {
        const Forwarder http = withBufferSize(fileForwarder("/l", "https://x/"), c.forwarderSize);
        // The S3 forwarder is derived from the HTTP one and given the same size again, so both
        // sink kinds are checked against one expected value.
        const Forwarder s3 = withBufferSize(withS3(http, "b", "r"), c.forwarderSize);
        Config cfg = configWith({});
        cfg.defaultSourceBufferSize = c.defaultSize;
        auto h = buildSinkConfig("src", "fw", http, cfg, refs);
        auto s = buildSinkConfig("src", "fw", s3, cfg, refs);
        ASSERT_TRUE(h.has_value() && s.has_value()) << c.forwarderSize;
        ASSERT_TRUE(std::holds_alternative<VectorHttpSinkConfig>(*h));
        ASSERT_TRUE(std::holds_alternative<VectorS3SinkConfig>(*s));
        EXPECT_EQ(std::get<VectorHttpSinkConfig>(*h).buffer->maxSize, c.want) << c.forwarderSize;
        EXPECT_EQ(std::get<VectorS3SinkConfig>(*s).buffer->maxSize, c.want) << c.forwarderSize;
    }
}

// Each message names the failing size text as given. The last case shows that an unsupported auth
// type is reported before a bad buffer size is looked at.
TEST(Sinks, Failures) {
    SecretRefs refs;
    const struct {
        const char* label;
        Forwarder fwd;
        const char* defaultSize;
        const char* message;
    } cases[] = {
        {"too large", withBufferSize(fileForwarder("/l", "https://x/"), "20EB"), "3GB",
         "invalid buffer size \"20EB\": too large: 20EB"},
        {"too large for a signed size", withBufferSize(withS3(fileForwarder("/l", ""), "b", "r"), "16EB"), "3GB",
         "invalid buffer size \"16EB\": too large: 16EB"},
        {"default refused", fileForwarder("/l", "https://x/"), "-1GB",
         "invalid buffer size \"-1GB\": invalid number \"\": invalid syntax"},
        {"quoted text", withBufferSize(fileForwarder("/l", "https://x/"), "3\"GB"), "3GB",
         "invalid buffer size \"3\\\"GB\": unhandled size name: \"gb"},
        {"auth before buffer", withBufferSize(test::withAuth(fileForwarder("/l", "https://x/"), "token", "x"), "bad"),
         "3GB", "unsupported auth type: token"},
    };
    for (const auto& c : cases) {
        Config cfg = configWith({});
        cfg.defaultSourceBufferSize = c.defaultSize;
        auto sink = buildSinkConfig("src", "fw", c.fwd, cfg, refs);
        ASSERT_FALSE(sink.has_value()) << c.label;
        EXPECT_EQ(sink.error().message(), c.message) << c.label;
    }
}

TEST(Sinks, AuthAndCodec) {
    SecretRefs refs;
    // No auth settings give success with an empty value, not an error.
    EXPECT_FALSE(buildAuthConfig(std::nullopt, refs).value().has_value());
    // The token is copied as written; a ${...} reference stays in the record for the collector to
    // resolve.
    auto bearer = buildAuthConfig(SourceAuthConfig{"bearer", "${NOT_RESOLVED_HERE}"}, refs);
    ASSERT_TRUE(bearer.has_value() && bearer->has_value());
    EXPECT_EQ(**bearer, (VectorAuthConfig{"bearer", "${NOT_RESOLVED_HERE}", ""}));
    // Auth type names are matched exactly, so "Bearer" is refused.
    auto other = buildAuthConfig(SourceAuthConfig{"Bearer", "t"}, refs);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().message(), "unsupported auth type: Bearer");

    Forwarder f = fileForwarder("/l", "https://x/");
    EXPECT_EQ(s3EncodingCodec(f), "text");
    // The codec is json only when parse is exactly "json"; any other spelling, including "JSON",
    // gives text.
    f.input.parse = "json";
    EXPECT_EQ(s3EncodingCodec(f), "json");
    f.input.parse = "JSON";
    EXPECT_EQ(s3EncodingCodec(f), "text");
}

TEST(Sinks, VersionHeaderFollowsAgentVersion) {
    SecretRefs refs;
    const std::string saved = AgentVersion;
    AgentVersion = "v9.9.9";
    const Forwarder fwd = fileForwarder("/l", "https://x/");
    auto sink = buildHttpSinkConfig("src", fwd, std::get<HttpOutput>(fwd.output.destination), configWith({}), refs);
    // AgentVersion is restored before the assertion, so a failing ASSERT cannot leave the changed
    // version for later tests.
    AgentVersion = saved;
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->request->headers, (HeaderMap{{"X-Morvane-Log-Forwarder", "v9.9.9"}}));
}

}  // namespace
}  // namespace mlf

namespace mlf {
namespace {

// Sinks with awkward values read back, through the collector's interpolation
// and an independent YAML reader, as the records that were built.
TEST(Sinks, BuiltSinksReadBackAsBuilt) {
    SecretRefs refs;
    Config cfg = configWith({});
    cfg.insecureSkipVerify = true;
    // The uri and token hold a dollar sign, "?", ": " and " #", which only survive if the writer
    // escapes $ (the token must be written with $$$$ to read back as pa$$) and quotes the YAML.
    const Forwarder http = withToken(fileForwarder("/l", "https://x/$a?b: c"), "pa$$ word #1");
    // "yes" and "null" would read as a boolean and a null under YAML 1.1 unless quoted, and %Y/ is
    // passed as the key prefix.
    const Forwarder s3 = withS3(syslogForwarder("udp", "0.0.0.0:514", ""), "yes", "null", "%Y/");
    const VectorSink httpSink = buildSinkConfig("in", "fw", http, cfg, refs).value();
    const VectorSink s3Sink = buildSinkConfig("in", "fw", s3, cfg, refs).value();

    std::string doc;
    DocumentWriter writer(doc);
    writer.begin("/d", VectorApiConfig{true, "127.0.0.1:8686", std::nullopt});
    writer.beginSection("sinks");
    writer.component("h", httpSink);
    writer.component("s", s3Sink);
    writer.endSection();
    ASSERT_TRUE(writer.finish().has_value());
    // If interpolation finds an unset variable, the empty text read back makes the comparisons
    // below fail instead of the test aborting.
    const nlohmann::json tree = test::readWithPython(test::interpolateLikeCollector(doc).value_or(""));

    const auto& h = std::get<VectorHttpSinkConfig>(httpSink);
    const nlohmann::json wantHttp = {
        {"type", h.type},
        {"inputs", h.inputs},
        {"uri", h.uri},
        {"method", h.method},
        {"encoding", {{"codec", h.encoding->codec}}},
        {"request",
         {{"concurrency", h.request->concurrency},
          {"retry_initial_backoff_secs", h.request->RetryInitialBackoffSecs},
          {"retry_max_duration_secs", h.request->RetryMaxDurationSecs},
          {"headers", h.request->headers}}},
        {"tls", {{"verify_certificate", false}, {"verify_hostname", false}}},
        {"auth", {{"strategy", "bearer"}, {"token", "pa$$ word #1"}}},
        {"batch", {{"max_events", h.batch->maxEvents}, {"max_bytes", h.batch->maxBytes}, {"timeout_secs", 5}}},
        {"buffer", {{"type", "disk"}, {"max_size", h.buffer->maxSize}, {"when_full", "block"}}},
        {"healthcheck", {{"enabled", true}}},
    };
    EXPECT_EQ(tree["sinks"]["h"], wantHttp);

    const auto& s = std::get<VectorS3SinkConfig>(s3Sink);
    // The values are spelled out here so that a scalar read back as a boolean or null, rather than
    // the strings "yes" and "null", fails the comparison.
    const nlohmann::json wantS3 = {
        {"type", "aws_s3"},
        {"inputs", {"in"}},
        {"bucket", "yes"},
        {"region", "null"},
        {"key_prefix", "%Y/"},
        {"filename_extension", s.filenameExtension},
        {"compression", s.compression},
        {"encoding", {{"codec", "text"}}},
        {"batch", {{"max_bytes", s.batch->maxBytes}, {"timeout_secs", s.batch->timeoutSecs}}},
        {"buffer", {{"type", "disk"}, {"max_size", s.buffer->maxSize}, {"when_full", "drop_newest"}}},
        {"healthcheck", {{"enabled", false}}},
    };
    EXPECT_EQ(tree["sinks"]["s"], wantS3);
}

}  // namespace
}  // namespace mlf
