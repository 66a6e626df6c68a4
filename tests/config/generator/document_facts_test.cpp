/*
 * Tests that documentFacts reads a collector document into its component ids, its top-level
 * options and the disk buffers of its sinks. It also tests that changedGlobals and changedBuffers
 * compare two such readings. `document` builds text in the generated shape, varying the data
 * directory, the API address, the buffer size and whether a second source and sink exist. Every
 * change case is compared against one base reading, so each names only what differs from it.
 */
#include "config/generator/document_facts.h"

#include <string>

#include <gtest/gtest.h>

namespace mlf {
namespace {

// A document of the generated shape, with the parts a case changes.
std::string document(const std::string& dataDir, const std::string& api, const std::string& bufferSize, bool withDb) {
    std::string text = "data_dir: " + dataDir + "\napi:\n  enabled: true\n  address: " + api +
                       "\nsources:\n  app:\n    type: file\n    include:\n    - /var/log/app/*.log\n";
    // The db source is added under sources, before the transforms key, so the YAML nesting stays
    // right.
    if (withDb) text += "  db:\n    type: file\n    include:\n    - /var/log/db/*.log\n";
    text +=
        "transforms:\n  parse_syslog_app:\n    type: remap\n    inputs:\n    - app\n"
        "sinks:\n  morvane_sink_app:\n    type: http\n    inputs:\n    - parse_syslog_app\n"
        "    buffer:\n      type: disk\n      max_size: " +
        bufferSize + "\n      when_full: block\n";
    // morvane_sink_db has no buffer block, so with withDb the document still has one sink buffer,
    // which the first test checks.
    if (withDb) text += "  morvane_sink_db:\n    type: http\n    inputs:\n    - db\n";
    return text;
}

TEST(DocumentFacts, ComponentsGlobalsAndBuffers) {
    auto facts = documentFacts(document("/var/lib/x/data", "127.0.0.1:8686", "268435488", true));
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->componentIds,
              (std::set<std::string>{"app", "db", "morvane_sink_app", "morvane_sink_db", "parse_syslog_app"}));
    // The two globals are data_dir and api, the only top-level keys besides sources, transforms
    // and sinks.
    EXPECT_EQ(facts->globals.size(), 2u);
    EXPECT_EQ(facts->sinkBuffers.size(), 1u);
    EXPECT_TRUE(facts->sinkBuffers.contains("morvane_sink_app"));
    // An unterminated flow sequence cannot be parsed, so documentFacts returns an error rather
    // than partial facts.
    EXPECT_FALSE(documentFacts("sources: [\n"));
}

TEST(DocumentFacts, WhatChanged) {
    const std::string base = document("/d", "127.0.0.1:8686", "1000", false);
    struct Case {
        const char* name;
        std::string after;
        std::string globals;
        std::string buffers;
    };
    const Case cases[] = {
        {"nothing", base, "", ""},
        {"data_dir", document("/e", "127.0.0.1:8686", "1000", false), "data_dir", ""},
        {"api", document("/d", "127.0.0.1:8687", "1000", false), "api", ""},
        {"both globals", document("/e", "127.0.0.1:8687", "1000", false), "api, data_dir", ""},
        {"a buffer's size", document("/d", "127.0.0.1:8686", "2000", false), "", "morvane_sink_app"},
        // A sink that is new has nothing to reload.
        {"a forwarder added", document("/d", "127.0.0.1:8686", "1000", true), "", ""},
        {"a global option added", base + "schema:\n  log_namespace: true\n", "schema", ""},
    };
    auto before = documentFacts(base);
    ASSERT_TRUE(before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = documentFacts(c.after);
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(changedGlobals(*before, *after), c.globals);
        EXPECT_EQ(changedBuffers(*before, *after), c.buffers);
    }
}

}  // namespace
}  // namespace mlf
