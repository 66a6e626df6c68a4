/*
 * Decides whether a journal input can run on this host for a given reader's identity and search
 * path. journalAccessProblems first looks for journalctl on the reader's PATH. It then either
 * probes a configured journal directory (stat, open, then each journal file and each machine-id
 * subdirectory one level down) or, with no directory, checks whether the reader is root or in a
 * journal group. Every problem becomes a message in one vector, and directory probing stops at the
 * first refusal. thisJournalReader builds the reader from the running process.
 */
#include "config/journal_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

// The groups whose members journalctl shows the whole journal to.
constexpr const char* JournalGroups[] = {"systemd-journal", "adm"};

// EACCES and EPERM both count as a permission refusal; any other errno is reported with its system
// message instead, or ignored by the file scan.
bool refused(int err) { return err == EACCES || err == EPERM; }

// A machine-id directory name is exactly 32 lower-case hex digits; upper-case hex does not match.
bool isMachineId(std::string_view name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isJournalFile(std::string_view name) { return name.ends_with(".journal") || name.ends_with(".journal~"); }

// Root always passes; otherwise the reader passes when any of its groups equals the gid of a
// journal group that exists here, and a group missing from the group database is skipped.
bool mayReadWholeJournal(const JournalReader& reader) {
    if (reader.uid == 0) return true;
    for (const char* name : JournalGroups) {
        const struct group* g = ::getgrnam(name);
        if (g != nullptr && std::find(reader.groups.begin(), reader.groups.end(), g->gr_gid) != reader.groups.end()) {
            return true;
        }
    }
    return false;
}

// "alice (uid 1001)" when the passwd database knows the uid, otherwise just "uid 1001".
std::string userName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    if (pw == nullptr) return fmt::format("uid {}", uid);
    return fmt::format("{} (uid {})", printable(pw->pw_name), uid);
}

// Opens every journal file of an open directory; journalctl also reads the
// files of the machine-id directories below it. Adds the first refusal.
void checkJournalFiles(int dirFd, const std::string& dir, bool descend, std::vector<std::string>& problems) {
    // Opens "." as a second descriptor so that fdopendir takes that one, leaving dirFd open for
    // the openat calls below.
    Fd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* raw = listFd ? ::fdopendir(listFd.get()) : nullptr;
    if (raw == nullptr) {
        problems.push_back(fmt::format("cannot list journal directory {}: {}", printable(dir),
                                       sysError(errno, "opendir", dir).message()));
        return;
    }
    // Once fdopendir succeeds the stream owns the descriptor, so the Fd lets go of it and it is
    // not closed twice.
    listFd.release();
    const DirStream stream(raw);
    errno = 0;
    while (const struct dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        const std::string path = joinPath(dir, name);
        if (isJournalFile(name)) {
            // A failure that is not a refusal, such as a symlink rejected by O_NOFOLLOW or a file
            // removed meanwhile, is passed over; O_NONBLOCK keeps a FIFO from blocking the open.
            const Fd file(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!file && refused(errno)) {
                problems.push_back("insufficient permissions to read journal file: " + printable(path));
                return;
            }
        } else if (descend && isMachineId(name)) {
            // Only the top level passes descend as true, so machine-id directories are searched
            // one level deep and no further.
            const Fd sub(::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!sub) {
                if (refused(errno)) {
                    problems.push_back("insufficient permissions to read journal directory: " + printable(path));
                    return;
                }
                continue;
            }
            checkJournalFiles(sub.get(), path, false, problems);
            if (!problems.empty()) return;
        }
    }
}

void checkJournalDirectory(const std::string& dir, std::vector<std::string>& problems) {
    struct stat st {};
    // stat follows symlinks, so a symlink to a directory passes this check and the S_ISDIR test
    // below.
    if (::stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            problems.push_back("journal directory does not exist: " + printable(dir));
        } else if (refused(err)) {
            problems.push_back("insufficient permissions to access journal directory: " + printable(dir));
        } else {
            problems.push_back(fmt::format("cannot access journal directory {}: {}", printable(dir),
                                           sysError(err, "stat", dir).message()));
        }
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        problems.push_back("journal directory is not a directory: " + printable(dir));
        return;
    }
    // A directory that can be stat'ed may still refuse to be opened for reading, so the open is
    // checked on its own.
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (refused(err)) {
            problems.push_back("insufficient permissions to read journal directory: " + printable(dir));
        } else {
            problems.push_back(fmt::format("cannot open journal directory {}: {}", printable(dir),
                                           sysError(err, "open", dir).message()));
        }
        return;
    }
    checkJournalFiles(fd.get(), dir, true, problems);
}

}  // namespace

// The effective gid goes first; getgroups(0, nullptr) returns the supplementary count, and when
// that fails or is zero only the effective gid is kept.
JournalReader thisJournalReader() {
    JournalReader reader;
    reader.uid = ::geteuid();
    reader.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> supplementary(static_cast<size_t>(count));
        const int got = ::getgroups(count, supplementary.data());
        // got can be smaller than count if the group list shrank between the two calls, so only
        // the filled entries are copied.
        if (got > 0) reader.groups.insert(reader.groups.end(), supplementary.begin(), supplementary.begin() + got);
    }
    const char* path = std::getenv("PATH");
    // With PATH unset, DefaultSearchPath stands in as the search path.
    reader.searchPath = path != nullptr ? path : std::string(DefaultSearchPath);
    return reader;
}

std::vector<std::string> journalAccessProblems(const ForwarderInput& input, const JournalReader& reader) {
    std::vector<std::string> problems;
    // An empty path from findExecutable means journalctl was not found.
    if (findExecutable("journalctl", reader.searchPath).empty()) {
        problems.push_back("journalctl is not found on the service's PATH (" + printable(reader.searchPath) +
                           "): the collector reads the journal through it and refuses to start without it");
    }
    // A configured journal directory replaces the group check: its files are opened instead of
    // relying on journalctl's group rule.
    if (!input.journalDirectory.empty()) {
        checkJournalDirectory(input.journalDirectory, problems);
    } else if (!mayReadWholeJournal(reader)) {
        problems.push_back(
            "the journal shows other users' and the system's entries only to root and to members "
            "of systemd-journal or adm, and the service runs as " +
            userName(reader.uid) + " (SupplementaryGroups=systemd-journal in the unit adds it)");
    }
    return problems;
}

}  // namespace mlf
