/*
 * Builds the program's command tree and runs one command line through it. newRootCmd makes the
 * root and adds each subcommand from its definition, along with completion and help, and then
 * addConfigFlag gives every command --config. execute calls runSelected, which splits off the
 * words after "--" and parses the rest. It rewords parser failures, with "did you mean"
 * suggestions, and collects the chain of selected commands. It then prints help, prints the
 * version, prints a group's help, or runs the command with the places named by --config or the
 * environment. Finally, execute reports a failed output stream when the command itself succeeded.
 */
#include "commands/root.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "commands/completion.h"
#include "commands/handlers.h"
#include "commands/help.h"
#include "config/loader.h"
#include "config/validate.h"
#include "util/fd_stream.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace mlf::commands {
namespace {

// Used both as the root command's name and in the help of its --version flag.
constexpr const char* RootName = "morvane-log-forwarder";

constexpr const char* CheckConnectivityLongHelp =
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
    "  morvane-log-forwarder check-connectivity --timeout 3s\n";

constexpr const char* ConfigFlagHelp =
    "configuration directory (default /etc/morvane-log-forwarder); overrides MORVANE_CONFIG";

// The help lines of the variables the commands read.
const HelpEntry EnvConfig{"MORVANE_CONFIG",
                          "configuration directory, default /etc/morvane-log-forwarder; --config overrides it"};
const HelpEntry EnvVectorPath{"VECTOR_PATH", "the vector executable, default /usr/bin/vector"};
// Listed under Environment by the commands that read tokens. The name column shows the pattern
// rather than one variable.
const HelpEntry EnvTokens{"NAME in ${NAME}", "a bearer token written as ${NAME} in a forwarder file"};

// Every command that reads the configuration takes --config, before or after
// its name: the root has it, and so has each of them, right after -h/--help.
const FlagInfo ConfigDirFlag = FlagInfo::text("", "config", "DIR", ConfigFlagHelp, ValueKind::Directory);

// The --config given last on the command line (a command's own comes after
// the root's), or nullopt.
Result<std::optional<std::string>> configFlag(const std::vector<Command*>& chain) {
    // The chain runs from the root down, so a later --config overwrites an earlier one.
    std::optional<std::string> dir;
    for (const Command* c : chain) {
        if (c->textFlagGiven("config")) dir = c->textFlag("config");
    }
    // A given but empty --config is an error; it does not fall back to MORVANE_CONFIG.
    if (dir && dir->empty()) return fail(Error("flag \"--config\" needs a directory"));
    return dir;
}

// Commands of `cmd` whose names are close to `word`: one edit away (one more
// for every four letters beyond four), or starting with it.
std::vector<std::string> suggestions(const Command& cmd, std::string_view word) {
    // Words of up to 7 letters allow 1 edit, 8 to 11 letters allow 2, and 12 allow 3. For example
    // "stats" (5 letters) is one insertion from "status" and is suggested.
    const size_t allowed = std::max<size_t>(1, word.size() / 4);
    std::vector<std::string> out;
    for (const Command* child : cmd.visibleChildren()) {
        const std::string& name = child->get_name();
        // The word itself is never offered as a suggestion.
        if (name == word) continue;
        // Only visible children are candidates, so hidden commands are never suggested. A prefix
        // of at least two letters also matches: "re" would offer both "reload" and "render".
        if (editDistance(word, name) <= allowed || (word.size() >= 2 && name.starts_with(word))) {
            out.push_back(name);
        }
    }
    return out;
}

// "; did you mean "a", "b" or "c"?", or nothing.
std::string didYouMean(const std::vector<std::string>& similar) {
    std::string out;
    for (size_t i = 0; i < similar.size(); ++i) {
        // The first name is preceded by "; did you mean ", the last of several by " or ", and the
        // others by ", ". For example {"reload", "render"} gives "; did you mean "reload" or
        // "render"?", with each name passed through quote.
        out += i == 0 ? "; did you mean " : (i + 1 == similar.size() ? " or " : ", ");
        out += quote(similar[i]);
    }
    if (!similar.empty()) out += "?";
    return out;
}

Error unknownCommand(const Command& cmd, const std::string& word) {
    return makeError("unknown command {} for {}{}", quote(word), quote(cmd.path()), didYouMean(suggestions(cmd, word)));
}

// The long flags of `cmd` close to the long flag `word` ("--strcit"), by the
// rule for command names.
std::vector<std::string> flagSuggestions(const Command& cmd, std::string_view word) {
    std::vector<std::string> out;
    // Short flags such as "-x" and a bare "--" get no suggestions.
    if (!word.starts_with("--") || word.size() < 3) return out;
    const std::string_view name = word.substr(2);
    const size_t allowed = std::max<size_t>(1, name.size() / 4);
    for (const FlagInfo& flag : cmd.flags()) {
        // All of the command's flags are candidates, with the same distance and two-letter prefix
        // rule as for commands. For example "--verbos" is one edit from "verbose", and "--c" is
        // too short to match by prefix.
        if (editDistance(name, flag.longName) <= allowed ||
            (name.size() >= 2 && std::string_view(flag.longName).starts_with(name))) {
            out.push_back("--" + flag.longName);
        }
    }
    return out;
}

Error unknownFlag(const Command& cmd, const std::string& word) {
    // Anything from '=' onward is dropped, so "--timout=3s" is reported and matched as "--timout".
    // Without '=', find returns npos and the whole word is kept.
    const std::string flag = word.substr(0, word.find('='));
    return makeError("unknown flag {} for {}{}", quote(flag), quote(cmd.path()),
                     didYouMean(flagSuggestions(cmd, flag)));
}

// A word the parser could not place: an unknown flag, or a command word that
// is not in the tree.
Error extrasError(const Command& root) {
    // The walk goes from the root down through each selected command. The first command that holds
    // leftover words decides the error, from its first leftover.
    for (const Command* cmd = &root; cmd != nullptr; cmd = cmd->selected()) {
        const std::vector<std::string> extras = cmd->remaining(false);
        if (extras.empty()) continue;
        const std::string& word = extras.front();
        // A lone "-" has length 1 and is therefore treated as a command word, not a flag.
        if (word.size() > 1 && word[0] == '-') return unknownFlag(*cmd, word);
        return unknownCommand(*cmd, word);
    }
    // Fallback when the parser raised the error but no command kept any leftover word.
    return Error("unexpected arguments");
}

// The parser's other failures, reworded where their form is known.
Error parserError(const std::exception& e) {
    const std::string what = e.what();
    // If the message has the form "<name>: ... missing", the text before the first ": " is taken
    // as the flag name.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const size_t colon = what.find(": ");
        if (colon != std::string::npos && what.ends_with(" missing")) {
            return makeError("flag {} needs a value", quote(what.substr(0, colon)));
        }
    }
    constexpr std::string_view NotConverted = "Could not convert: ";
    // "Could not convert: --x = abc" becomes: invalid value "abc" for flag "--x", split at the
    // first " = ".
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr && what.starts_with(NotConverted)) {
        const std::string rest = what.substr(NotConverted.size());
        const size_t eq = rest.find(" = ");
        if (eq != std::string::npos) {
            return makeError("invalid value {} for flag {}", quote(rest.substr(eq + 3)), quote(rest.substr(0, eq)));
        }
    }
    // Any other failure keeps the parser's own message.
    return Error(what);
}

