/*
 * Tests configuration defaulting. withDefaults fills a forwarder's read_from, when_full and output
 * type only where they were left out. whenFullOf gives the same when_full a filled forwarder ends
 * up with. fillDefaults sets the main settings, lowercases the log level and format, and fills
 * each forwarder that has a value.
 */
#include "config/defaults.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

// Empty strings and nullopt stand for settings left out of the file.
Forwarder forwarder(std::string type, std::string readFrom = {}, std::optional<WhenFull> whenFull = std::nullopt,
                    std::string outputType = {}) {
    Forwarder f;
    f.input.type = std::move(type);
    f.input.readFrom = std::move(readFrom);
    f.output.type = std::move(outputType);
    f.output.whenFull = whenFull;
    return f;
}

TEST(DefaultsTest, ForwarderDefaultsFillOnlyWhatIsLeftOut) {
    struct Case {
        const char* name;
        Forwarder in;
        std::string readFrom;
        WhenFull whenFull;
        std::string outputType;
    };
    // A file input gets "end" and Block, and a syslog input gets no read_from and DropNewest. Type
    // names are matched exactly, so "File" is unknown: it gets no read_from but keeps Block.
    const Case cases[] = {
        {"file: reads from the end, waits when full", forwarder("file"), "end", WhenFull::Block, "http"},
        {"syslog: no read_from, drops when full", forwarder("syslog"), "", WhenFull::DropNewest, "http"},
        {"written values stay", forwarder("file", "beginning", WhenFull::DropNewest, "s3"), "beginning",
         WhenFull::DropNewest, "s3"},
        {"an unknown input type gets no read_from", forwarder("File"), "", WhenFull::Block, "http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Forwarder f = withDefaults(c.in);
        EXPECT_EQ(f.input.readFrom, c.readFrom);
        EXPECT_EQ(f.output.whenFull, c.whenFull);
        EXPECT_EQ(f.output.type, c.outputType);
        // What the generator reads is what was filled in.
        EXPECT_EQ(whenFullOf(c.in), c.whenFull);
        // Applying the defaults a second time changes nothing.
        EXPECT_EQ(withDefaults(f), f);
    }
}

TEST(DefaultsTest, MainSettings) {
    Config cfg;
    cfg.logLevel = "WARN";
    cfg.forwarders["a"] = forwarder("file");
    // A forwarder slot without a value stays empty after filling.
    cfg.forwarders["empty"] = std::nullopt;
    fillDefaults(cfg);
    EXPECT_EQ(cfg.defaultSourceBufferSize, "3GB");
    EXPECT_EQ(cfg.logLevel, "warn");
    EXPECT_EQ(cfg.logFormat, "text");
    EXPECT_EQ(cfg.concurrency, 10);
    EXPECT_EQ(cfg.forwarders.at("a")->input.readFrom, "end");
    EXPECT_FALSE(cfg.forwarders.at("empty").has_value());

    Config written;
    written.defaultSourceBufferSize = "1GB";
    written.logFormat = "JSON";
    written.concurrency = 3;
    fillDefaults(written);
    EXPECT_EQ(written.defaultSourceBufferSize, "1GB");
    EXPECT_EQ(written.logFormat, "json");
    EXPECT_EQ(written.concurrency, 3);
}

}  // namespace
}  // namespace mlf
