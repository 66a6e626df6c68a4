// start with a journal forwarder on a host where the journal cannot be read:
// the reason names the forwarder, and the collector is not started.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "support/process.h"
#include "util/quote.h"

namespace mlf::test {
namespace {

struct JournalStartCase {
    const char* label;
    std::string journalDirectory;  // "" for the system journal
    std::string searchPath;        // PATH of the service
    std::string reason;            // what start says of forwarder "host"
};

TEST(JournalStart, AForwarderThatCannotReadTheJournal) {
    TempDir dir;
    FakeCollector fake(dir.path());
    std::filesystem::create_directories(dir.sub("empty-bin"));
    std::filesystem::create_directories(dir.sub("logs"));
    const JournalStartCase cases[] = {
        {"journalctl not on PATH", "", dir.sub("empty-bin"),
         "journalctl is not found on the service's PATH (" + dir.sub("empty-bin") +
             "): the collector reads the journal through it and refuses to start without it"},
        {"journal directory missing", dir.sub("no-journal"), "/usr/bin:/bin",
         "journal directory does not exist: " + dir.sub("no-journal")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dir.write("conf/morvane.conf", "log_level: info\n");
        dir.write("conf/forwarders.d/a.yaml",
                  "forwarders:\n"
                  "  app:\n"
                  "    input: {type: file, path: " + dir.sub("logs/*.log") + "}\n"
                  "    output: {url: \"https://127.0.0.1:9/ingest\"}\n"
                  "  host:\n"
                  "    input:\n"
                  "      type: journald\n"
                  "      units: [ssh]\n" +
                      (c.journalDirectory.empty() ? "" : "      journal_directory: " + c.journalDirectory + "\n") +
                      "    output: {url: \"https://127.0.0.1:9/ingest\"}\n");
        RunOptions options;
        options.env = {{"MORVANE_CONFIG", dir.sub("conf")},
                       {"VECTOR_PATH", fake.path()},
                       {"VECTOR_LOG", std::nullopt},
                       {"PATH", c.searchPath}};
        const RunResult r = runForwarder({"start"}, options);
        EXPECT_EQ(r.exitCode, 78);
        EXPECT_NE(r.err.find(logValue("access check failed: forwarder \"host\": " + c.reason)), std::string::npos)
            << r.err;
        EXPECT_FALSE(fake.ran());
    }
}

}  // namespace
}  // namespace mlf::test