// A forwarder name that begins with a dash is a flag the user gave where the
// name belongs ("-f --config DIR"); no forwarder is named so.
Status checkFlagValues(const std::vector<Command*>& chain) {
    // Every command in the chain is checked, and so is every value of a repeated flag. Only flags
    // of the ForwarderName kind are looked at.
    for (const Command* c : chain) {
        for (const FlagInfo& flag : c->flags()) {
            if (flag.valueKind != ValueKind::ForwarderName) continue;
            for (const std::string& value : c->textFlags(flag.longName)) {
                if (value.starts_with('-')) return fail(makeError("{} needs a forwarder name", flag.shownName()));
            }
        }
    }
    return {};
}

// Every command takes --config, so that it can be given in one place of a
// command line whatever command follows; the ones that read no configuration
// accept it and go on.
void addConfigFlag(Command& cmd) {
    // Commands whose definitions already list ConfigDirFlag keep it. The recursion reaches every
    // level, including the children of subcommands.
    if (cmd.flag("config") == nullptr) cmd.addFlag(ConfigDirFlag);
    for (Command* child : cmd.children()) addConfigFlag(*child);
}

// The text of --reload-wait is handed to startDaemon unparsed; the value is read there.
CommandDefinition startDefinition() {
    return {
        .name = "start",
        .shortHelp = "Start the Morvane Log Forwarder daemon",
        .longHelp =
            "Start the log forwarder daemon, which launches Vector and forwards logs to Morvane.\n"
            "\n"
            "A forwarder whose logs cannot be read here, or whose token variable is not set, is\n"
            "left out and the others run. SIGHUP, or the reload command, reloads: Vector checks\n"
            "the new configuration first, and after the reload its API must show the new\n"
            "components within --reload-wait, else the previous configuration is put back.",
        .run = [](const Command& self, const std::vector<std::string>&, const product::Places& places,
                  std::ostream&) { return startDaemon(places, self.textFlag("reload-wait")); },
        .flags = {ConfigDirFlag,
                  FlagInfo::text("", "reload-wait", "duration",
                                 "How long Vector is given to run a reloaded configuration (default 20s)")},
        .environment = {EnvConfig,
                        EnvVectorPath,
                        EnvTokens,
                        {"NOTIFY_SOCKET", "set by systemd: readiness and stopping are reported there"}},
        .exitStatuses =
            {
                {"0", "stopped by SIGINT or SIGTERM, or Vector ended by itself with status 0"},
                {"78", "the configuration is invalid or no forwarder can run on this host; restarting cannot help"},
                {"1", "any other failure: Vector missing or failing, a command-line error"},
            },
    };
}

