/*
 * Builds the help text of any command in the tree and provides the `help [command]` command.
 * helpText puts together the description, the usage lines and a Commands table, a Flags table, and
 * Environment and Exit status tables when these have entries. appendTable lines up each table's
 * second column, and flagSyntax renders a flag's left cell. The help command climbs from itself to
 * the root with rootOf, follows its arguments down with findCommand, and prints helpText of the
 * command it reaches.
 */
#include "commands/help.h"

#include <algorithm>

#include "util/quote.h"

namespace mlf::commands {
namespace {

std::string flagSyntax(const FlagInfo& flag) {
    // A flag with no short name gets four spaces, the width of "-x, ", so that its "--" lines up
    // with the others: "-o, --output format" above "    --check".
    std::string out = flag.shortName.empty() ? "    " : "-" + flag.shortName + ", ";
    out += "--" + flag.longName;
    if (flag.takesValue) out += " " + flag.valueName;
    return out;
}

// Rows of two columns; the second starts at the same place in every row.
void appendTable(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [left, right] : rows) {
        // Padding is the widest left cell minus this one, plus 2. With left cells of 5 and 3
        // characters, the first gets 2 spaces and the second gets 4.
        out += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
    }
}

const Command& rootOf(const Command& cmd) {
    const CLI::App* app = &cmd;
    while (app->get_parent() != nullptr) app = app->get_parent();
    // A reference dynamic_cast throws std::bad_cast if the topmost App is not a Command.
    return dynamic_cast<const Command&>(*app);
}

}  // namespace

std::string helpText(const Command& cmd) {
    std::string out = cmd.longHelp().empty() ? cmd.shortHelp() : cmd.longHelp();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out += "\n\nUsage:\n";

    const auto children = cmd.visibleChildren();
    const bool isRoot = cmd.get_parent() == nullptr;
    std::string args = cmd.argsSyntax().empty() ? "" : " " + cmd.argsSyntax();
    // The root gets this line even when it has no run. A group that cannot run gets only the
    // "<command>" line below.
    if (cmd.runnable() || isRoot) out += "  " + cmd.path() + args + " [flags]\n";
    if (!children.empty()) out += "  " + cmd.path() + " <command> [flags]\n";

    if (!children.empty()) {
        out += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Command* child : children) rows.emplace_back(child->get_name(), child->shortHelp());
        appendTable(out, rows);
    }

    out += "\nFlags:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const FlagInfo& flag : cmd.flags()) rows.emplace_back(flagSyntax(flag), flag.help);
    appendTable(out, rows);

    for (const auto& [title, entries] :
         {std::pair{"Environment", &cmd.environment()}, std::pair{"Exit status", &cmd.exitStatuses()}}) {
        if (entries->empty()) continue;
        out += std::string("\n") + title + ":\n";
        rows.clear();
        for (const HelpEntry& e : *entries) rows.emplace_back(e.name, e.text);
        appendTable(out, rows);
    }

    if (!children.empty()) {
        out += "\nRun \"" + cmd.path() + " <command> --help\" for the help of a command.\n";
    }
    return out;
}

Result<const Command*> findCommand(const Command& root, const std::vector<std::string>& names) {
    const Command* cmd = &root;
    for (const std::string& name : names) {
        const Command* next = nullptr;
        for (const Command* child : cmd->children()) {
            // The loop has no break, so if two children share a name the last one wins. It
            // searches children() rather than visibleChildren(), so hidden commands can be found
            // as well.
            if (child->get_name() == name) next = child;
        }
        if (next == nullptr) {
            return fail(makeError("unknown help topic {} for {}", quote(name), quote(cmd->path())));
        }
        cmd = next;
    }
    // An empty `names` returns the root itself.
    return cmd;
}

CommandPtr helpCmd() {
    return makeCommand({
        .name = "help",
        .shortHelp = "Show the help of any command",
        .longHelp = "Show the help of the program or, with a command's name, of that command.\n"
                    "For example: morvane-log-forwarder help status",
        .run = [](const Command& self, const std::vector<std::string>& args, const product::Places&,
                  std::ostream& out) -> Status {
            // With no arguments this prints the root's help.
            const Command* topic = TRY(findCommand(rootOf(self), args));
            out << helpText(*topic);
            return {};
        },
        .exitStatuses = {{"0", "the help was printed"}, {"1", "no such command, or a command-line error"}},
        .argsSyntax = "[command]",
    });
}

}  // namespace mlf::commands
