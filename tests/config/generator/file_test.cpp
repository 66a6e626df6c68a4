/*
 * Tests writeVectorConfigFile, which writes the generated document to vector.yaml in the directory
 * named by MORVANE_CONFIG and creates missing directories. The tests cover the file and directory
 * modes, replacing an existing file, and failures that must leave the file system as it was. The
 * fixture clears the umask so created modes can be compared exactly, and TearDown puts the saved
 * mask back.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/generator/generator.h"
#include "fixtures.h"

namespace mlf {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a regular file compares equal to 0640.
    return st.st_mode & 07777;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override { savedMask = ::umask(0); }
    void TearDown() override { ::umask(savedMask); }

    Config good() { return test::configWith({{"a", test::fileForwarder("/l/*.log", "https://x/")}}); }
    Config bad() {
        // "5 huge" is not a size the generator understands, so generation fails, with the message
        // checked in FailedGenerationWritesNothing.
        return test::configWith({{"a", test::withBufferSize(test::fileForwarder("/l/*.log", "https://x/"), "5 huge")}});
    }

    mode_t savedMask = 0;
    test::TempDir tmp;
    test::EnvGuard env;
};

TEST_F(ConfigFile, NewFileAndDirectories) {
    const std::string dir = tmp.sub("a/b/cfg");
    env.set("MORVANE_CONFIG", dir);
    auto path = writeVectorConfigFile(good(), {.release = test::DefaultRelease});
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, dir + "/vector.yaml");
    EXPECT_EQ(test::readFile(*path), generateVectorConfig(good(), {.release = test::DefaultRelease}).value());
    EXPECT_EQ(modeOf(*path), 0640u);
    // Every missing level is created with 0750, not just the last.
    for (const char* sub : {"a", "a/b", "a/b/cfg"}) EXPECT_EQ(modeOf(tmp.sub(sub)), 0750u) << sub;
    // The data directory is not created.
    EXPECT_FALSE(exists(dir + "/data"));
}

TEST_F(ConfigFile, ModeDoesNotDependOnTheMask) {
    ::umask(077);
    env.set("MORVANE_CONFIG", tmp.sub("masked"));
    auto path = writeVectorConfigFile(good(), {.release = test::DefaultRelease});
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(modeOf(*path), 0640u);
    // The directory's mode is taken before the mask, as for any directory.
    EXPECT_EQ(modeOf(tmp.sub("masked")), 0700u);
}

TEST_F(ConfigFile, ExistingFileIsReplacedAndRestricted) {
    env.set("MORVANE_CONFIG", tmp.path());
    // The old file is larger than the new document, so any leftover tail would show in readFile.
    // chmod sets 0666 whatever tmp.write does with the mode.
    const std::string path = tmp.write("vector.yaml", std::string(10000, 'x'), 0666);
    ::chmod(path.c_str(), 0666);
    ASSERT_EQ(modeOf(path), 0666u);
    auto written = writeVectorConfigFile(good(), {.release = test::DefaultRelease});
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(test::readFile(path), generateVectorConfig(good(), {.release = test::DefaultRelease}).value());
    EXPECT_EQ(modeOf(path), 0640u);
    // An existing directory keeps its mode.
    EXPECT_EQ(modeOf(tmp.path()), 0700u);
}

TEST_F(ConfigFile, FailedGenerationWritesNothing) {
    env.set("MORVANE_CONFIG", tmp.path());
    const std::string path = tmp.write("vector.yaml", "previous run\n", 0604);
    ::chmod(path.c_str(), 0604);
    auto written = writeVectorConfigFile(bad(), {.release = test::DefaultRelease});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(),
              "failed to generate Vector config: failed to build sink for forwarder \"a\": "
              "invalid buffer size \"5 huge\": unhandled size name: huge");
    // The old content and its 0604 mode are untouched, because generation fails before anything is
    // written.
    EXPECT_EQ(test::readFile(path), "previous run\n");
    EXPECT_EQ(modeOf(path), 0604u);

    env.set("MORVANE_CONFIG", tmp.sub("fresh"));
    EXPECT_FALSE(writeVectorConfigFile(bad(), {.release = test::DefaultRelease}).has_value());
    // The missing directory is not created either, so generation runs before any directory is
    // made.
    EXPECT_FALSE(exists(tmp.sub("fresh")));
}

TEST_F(ConfigFile, FileSystemFailures) {
    const std::string file = tmp.write("plain", "x");
    env.set("MORVANE_CONFIG", file + "/sub");
    auto dirFailure = writeVectorConfigFile(good(), {.release = test::DefaultRelease});
    ASSERT_FALSE(dirFailure.has_value());
    // MORVANE_CONFIG lies under a regular file, so mkdir fails with "not a directory". The message
    // names that file, not the full path.
    EXPECT_EQ(dirFailure.error().message(), "failed to create config directory: mkdir " + file + ": not a directory");

    env.set("MORVANE_CONFIG", tmp.sub("d"));
    ASSERT_EQ(::mkdir(tmp.sub("d").c_str(), 0755), 0);
    // A directory named vector.yaml makes the final rename fail. The error shows that the file is
    // written first and then renamed into place.
    ASSERT_EQ(::mkdir(tmp.sub("d/vector.yaml").c_str(), 0755), 0);
    auto writeFailure = writeVectorConfigFile(good(), {.release = test::DefaultRelease});
    ASSERT_FALSE(writeFailure.has_value());
    EXPECT_EQ(writeFailure.error().message(),
              "failed to write config file: rename " + tmp.sub("d/vector.yaml") + ": is a directory");
}

}  // namespace
}  // namespace mlf
