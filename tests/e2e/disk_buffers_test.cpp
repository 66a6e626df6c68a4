// The disk buffers against a small file system: a tmpfs mounted as the data
// directory in a mount namespace of the run's own (unshare -m, as root), so
// that nothing outside the test sees it and it goes when the run ends.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "support/process.h"

namespace mlf::test {
namespace {

using namespace std::chrono_literals;

// 300 MiB (314572800 bytes): a limit of the tmpfs, not memory taken; only
// the filler is.
constexpr const char* TmpfsBytes = "314572800";

// Mounts the tmpfs on $1, fills $2 bytes of it, then runs the rest.
constexpr const char* Script =
    "set -e\n"
    "mount -t tmpfs -o size=300m tmpfs \"$1\"\n"
    "if [ \"$2\" -gt 0 ]; then head -c \"$2\" /dev/zero > \"$1/filler\"; fi\n"
    "shift 2\n"
    "exec \"$@\"\n";

// Why no private mount namespace can be had here, or empty when one can.
std::string whyNoMountNamespace() {
    const RunResult r = run({"unshare", "-m", "--propagation", "private", "true"});
    return r.exitCode == 0 ? std::string()
                           : "unshare -m is not possible here (exit " + std::to_string(r.exitCode) + "): " + r.err;
}

class DiskBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
        dir.write("logs/app.log", "a line\n");
        dir.write("conf/morvane.conf", "log_level: info\n");
        ASSERT_EQ(run({"mkdir", "-p", dir.sub("conf/data")}).exitCode, 0);
    }
    void TearDown() override {
        const pid_t pid = fake.runPid();
        if (pid > 0 && !processEnded(pid)) ::kill(pid, SIGKILL);
    }

    // Forwarders, each with a buffer of this size (empty: the 3GB default).
    void forwarders(const std::vector<std::string>& sizes) {
        std::string text = "forwarders:\n";
        for (size_t i = 0; i < sizes.size(); ++i) {
            text += "  f" + std::to_string(i) + ":\n    input: {type: file, path: " + dir.sub("logs/*.log") +
                    "}\n    output:\n      url: https://127.0.0.1:9/in\n";
            if (!sizes[i].empty()) text += "      buffer_size: " + sizes[i] + "\n";
        }
        dir.write("conf/forwarders.d/all.yaml", text);
    }

    // The command with the tmpfs as its data directory, `filled` bytes of it taken.
    RunResult runOnTmpfs(const std::string& command, size_t filled) {
        RunOptions options;
        options.env = {{"MORVANE_CONFIG", dir.sub("conf")}, {"VECTOR_PATH", fake.path()}};
        options.timeout = 20s;
        return run({"unshare", "-m", "--propagation", "private", "sh", "-c", Script, "sh", dir.sub("conf/data"),
                    std::to_string(filled), forwarderBinary(), command},
                   options);
    }

    static FakeCollectorSpec briefCollector() {
        FakeCollectorSpec spec;
        spec.exitAfter = 300ms;
        return spec;
    }

    TempDir dir;
    FakeCollector fake{dir.path(), briefCollector()};
};

TEST_F(DiskBuffersTest, StartRefusesBuffersLargerThanTheFileSystem) {
    forwarders({"", ""});
    const RunResult r = runOnTmpfs("start", 0);
    EXPECT_EQ(r.exitCode, 78) << r.out << r.err;
    const std::string said = r.out + r.err;
    for (const std::string& part : {std::string("the disk buffers add up to 6000000000 bytes (6.0 GB)"),
                                    std::string("more than the ") + TmpfsBytes +
                                        " bytes (314.5 MB) of the file system mounted at " + dir.sub("conf/data"),
                                    std::string("\\\"f0\\\" 3000000000, \\\"f1\\\" 3000000000")}) {
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    }
    // Nothing was run or written.
    EXPECT_FALSE(fake.ran());
    EXPECT_EQ(fake.versionQueries(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.sub("conf/vector.yaml")));
}

TEST_F(DiskBuffersTest, BuffersLargerThanTheFreeSpaceAreWarnedOf) {
    // 270 MB of buffer; 60 MiB filled leaves about 252 MB free.
    forwarders({"270MB"});
    const RunResult started = runOnTmpfs("start", 60 * 1024 * 1024);
    EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
    EXPECT_TRUE(fake.ran());
    EXPECT_NE(started.out.find("disk buffers larger than the free space"), std::string::npos) << started.out;
    EXPECT_NE(started.out.find("buffers_bytes=270000000"), std::string::npos) << started.out;

    const RunResult validated = runOnTmpfs("validate", 60 * 1024 * 1024);
    EXPECT_EQ(validated.exitCode, 0) << validated.err;
    EXPECT_NE(validated.out.find("\nWarnings:\n  the disk buffers add up to 270000000 bytes (270.0 MB), more than "
                                 "the "),
              std::string::npos)
        << validated.out;
    EXPECT_NE(validated.out.find("free on the file system mounted at " + dir.sub("conf/data") +
                                 ": during a long outage they may fill it\n"),
              std::string::npos)
        << validated.out;
    EXPECT_NE(validated.out.find("\n  Disk Buffers in total: 270000000 bytes (270.0 MB)\n"), std::string::npos)
        << validated.out;
}

TEST_F(DiskBuffersTest, ValidateWarnsOfBuffersLargerThanTheFileSystem) {
    forwarders({"", "1GB"});
    const RunResult r = runOnTmpfs("validate", 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(
        r.out.find("\nWarnings:\n  the disk buffers add up to 4000000000 bytes (4.0 GB), more than the " +
                   std::string(TmpfsBytes) + " bytes (314.5 MB) of the file system mounted at " + dir.sub("conf/data")),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(on this host: start refuses such a configuration)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nConfiguration is valid\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Disk Buffers in total: 4000000000 bytes (4.0 GB)\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace mlf::test
