#include "commands/root.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/completion.h"
#include "commands/handlers.h"
#include "commands/help.h"
#include "util/quote.h"

namespace mlf::commands {
namespace {

constexpr const char* rootName = "morvane-log-forwarder";

constexpr const char* checkConnectivityLongHelp =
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

CommandPtr newCommand(const std::string& name, const std::string& shortHelp,
                      const std::string& longHelp, RunFn run) {
    auto cmd = std::make_shared<Command>(name, shortHelp, longHelp, std::move(run), true);
    cmd->addBoolFlag("h", "help", "help for " + name);
    return cmd;
}

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Commands of `cmd` whose names are close to `word`: one edit away (one more
// for every four letters beyond four), or starting with it.
std::vector<std::string> suggestions(const Command& cmd, std::string_view word) {
    const size_t allowed = std::max<size_t>(1, word.size() / 4);
    std::vector<std::string> out;
    for (const Command* child : cmd.children()) {
        const std::string& name = child->get_name();
        if (name == word) continue;
        if (editDistance(word, name) <= allowed || (word.size() >= 2 && name.starts_with(word))) {
            out.push_back(name);
        }
    }
    return out;
}

Error unknownCommand(const Command& cmd, const std::string& word) {
    std::string message = fmt::format("unknown command {} for {}", quote(word), quote(cmd.path()));
    const auto similar = suggestions(cmd, word);
    for (size_t i = 0; i < similar.size(); ++i) {
        message += i == 0 ? "; did you mean " : (i + 1 == similar.size() ? " or " : ", ");
        message += quote(similar[i]);
    }
    if (!similar.empty()) message += "?";
    return Error(message);
}

// A word the parser could not place: an unknown flag, or a command word that
// is not in the tree.
Error extrasError(const Command& root) {
    for (const Command* cmd = &root; cmd != nullptr; cmd = cmd->selected()) {
        const std::vector<std::string> extras = cmd->remaining(false);
        if (extras.empty()) continue;
        const std::string& word = extras.front();
        if (word.size() > 1 && word[0] == '-') {
            return makeError("unknown flag {} for {}", quote(word.substr(0, word.find('='))),
                             quote(cmd->path()));
        }
        return unknownCommand(*cmd, word);
    }
    return Error("unexpected arguments");
}

// The parser's other failures, reworded where their form is known.
Error parserError(const std::exception& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const size_t colon = what.find(": ");
        if (colon != std::string::npos && what.ends_with(" missing")) {
            return makeError("flag {} needs a value", quote(what.substr(0, colon)));
        }
    }
    constexpr std::string_view notConverted = "Could not convert: ";
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr && what.starts_with(notConverted)) {
        const std::string rest = what.substr(notConverted.size());
        const size_t eq = rest.find(" = ");
        if (eq != std::string::npos) {
            return makeError("invalid value {} for flag {}", quote(rest.substr(eq + 3)),
                             quote(rest.substr(0, eq)));
        }
    }
    return Error(what);
}

}  // namespace

CommandPtr StartCmd() {
    return newCommand("start", "Start the Morvane Log Forwarder daemon",
                      "Start the log forwarder daemon, which launches Vector and forwards logs to "
                      "Morvane.",
                      [](const Command&, const std::vector<std::string>&, std::ostream&) {
                          return startDaemon();
                      });
}

CommandPtr StatusCmd() {
    auto cmd = newCommand("status", "Show log forwarder status",
                          "Show log forwarder health, metrics, and configuration paths.",
                          [](const Command& self, const std::vector<std::string>&, std::ostream&) {
                              return showStatus(self.boolFlag("verbose"));
                          });
    cmd->addBoolFlag("v", "verbose", "Show detailed Vector information");
    return cmd;
}

CommandPtr CheckConnectivityCmd() {
    auto cmd = newCommand("check-connectivity", "Test connectivity to Morvane destinations",
                          checkConnectivityLongHelp,
                          [](const Command& self, const std::vector<std::string>&, std::ostream&) {
                              return runCheckConnectivity(self.textFlag("forwarder"), self.textFlag("timeout"));
                          });
    cmd->addTextFlag("f", "forwarder", "name", "Forwarder name to test (empty for all forwarders)");
    cmd->addTextFlag("", "timeout", "duration",
                     "Time limit of each test, e.g. 3s or 1m30s (default 10s for HTTP, 30s for S3)");
    return cmd;
}

CommandPtr ValidateCmd() {
    return newCommand("validate", "Validate log forwarder configuration",
                      "Check that configuration files are valid and all required fields are present.",
                      [](const Command&, const std::vector<std::string>&, std::ostream&) {
                          return validateConfig();
                      });
}

CommandPtr NewRootCmd(const std::string& version) {
    auto root = std::make_shared<Command>(rootName, "Morvane log forwarder",
                                          "Morvane log forwarder for sending logs to Morvane SIEM",
                                          RunFn{}, false);
    root->setVersion(version);
    root->addBoolFlag("h", "help", std::string("help for ") + rootName);
    root->addBoolFlag("v", "version", std::string("version for ") + rootName);
    for (auto make : {StartCmd, StatusCmd, CheckConnectivityCmd, ValidateCmd, CompletionCmd, HelpCmd}) {
        root->add_subcommand(make());
    }
    return root;
}

Status Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
               const BeforeRun& beforeRun) {
    // Words after "--" are positional arguments of the selected command. The
    // parser is given only the words before it: it would let a "--" end the
    // command instead and read the rest as the root's.
    const auto dashes = std::find(args.begin(), args.end(), "--");
    const std::vector<std::string> positional(dashes == args.end() ? dashes : dashes + 1, args.end());
    try {
        std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
        root.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        return fail(extrasError(root));
    } catch (const std::exception& e) {
        return fail(parserError(e));
    }

    std::vector<Command*> chain{&root};
    while (Command* next = chain.back()->selected()) chain.push_back(next);
    Command& cmd = *chain.back();
    if (!positional.empty()) {
        if (!cmd.acceptsArgs()) return fail(unknownCommand(cmd, positional.front()));
        cmd.addArgs(positional);
    }
    const bool help = std::any_of(chain.begin(), chain.end(),
                                  [](const Command* c) { return c->boolFlag("help"); });
    if (beforeRun) beforeRun(cmd);
    // Help wins over the version, which wins over running the command; a
    // command that only groups others prints its help.
    if (help) {
        out << HelpText(cmd);
        return {};
    }
    if (root.boolFlag("version")) {
        out << fmt::format("{} version {}\n", root.get_name(), root.version());
        return {};
    }
    if (!cmd.runnable()) {
        out << HelpText(cmd);
        return {};
    }
    return cmd.run(out);
}

}  // namespace mlf::commands
