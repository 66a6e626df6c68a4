// The document `start` writes follows the release the installed collector
// names in its answer to --version.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_collector.h"
#include "support/process.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;

const char* const apiBefore055 =
    "api:\n"
    "  enabled: true\n"
    "  address: 127.0.0.1:8686\n"
    "  playground: false\n"
    "sources:\n";
const char* const apiFrom055 =
    "api:\n"
    "  enabled: true\n"
    "  address: 127.0.0.1:8686\n"
    "sources:\n";

// Runs `start` once in dir with a stand-in that answers --version with
// `version` and then exits at once; returns the document it was started on
// and, in `records`, what start logged.
std::string documentStartWrites(const TempDir& dir, const std::string& version, std::string* records = nullptr) {
    FakeCollectorSpec spec;
    spec.version = version;
    spec.exitAfter = 0ms;
    FakeCollector fake(dir.path(), spec);
    dir.write("logs/app.log", "a line\n");
    dir.write("conf/morvane.conf", "log_level: info\n");
    dir.write("conf/forwarders.d/app.yaml",
              "forwarders:\n"
              "  app:\n"
              "    input: {type: file, path: " +
                  dir.sub("logs/*.log") +
                  "}\n"
                  "    output: {url: https://127.0.0.1:9/ingest}\n");
    RunOptions options;
    options.env = {{"MORVANE_CONFIG", dir.sub("conf")}, {"VECTOR_PATH", fake.path()}};
    const RunResult r = runForwarder({"start"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fake.ran());
    if (records != nullptr) *records = r.out;
    return readFile(dir.sub("conf/vector.yaml"));
}

TEST(CollectorRelease, ApiSectionFollowsTheVersionAnswer) {
    const struct {
        const char* version;
        const char* api;
        std::string warning;  // the one record at level WARN; empty: none
        const char* name;     // the release as the build metrics name it
    } cases[] = {
        {"vector 0.54.0 (x86_64-unknown-linux-gnu 1a2b3c4 2025-12-02 10:00:00.000000000)", apiBefore055, "", "0.54.0"},
        {"vector 0.55.0 (x86_64-unknown-linux-gnu 2b3c4d5 2026-02-10 10:00:00.000000000)", apiFrom055, "", "0.55.0"},
        {"vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 10:00:00.000000000)", apiFrom055, "", "0.57.0"},
        {"vector 0.58.0-nightly (x86_64-unknown-linux-gnu 9f8e7d6 2026-09-20 10:00:00.000000000)", apiFrom055, "",
         "0.58.0-nightly"},
        {"vector 0.70.1 (x86_64-unknown-linux-gnu 9f8e7d6 2027-09-20 10:00:00.000000000)", apiFrom055,
         "msg=\"Vector 0.70.1 is newer than the newest release this program knows (0.58); writing the document for "
         "0.58\"",
         "0.70.1"},
        {"vector 0.40.0 (x86_64-unknown-linux-gnu 9f8e7d6 2024-09-20 10:00:00.000000000)", apiBefore055,
         "msg=\"Vector 0.40.0 is older than the oldest release this program knows (0.54); writing the document for "
         "0.54\"",
         "0.40.0"},
        {"some other program 3", apiFrom055,
         "msg=\"the answer of vector --version, \\\"some other program 3\\\", names no release; writing the "
         "document for 0.58\"",
         "unknown"},
    };
    TempDir dir;
    // What follows the api section, the collector's name aside: the same for
    // every release.
    std::string rest;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::string records;
        const std::string doc = documentStartWrites(dir, c.version, &records);
        const size_t api = doc.find("\napi:\n");
        ASSERT_NE(api, std::string::npos) << doc;
        EXPECT_TRUE(doc.compare(api + 1, std::string(c.api).size(), c.api) == 0) << doc;
        std::string after = doc.substr(doc.find("\nsources:\n"));
        const std::string nameLine = std::string("\n          vector_version: ") + c.name + "\n";
        const size_t name = after.find(nameLine);
        ASSERT_NE(name, std::string::npos) << after;
        after.erase(name, nameLine.size());
        if (rest.empty()) rest = after;
        EXPECT_EQ(after, rest);
        // Said once, before the collector starts.
        const size_t warn = records.find(" level=WARN ");
        if (c.warning.empty()) {
            EXPECT_EQ(warn, std::string::npos) << records;
            continue;
        }
        ASSERT_NE(warn, std::string::npos) << records;
        EXPECT_EQ(records.find(" level=WARN ", warn + 1), std::string::npos) << records;
        const size_t lineEnd = records.find('\n', warn);
        EXPECT_EQ(records.substr(warn + 12, lineEnd - warn - 12), c.warning);
        EXPECT_LT(warn, records.find("msg=\"starting vector daemon\"")) << records;
    }
}

}  // namespace
}  // namespace mlf::test
