#include "fakes/fake_collector.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/process.h"
#include "util/quote.h"

namespace mlf::test {
namespace {

// Formats a duration as seconds with three decimals, which bash's read -t accepts; e.g. 1250 ms
// gives "1", then ".", then frac 250 gives the digits 2, 5, 0, so "1.250". Callers pass only
// positive spans.
std::string seconds(std::chrono::milliseconds ms) {
    std::ostringstream s;
    s << ms.count() / 1000 << '.';
    long frac = static_cast<long>(ms.count() % 1000);
    s << static_cast<char>('0' + frac / 100) << static_cast<char>('0' + frac / 10 % 10)
      << static_cast<char>('0' + frac % 10);
    return s.str();
}

// Splits on newlines; a final newline adds no empty element, so "a\nb\n" gives two entries and an
// empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

FakeCollector::FakeCollector(std::string dir, FakeCollectorSpec spec) : dir_(std::move(dir)), path_(dir_ + "/vector") {
    // The script waits with `read -t` on a FIFO that it holds open for both
    // reading and writing: no child process, no end of file, and a trapped
    // signal interrupts the wait at once. It holds the FIFO on descriptor 9,
    // clear of the descriptors from 3 on that socket activation passes.
    std::string fifo = dir_ + "/fake-collector.fifo";
    // A FIFO left in the same directory by an earlier FakeCollector is reused; only other mkfifo
    // failures throw.
    if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) throw std::runtime_error("mkfifo failed");

    // Each --version query appends one line to the versions file, which versionQueries counts, and
    // snapshots its descriptor table before it answers.
    std::ostringstream s;
    s << "#!/bin/bash\n"
      << "# Stand-in collector written by a test.\n"
      << "state=" << shellQuote(dir_) << "\n"
      << "if [ \"$1\" = \"--version\" ]; then\n"
      << "  echo query >> \"$state/fake-collector.versions\"\n"
      << "  find /proc/$$/fd -mindepth 1 -printf '%f %l\\n' > \"$state/fake-collector.version-fds\"\n";
    // The script replaces itself with sleep after writing its pid, so versionPid names the
    // sleeping process itself, and the printf and exit below never run.
    if (spec.versionHang) {
        s << "  echo $$ > \"$state/fake-collector.version-pid\"\n"
          << "  exec sleep " << spec.versionHang->count() << "\n";
    }
    s << "  printf '  %s  \\n' " << shellQuote(spec.version) << "\n"
      << "  exit " << spec.versionStatus << "\n"
      << "fi\n"
      << "if [ \"$1\" = \"validate\" ]; then\n"
      << "  echo \"$*\" >> \"$state/fake-collector.validations\"\n";
    // Each validate call appends its full argument list first, so validations() sees it even when
    // the subcommand is made to look absent.
    if (spec.validateAbsent) {
        s << "  echo \"error: unrecognized subcommand 'validate'\" >&2\n"
          << "  exit 2\n";
    } else {
        s << "  printf '%s\\n' " << shellQuote(spec.validateOutput) << "\n"
          << "  exit " << spec.validateStatus << "\n";
    }
    // firstHupLine is printed once across all runs, because the hup-said marker file stays in the
    // directory; a later run's HUP is still recorded but prints nothing.
    s << "fi\n"
      << "record() { echo \"$1\" >> \"$state/fake-collector.signals\"; }\n"
      << "hupline=" << shellQuote(spec.firstHupLine) << "\n"
      << "onhup() {\n"
      << "  record HUP\n"
      << "  if [ -n \"$hupline\" ] && [ ! -e \"$state/fake-collector.hup-said\" ]; then\n"
      << "    : > \"$state/fake-collector.hup-said\"; printf '%s\\n' \"$hupline\" >&2\n"
      << "  fi\n"
      << "}\n"
      << "trap onhup HUP\n"
      << "trap 'record USR1' USR1\n"
      << "trap 'record USR2' USR2\n"
      << "echo $$ > \"$state/fake-collector.pid\"\n"
      << "while IFS= read -r -d '' e; do printf '%s\\n' \"$e\"; done < /proc/$$/environ > "
         "\"$state/fake-collector.env\"\n"
      << "find /proc/$$/fd -mindepth 1 -printf '%f %l\\n' > \"$state/fake-collector.fds\"\n"
      << "printf '%s\\n' \"$@\" > \"$state/fake-collector.args\"\n"
      << "echo " << shellQuote(StdoutLine) << "\n"
      << "echo " << shellQuote(StderrLine) << " >&2\n"
      << "exec 9<>\"$state/fake-collector.fifo\"\n";
    // The TERM trap is set after the FIFO is open, so the delayed exit can wait on descriptor 9.
    // Die sets no trap, so bash's default action ends the process and no TERM line is recorded.
    switch (spec.onTerm) {
        case FakeCollectorSpec::OnTerm::Exit0:
            if (spec.termDelay.count() > 0) {
                // The delay is a read -t on the FIFO instead of sleep, so no child process is
                // started; after termDelay the script exits with status 0.
                s << "trap 'record TERM; read -t " << seconds(spec.termDelay) << " -u 9 _; exit 0' TERM\n";
            } else {
                s << "trap 'record TERM; exit 0' TERM\n";
            }
            break;
        case FakeCollectorSpec::OnTerm::Die: break;
        case FakeCollectorSpec::OnTerm::Ignore: s << "trap 'record TERM' TERM\n"; break;
        // INT is first reset to its default, so the SIGINT the script sends itself ends it by that
        // signal.
        case FakeCollectorSpec::OnTerm::Interrupt: s << "trap 'record TERM; trap - INT; kill -INT $$' TERM\n"; break;
    }
    if (spec.exitAfter) {
        // A zero exitAfter skips the wait, and the script exits at once with exitStatus.
        if (spec.exitAfter->count() > 0) s << "read -t " << seconds(*spec.exitAfter) << " -u 9 _\n";
        if (!spec.reason.empty()) s << "printf '%s' " << shellQuote(spec.reason) << " >&2\n";
        s << "exit " << spec.exitStatus << "\n";
    } else {
        // Without exitAfter the run waits in one-second reads until bash's SECONDS counter reaches
        // lifetime. A signal whose trap returns (HUP, USR1, USR2, or TERM under Ignore) ends only
        // one read, and the loop resumes.
        s << "end=$((SECONDS + " << spec.lifetime.count() << "))\n"
          << "while (( SECONDS < end )); do read -t 1 -u 9 _; done\n"
          << "exit 0\n";
    }