// requestDaemonReload uses its 30-second default when the text is empty, which matches the
// "(default 30s)" in this flag's help.
CommandDefinition reloadDefinition() {
    return {
        .name = "reload",
        .shortHelp = "Reload the running daemon's configuration",
        .longHelp =
            "Ask the daemon of this configuration to reload it, and wait for the outcome of that reload.\n"
            "\n"
            "Prints one line: applied (generation N), unchanged, rejected: <reason>, rolled back:\n"
            "<reason>, or collector restarted: <reason>.",
        .run = [](const Command& self, const std::vector<std::string>&, const product::Places& places,
                  std::ostream& out) { return requestDaemonReload(places, self.textFlag("timeout"), out); },
        .flags = {ConfigDirFlag,
                  FlagInfo::text("", "timeout", "duration", "How long to wait for the outcome (default 30s)")},
        .environment = {EnvConfig},
        .exitStatuses =
            {
                {"0", "the configuration was applied, or was unchanged"},
                {"1",
                 "the reload was rejected or rolled back, the collector had to be restarted, no daemon runs, "
                 "no answer came in time, or a command-line error"},
            },
    };
}

// StatusFlags is built positionally, so verbose, output and check must stay in the order of its
// members.
CommandDefinition statusDefinition() {
    return {
        .name = "status",
        .shortHelp = "Show log forwarder status",
        .longHelp = "Show log forwarder health, metrics, and configuration paths.",
        .run =
            [](const Command& self, const std::vector<std::string>&, const product::Places& places, std::ostream& out) {
                return showStatus(
                    places, out,
                    StatusFlags{self.boolFlag("verbose"), self.textFlag("output"), self.boolFlag("check")});
            },
        .flags = {ConfigDirFlag, FlagInfo::boolean("v", "verbose", "Show detailed Vector information"),
                  FlagInfo::choice("o", "output", "format", "Output format: text or json", {"text", "json"}),
                  FlagInfo::boolean("", "check",
                                    "Exit 0 when the daemon and Vector run and Vector is healthy, else 1")},
        .environment = {EnvConfig, EnvVectorPath},
        .exitStatuses =
            {
                {"0", "the report was printed, whatever it says"},
                {"1", "a command-line error, or with --check: the daemon or Vector not running, or Vector not healthy"},
            },
    };
}

