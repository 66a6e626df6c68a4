// The journal source and the file source's joining of lines, as written for
// every release, and how their events travel to each kind of output.
#include <gtest/gtest.h>

#include "config/generator/generator.h"
#include "fixtures.h"
#include "version.h"

namespace mlf {
namespace {

using test::configWith;
using test::fileForwarder;
using test::journaldForwarder;
using test::withS3;

class JournalAndMultiline : public test::GeneratorTest {
protected:
    std::string generate(const Config& cfg, VersionNumber release = test::DefaultRelease) {
        auto text = generateVectorConfig(cfg, {.release = release});
        EXPECT_TRUE(text.has_value()) << text.error().message();
        return text.value_or("");
    }
};

Forwarder edited(Forwarder f, const std::function<void(ForwarderInput&)>& edit) {
    edit(f.input);
    return f;
}

// The journal options the collector accepts in every release; each release
// gets the same source.
TEST_F(JournalAndMultiline, SourcesForEveryRelease) {
    const std::string url = "https://logs.example.net/in";
    const Forwarder journal = journaldForwarder(url);
    const Forwarder file = fileForwarder("/var/log/app/*.log", url);
    const struct {
        const char* label;
        Forwarder fwd;
        nlohmann::json source;
    } cases[] = {
        {"the whole journal from now on",
         journal,
         {{"type", "journald"}, {"current_boot_only", true}, {"since_now", true}}},
        {"this boot from its start",
         edited(journal, [](ForwarderInput& in) { in.readFrom = "beginning"; }),
         {{"type", "journald"}, {"current_boot_only", true}, {"since_now", false}}},
        {"end written out",
         edited(journal, [](ForwarderInput& in) { in.readFrom = "end"; }),
         {{"type", "journald"}, {"current_boot_only", true}, {"since_now", true}}},
        {"units get their suffix",
         edited(journal,
                [](ForwarderInput& in) {
                    in.units = {"ssh", "cron.service", "getty@tty1", "var-log.mount"};
                    in.excludeUnits = {"systemd-journald"};
                }),
         {{"type", "journald"},
          {"include_units", {"ssh.service", "cron.service", "getty@tty1.service", "var-log.mount"}},
          {"exclude_units", {"systemd-journald.service"}},
          {"current_boot_only", true},
          {"since_now", true},
          {"extra_args",
           {"_SYSTEMD_UNIT=ssh.service", "_SYSTEMD_UNIT=cron.service", "_SYSTEMD_UNIT=getty@tty1.service",
            "_SYSTEMD_UNIT=var-log.mount"}}}},
        {"matches and a directory of its own",
         edited(journal,
                [](ForwarderInput& in) {
                    in.matches = {{"PRIORITY", {"0", "1", "2"}}, {"_TRANSPORT", {"kernel"}}};
                    in.excludeMatches = {{"SYSLOG_IDENTIFIER", {"CRON", "$weird ${X}"}}};
                    in.journalDirectory = "/srv/journal";
                }),
         {{"type", "journald"},
          {"include_matches", {{"PRIORITY", {"0", "1", "2"}}, {"_TRANSPORT", {"kernel"}}}},
          {"exclude_matches", {{"SYSLOG_IDENTIFIER", {"CRON", "$weird ${X}"}}}},
          {"current_boot_only", true},
          {"since_now", true},
          {"journal_directory", "/srv/journal"},
          {"extra_args", {"PRIORITY=0", "PRIORITY=1", "PRIORITY=2", "+", "_TRANSPORT=kernel"}}}},
        {"lines joined, the default timeout",
         edited(file,
                [](ForwarderInput& in) {
                    in.multiline = MultilineInput{"^[^\\s]", "^\\s", "continue_through", 0};
                }),
         {{"type", "file"},
          {"include", {"/var/log/app/*.log"}},
          {"read_from", "end"},
          {"multiline",
           {{"start_pattern", "^[^\\s]"},
            {"condition_pattern", "^\\s"},
            {"mode", "continue_through"},
            {"timeout_ms", 1000}}}}},
        {"lines joined, a timeout and dollars",
         edited(file,
                [](ForwarderInput& in) {
                    in.multiline = MultilineInput{"^\\d{4}-", "end$", "halt_with", 250};
                }),
         {{"type", "file"},
          {"include", {"/var/log/app/*.log"}},
          {"read_from", "end"},
          {"multiline",
           {{"start_pattern", "^\\d{4}-"},
            {"condition_pattern", "end$"},
            {"mode", "halt_with"},
            {"timeout_ms", 250}}}}},
    };
    for (const VersionNumber release : {VersionNumber{0, 54}, VersionNumber{0, 57}, VersionNumber{0, 58}}) {
        std::vector<std::string> docs;
        for (const auto& c : cases) docs.push_back(generate(configWith({{"fw", c.fwd}}), release));
        const auto trees = test::checkDocuments(docs, release);
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(trees[i]["sources"]["fw"], cases[i].source) << cases[i].label << " for " << toString(release);
        }
    }
}

// Journal entries carry their fields, and joined lines their inner line
// breaks: both go as JSON records; lines of text stay text.
TEST_F(JournalAndMultiline, EventsTravelAsJson) {
    const std::string url = "https://logs.example.net/in";
    Forwarder joined = fileForwarder("/l/*.log", url);
    joined.input.multiline = MultilineInput{"^\\S", "^\\s", "continue_through", 0};
    const struct {
        const char* label;
        Forwarder fwd;
        const char* codec;
    } cases[] = {
        {"journal", journaldForwarder(url), "json"},
        {"joined lines", joined, "json"},
        {"lines", fileForwarder("/l/*.log", url), "text"},
    };
    for (const auto& c : cases) {
        const auto trees = test::checkDocuments({generate(configWith({{"http", c.fwd}})),
                                                 generate(configWith({{"s3", withS3(c.fwd, "logs", "eu-west-1")}}))});
        EXPECT_EQ(trees[0]["sinks"]["morvane_sink_http"]["encoding"]["codec"], c.codec) << c.label;
        EXPECT_EQ(trees[1]["sinks"]["morvane_sink_s3"]["encoding"]["codec"], c.codec) << c.label;
        // A journal keeps its place in the journal: its sink waits when the
        // buffer is full rather than dropping entries.
        EXPECT_EQ(trees[0]["sinks"]["morvane_sink_http"]["buffer"]["when_full"], "block") << c.label;
    }
}

const char* const GoldenDocument = R"(# Generated by Morvane Log Forwarder - DO NOT EDIT
# This file is automatically generated from /etc/morvane-log-forwarder/morvane.conf

data_dir: /var/lib/morvane-log-forwarder/data
api:
  enabled: true
  address: 127.0.0.1:8686
sources:
  java:
    type: file
    include:
      - /var/log/java/*.log
    read_from: end
    multiline:
      start_pattern: ^[^\s]
      condition_pattern: ^(\s+|Caused by:)
      mode: continue_through
      timeout_ms: 1000
  security:
    type: journald
    include_units:
      - ssh.service
      - sudo.service
    exclude_units:
      - cron.service
    include_matches:
      _TRANSPORT:
        - kernel
      PRIORITY:
        - "0"
        - "1"
        - "2"
        - "3"
    current_boot_only: true
    since_now: false
    extra_args:
      - PRIORITY=0
      - PRIORITY=1
      - PRIORITY=2
      - PRIORITY=3
      - +
      - _SYSTEMD_UNIT=ssh.service
      - _SYSTEMD_UNIT=sudo.service
      - +
      - _TRANSPORT=kernel
  morvane_metrics_internal:
    type: internal_metrics
  morvane_metrics_build:
    type: static_metrics
    namespace: morvane
    interval_secs: 15
    metrics:
      - name: build_info
        kind: absolute
        tags:
          vector_version: ""
          version: dev
        value:
          gauge:
            value: 1
      - name: config_info
        kind: absolute
        tags:
          sha256: ""
        value:
          gauge:
            value: 1
sinks:
  morvane_sink_java:
    type: http
    inputs:
      - java
    uri: https://ingest.example.com/v1/logs
    method: post
    encoding:
      codec: json
    request:
      concurrency: 10
      retry_initial_backoff_secs: 1
      retry_max_duration_secs: 10
      headers:
        X-Morvane-Log-Forwarder: dev
    batch:
      max_events: 5000
      max_bytes: 1000000
      timeout_secs: 5
    buffer:
      type: disk
      max_size: 3000000000
      when_full: block
    healthcheck:
      enabled: true
  morvane_sink_security:
    type: aws_s3
    inputs:
      - security
    bucket: audit-logs
    region: eu-west-1
    key_prefix: logs/security/%Y/%m/%d/
    filename_extension: _mlf.gz
    compression: gzip
    encoding:
      codec: json
    batch:
      max_bytes: 10000000
      timeout_secs: 60
    buffer:
      type: disk
      max_size: 3000000000
      when_full: block
    healthcheck:
      enabled: false
  morvane_metrics_exporter:
    type: prometheus_exporter
    inputs:
      - morvane_metrics_internal
      - morvane_metrics_build
    address: 127.0.0.1:9598
    flush_period_secs: 60
)";

TEST_F(JournalAndMultiline, GoldenDocument) {
    Forwarder java = fileForwarder("/var/log/java/*.log", "https://ingest.example.com/v1/logs");
    java.input.multiline = MultilineInput{"^[^\\s]", "^(\\s+|Caused by:)", "continue_through", 0};
    Forwarder security = withS3(journaldForwarder(""), "audit-logs", "eu-west-1");
    security.input.units = {"ssh", "sudo"};
    security.input.excludeUnits = {"cron"};
    security.input.matches = {{"_TRANSPORT", {"kernel"}}, {"PRIORITY", {"0", "1", "2", "3"}}};
    security.input.readFrom = "beginning";
    const std::string doc = generate(configWith({{"java", java}, {"security", security}}));
    EXPECT_EQ(doc, GoldenDocument);
    test::checkDocuments({doc});
}

}  // namespace
}  // namespace mlf
