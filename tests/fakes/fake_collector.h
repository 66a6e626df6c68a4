// A stand-in collector for tests: a bash script written into a test's
// temporary directory and found through VECTOR_PATH. It answers --version (or
// fails it, or hangs), records its arguments, environment and the signals it
// receives, writes a line to standard output and one to standard error, and
// then behaves as configured. Every wait in the script ends by itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mlf::test {

struct FakeCollectorSpec {
    // What --version prints (surrounded by white space) and its exit status.
    std::string version = "vector 0.54.0 (x86_64-unknown-linux-gnu)";
    int versionStatus = 0;
    // --version never answers: it becomes a `sleep` of this many seconds
    // (recording its pid first) instead.
    std::optional<std::chrono::seconds> versionHang;

    // `validate`: what it prints and its exit status (0: valid, 78: invalid);
    // with validateAbsent it answers as a build without the subcommand does
    // (exit status 2 and a usage error on standard error).
    std::string validateOutput = "Validated";
    int validateStatus = 0;
    bool validateAbsent = false;

    // Written to standard error at the first SIGHUP any run receives.
    std::string firstHupLine;

    // When set, the collector ends by itself this long after starting, with
    // exitStatus; otherwise it runs until signalled (at most `lifetime`).
    std::optional<std::chrono::milliseconds> exitAfter;
    int exitStatus = 0;
    // Written to standard error just before that exit.
    std::string reason;
    std::chrono::seconds lifetime{150};

    // The reaction to SIGTERM.
    enum class OnTerm {
        Exit0,      // exits with status 0
        Die,        // no handler: ended by SIGTERM
        Ignore,     // keeps running
        Interrupt,  // ends itself by SIGINT
    };
    OnTerm onTerm = OnTerm::Exit0;
    // With Exit0: how long the collector takes to exit after SIGTERM.
    std::chrono::milliseconds termDelay{0};
};

class FakeCollector {
public:
    // Writes the script (and what it needs) into dir.
    FakeCollector(std::string dir, FakeCollectorSpec spec = {});

    // The executable: the value for VECTOR_PATH.
    const std::string& path() const { return path_; }

    // True once a run (not a --version query) has recorded itself.
    bool ran() const;
    // The arguments of the last run, one per element.
    std::vector<std::string> args() const;
    // The environment entries of the last run as the kernel handed them over,
    // duplicates included.
    std::vector<std::string> env() const;
    // The values of every entry named `name`, in order.
    std::vector<std::string> envValues(const std::string& name) const;
    // The signals received by runs so far, by name (HUP, INT, TERM, USR1,
    // USR2), in order; a signal with no handler (OnTerm::Die) is not seen.
    std::vector<std::string> signals() const;
    // The arguments of every `validate` run, one line each, in order.
    std::vector<std::string> validations() const;
    // How many --version queries were answered or begun.
    size_t versionQueries() const;
    // The pid of the sleep a hanging --version became, or -1.
    pid_t versionPid() const;
    // The pid of the last run, or -1 before any.
    pid_t runPid() const;
    // The open descriptors of the last run as it started (before its own
    // FIFO), and of the last --version query: number -> what it names
    // ("socket:[123]", a path).
    std::map<int, std::string> fds() const;
    std::map<int, std::string> versionFds() const;

    // The lines the run writes to its standard output and error.
    static constexpr const char* StdoutLine = "fake collector: running";
    static constexpr const char* StderrLine = "fake collector: diagnostics on stderr";

private:
    std::string dir_;
    std::string path_;
};

}  // namespace mlf::test