CommandDefinition checkConnectivityDefinition() {
    return {
        .name = "check-connectivity",
        .shortHelp = "Test connectivity to Morvane destinations",
        .longHelp = CheckConnectivityLongHelp,
        .run =
            [](const Command& self, const std::vector<std::string>&, const product::Places& places, std::ostream& out) {
                // --forwarder is repeated, so textFlags returns every name given. Per the flag's
                // help, an empty list means all forwarders are tested.
                return runCheckConnectivity(places, self.textFlags("forwarder"), self.textFlag("timeout"), out);
            },
        .flags = {ConfigDirFlag,
                  FlagInfo::text("f", "forwarder", "name",
                                 "Forwarder name to test, may be given more than once (none: all forwarders)",
                                 ValueKind::ForwarderName)
                      .repeated(),
                  FlagInfo::text("", "timeout", "duration",
                                 "Time limit of each test, e.g. 3s or 1m30s (default 10s for HTTP, 30s for S3)")},
        .environment = {EnvConfig,
                        EnvTokens,
                        {"AWS_*",
                         "S3 probes read the standard AWS settings: AWS_ACCESS_KEY_ID, "
                         "AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_PROFILE, AWS_CONFIG_FILE, "
                         "AWS_SHARED_CREDENTIALS_FILE, AWS_ROLE_ARN, AWS_WEB_IDENTITY_TOKEN_FILE, "
                         "AWS_CONTAINER_CREDENTIALS_*, AWS_ENDPOINT_URL_S3"},
                        {"HOME", "where ~/.aws/config and ~/.aws/credentials are looked for"}},
        .exitStatuses =
            {
                {"0", "every destination answered"},
                {"1", "a destination failed, the configuration is invalid, or a command-line error"},
            },
    };
}

CommandDefinition validateDefinition() {
    return {
        .name = "validate",
        .shortHelp = "Validate log forwarder configuration",
        .longHelp =
            "Check that configuration files are valid and all required fields are present.\n"
            "\n"
            "Shows the files read, warns about keys that no setting has (with the key that was\n"
            "probably meant) and about token variables that are not set here, and reports every\n"
            "problem found, each with its file and line. Input paths are not checked: that\n"
            "depends on the host, and start checks them.",
        .run = [](const Command& self, const std::vector<std::string>&, const product::Places& places,
                  std::ostream& out) { return validateConfig(places, self.boolFlag("strict"), out); },
        .flags = {ConfigDirFlag,
                  FlagInfo::boolean("", "strict", "treat warnings about unknown keys as errors (for CI pipelines)")},
        .environment = {EnvConfig, {"NAME in ${NAME}", "a token variable that is not set is a warning, not an error"}},
        .exitStatuses =
            {
                {"0", "the configuration is valid (warnings may be shown)"},
                {"1", "the configuration is invalid, --strict and a warning, or a command-line error"},
            },
    };
}

constexpr const char* RenderLongHelp =
    "Print the Vector configuration that start would write, without writing it or starting\n"
    "anything.\n"
    "\n"
    "Tokens that start would write into the file are shown as [REDACTED] unless --show-secrets\n"
    "is given; tokens written as references to environment variables are shown as they are.\n"
    "The document is written for the Vector release given with --vector-version (such as 0.57),\n"
    "else for the installed Vector's release, else for the newest supported release; a release\n"
    "outside those this program knows gets the nearest known one's document, with a warning.\n"
    "\n"
    "A token written as ${NAME} whose variable is not set here is written as the reference\n"
    "(start resolves it from the service's environment), with a warning on standard error;\n"
    "--strict makes it an error.\n";

// renderDocument turns showSecrets into the generator's redactTokens, and turns strict into a null
// unsetTokens, which makes an unset token variable fail the generation.
CommandDefinition renderDefinition() {
    return {
        .name = "render",
        .shortHelp = "Print the Vector configuration that start would write",
        .longHelp = RenderLongHelp,
        .run =
            [](const Command& self, const std::vector<std::string>&, const product::Places& places, std::ostream& out) {
                return renderDocument(places,
                                      {.showSecrets = self.boolFlag("show-secrets"),
                                       .vectorVersion = self.textFlag("vector-version"),
                                       .strict = self.boolFlag("strict")},
                                      out);
            },
        .flags = {ConfigDirFlag, FlagInfo::boolean("", "show-secrets", "Show the tokens that the file would hold"),
                  FlagInfo::text("", "vector-version", "release", "Vector release to write for, e.g. 0.57"),
                  FlagInfo::boolean("", "strict", "treat a token variable that is not set here as an error")},
        .environment = {EnvConfig,
                        EnvVectorPath,
                        {"NAME in ${NAME}", "a token variable that is not set is a warning (an error with --strict)"}},
        .exitStatuses =
            {
                {"0", "the document was printed (warnings may be shown)"},
                {"78", "the configuration is invalid, or --strict and a token variable that is not set"},
                {"1", "any other failure"},
            },
    };
}

