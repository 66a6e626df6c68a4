// Whether a journal input can run on this host, against journals made by
// systemd's own journal writer.
#include "config/journal_access.h"

#include "config/generator/sources.h"

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf {
namespace {

using test::TempDir;

// The writer reads export-format entries from standard input when its input argument is "-", and
// writes a journal to the --output path.
const char* const JournalWriter = "/lib/systemd/systemd-journal-remote";

// Two entries in the journal's export format: fields, one per line, and a
// blank line after each entry.
const char* const ExportedEntries =
    "__REALTIME_TIMESTAMP=1700000000000000\n__MONOTONIC_TIMESTAMP=1000\n"
    "_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=testhost\n_SYSTEMD_UNIT=ssh.service\n"
    "PRIORITY=6\nMESSAGE=Accepted publickey for admin\n\n"
    "__REALTIME_TIMESTAMP=1700000001000000\n__MONOTONIC_TIMESTAMP=2000\n"
    "_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=testhost\n_TRANSPORT=kernel\n"
    "PRIORITY=3\nMESSAGE=disk error\n\n"
    "__REALTIME_TIMESTAMP=1700000002000000\n__MONOTONIC_TIMESTAMP=3000\n"
    "_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=testhost\n_SYSTEMD_UNIT=cron.service\n"
    "PRIORITY=6\nMESSAGE=session opened\n\n";

// Writes a journal file at `path` (ending in .journal) from the entries above.
void writeJournal(const std::string& path) {
    // The exported entries are fed on standard input. ASSERT works here because the function
    // returns void, and any error output is shown on failure.
    test::RunOptions options;
    options.stdinText = ExportedEntries;
    const test::RunResult r = test::run({JournalWriter, "--output=" + path, "-"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

ForwarderInput journalIn(const std::string& directory = {}) {
    ForwarderInput in;
    in.type = "journald";
    in.journalDirectory = directory;
    return in;
}

// The search path defaults to one that holds journalctl, so the group checks are not hidden behind
// a missing-program problem.
JournalReader reader(uid_t uid, std::vector<gid_t> groups) {
    JournalReader r;
    r.uid = uid;
    r.groups = std::move(groups);
    r.searchPath = "/usr/bin:/bin";
    return r;
}

// Returns 0 when the group does not exist, which WhoMayReadTheSystemJournal uses as its "group
// missing" signal.
gid_t groupId(const char* name) {
    const struct group* g = ::getgrnam(name);
    return g != nullptr ? g->gr_gid : 0;
}

// Joins the problems with " | ". No problems gives "", so comparing against "" means "runs".
std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const std::string& p : problems) out += (out.empty() ? "" : " | ") + p;
    return out;
}

// One journal file sits at the top and one below a subdirectory named like a machine id.
// journalctl must find the three messages of the exported entries, in order, before the access
// checks run.
TEST(JournalAccessTest, AJournalDirectoryJournalctlReads) {
    TempDir dir;
    const std::string journal = dir.sub("journal");
    std::filesystem::create_directories(journal + "/0123456789abcdef0123456789abcdef");
    writeJournal(journal + "/x.journal");
    writeJournal(journal + "/0123456789abcdef0123456789abcdef/system.journal");
    // The files are journals: journalctl reads the entries back.
    const test::RunResult read = test::run({"journalctl", "--directory=" + journal, "-o", "cat"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("Accepted publickey for admin\ndisk error\nsession opened\n"), std::string::npos)
        << read.out;

    // The directory is checked for the test's own identity and for uid 65534 with no journal
    // group, and neither reports a problem.
    EXPECT_EQ(joined(journalAccessProblems(journalIn(journal), thisJournalReader())), "");
    // A directory of its own needs no group: its files are what is read.
    EXPECT_EQ(joined(journalAccessProblems(journalIn(journal), reader(65534, {65534}))), "");
}

// Only the system journal, with no directory, depends on groups. Membership of either group is
// enough, as is uid 0.
TEST(JournalAccessTest, WhoMayReadTheSystemJournal) {
    ASSERT_NE(groupId("systemd-journal"), 0u) << "Debian's systemd makes the group";
    const struct {
        const char* label;
        JournalReader reader;
        std::string problems;
    } cases[] = {
        {"root", reader(0, {0}), ""},
        {"a member of systemd-journal", reader(998, {998, groupId("systemd-journal")}), ""},
        {"a member of adm", reader(998, {groupId("adm")}), ""},
        {"anyone else", reader(65534, {65534}),
         "the journal shows other users' and the system's entries only to root and to members of systemd-journal or "
         "adm, and the service runs as nobody (uid 65534) (SupplementaryGroups=systemd-journal in the unit adds it)"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(journalAccessProblems(journalIn(), c.reader)), c.problems) << c.label;
}

// A file without execute permission, or a directory with the program's name, does not count as
// found. An empty component in "noexec::exec" is skipped past, and "" searches only the working
// directory.
TEST(JournalAccessTest, JournalctlMustBeOnThePath) {
    TempDir dir;
    const std::string empty = dir.sub("bin");
    std::filesystem::create_directories(empty);
    // Not executable, or a directory of that name: not a program either.
    dir.write("noexec/journalctl", "#!/bin/sh\n", 0644);
    std::filesystem::create_directories(dir.sub("dir/journalctl"));
    const std::string found = dir.write("exec/journalctl", "#!/bin/sh\n", 0755);
    const struct {
        std::string searchPath;
        bool found;
    } cases[] = {
        {empty, false},
        {dir.sub("noexec") + ":" + dir.sub("dir"), false},
        {dir.sub("noexec") + "::" + dir.sub("exec"), true},
        {"/usr/bin", true},
        {"", false},  // the working directory only
    };
    for (const auto& c : cases) {
        JournalReader r = reader(0, {0});
        r.searchPath = c.searchPath;
        const std::vector<std::string> problems = journalAccessProblems(journalIn(), r);
        if (c.found) {
            EXPECT_EQ(joined(problems), "") << c.searchPath;
        } else {
            // The message quotes the search path exactly as given, even when it is empty.
            EXPECT_EQ(joined(problems), "journalctl is not found on the service's PATH (" + c.searchPath +
                                            "): the collector reads the journal through it and refuses to start "
                                            "without it")
                << c.searchPath;
        }
    }
    // No journalctl and no group: both problems are listed, not only the first.
    JournalReader neither = reader(65534, {65534});
    neither.searchPath = empty;
    EXPECT_EQ(journalAccessProblems(journalIn(), neither).size(), 2u) << "every reason is given";
}

TEST(JournalAccessTest, DirectoriesThatCannotBeRead) {
    TempDir dir;
    // The temp root is opened so the unprivileged child below can reach its subdirectories.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string notDir = dir.write("file", "x");
    const struct {
        const char* label;
        std::string directory;
        std::string problems;
    } missing[] = {
        {"missing", dir.sub("absent"), "journal directory does not exist: " + dir.sub("absent")},
        {"a file", notDir, "journal directory is not a directory: " + notDir},
    };
    for (const auto& c : missing) {
        EXPECT_EQ(joined(journalAccessProblems(journalIn(c.directory), thisJournalReader())), c.problems) << c.label;
    }

    // What an ordinary user meets: a directory closed to it, a journal file
    // closed to it (journalctl writes 0640 root:root), one below a machine id.
    const std::string closed = dir.sub("closed");
    std::filesystem::create_directories(closed);
    writeJournal(closed + "/x.journal");
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    const std::string rootOnlyFile = dir.sub("file-closed");
    std::filesystem::create_directories(rootOnlyFile);
    writeJournal(rootOnlyFile + "/x.journal");
    const std::string below = dir.sub("below");
    const std::string machine = below + "/0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(machine);
    writeJournal(machine + "/system.journal");
    ASSERT_EQ(::chmod(machine.c_str(), 0700), 0);
    const std::string open = dir.sub("open");
    std::filesystem::create_directories(open);
    writeJournal(open + "/x.journal");
    // The "open" case widens the journal file to 0644 so an ordinary user may read it, and no
    // problem is expected.
    ASSERT_EQ(::chmod((open + "/x.journal").c_str(), 0644), 0);

    const struct {
        const char* label;
        std::string directory;
        std::string problems;
    } refused[] = {
        {"closed directory", closed, "insufficient permissions to read journal directory: " + closed},
        {"closed file", rootOnlyFile, "insufficient permissions to read journal file: " + rootOnlyFile + "/x.journal"},
        {"closed machine directory", below, "insufficient permissions to read journal directory: " + machine},
        {"open", open, ""},
    };
    for (const auto& c : refused) {
        // The check runs as an ordinary user in a child process, whose joined result comes back as
        // a string.
        auto got = test::runUnprivileged(
            [&] { return joined(journalAccessProblems(journalIn(c.directory), thisJournalReader())); });
        ASSERT_TRUE(got.has_value()) << "the unprivileged child failed";
        EXPECT_EQ(*got, c.problems) << c.label;
    }
}

// The matches the journal source hands to journalctl select what the
// collector's own filter keeps: an entry whose unit is listed, or any of
// whose fields has one of the values of its field.
TEST(JournalctlMatchesTest, SelectWhatTheCollectorKeeps) {
    // The matches are ORed: "a unit or a field" keeps cron's entry and the kernel entry. Several
    // values of one field select any of them. A unit that is also given as a field match still
    // yields its entry only once.
    TempDir dir;
    writeJournal(dir.sub("x.journal"));
    const struct {
        const char* label;
        std::vector<std::string> units;
        VectorJournalMatches matches;
        std::string messages;
    } cases[] = {
        {"a unit", {"ssh.service"}, {}, "Accepted publickey for admin\n"},
        {"two units", {"ssh.service", "cron.service"}, {}, "Accepted publickey for admin\nsession opened\n"},
        {"a unit or a field", {"cron.service"}, {{"_TRANSPORT", {"kernel"}}}, "disk error\nsession opened\n"},
        {"values of one field", {}, {{"PRIORITY", {"0", "1", "2", "3"}}}, "disk error\n"},
        {"a unit also named as a match",
         {"ssh.service"},
         {{"_SYSTEMD_UNIT", {"ssh.service"}}},
         "Accepted publickey for admin\n"},
        {"fields and units",
         {"ssh.service"},
         {{"PRIORITY", {"3"}}, {"_TRANSPORT", {"kernel"}}},
         "Accepted publickey for admin\ndisk error\n"},
    };
    for (const auto& c : cases) {
        // The match arguments are appended after "-o cat", so the output is the matching MESSAGE
        // lines only, in journal order.
        std::vector<std::string> argv = {"journalctl", "--directory=" + dir.path(), "-o", "cat"};
        for (const std::string& arg : journalctlMatches(c.units, c.matches)) argv.push_back(arg);
        const test::RunResult r = test::run(argv);
        EXPECT_EQ(r.exitCode, 0) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.messages) << c.label;
    }
    // With no units and no matches, journalctl gets no match arguments and shows every entry.
    EXPECT_TRUE(journalctlMatches({}, {}).empty()) << "no filter: every entry";
}

}  // namespace
}  // namespace mlf
