/*
 * Checks the completion scripts the command tree generates by running them in real shells and
 * comparing the candidates they offer with expected word lists. Each script comes from
 * completionScript on a fresh root command. Bash and zsh source it in a small driver that fills
 * the shell's word array and calls the completion function, with stub completion-system functions
 * for zsh. Fish is asked through complete -C. The forwarder-name tests run the built binary, which
 * the scripts ask for names from the configuration chosen by --config or MORVANE_CONFIG.
 * PowerShell is checked only by searching the script text.
 */
#include "commands/completion.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/root.h"
#include "support/process.h"

namespace mlf::commands {
namespace {

using test::run;
using test::TempDir;

// The words before the cursor and the word being completed, and the
// candidates every shell must offer for it.
struct Case {
    // The first word comes right after the program name. {""} therefore means completing an empty
    // first word.
    std::vector<std::string> words;  // after the program name; the last is the current word
    std::vector<std::string> expected;
};

// Shared by the bash, zsh and fish tests, with expected lists sorted to match sortedLines.
// {"--config", "/etc", "status", "-v", "-o", "t"} shows that a global flag with its value and a
// valueless flag are stepped over before status's -o takes its values. {"validate", "status", "-"}
// shows that a word after validate is an argument, not a command, so validate's flags are still
// offered.
const std::vector<Case> cases = {
    {{""},
     {"check-connectivity", "completion", "diagnostics", "help", "reload", "render", "start", "status", "validate"}},
    {{"reload", "--"}, {"--config", "--help", "--timeout"}},
    {{"start", "--"}, {"--config", "--help", "--reload-wait"}},
    {{"render", "--"}, {"--config", "--help", "--show-secrets", "--strict", "--vector-version"}},
    {{"st"}, {"start", "status"}},
    {{"-"}, {"--config", "--help", "--version", "-h", "-v"}},
    {{"status", "-"}, {"--check", "--config", "--help", "--output", "--verbose", "-h", "-o", "-v"}},
    {{"check-connectivity", "--"}, {"--config", "--forwarder", "--help", "--timeout"}},
    {{"validate", "--s"}, {"--strict"}},
    {{"check-connectivity", "--forwarder", "app", "--h"}, {"--help"}},
    {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}},
    {{"completion", "bash", "-"}, {"--config", "--help", "-h"}},
    {{"help", "-"}, {"--config", "--help", "-h"}},
    {{"help", "ch"}, {"check-connectivity"}},
    {{"status", "-o", ""}, {"json", "text"}},
    {{"status", "--output", "j"}, {"json"}},
    {{"--config", "/etc", "status", "-v", "-o", "t"}, {"text"}},
    {{"validate", "status", "-"}, {"--config", "--help", "--strict", "-h"}},
};

// Renders a fresh tree's script for shell. A failure is recorded and "" is returned, so the caller
// runs on and fails on the shell's output.
std::string script(std::string_view shell) {
    auto root = newRootCmd("v0.0.0");
    auto text = completionScript(shell, *root);
    EXPECT_TRUE(text.has_value()) << shell;
    return text ? *text : "";
}

// Drops empty lines and cuts each line at its first tab, so a candidate printed with a description
// compares by its text alone. Sorting removes any ordering the shell adds.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line.substr(0, line.find('\t')));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `command -v` exits 0 only when sh finds the shell.
bool installed(const std::string& shell) { return run({"sh", "-c", "command -v " + shell}).exitCode == 0; }

TEST(Completion, BashCompletesCommandsAndFlags) {
    TempDir dir;
    const std::string path = dir.write("completion.bash", script("bash"));
    // Sourced as a user would, then asked as bash asks a completion function.
    const std::string driver =
        "source \"$1\"; shift\n"
        "complete -p morvane-log-forwarder\n"
        "COMP_WORDS=(morvane-log-forwarder \"$@\"); COMP_CWORD=$#\n"
        "__morvane_log_forwarder_complete\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // With bash -c, "bash" becomes $0 and path becomes $1, which the driver sources and shifts
        // away, leaving the case words as $@. For {"st"}, COMP_WORDS becomes
        // (morvane-log-forwarder st) and COMP_CWORD is 1.
        std::vector<std::string> argv{"bash", "-c", driver, "bash", path};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const auto r = run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // complete -p prints the registration first, proving the script bound the function to the
        // program name; the COMPREPLY lines follow it.
        const std::string registration = "complete -F __morvane_log_forwarder_complete morvane-log-forwarder\n";
        ASSERT_TRUE(r.out.starts_with(registration)) << r.out;
        EXPECT_EQ(sortedLines(r.out.substr(registration.size())), c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Completion, ZshCompletesCommandsAndFlags) {
    if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed";
    TempDir dir;
    const std::string path = dir.write("completion.zsh", script("zsh"));
    // compdef and _describe stand in for the completion system: compdef
    // records the registration, _describe prints the matching candidates.
    const std::string driver =
        "compdef() { print -r -- \"compdef $*\"; }\n"
        "_describe() { local e; for e in \"${(@P)4}\"; do\n"
        "  [[ ${e%%:*} == \"${words[CURRENT]}\"* ]] && print -r -- ${e%%:*}; done; }\n"
        "compadd() { local e; [[ $1 == -- ]] && shift; for e in \"$@\"; do\n"
        "  [[ $e == \"${words[CURRENT]}\"* ]] && print -r -- $e; done; }\n"
        "source \"$1\"; shift\n"
        "words=(morvane-log-forwarder \"$@\"); CURRENT=${#words}\n"
        "__morvane_log_forwarder_complete; true\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // -f keeps zsh from reading startup files that could define the real compdef or compadd.
        // CURRENT=${#words} points at the last word because zsh arrays start at 1. The trailing
        // `true` gives exit 0 even when the stub's last prefix test was false.
        std::vector<std::string> argv{"zsh", "-fc", driver, "zsh", path};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const auto r = run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The compdef stub prints its arguments, so this line shows what the script registered.
        const std::string registration = "compdef __morvane_log_forwarder_complete morvane-log-forwarder\n";
        ASSERT_TRUE(r.out.starts_with(registration)) << r.out;
        EXPECT_EQ(sortedLines(r.out.substr(registration.size())), c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Completion, FishCompletesCommandsAndFlags) {
    if (!installed("fish")) GTEST_SKIP() << "fish is not installed";
    TempDir dir;
    const std::string path = dir.write("completion.fish", script("fish"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Words are joined with spaces, so an empty last word leaves a trailing space. For
        // {"completion", ""}, fish completes a new empty word after "completion".
        std::string line = "morvane-log-forwarder";
        for (const std::string& w : c.words) line += " " + w;
        test::RunOptions options;
        // HOME and the XDG directories point into the temporary directory, with --no-config, so no
        // user fish setup adds candidates.
        options.env["HOME"] = dir.path();
        options.env["XDG_CONFIG_HOME"] = dir.sub("config");
        options.env["XDG_DATA_HOME"] = dir.sub("data");
        const auto r = run({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", path, line}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(sortedLines(r.out), c.expected) << r.out;
    }
}

TEST(Completion, PowershellScriptCarriesTheWholeTree) {
    // No PowerShell here to run it: check that it registers the completer and
    // that every command and flag of the tree is a candidate.
    const std::string text = script("powershell");
    // Fragments are matched as literal text, so any change to quoting or spacing in the generated
    // script fails here.
    EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'morvane-log-forwarder'"), std::string::npos);
    for (const char* entry :
         {"$steps['_/check-connectivity'] = 'check-connectivity'", "$steps['check-connectivity/-f'] = ''",
          "$steps['completion/powershell'] = 'completion.powershell'",
          "@{ Text = '--verbose'; Help = 'Show detailed Vector information' }",
          "@{ Text = '--forwarder'; Help = 'Forwarder name to test, may be given more than once (none: all "
          "forwarders)' }",
          "@{ Text = 'validate'; Help = 'Validate log forwarder configuration' }",
          // the values of status -o, offered for either name of the flag
          "$choices['status/-o'] = @('text', 'json')", "$choices['status/--output'] = @('text', 'json')"}) {
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
    }
}

TEST(Completion, CommandPrintsTheScriptOfTheNamedShell) {
    for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
        SCOPED_TRACE(shell);
        auto root = newRootCmd("v0.0.0");
        std::ostringstream out;
        // The completion command must write to the stream it is given exactly what
        // completionScript returns.
        const Status st = execute(*root, {"completion", shell}, out);
        ASSERT_TRUE(st.has_value()) << st.error().message();
        EXPECT_EQ(out.str(), script(shell));
    }
    auto root = newRootCmd("v0.0.0");
    // A shell with no script yields an error naming it in quotes.
    const auto missing = completionScript("tcsh", *root);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "no completion script for shell \"tcsh\"");
}

// The package installs the scripts (cmake/Packaging.cmake): the help says
// where, and tells nobody to write one into a system directory.
TEST(Completion, HelpKnowsThePackageInstallsTheScripts) {
    const std::pair<const char*, const char*> cases[] = {
        {"bash", "/usr/share/bash-completion/completions"},
        {"zsh", "/usr/share/zsh/vendor-completions"},
        {"fish", "/usr/share/fish/vendor_completions.d"},
    };
    for (const auto& [shell, dir] : cases) {
        SCOPED_TRACE(shell);
        // The built binary is run so the help is checked as a user would see it.
        const auto r = run({test::forwarderBinary(), "completion", shell, "--help"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("The package installs this script in ") + dir), std::string::npos) << r.out;
        // No " > " means the help shows no redirection of the script into a file, and no
        // bash_completion.d means it names no such directory.
        EXPECT_EQ(r.out.find(" > "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("bash_completion.d"), std::string::npos) << r.out;
    }
}

// After -f the scripts offer the names of the configured forwarders, asked
// from the program with the --config on the line (or MORVANE_CONFIG).
TEST(Completion, BashCompletesForwarderNames) {
    TempDir dir;
    const std::string path = dir.write("completion.bash", script("bash"));
    TempDir conf;
    // The misspelled input key under edge does not stop edge from being offered, as the expected
    // lists show. The forwarders.d files add archive beside the names in morvane.conf.
    conf.write("morvane.conf", "forwarders:\n  app_logs:\n  edge: {input: {tpye: wrong}}\n");
    conf.write("forwarders.d/a.yaml", "forwarders:\n  archive:\n");
    conf.write("forwarders.d/broken.yaml", "forwarders: [\n");  // skipped
    TempDir other;
    other.write("morvane.conf", "forwarders:\n  elsewhere:\n");
    TempDir sub;
    sub.write("conf-a/x", "");
    sub.write("conf-b/x", "");
    sub.write("conf-c d/x", "");  // one candidate, not two
    sub.write("conf-*/x", "");    // not a pattern
    sub.write("file", "");

    // COMP_WORDS is taken from $@ unchanged, so its first word is the built binary's path from
    // argv, and COMP_CWORD=$# - 1 points at the last word.
    const std::string driver =
        "source \"$1\"; shift\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
        "__morvane_log_forwarder_complete\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    struct Case {
        std::vector<std::string> words;  // after the program; the last is the current word
        std::optional<std::string> env;  // MORVANE_CONFIG
        std::vector<std::string> expected;
    };
    // --config on the line wins over MORVANE_CONFIG, whether it comes before or after the command.
    // A configuration directory that does not exist gives no candidates and no error output. After
    // a forwarder name, "-" offers flags again, -f included. --config completes directories,
    // keeping "conf-c d" as one word and "conf-*" as a literal name.
    const Case cases[] = {
        {{"check-connectivity", "-f", ""}, conf.path(), {"app_logs", "archive", "edge"}},
        {{"check-connectivity", "--forwarder", "a"}, conf.path(), {"app_logs", "archive"}},
        {{"--config", conf.path(), "check-connectivity", "-f", "e"}, other.path(), {"edge"}},
        {{"check-connectivity", "--config", other.path(), "-f", ""}, conf.path(), {"elsewhere"}},
        {{"check-connectivity", "-f", ""}, sub.sub("absent"), {}},
        {{"check-connectivity", "-f", "app_logs", "-"},
         conf.path(),
         {"--config", "--forwarder", "--help", "--timeout", "-f", "-h"}},
        {{"validate", "--config", sub.path() + "/conf-"},
         std::nullopt,
         {sub.path() + "/conf-*", sub.path() + "/conf-a", sub.path() + "/conf-b", sub.path() + "/conf-c d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> argv{"bash", "-c", driver, "bash", path, test::forwarderBinary()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        test::RunOptions o;
        o.env["MORVANE_CONFIG"] = c.env;
        const auto r = run(argv, o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(sortedLines(r.out), c.expected);
        EXPECT_EQ(r.err, "");
    }
}

// The program as the shells find it: on PATH, by its name.
test::RunOptions withProgramOnPath(const TempDir& bin, const std::string& configDir) {
    // create_symlink fails if the link already exists, so each call needs a fresh bin directory.
    // PATH falls back to /usr/bin:/bin when unset, and HOME and the XDG directories are also set
    // inside bin.
    std::filesystem::create_symlink(test::forwarderBinary(), bin.sub("morvane-log-forwarder"));
    test::RunOptions o;
    const char* path = std::getenv("PATH");
    o.env["PATH"] = bin.path() + ":" + (path ? path : "/usr/bin:/bin");
    o.env["MORVANE_CONFIG"] = configDir;
    o.env["HOME"] = bin.path();
    o.env["XDG_CONFIG_HOME"] = bin.sub("config");
    o.env["XDG_DATA_HOME"] = bin.sub("data");
    return o;
}

// These scripts reach the program by its name on PATH rather than by a path among the words. Each
// shell's block runs only where that shell is installed; nothing is skipped as a whole.
TEST(Completion, ZshAndFishCompleteForwarderNames) {
    TempDir conf;
    conf.write("morvane.conf", "forwarders:\n  app_logs:\n  edge:\n");
    TempDir other;
    other.write("morvane.conf", "forwarders:\n  elsewhere:\n");
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"check-connectivity", "-f", ""}, {"app_logs", "edge"}},
        {{"--config", other.path(), "check-connectivity", "--forwarder", ""}, {"elsewhere"}},
    };
    if (installed("zsh")) {
        TempDir bin;
        const test::RunOptions o = withProgramOnPath(bin, conf.path());
        const std::string path = bin.write("completion.zsh", script("zsh"));
        // compadd stands in for the completion system's: it prints what it is given.
        const std::string driver =
            "compdef() { :; }\n"
            "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\"; }\n"
            "source \"$1\"; shift\n"
            "words=(morvane-log-forwarder \"$@\"); CURRENT=${#words}\n"
            "__morvane_log_forwarder_complete; true\n";
        for (const auto& [words, expected] : cases) {
            SCOPED_TRACE("zsh " + ::testing::PrintToString(words));
            std::vector<std::string> argv{"zsh", "-fc", driver, "zsh", path};
            argv.insert(argv.end(), words.begin(), words.end());
            const auto r = run(argv, o);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(sortedLines(r.out), expected);
        }
    }
    if (installed("fish")) {
        TempDir bin;
        const test::RunOptions o = withProgramOnPath(bin, conf.path());
        const std::string path = bin.write("completion.fish", script("fish"));
        for (const auto& [words, expected] : cases) {
            SCOPED_TRACE("fish " + ::testing::PrintToString(words));
            std::string line = "morvane-log-forwarder";
            for (const std::string& w : words) line += " " + w;
            const auto r = run({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", path, line}, o);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(sortedLines(r.out), expected);
        }
    }
}

// A configuration someone else could write names forwarders to make a shell
// run commands. The listing command prints only names the name rule
// accepts, and no script expands or runs what it is given: nothing is
// created, in any shell, and only the valid name is offered.
TEST(Completion, HostileForwarderNamesAreNeverRun) {
    TempDir marks;
    const std::string m = marks.path();
    TempDir conf;
    // Each name as written in double quotes in YAML; MARKS stands for the
    // directory where a command that ran would leave its file.
    std::string forwarders = "forwarders:\n  app_logs:\n";
    for (std::string name : {"$(touch MARKS/dollar)", "`touch MARKS/backtick`", "x;touch MARKS/semicolon",
                             "y\\n$(touch MARKS/newline)", "a$(touch MARKS/prefixed)", "*", "/??*"}) {
        // Each MARKS is replaced with the marks directory, so any command that runs leaves a file
        // there.
        if (const size_t at = name.find("MARKS"); at != std::string::npos) name.replace(at, 5, m);
        forwarders += "  \"" + name + "\":\n";
    }
    conf.write("morvane.conf", forwarders);
    // Lists the marks directory; any entry means some name was run as a command.
    auto created = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m)) names.push_back(entry.path().filename());
        return names;
    };

    // The listing the scripts rely on, run directly, must print app_logs alone and skip every
    // other name.
    const auto listed = run({test::forwarderBinary(), "--config", conf.path(), ForwarderNamesCommand});
    EXPECT_EQ(listed.out, "app_logs\n");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;

    const std::vector<std::vector<std::string>> lines = {
        {"check-connectivity", "-f", ""},
        {"check-connectivity", "-f", "a"},
        {"--config", conf.path(), "check-connectivity", "--forwarder", ""},
    };
    const std::vector<std::string> expected = {"app_logs"};
    {
        TempDir dir;
        const std::string path = dir.write("completion.bash", script("bash"));
        const std::string driver =
            "source \"$1\"; shift\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
            "__morvane_log_forwarder_complete\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        for (const auto& words : lines) {
            SCOPED_TRACE("bash " + ::testing::PrintToString(words));
            std::vector<std::string> argv{"bash", "-c", driver, "bash", path, test::forwarderBinary()};
            argv.insert(argv.end(), words.begin(), words.end());
            test::RunOptions o;
            o.env["MORVANE_CONFIG"] = conf.path();
            o.cwd = "/";
            const auto r = run(argv, o);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(sortedLines(r.out), expected);
            EXPECT_EQ(created(), std::vector<std::string>{});
        }
    }
    if (installed("zsh")) {
        TempDir bin;
        test::RunOptions o = withProgramOnPath(bin, conf.path());
        o.cwd = "/";
        const std::string path = bin.write("completion.zsh", script("zsh"));
        const std::string driver =
            "compdef() { :; }\n"
            "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\"; }\n"
            "source \"$1\"; shift\n"
            "words=(morvane-log-forwarder \"$@\"); CURRENT=${#words}\n"
            "__morvane_log_forwarder_complete; true\n";
        for (const auto& words : lines) {
            SCOPED_TRACE("zsh " + ::testing::PrintToString(words));
            std::vector<std::string> argv{"zsh", "-fc", driver, "zsh", path};
            argv.insert(argv.end(), words.begin(), words.end());
            const auto r = run(argv, o);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // compadd filters by the word being completed itself.
            if (words.back().empty()) {
                // Names completed from "a" are not compared here, because this stub prints every
                // name it is given.
                EXPECT_EQ(sortedLines(r.out), expected);
            }
            EXPECT_EQ(created(), std::vector<std::string>{});
        }
    }
    if (installed("fish")) {
        TempDir bin;
        test::RunOptions o = withProgramOnPath(bin, conf.path());
        o.cwd = "/";
        const std::string path = bin.write("completion.fish", script("fish"));
        for (const auto& words : lines) {
            SCOPED_TRACE("fish " + ::testing::PrintToString(words));
            std::string line = "morvane-log-forwarder";
            for (const std::string& w : words) line += " " + w;
            const auto r = run({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", path, line}, o);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(sortedLines(r.out), expected);
            EXPECT_EQ(created(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace mlf::commands