constexpr const char* DiagnosticsLongHelp =
    "Write one archive (.tar.gz, mode 0600) for a support call: versions of this program, Vector,\n"
    "the OS and the kernel; the configuration files and the Vector configuration render would\n"
    "write; the output of validate and of status -v --output json; state.json when present; the\n"
    "last 1000 lines of Vector's log; the service's journal since --since; systemctl show of the\n"
    "service; free space and buffer sizes under the data directory; and manifest.json, which lists\n"
    "every file with its size and SHA-256, what was redacted and how often, and what was left out\n"
    "and why.\n"
    "\n"
    "Every file is cleared of secrets first: literal tokens and the values of the variables tokens\n"
    "reference, URL user information and query values, Authorization values and bearer tokens\n"
    "become [REDACTED]. A file that cannot be read for that is left out. Buffered events are\n"
    "not included (only their sizes), and nothing is sent anywhere: review the archive before\n"
    "sharing it.\n"
    "\n"
    "Examples:\n"
    "  morvane-log-forwarder diagnostics\n"
    "  morvane-log-forwarder diagnostics -o /root/support.tar.gz --since 2h\n";

CommandDefinition diagnosticsDefinition() {
    return {
        .name = "diagnostics",
        .shortHelp = "Write a redacted support archive",
        .longHelp = DiagnosticsLongHelp,
        .run =
            [](const Command& self, const std::vector<std::string>&, const product::Places& places, std::ostream& out) {
                // The output and since texts are passed positionally, in that order, and unparsed.
                return writeDiagnostics(places, {self.textFlag("output"), self.textFlag("since")}, out);
            },
        .flags = {ConfigDirFlag,
                  FlagInfo::text("o", "output", "file",
                                 "Archive to write (default ./morvane-diagnostics-<host>-<UTC time>.tar.gz); "
                                 "must not exist"),
                  FlagInfo::text("", "since", "duration", "How far back the journal goes, e.g. 2h (default 24h)")},
        .environment = {EnvConfig, EnvVectorPath, EnvTokens},
        .exitStatuses =
            {
                {"0", "the archive was written"},
                {"1", "it could not be written, or a command-line error"},
            },
    };
}

// Prints the forwarder names the configuration defines, one per line, for
// the completion scripts; prints nothing when nothing can be read. Only
// names that the name rule accepts are printed: a file anyone could have
// written decides these lines, and a shell reads them.
CommandDefinition forwarderNamesDefinition() {
    // It has no longHelp, and hidden keeps it out of the Commands table and the suggestions.
    // findCommand searches children(), so `help` can still reach it by name.
    return {
        .name = ForwarderNamesCommand,
        .shortHelp = "List the forwarder names (for shell completion)",
        .run = [](const Command&, const std::vector<std::string>&, const product::Places& places,
                  std::ostream& out) -> Status {
            for (const std::string& name : forwarderNames(places.configDir())) {
                if (isValidForwarderName(name)) out << name << "\n";
            }
            return {};
        },
        .flags = {ConfigDirFlag},
        .hidden = true,
    };
}

}  // namespace

// The root holds --version and --config. The subcommands are added below, and --config is then
// spread to every level.
CommandPtr newRootCmd(const std::string& version) {
    auto root = makeCommand({
        .name = RootName,
        .shortHelp = "Morvane log forwarder",
        .longHelp = "Morvane log forwarder for sending logs to Morvane SIEM",
        .flags = {FlagInfo::boolean("v", "version", std::string("version for ") + RootName), ConfigDirFlag},
        .environment = {EnvConfig},
        .exitStatuses =
            {
                {"0", "success"},
                {"78", "start found the configuration invalid; restarting cannot help"},
                {"1", "any other failure"},
            },
    });
    // This is the version that --version prints in runSelected.
    root->setVersion(version);
    for (CommandPtr cmd :
         {makeCommand(startDefinition()), makeCommand(reloadDefinition()), makeCommand(statusDefinition()),
          makeCommand(checkConnectivityDefinition()), makeCommand(validateDefinition()),
          makeCommand(renderDefinition()), makeCommand(diagnosticsDefinition()), completionCmd(), helpCmd(),
          makeCommand(forwarderNamesDefinition())}) {
        root->add_subcommand(std::move(cmd));
    }
    // Must run after every subcommand has been added, so that each one, at any depth, receives
    // --config.
    addConfigFlag(*root);
    return root;
}

