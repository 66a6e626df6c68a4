// start with a journal forwarder on a host where the journal cannot be read:
// that forwarder is left out with its reason and the others run; with
// nothing left to run, start refuses.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "support/process.h"
#include "util/quote.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;

struct JournalStartCase {
    const char* label;
    std::string journalDirectory;  // "" for the system journal
    std::string searchPath;        // PATH of the service
    std::string reason;            // why forwarder "host" is left out
};

TEST(JournalStart, AForwarderThatCannotReadTheJournalIsLeftOut) {
    TempDir dir;
    std::filesystem::create_directories(dir.sub("empty-bin"));
    dir.write("logs/app.log", "a line\n");
    const JournalStartCase cases[] = {
        {"journalctl not on PATH", "", dir.sub("empty-bin"),
         "journalctl is not found on the service's PATH (" + dir.sub("empty-bin") +
             "): the collector reads the journal through it and refuses to start without it"},
        {"journal directory missing", dir.sub("no-journal"), "/usr/bin:/bin",
         "journal directory does not exist: " + dir.sub("no-journal")},
    };
    const std::string hostForwarder =
        "  host:\n"
        "    input:\n"
        "      type: journald\n"
        "      units: [ssh]\n";
    const std::string appForwarder =
        "  app:\n"
        "    input: {type: file, path: " +
        dir.sub("logs/*.log") +
        "}\n"
        "    output: {url: \"https://127.0.0.1:9/ingest\"}\n";
    for (const auto& c : cases) {
        for (const bool withApp : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (withApp ? ", beside a file forwarder" : ", alone"));
            std::filesystem::remove_all(dir.sub("conf"));
            std::filesystem::remove_all(dir.sub("collector"));
            std::filesystem::create_directories(dir.sub("collector"));
            FakeCollectorSpec spec;
            spec.exitAfter = 0ms;
            FakeCollector fake(dir.sub("collector"), spec);
            dir.write("conf/morvane.conf", "log_level: info\n");
            dir.write("conf/forwarders.d/a.yaml",
                      "forwarders:\n" + (withApp ? appForwarder : std::string()) + hostForwarder +
                          (c.journalDirectory.empty() ? "" : "      journal_directory: " + c.journalDirectory + "\n") +
                          "    output: {url: \"https://127.0.0.1:9/ingest\"}\n");
            RunOptions options;
            options.env = {{"MORVANE_CONFIG", dir.sub("conf")},
                           {"VECTOR_PATH", fake.path()},
                           {"VECTOR_LOG", std::nullopt},
                           {"PATH", c.searchPath}};
            options.timeout = 40s;
            const RunResult r = runForwarder({"start"}, options);
            // The daemon's records go to standard output, the failure that
            // ends it to standard error.
            EXPECT_NE(r.out.find("msg=\"forwarder left out\" forwarder=host reason=" + logValue(c.reason)),
                      std::string::npos)
                << r.out;
            if (withApp) {
                // The collector ends at once; what matters is what it ran.
                EXPECT_EQ(r.exitCode, 0) << r.err;
                ASSERT_TRUE(std::filesystem::exists(dir.sub("conf/vector.yaml")));
                const std::string document = readFile(dir.sub("conf/vector.yaml"));
                EXPECT_NE(document.find("morvane_sink_app:"), std::string::npos) << document;
                EXPECT_EQ(document.find("morvane_sink_host:"), std::string::npos) << document;
                EXPECT_EQ(document.find("journald"), std::string::npos) << document;
                EXPECT_TRUE(fake.ran());
            } else {
                EXPECT_EQ(r.exitCode, 78);
                EXPECT_NE(r.err.find(logValue("no forwarder can run on this host: host: " + c.reason)),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(std::filesystem::exists(dir.sub("conf/vector.yaml")));
                EXPECT_FALSE(fake.ran());
            }
        }
    }
}

}  // namespace
}  // namespace mlf::test
