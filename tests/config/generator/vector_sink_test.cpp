/*
 * Tests VectorSink, a holder of an optional HTTP record and an optional S3 record. Writing picks
 * S3 when both are set, HTTP when only it is set, and fails with ErrSinkWithoutConfig when neither
 * is. Reading picks the member from the type key and leaves the other member as it was. The
 * roundTrip helper goes sinkNode, renderYaml, collector-style interpolation, yaml-cpp and
 * UnmarshalYAML, so each test compares what a sink becomes after the collector has read it.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "config/generator/document.h"
#include "config/generator/document_yaml.h"
#include "config/generator/sinks.h"
#include "fixtures.h"

namespace mlf {
namespace {

// Writes one sink as a document entry and reads it back as the collector
// would: interpolation, then the YAML reader, then UnmarshalYAML.
VectorSink roundTrip(const VectorSink& sink) {
    auto node = sinkNode(sink);
    EXPECT_TRUE(node.has_value());
    YamlNode root = YamlNode::map();
    root.add("s", std::move(*node));
    auto text = renderYaml(root);
    EXPECT_TRUE(text.has_value());
    const auto interpolated = test::interpolateLikeCollector(*text);
    EXPECT_TRUE(interpolated.has_value());
    VectorSink back;
    // value_or("") keeps a failed interpolation, already flagged above, from throwing, and ["s"]
    // takes the single entry written under root.
    auto status = back.UnmarshalYAML(YAML::Load(interpolated.value_or(""))["s"]);
    EXPECT_TRUE(status.has_value()) << status.error().message();
    return back;
}

TEST(VectorSink, MarshalChoosesTheRecord) {
    VectorSinkConfig http;
    http.Type = "http";
    http.URI = "https://x/";
    VectorS3SinkConfig s3;
    s3.Type = "aws_s3";
    s3.Bucket = "b";

    auto onlyHTTP = VectorSink{http, std::nullopt}.MarshalYAML();
    ASSERT_TRUE(onlyHTTP.has_value());
    EXPECT_EQ(std::get<VectorSinkConfig>(*onlyHTTP), http);

    // With both members set, the S3 record is the one chosen.
    auto both = VectorSink{http, s3}.MarshalYAML();
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(std::get<VectorS3SinkConfig>(*both), s3);

    auto none = VectorSink{}.MarshalYAML();
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(is(none.error(), ErrSinkWithoutConfig));
    EXPECT_EQ(none.error().message(), "VectorSink has neither HTTP nor S3 configuration");
}

TEST(VectorSink, EmptySinkFailsTheRendering) {
    VectorConfig config;
    config.DataDir = "/d";
    // One empty sink among the sinks makes rendering of the whole configuration fail with the same
    // error.
    config.Sinks["morvane_sink_a"] = VectorSink{};
    auto text = renderVectorConfig(config);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(is(text.error(), ErrSinkWithoutConfig));
}

TEST(VectorSink, BothMembersWriteOnlyS3) {
    VectorSink both;
    both.HTTP = VectorSinkConfig{};
    both.HTTP->Type = "http";
    both.HTTP->URI = "https://x/";
    both.S3 = VectorS3SinkConfig{};
    both.S3->Type = "aws_s3";
    both.S3->Bucket = "b";
    auto node = sinkNode(both);
    ASSERT_TRUE(node.has_value());
    YamlNode root = YamlNode::map();
    root.add("s", std::move(*node));
    const std::string text = renderYaml(root).value_or("");
    EXPECT_NE(text.find("bucket: b"), std::string::npos);
    // The absence of "uri" shows the HTTP member is not written at all, not merely overridden.
    EXPECT_EQ(text.find("uri"), std::string::npos);
}

TEST(VectorSink, RoundTripOfBuiltSinks) {
    Config cfg = test::configWith({});
    cfg.InsecureSkipVerify = true;
    const Forwarder http = test::withToken(test::fileForwarder("/l", "https://x/$a?b: c"), "pa$$ word #1");
    Forwarder s3 = test::withS3(test::syslogForwarder("udp", "0.0.0.0:514", ""), "yes", "null");
    s3.Output.KeyPrefix = "%Y/";
    // The same awkward values as BuiltSinksReadBackAsBuilt ($, ": ", "yes", "null") must survive
    // writing, interpolation and reading unchanged.
    for (const VectorSink& sink : {buildSinkConfig("in", "fw", http, cfg).value(),
                                   buildSinkConfig("in", "fw", s3, cfg).value()}) {
        EXPECT_EQ(roundTrip(sink), sink);
    }
}

TEST(VectorSink, UnmarshalChoosesByType) {
    const struct {
        const char* yaml;
        bool s3;
    } cases[] = {
        {"type: aws_s3\nbucket: b\n", true},
        {"type: http\nuri: u\n", false},
        {"type: AWS_S3\nbucket: b\n", false},
        {"type: ''\n", false},
        {"uri: u\n", false},
    };
    for (const auto& c : cases) {
        VectorSink sink;
        ASSERT_TRUE(sink.UnmarshalYAML(YAML::Load(c.yaml)).has_value()) << c.yaml;
        EXPECT_EQ(sink.S3.has_value(), c.s3) << c.yaml;
        EXPECT_EQ(sink.HTTP.has_value(), !c.s3) << c.yaml;
    }
    VectorSink s3;
    // Unknown keys are accepted without error, while known nested settings such as the healthcheck
    // are still decoded.
    ASSERT_TRUE(s3.UnmarshalYAML(YAML::Load("type: aws_s3\nbucket: b\nunknown: 1\nhealthcheck: {enabled: false}\n"))
                    .has_value());
    EXPECT_EQ(s3.S3->Bucket, "b");
    ASSERT_TRUE(s3.S3->Healthcheck.has_value());
    EXPECT_FALSE(s3.S3->Healthcheck->Enabled);

    // The member that was not chosen is left as it was.
    VectorSink kept;
    kept.HTTP = VectorSinkConfig{};
    kept.HTTP->URI = "keep";
    ASSERT_TRUE(kept.UnmarshalYAML(YAML::Load("type: aws_s3\n")).has_value());
    EXPECT_EQ(kept.HTTP->URI, "keep");
}

TEST(VectorSink, UnmarshalErrorsLeaveTheRecord) {
    // A sequence and a plain scalar are both refused with the same message, and neither member is
    // set.
    for (const char* yaml : {"- a\n- b\n", "just text\n"}) {
        VectorSink sink;
        auto status = sink.UnmarshalYAML(YAML::Load(yaml));
        ASSERT_FALSE(status.has_value()) << yaml;
        EXPECT_EQ(status.error().message(), "yaml: line 1: cannot decode a node as a mapping");
        EXPECT_FALSE(sink.HTTP.has_value() || sink.S3.has_value());
    }
    VectorSink badType;
    // A decode error inside a nested section reports its line and the key that failed.
    auto status = badType.UnmarshalYAML(YAML::Load("type: http\nbatch:\n  max_events: many\n"));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "yaml: line 3: cannot decode a node as an integer for max_events");
}

}  // namespace
}  // namespace mlf