bool isDaemonCommand(const Command& cmd) {
    // Only the top-level "start" counts: its parent is the root, which has no parent. A "start"
    // nested one level deeper would not match.
    return cmd.get_name() == "start" && cmd.get_parent() != nullptr && cmd.get_parent()->get_parent() == nullptr;
}

namespace {

Status runSelected(Command& root, const std::vector<std::string>& args, std::ostream& out, const BeforeRun& beforeRun) {
    // Words after "--" are positional arguments of the selected command. The
    // parser is given only the words before it: it would let a "--" end the
    // command instead and read the rest as the root's.
    const auto dashes = std::find(args.begin(), args.end(), "--");
    // This holds the words after the first "--", or nothing if there is none. For example,
    // ["status", "--", "a", "b"] gives positional {"a", "b"}, and the parser sees only ["status"].
    const std::vector<std::string> positional(dashes == args.end() ? dashes : dashes + 1, args.end());
    try {
        // CLI11's vector form of parse takes the words in reverse order, so the words before "--"
        // are reversed: ["-v", "status"] is passed as ["status", "-v"].
        std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
        root.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        // This clause must come before the std::exception one, which would otherwise catch
        // ExtrasError first and lose the suggestions.
        return fail(extrasError(root));
    } catch (const std::exception& e) {
        return fail(parserError(e));
    }

    std::vector<Command*> chain{&root};
    while (Command* next = chain.back()->selected()) chain.push_back(next);
    Command& cmd = *chain.back();
    // This check runs before help and version, so a misplaced flag fails even when --help is
    // given.
    TRY(checkFlagValues(chain));
    if (!positional.empty()) {
        // Words after "--" given to a command that takes none are reported as an unknown command,
        // with suggestions from its children.
        if (!cmd.acceptsArgs()) return fail(unknownCommand(cmd, positional.front()));
        cmd.addArgs(positional);
    }
    // --help given at any level counts and shows the innermost command's help: "--help status"
    // prints the help of status.
    const bool help = std::any_of(chain.begin(), chain.end(), [](const Command* c) { return c->boolFlag("help"); });
    // Called once parsing has succeeded, on every path below, including help and version.
    if (beforeRun) beforeRun(cmd);
    // Help wins over the version, which wins over running the command; a
    // command that only groups others prints its help.
    if (help) {
        out << helpText(cmd);
        return {};
    }
    // Only the root's --version is consulted.
    if (root.boolFlag("version")) {
        out << fmt::format("{} version {}\n", root.get_name(), root.version());
        return {};
    }
    // A command with nothing to run prints its help and succeeds.
    if (!cmd.runnable()) {
        out << helpText(cmd);
        return {};
    }
    // --config DIR, else MORVANE_CONFIG, names the places of this run; the
    // value is handed down to every part that names one.
    const std::optional<std::string> dir = TRY(configFlag(chain));
    // --config is checked only here, so an empty --config fails only when a command is about to
    // run.
    return cmd.run(dir ? product::Places(*dir) : product::placesFromEnvironment(), out);
}

}  // namespace

Error outputFailed(int err) {
    // An errno of 0 means the cause is not known, for example when the stream is not an
    // FdOutputStream.
    if (err == 0) return Error("the output is incomplete: write to standard output failed");
    return wrap(sysError(err, "write to standard output"), "the output is incomplete");
}

Status execute(Command& root, const std::vector<std::string>& args, std::ostream& out, const BeforeRun& beforeRun) {
    Status st = runSelected(root, args, out, beforeRun);
    // A command that did its work but could not say so has failed: what
    // reached the output (a cut-off document, half a report) must not pass
    // for the whole. The command's own failure, if any, comes first.
    out.flush();
    // flush comes first so that a failure to write buffered bytes shows in the stream's state. A
    // failed command keeps its own error.
    if (st && !out) {
        const auto* fdOut = dynamic_cast<const FdOutputStream*>(&out);
        // Only an FdOutputStream can report the errno of the failed write; any other stream gives
        // 0.
        return fail(outputFailed(fdOut != nullptr ? fdOut->writeError() : 0));
    }
    return st;
}

}  // namespace mlf::commands
