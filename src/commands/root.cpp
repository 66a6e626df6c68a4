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
    "  morvane-log-forwarder check-connectivity --forwarder my_app_logs\n";

CommandPtr newCommand(const std::string& name, const std::string& shortHelp,
                      const std::string& longHelp, RunFn run) {
    auto cmd = std::make_shared<Command>(name, shortHelp, longHelp, std::move(run), true);
    cmd->addBoolFlag("h", "help", "help for " + name);
    return cmd;
}

size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Commands of `cmd` whose names are close to `word`: a few edits away, or
// starting with it.
std::vector<std::string> suggestions(const Command& cmd, std::string_view word) {
    std::vector<std::string> out;
    for (const Command* child : cmd.children()) {
        const std::string& name = child->get_name();
        if (editDistance(word, name) <= 2 || (word.size() >= 2 && name.starts_with(word))) {
            out.push_back(name);
        }
    }
    return out;
}

// A word the parser could not place: an unknown flag, or a command word that
// is not in the tree.
Error extrasError(const Command& root) {
    for (const Command* cmd = &root; cmd != nullptr; cmd = cmd->selected()) {
        std::vector<std::string> extras = cmd->remaining(false);
        // "--" only ends the flags; report the word after it if there is one.
        if (extras.size() > 1 && extras.front() == "--") extras.erase(extras.begin());
        if (extras.empty()) continue;
        const std::string& word = extras.front();
        if (word.size() > 1 && word[0] == '-') {
            return makeError("unknown flag {} for {}", quote(word.substr(0, word.find('='))),
                             quote(cmd->path()));
        }
        std::string message = fmt::format("unknown command {} for {}", quote(word), quote(cmd->path()));
        const auto similar = suggestions(*cmd, word);
        for (size_t i = 0; i < similar.size(); ++i) {
            message += i == 0 ? "; did you mean " : (i + 1 == similar.size() ? " or " : ", ");
            message += quote(similar[i]);
        }
        if (!similar.empty()) message += "?";
        return Error(message);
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
                              return runCheckConnectivity(self.textFlag("forwarder"));
                          });
    cmd->addTextFlag("f", "forwarder", "name", "Forwarder name to test (empty for all forwarders)");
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
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        root.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        return fail(extrasError(root));
    } catch (const std::exception& e) {
        return fail(parserError(e));
    }

    std::vector<const Command*> chain{&root};
    while (const Command* next = chain.back()->selected()) chain.push_back(next);
    const Command& cmd = *chain.back();
    const bool help = std::any_of(chain.begin(), chain.end(),
                                  [](const Command* c) { return c->boolFlag("help"); });
    if (beforeRun) beforeRun(cmd);
    if (help || (!cmd.runnable() && !(&cmd == &root && root.boolFlag("version")))) {
        out << HelpText(cmd);
        return {};
    }
    if (root.boolFlag("version")) {
        out << fmt::format("{} version {}\n", root.get_name(), root.version());
        return {};
    }
    return cmd.run(out);
}

}  // namespace mlf::commands
