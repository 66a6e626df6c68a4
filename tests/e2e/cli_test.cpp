// The command tree and the failure path, through the built executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_collector.h"
#include "support/process.h"

namespace mlf::test {
namespace {

// The exact root help. HelpGoesToStandardOutput compares the whole of standard output with it byte
// for byte, so any change to the root help's command list, column padding or wording must be
// copied here.
const std::string rootHelp =
    "Morvane log forwarder for sending logs to Morvane SIEM\n"
    "\n"
    "Usage:\n"
    "  morvane-log-forwarder [flags]\n"
    "  morvane-log-forwarder <command> [flags]\n"
    "\n"
    "Commands:\n"
    "  start               Start the Morvane Log Forwarder daemon\n"
    "  reload              Reload the running daemon's configuration\n"
    "  status              Show log forwarder status\n"
    "  check-connectivity  Test connectivity to Morvane destinations\n"
    "  validate            Validate log forwarder configuration\n"
    "  render              Print the Vector configuration that start would write\n"
    "  diagnostics         Write a redacted support archive\n"
    "  completion          Print a shell-completion script\n"
    "  help                Show the help of any command\n"
    "\n"
    "Flags:\n"
    "  -h, --help        help for morvane-log-forwarder\n"
    "  -v, --version     version for morvane-log-forwarder\n"
    "      --config DIR  configuration directory (default /etc/morvane-log-forwarder); overrides MORVANE_CONFIG\n"
    "\n"
    "Environment:\n"
    "  MORVANE_CONFIG  configuration directory, default /etc/morvane-log-forwarder; --config overrides it\n"
    "\n"
    "Exit status:\n"
    "  0   success\n"
    "  78  start found the configuration invalid; restarting cannot help\n"
    "  1   any other failure\n"
    "\n"
    "Run \"morvane-log-forwarder <command> --help\" for the help of a command.\n";

// The exact help of status. It must come out the same whether asked for through the help command,
// --help or -h, and even when --help comes before the command name.
const std::string statusHelp =
    "Show log forwarder health, metrics, and configuration paths.\n"
    "\n"
    "Usage:\n"
    "  morvane-log-forwarder status [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for status\n"
    "      --config DIR     configuration directory (default /etc/morvane-log-forwarder); overrides MORVANE_CONFIG\n"
    "  -v, --verbose        Show detailed Vector information\n"
    "  -o, --output format  Output format: text or json\n"
    "      --check          Exit 0 when the daemon and Vector run and Vector is healthy, else 1\n"
    "\n"
    "Environment:\n"
    "  MORVANE_CONFIG  configuration directory, default /etc/morvane-log-forwarder; --config overrides it\n"
    "  VECTOR_PATH     the vector executable, default /usr/bin/vector\n"
    "\n"
    "Exit status:\n"
    "  0  the report was printed, whatever it says\n"
    "  1  a command-line error, or with --check: the daemon or Vector not running, or Vector not healthy\n";

// The exact help of check-connectivity. The AWS_* entry is a single line of output; it is split
// across several literals only in the source.
const std::string checkConnectivityHelp =
    "Test connectivity to configured Morvane destinations.\n"
    "\n"
    "This command validates that the log forwarder can successfully reach all configured Morvane\n"
    "endpoints with proper authentication.\n"
    "\n"
    "By default, tests all configured forwarders. Use --forwarder to test a specific one.\n"
    "\n"
    "Examples:\n"
    "  # Test all configured forwarders\n"
    "  morvane-log-forwarder check-connectivity\n"
    "\n"
    "  # Test a specific forwarder\n"
    "  morvane-log-forwarder check-connectivity --forwarder my_app_logs\n"
    "\n"
    "  # Give each test at most 3 seconds\n"
    "  morvane-log-forwarder check-connectivity --timeout 3s\n"
    "\n"
    "Usage:\n"
    "  morvane-log-forwarder check-connectivity [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for check-connectivity\n"
    "      --config DIR        configuration directory (default /etc/morvane-log-forwarder); overrides MORVANE_CONFIG\n"
    "  -f, --forwarder name    Forwarder name to test, may be given more than once (none: all forwarders)\n"
    "      --timeout duration  Time limit of each test, e.g. 3s or 1m30s (default 10s for HTTP, 30s for S3)\n"
    "\n"
    "Environment:\n"
    "  MORVANE_CONFIG   configuration directory, default /etc/morvane-log-forwarder; --config overrides it\n"
    "  NAME in ${NAME}  a bearer token written as ${NAME} in a forwarder file\n"
    "  AWS_*            S3 probes read the standard AWS settings: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, "
    "AWS_SESSION_TOKEN, AWS_PROFILE, AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE, AWS_ROLE_ARN, "
    "AWS_WEB_IDENTITY_TOKEN_FILE, AWS_CONTAINER_CREDENTIALS_*, AWS_ENDPOINT_URL_S3\n"
    "  HOME             where ~/.aws/config and ~/.aws/credentials are looked for\n"
    "\n"
    "Exit status:\n"
    "  0  every destination answered\n"
    "  1  a destination failed, the configuration is invalid, or a command-line error\n";

// Matches one whole failure record: a timestamp with milliseconds and either Z or a numeric
// offset, level ERROR, a quoted message, then exactly one line feed. It is used with regex_match,
// so a second record or any extra line fails it. Since the dot in ECMAScript syntax never matches
// a line feed, a message holding a raw line feed fails it too.
const std::regex errorRecord(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=ERROR msg=".*"\n$)");

// The message of a failure record, still quoted and escaped.
std::string recordMessage(const std::string& err) {
    // Finds the first " msg=" in the record. A record without one yields an empty string, which
    // then fails any comparison with an expected message.
    const size_t at = err.find(" msg=");
    // Skips the five characters of " msg=" and drops the single trailing line feed. For the 11
    // bytes a msg="hi" plus a line feed, at is 1, so the substring starts at 6 with length 11 - 1
    // - 6 = 4, giving the quoted "hi".
    return at == std::string::npos ? "" : err.substr(at + 5, err.size() - at - 6);
}

// A configuration directory with a main file and forwarder files.
RunOptions withConfigDir(const std::string& dir) {
    RunOptions options;
    options.env["MORVANE_CONFIG"] = dir;
    return options;
}

// Pairs a temporary directory with run options that point MORVANE_CONFIG at it. Tests write
// morvane.conf and forwarders.d files into dir before they run the binary.
struct ConfigDir {
    TempDir dir;
    RunOptions options() const { return withConfigDir(dir.path()); }
};

std::string httpForwarder(const std::string& name, int port) {
    return "forwarders:\n  " + name +
           ":\n    input:\n      type: file\n      path: /var/log/app/*.log\n"
           "    output:\n      type: http\n      url: http://127.0.0.1:" +
           std::to_string(port) + "/ingest\n";
}

TEST(Cli, HelpGoesToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        // Points at one of the three help constants, which outlive the case array.
        const std::string* expected;
    };
    // Covers no arguments, both spellings of the help flag, the help command with and without a
    // topic, and the flag before or after the command name. Every case must print to standard
    // output, leave standard error empty and exit with 0.
    const Case cases[] = {
        {{}, &rootHelp},
        {{"--help"}, &rootHelp},
        {{"-h"}, &rootHelp},
        {{"help"}, &rootHelp},
        {{"help", "status"}, &statusHelp},
        {{"status", "--help"}, &statusHelp},
        {{"status", "-h"}, &statusHelp},
        {{"--help", "status"}, &statusHelp},
        {{"check-connectivity", "-h"}, &checkConnectivityHelp},
    };
    for (const Case& c : cases) {
        // Labels any failure with the arguments of its case, since all cases share one loop.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = runForwarder(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, *c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, EveryCommandHasItsHelp) {
    // These commands' help is not pinned in full; only the usage line, the -h entry and the "help
    // for" line are checked.
    const std::vector<std::vector<std::string>> commands = {{"start"},      {"validate"},           {"render"},
                                                            {"completion"}, {"completion", "bash"}, {"help"}};
    for (const auto& cmd : commands) {
        std::vector<std::string> args = cmd;
        args.push_back("--help");
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = runForwarder(args);
        EXPECT_EQ(r.exitCode, 0);
        // front() gives the first word of the usage line and back() the name on the "help for"
        // line. For {"completion", "bash"} that is "Usage:\n  morvane-log-forwarder completion", a
        // prefix of the bash usage, and "help for bash".
        EXPECT_NE(r.out.find("Usage:\n  morvane-log-forwarder " + cmd.front()), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -h, --help"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("help for " + cmd.back() + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // A command that only groups others prints its help when run alone.
    const RunResult r = runForwarder({"completion"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\nCommands:\n  bash "), std::string::npos) << r.out;
}

// Every command's help names the variables it reads and its exit statuses.
TEST(Cli, HelpNamesEnvironmentAndExitStatuses) {
    // Each pair is a set of arguments and the fragments the output must hold. Trailing spaces in
    // the fragments pin the padding of each column, which differs between commands: two spaces
    // follow MORVANE_CONFIG in the root and status help, three in start, validate and
    // check-connectivity.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"--help"}, {"  MORVANE_CONFIG  ", "\nExit status:\n  0   success\n  78  ", "  1   any other failure\n"}},
        {{"start", "--help"},
         {"  MORVANE_CONFIG   ", "  VECTOR_PATH      ", "  NOTIFY_SOCKET    ", "\nExit status:\n  0   ",
          "\n  78  the configuration is invalid", "\n  1   any other failure"}},
        {{"validate", "--help"},
         {"  MORVANE_CONFIG   ", "      --strict  ", "\nExit status:\n  0  the configuration is valid",
          "\n  1  the configuration is invalid"}},
        {{"status", "--help"}, {"  MORVANE_CONFIG  ", "  VECTOR_PATH     ", "\nExit status:\n  0  "}},
        {{"check-connectivity", "--help"},
         {"  MORVANE_CONFIG   ", "  AWS_*            ", "\nExit status:\n  0  every destination answered"}},
        {{"completion", "bash", "--help"}, {"\nExit status:\n  0  the script was printed\n"}},
        {{"help", "--help"}, {"\nExit status:\n  0  the help was printed\n"}},
    };
    for (const auto& [args, parts] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = runForwarder(args);
        EXPECT_EQ(r.exitCode, 0);
        // Each fragment is checked on its own, so a failure names the missing fragment next to the
        // whole output.
        for (const std::string& part : parts) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    // The command that feeds completion stays out of the listings.
    EXPECT_EQ(runForwarder({"--help"}).out.find("__forwarder-names"), std::string::npos);
}

// --config DIR is MORVANE_CONFIG for one run, before or after the command
// name; the flag wins over the variable, and the last flag over earlier ones.
TEST(Cli, ConfigFlagBeforeOrAfterTheCommand) {
    // Two directories, each with an empty main file and one forwarder under a different name, so
    // the output of a run shows which directory it read.
    ConfigDir a;
    a.dir.write("morvane.conf", "");
    a.dir.write("forwarders.d/a.yaml", httpForwarder("from_a", 9));
    ConfigDir b;
    b.dir.write("morvane.conf", "");
    b.dir.write("forwarders.d/b.yaml", httpForwarder("from_b", 9));
    const std::string A = a.dir.path();
    const std::string B = b.dir.path();
    struct Case {
        std::optional<std::string> env;
        std::vector<std::string> args;
        std::string directory;  // the one validate reports
    };
    // Each case gives the environment value, the arguments and the directory validate must report.
    // The cases are: the variable alone; the flag before the command; the flag after it; the
    // --config= form; two flags with the variable unset, where the last flag wins; and an empty
    // variable overridden by the flag.
    const Case cases[] = {
        {A, {"validate"}, A},
        {A, {"--config", B, "validate"}, B},
        {A, {"validate", "--config", B}, B},
        {A, {"validate", "--config=" + B}, B},
        {std::nullopt, {"--config", A, "validate", "--config", B}, B},
        {"", {"--config", B, "validate"}, B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunOptions o;
        // std::nullopt leaves the variable unset in the child, and the empty string sets it but
        // empty; in each case the flag alone must decide the directory.
        o.env["MORVANE_CONFIG"] = c.env;
        const RunResult r = runForwarder(c.args, o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Validating configuration...\nConfig directory: " + c.directory + "\n")) << r.out;
    }

    // Every command follows it: the forwarders check-connectivity knows, the
    // main file start reads.
    const RunResult probe = runForwarder({"check-connectivity", "-f", "nope", "--config", B}, a.options());
    // The environment points at A and the flag at B, so the error naming from_b shows that
    // check-connectivity loaded B's forwarders.
    EXPECT_EQ(probe.exitCode, 1);
    EXPECT_EQ(recordMessage(probe.err), R"("forwarder \"nope\" not found; the one configured is \"from_b\"")");
    TempDir empty;
    // An empty directory given by the flag overrides A. start then fails on the missing main file
    // with the configuration status 78, naming the flag's path.
    const RunResult start = runForwarder({"start", "--config", empty.path()}, a.options());
    EXPECT_EQ(start.exitCode, 78);
    EXPECT_EQ(recordMessage(start.err),
              "\"failed to load config: failed to load main config: failed to read config "
              "file: open " +
                  empty.path() + "/morvane.conf: no such file or directory\"");

    // The commands that read no configuration take it too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "--config", B},
                                                 {"help", "status", "--config", B},
                                                 {"completion", "--config", B},
                                                 {"completion", "bash", "--config", B},
                                                 {"--config", B, "completion", "zsh"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = runForwarder(args, a.options());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.out.empty());
    }

    // An empty --config value is a command-line error with status 1. It does not fall back to
    // MORVANE_CONFIG, and nothing reaches standard output.
    const RunResult blank = runForwarder({"validate", "--config", ""}, a.options());
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_EQ(blank.out, "");
    EXPECT_EQ(recordMessage(blank.err), R"("flag \"--config\" needs a directory")");
}

// start logs each configuration warning at warn level, and ends with the
// configuration status when generating the collector's file fails on the
// configuration itself.
TEST(Cli, StartLogsWarningsAndRefusesAnUnresolvableToken) {
    TempDir dir;
    FakeCollector fake(dir.path());
    dir.write("logs/app.log", "a line\n");
    // The misspelt key is not an error: start reports it as a warning, with its file, line and
    // column, and goes on.
    dir.write("conf/morvane.conf", "log_levle: debug\n");
    // The token names a variable the run leaves unset, so this forwarder's credentials cannot be
    // resolved.
    dir.write("conf/forwarders.d/app.yaml",
              "forwarders:\n  app:\n    input:\n      type: file\n      path: " + dir.sub("logs/*.log") +
                  "\n    output:\n      url: https://127.0.0.1:9/ingest\n"
                  "      auth: {type: bearer, token: \"${MLF_TEST_TOKEN_NOT_SET}\"}\n");
    RunOptions o;
    o.env["MORVANE_CONFIG"] = dir.sub("conf");
    o.env["VECTOR_PATH"] = fake.path();
    // std::nullopt keeps the variable out of the child's environment, which the expected "is not
    // set" message below depends on.
    o.env["MLF_TEST_TOKEN_NOT_SET"] = std::nullopt;
    const RunResult r = runForwarder({"start"}, o);
    EXPECT_EQ(r.exitCode, 78) << r.err;
    // In the C++ literal, four backslashes followed by an escaped quote become a regex matching a
    // backslash and then a quote, which is the escaped quote inside the logged warning value. The
    // parentheses and the question mark are escaped so they match literally.
    const std::regex warning(
        "^time=\\S+ level=WARN msg=\"configuration warning\" file=" + dir.sub("conf/morvane.conf") +
        " line=1 column=1 warning=\"unknown key \\\\\"log_levle\\\\\" \\(did you mean "
        "\\\\\"log_level\\\\\"\\?\\)\"\n");
    // Uses regex_search rather than regex_match, because the warning may be one of several lines
    // on standard output.
    EXPECT_TRUE(std::regex_search(r.out, warning)) << r.out;
    // The only forwarder is left out, so nothing is left to run.
    EXPECT_EQ(recordMessage(r.err),
              "\"no forwarder can run on this host: app: bearer token: env var MLF_TEST_TOKEN_NOT_SET is not set\"");
    // With its only forwarder dropped, start ends with status 78 before it ever launches the
    // collector.
    EXPECT_FALSE(fake.ran());
}

TEST(Cli, VersionFlagOnTheRootOnly) {
    for (const char* flag : {"--version", "-v"}) {
        const RunResult r = runForwarder({flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.out, "morvane-log-forwarder version v0.1.1\n") << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
    // On status, -v is --verbose: the status report, not the version.
    ConfigDir cfg;
    // No files are written to this directory, yet status still prints a report and exits with 0.
    // The check is only that -v gave that report and not the version line.
    const RunResult r = runForwarder({"status", "-v"}, cfg.options());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("version v0.1.1"), std::string::npos) << r.out;
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, ParserErrorsAreOneErrorRecord) {
    struct Case {
        std::vector<std::string> args;
        std::string msg;  // as quoted in the record
    };
    // Each message names the unknown word and the full command path, and adds a suggestion when a
    // close name exists, as strat gives start. A -f followed by something that looks like a flag
    // is refused rather than taken as a name. After "--", the words are positional, so start there
    // is an unknown command.
    const Case cases[] = {
        {{"start", "--version"}, R"("unknown flag \"--version\" for \"morvane-log-forwarder start\"")"},
        {{"strat"}, R"("unknown command \"strat\" for \"morvane-log-forwarder\"; did you mean \"start\"?")"},
        {{"nonsense", "words"}, R"("unknown command \"nonsense\" for \"morvane-log-forwarder\"")"},
        {{"status", "--bogus=1"}, R"("unknown flag \"--bogus\" for \"morvane-log-forwarder status\"")"},
        {{"validate", "-x", "extra"}, R"("unknown flag \"-x\" for \"morvane-log-forwarder validate\"")"},
        {{"validate", "--strcit"},
         R"("unknown flag \"--strcit\" for \"morvane-log-forwarder validate\"; did you mean \"--strict\"?")"},
        {{"status", "--verbos=1"},
         R"("unknown flag \"--verbos\" for \"morvane-log-forwarder status\"; did you mean \"--verbose\"?")"},
        {{"render", "--show"},
         R"("unknown flag \"--show\" for \"morvane-log-forwarder render\"; did you mean \"--show-secrets\"?")"},
        {{"--confg", "/etc", "validate"},
         R"("unknown flag \"--confg\" for \"morvane-log-forwarder\"; did you mean \"--config\"?")"},
        {{"check-connectivity", "-f", "--config", "/etc"}, R"("-f needs a forwarder name")"},
        {{"check-connectivity", "-f", "app", "--forwarder", "-h"}, R"("-f needs a forwarder name")"},
        {{"check-connectivity", "-f"}, R"("flag \"--forwarder\" needs a value")"},
        {{"check-connectivity", "--forwarder"}, R"("flag \"--forwarder\" needs a value")"},
        {{"status", "--verbose=maybe"}, R"("invalid value \"maybe\" for flag \"--verbose\"")"},
        {{"completion", "tcsh"}, R"("unknown command \"tcsh\" for \"morvane-log-forwarder completion\"")"},
        {{"help", "nope"}, R"("unknown help topic \"nope\" for \"morvane-log-forwarder\"")"},
        {{"--", "start"}, R"("unknown command \"start\" for \"morvane-log-forwarder\"")"},
        {{"completion", "--", "bash"}, R"("unknown command \"bash\" for \"morvane-log-forwarder completion\"")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = runForwarder(c.args);
        // Every parser error must exit with status 1, leave standard output empty and put exactly
        // one failure record on standard error.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, errorRecord)) << r.err;
        EXPECT_EQ(recordMessage(r.err), c.msg);
    }
}

TEST(Cli, PositionalArgumentsAreIgnored) {
    ConfigDir cfg;
    cfg.dir.write("morvane.conf", "log_level: info\n");
    cfg.dir.write("forwarders.d/app.yaml", httpForwarder("app", 9));
    // The run without extra words is the reference: its status and output are not pinned, only
    // compared with the others.
    const RunResult plain = runForwarder({"validate"}, cfg.options());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validate", "extra", "words"}, {"validate", "status", "--", "-v"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult extra = runForwarder(args, cfg.options());
        EXPECT_EQ(extra.exitCode, plain.exitCode);
        EXPECT_EQ(extra.out, plain.out);
        // Compares messages rather than the whole of standard error, because records carry
        // timestamps that differ from run to run.
        EXPECT_EQ(recordMessage(extra.err), recordMessage(plain.err));
    }
}

TEST(Cli, FailureRecordQuotesTheMessageOnOneLine) {
    // A configuration directory whose name holds double quotes and a line feed.
    TempDir tmp;
    // The directory is never created; only its path, with quotes and a line feed in the name,
    // reaches the error message.
    const std::string odd = tmp.sub("a \"q\"\nb");
    const RunResult missing = runForwarder({"check-connectivity"}, withConfigDir(odd));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(std::regex_match(missing.err, errorRecord)) << missing.err;
    // The quotes and the line feed appear escaped as \" and \n in the message, so the record stays
    // on one line and still matches errorRecord.
    EXPECT_NE(recordMessage(missing.err).find(R"(/a \"q\"\nb/morvane.conf)"), std::string::npos) << missing.err;

    // The same name in two files; JSON logging configured changes nothing here.
    ConfigDir cfg;
    // JSON log format is configured, yet the failure record must still be the text form that
    // errorRecord matches.
    cfg.dir.write("morvane.conf", "log_format: json\n");
    cfg.dir.write("forwarders.d/a.yaml", httpForwarder("app", 9));
    // Two files defining the same forwarder name make the configuration invalid.
    cfg.dir.write("forwarders.d/b.yaml", httpForwarder("app", 9));
    const RunResult dup = runForwarder({"check-connectivity"}, cfg.options());
    EXPECT_EQ(dup.exitCode, 1);
    EXPECT_TRUE(std::regex_match(dup.err, errorRecord)) << dup.err;
    EXPECT_NE(recordMessage(dup.err).find(R"(duplicate forwarder name \"app\")"), std::string::npos) << dup.err;
}

// A TCP listener on 127.0.0.1 that never accepts: a client connects and then
// waits for an answer that never comes.
class SilentListener {
public:
    // Binds to the loopback address with port 0, so the kernel picks a free port, which
    // getsockname then reads back. ok_ is true only if both bind and listen succeed, and the test
    // asserts it before using the port.
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        // The kernel completes a client's connection into the backlog of 8 without any accept. The
        // client is connected and then waits for a reply that never comes.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // True once a client has connected, waiting at most `timeout`.
    bool waitForClient(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        // A listening socket turns readable once a connection is pending. poll returns 1 then, 0
        // on time-out and -1 on error, so only 1 counts as a client.
        return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

// Starts the executable with default signal handling, as a shell would.
pid_t spawnForwarder(const std::vector<std::string>& args, const std::string& configDir) {
    // argv[0] is the binary's path. The argp pointers point into argv's strings, which stay alive
    // until posix_spawn has returned.
    std::vector<std::string> argv{forwarderBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::string configEnv = "MORVANE_CONFIG=" + configDir;
    // The child's environment holds MORVANE_CONFIG and nothing else, so no variable from the test
    // runner reaches it.
    char* envp[] = {configEnv.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, so the child never blocks writing to a pipe that
    // nobody reads.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // An empty signal mask and default dispositions for SIGINT and SIGTERM replace any blocked or
    // ignored state the child would otherwise inherit from the test process. Its reaction to those
    // signals is then its own. These attributes take effect only with the matching flags set
    // below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno. Any failure is mapped to
    // -1, which the caller asserts against.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, &attr, argp.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The wait status of `pid`, waiting at most `timeout`; kills it on time-out.
std::optional<int> waitBounded(pid_t pid, std::chrono::milliseconds timeout) {
    // steady_clock is used so that changes to the wall clock neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes waitpid return at once. The loop polls every 20 ms, so a 15 s limit means
        // at most about 750 checks.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On time-out the child is killed and reaped, so no process outlives the test; the caller gets
    // std::nullopt.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// The operator commands keep the default reaction to Ctrl-C and SIGTERM
// while they wait on a destination; only the daemon takes the stop signals
// itself. (Nothing makes them wait on a configuration file: a FIFO in its
// place is refused at once.)
TEST(Cli, OperatorCommandsDieOnStopSignals) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
    };
    // One case probes all forwarders and gets SIGINT; the other probes a named forwarder and gets
    // SIGTERM.
    const Case cases[] = {
        {"check-connectivity waiting on a destination, Ctrl-C", {"check-connectivity"}, SIGINT},
        {"check-connectivity waiting on a destination, SIGTERM", {"check-connectivity", "-f", "app"}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener and configuration for each case point the only forwarder at a port that
        // accepts connections and never answers, so check-connectivity blocks on it.
        SilentListener listener;
        ASSERT_TRUE(listener.ok());
        ConfigDir cfg;
        cfg.dir.write("morvane.conf", "log_level: info\n");
        cfg.dir.write("forwarders.d/app.yaml", httpForwarder("app", listener.port()));

        const pid_t pid = spawnForwarder(c.args, cfg.dir.path());
        ASSERT_GT(pid, 0);
        // The signal goes out only after the command has connected, so it lands while the command
        // waits on the destination rather than during startup.
        const bool waiting = listener.waitForClient(std::chrono::seconds(8));
        if (waiting) kill(pid, c.signal);
        // waitBounded runs even when no client came, so the child is always reaped or killed
        // before an assertion can end the test.
        const std::optional<int> status = waitBounded(pid, std::chrono::seconds(15));
        ASSERT_TRUE(waiting) << "the command never started waiting";
        ASSERT_TRUE(status.has_value()) << "the command did not end";
        // WIFSIGNALED with the same signal number means the signal itself ended the process; a
        // handler that caught it and exited would fail this.
        ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
        EXPECT_EQ(WTERMSIG(*status), c.signal);
    }
}

// A command whose output cannot be written has failed, whatever it did: one
// record says the output is incomplete, and the status is 1.
TEST(Cli, FailedWritesToStandardOutputFailTheCommand) {
    ConfigDir config;
    config.dir.write("morvane.conf", "");
    config.dir.write("forwarders.d/a.yaml", httpForwarder("app", 9));
    // Each command is first run normally to show it succeeds, so a failure in the second run can
    // come only from the write.
    const std::vector<std::vector<std::string>> commands = {
        {"render", "--vector-version", "0.57"},
        {"validate"},
        {"status", "-o", "json"},
        {"status"},
        {"--help"},
        {"completion", "bash"},
    };
    const std::string incomplete = "\"the output is incomplete: write to standard output: no space left on device\"";
    for (const auto& args : commands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult fine = runForwarder(args, config.options());
        EXPECT_EQ(fine.exitCode, 0) << fine.err;
        // Writes to /dev/full fail with "no space left on device". In sh -c, the word after the
        // script becomes $0, so exec "$0" "$@" replaces the shell with the binary and its
        // arguments, and the status seen is the binary's own.
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", forwarderBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult full = run(argv, config.options());
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_TRUE(std::regex_match(full.err, errorRecord)) << full.err;
        EXPECT_EQ(recordMessage(full.err), incomplete);
    }

    // A file system that fills up halfway through the document: what is
    // left is cut off, and the command says so instead of succeeding.
    std::string forwarders = "forwarders:\n";
    // Forty forwarders make the rendered document longer than 8192 bytes, twice the 4 KiB file
    // system used below, so the write must fail partway through.
    for (int i = 0; i < 40; ++i) {
        forwarders += "  app" + std::to_string(i) +
                      ":\n    input: {type: file, path: /var/log/app/*.log}\n"
                      "    output: {url: http://127.0.0.1:9/ingest}\n";
    }
    config.dir.write("forwarders.d/a.yaml", forwarders);
    const RunResult whole = runForwarder({"render", "--vector-version", "0.57"}, config.options());
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 8192u);
    TempDir mountPoint;
    // unshare -m gives the shell its own mount namespace, so the tmpfs mounted on mountPoint is
    // not seen outside it. Inside the script, $0 is the mount point and $1 the binary; echo
    // reports render's status and the size of the file render left behind.
    const RunResult cut = run({"unshare", "-m", "sh", "-c",
                               "mount -t tmpfs -o size=4k tmpfs \"$0\" || exit 99\n"
                               "\"$1\" render --vector-version 0.57 >\"$0/vector.yaml\"\n"
                               "echo \"status $? size $(stat -c %s \"$0/vector.yaml\")\"",
                               mountPoint.path(), forwarderBinary()},
                              config.options());
    // Exit 99 means the mount failed, for instance without the privilege to mount, and then the
    // test is skipped rather than failed.
    if (cut.exitCode == 99) GTEST_SKIP() << "no tmpfs can be mounted here: " << cut.err;
    // The file holds exactly the 4096 bytes that fit, and render's status is 1.
    EXPECT_EQ(cut.out, "status 1 size 4096\n");
    EXPECT_EQ(recordMessage(cut.err), incomplete);
}

// A token whose value would break the header it is sent in or the document
// it is written to is refused by every command that resolves it, naming the
// forwarder and the variable; start and render end with the configuration
// status, and nothing is sent.
TEST(Cli, TokensWithControlCharactersOrInvalidUtf8AreRefused) {
    TempDir dir;
    FakeCollector fake(dir.path());
    dir.write("logs/app.log", "a line\n");
    dir.write("conf/morvane.conf", "log_level: info\n");
    dir.write("conf/forwarders.d/app.yaml",
              "forwarders:\n  app:\n    input:\n      type: file\n      path: " + dir.sub("logs/*.log") +
                  "\n    output:\n      url: http://127.0.0.1:9/ingest\n"
                  "      auth: {type: bearer, token: \"${MLF_E2E_ODD_TOKEN}\"}\n");
    // CR LF, ESC and the two-byte encoding of a C1 control are control characters; bytes 0xff 0xfe
    // are not valid UTF-8. Every value starts with abc, which the last check looks for.
    const struct {
        const char* name;
        std::string value;
        std::string reason;
    } tokens[] = {
        {"CR LF", "abc\r\nX-Injected: yes", "bearer token: env var MLF_E2E_ODD_TOKEN holds a control character"},
        {"escape", "abc\x1b[2J", "bearer token: env var MLF_E2E_ODD_TOKEN holds a control character"},
        {"C1 control", "abc\xc2\x85", "bearer token: env var MLF_E2E_ODD_TOKEN holds a control character"},
        {"not UTF-8", "abc\xff\xfe", "bearer token: env var MLF_E2E_ODD_TOKEN is not valid UTF-8"},
    };
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.name);
        RunOptions o;
        o.env["MORVANE_CONFIG"] = dir.sub("conf");
        o.env["VECTOR_PATH"] = fake.path();
        o.env["MLF_E2E_ODD_TOKEN"] = t.value;
        // The quotes around app carry backslashes because this text sits inside the quoted message
        // of a record.
        const std::string credentials = "failed to resolve credentials for forwarder \\\"app\\\": " + t.reason;

        // The only forwarder is left out, so nothing is left to run.
        const RunResult start = runForwarder({"start"}, o);
        EXPECT_EQ(start.exitCode, 78);
        EXPECT_EQ(recordMessage(start.err), "\"no forwarder can run on this host: app: " + t.reason + "\"");
        EXPECT_FALSE(fake.ran());

        // --show-secrets would print the token, yet render must still fail with status 78 and
        // write nothing to standard output.
        const RunResult render = runForwarder({"render", "--vector-version", "0.57", "--show-secrets"}, o);
        EXPECT_EQ(render.exitCode, 78);
        EXPECT_EQ(render.out, "");
        EXPECT_EQ(recordMessage(render.err), "\"failed to generate Vector config: " + credentials + "\"");

        const RunResult probe = runForwarder({"check-connectivity"}, o);
        EXPECT_EQ(probe.exitCode, 1);
        // check-connectivity reports the refusal on standard output as that forwarder's failed
        // test, and exits with 1.
        EXPECT_NE(probe.out.find("\n    Failed: " + t.reason + "\n"), std::string::npos) << probe.out;

        // Since every value begins with abc, finding abc anywhere in either stream would mean the
        // token's value was echoed.
        for (const RunResult* r : {&start, &render, &probe}) {
            EXPECT_EQ(r->out.find("abc"), std::string::npos) << r->out;
            EXPECT_EQ(r->err.find("abc"), std::string::npos) << r->err;
        }
    }
}

}  // namespace
}  // namespace mlf::test