    // Written beside and renamed into place: a run of the previous script
    // goes on reading the file it opened.
    const std::string next = path_ + ".new";
    std::ofstream out(next, std::ios::trunc);
    out << s.str();
    out.close();
    // Any failed write, chmod or rename throws.
    if (!out || chmod(next.c_str(), 0755) != 0 || rename(next.c_str(), path_.c_str()) != 0) {
        throw std::runtime_error("cannot write the fake collector");
    }
}

// Checks the args file because only a run writes it; --version and validate exit earlier.
bool FakeCollector::ran() const {
    struct stat st;
    return stat((dir_ + "/fake-collector.args").c_str(), &st) == 0;
}

// Each run overwrites args, env, pid and fds with >, so these describe only the last run, while
// the signals, validations and versions files are appended across runs.
std::vector<std::string> FakeCollector::args() const { return lines(readFile(dir_ + "/fake-collector.args")); }

std::vector<std::string> FakeCollector::env() const { return lines(readFile(dir_ + "/fake-collector.env")); }

std::vector<std::string> FakeCollector::signals() const {
    struct stat st;
    if (stat((dir_ + "/fake-collector.signals").c_str(), &st) != 0) return {};
    return lines(readFile(dir_ + "/fake-collector.signals"));
}

std::vector<std::string> FakeCollector::validations() const {
    struct stat st;
    if (stat((dir_ + "/fake-collector.validations").c_str(), &st) != 0) return {};
    return lines(readFile(dir_ + "/fake-collector.validations"));
}

size_t FakeCollector::versionQueries() const {
    struct stat st;
    if (stat((dir_ + "/fake-collector.versions").c_str(), &st) != 0) return 0;
    return lines(readFile(dir_ + "/fake-collector.versions")).size();
}

pid_t FakeCollector::versionPid() const {
    struct stat st;
    if (stat((dir_ + "/fake-collector.version-pid").c_str(), &st) != 0) return -1;
    // The pid file holds one number and a newline; stol stops reading at the newline.
    return static_cast<pid_t>(std::stol(readFile(dir_ + "/fake-collector.version-pid")));
}

namespace {

// Parses find output, one "number target" line per descriptor, splitting at the first space so a
// target containing spaces stays whole; e.g. "9 /tmp/d/fake-collector.fifo" maps 9 to that path.
// Lines without a space are skipped, and an absent file gives an empty map.
std::map<int, std::string> descriptorTable(const std::string& path) {
    std::map<int, std::string> out;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return out;
    for (const auto& line : lines(readFile(path))) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        out[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    }
    return out;
}

}  // namespace

std::map<int, std::string> FakeCollector::fds() const { return descriptorTable(dir_ + "/fake-collector.fds"); }

std::map<int, std::string> FakeCollector::versionFds() const {
    return descriptorTable(dir_ + "/fake-collector.version-fds");
}

pid_t FakeCollector::runPid() const {
    struct stat st;
    if (stat((dir_ + "/fake-collector.pid").c_str(), &st) != 0) return -1;
    return static_cast<pid_t>(std::stol(readFile(dir_ + "/fake-collector.pid")));
}

// The prefix includes '=', so the name PATH does not match an entry PATHX=...; each duplicate
// entry adds its value in environment order.
std::vector<std::string> FakeCollector::envValues(const std::string& name) const {
    std::vector<std::string> out;
    std::string prefix = name + "=";
    for (const auto& entry : env()) {
        if (entry.starts_with(prefix)) out.push_back(entry.substr(prefix.size()));
    }
    return out;
}

}  // namespace mlf::test
