// A command of the command tree: the command-line parser's command object
// plus what the parser has no place for (the long help and a run operation
// that returns an error instead of throwing).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "config/product.h"
#include "util/error.h"

namespace mlf::commands {

class Command;

// A run operation: the command (flags are read from it by name), the
// positional arguments, the places of the run (the configuration directory
// the command line or the environment names), and the stream for help-like
// output.
using RunFn = std::function<Status(const Command& cmd, const std::vector<std::string>& args,
                                   const product::Places& places, std::ostream& out)>;

// What a flag's value is, so that completion scripts can offer values.
enum class ValueKind {
    Text,           // anything: nothing is offered
    ForwarderName,  // a forwarder of the configuration
    Directory,      // a directory of the file system
    Choice,         // one of the flag's `choices`
};

// A flag as help texts and completion scripts show it.
struct FlagInfo {
    std::string shortName;  // without the dash, or empty
    std::string longName;   // without the dashes
    bool takesValue = false;
    std::string valueName;  // as help shows the value, e.g. "name"
    std::string help;
    ValueKind valueKind = ValueKind::Text;
    std::vector<std::string> choices{};  // the values of a Choice flag
    // A text flag given more than once keeps every value (textFlags());
    // otherwise the last one counts.
    bool repeatable = false;

    // A flag that is given or not, e.g. boolean("v", "verbose", help); an
    // empty short name for none.
    static FlagInfo boolean(std::string shortName, std::string longName, std::string help);
    // A flag that takes a value, e.g. text("o", "output", "format", help).
    static FlagInfo text(std::string shortName, std::string longName, std::string valueName, std::string help,
                         ValueKind kind = ValueKind::Text);
    // A flag that takes one of a few values, which completion offers.
    static FlagInfo choice(std::string shortName, std::string longName, std::string valueName, std::string help,
                           std::vector<std::string> choices);
    // The same flag, kept every time it is given.
    FlagInfo repeated() &&;
    // How messages name it: "-f" when it has a short name, else "--forwarder".
    std::string shownName() const;
};

// A line of the "Environment:" or "Exit status:" part of a command's help.
struct HelpEntry {
    std::string name;  // a variable's name, or an exit status
    std::string text;
};

// What a command is, as data. A command with a run operation takes
// positional arguments (left to the operation, which may ignore them); one
// without only groups others and prints its help, and a word after it that
// is no subcommand is an unknown command. Every member has an initializer,
// so that a definition names only what it sets.
struct CommandDefinition {
    std::string name{};
    std::string shortHelp{};
    std::string longHelp{};  // empty: help shows the short one
    RunFn run{};
    // Every command has -h/--help first; these follow it in this order.
    std::vector<FlagInfo> flags{};
    std::vector<HelpEntry> environment{};
    std::vector<HelpEntry> exitStatuses{};
    // What usage lines show after the command's path for its positional
    // arguments, e.g. "[command]"; empty by default.
    std::string argsSyntax{};
    // A hidden command runs but is listed neither in help nor in completion.
    bool hidden = false;
};

class Command : public CLI::App {
public:
    explicit Command(CommandDefinition def);

    std::string shortHelp() const { return get_description(); }
    const std::string& longHelp() const { return def_.longHelp; }
    bool runnable() const { return static_cast<bool>(def_.run); }
    Status run(const product::Places& places, std::ostream& out) const { return def_.run(*this, args_, places, out); }
    bool acceptsArgs() const { return runnable(); }

    // Whether a text flag was given on the command line (even as "").
    bool textFlagGiven(std::string_view longName) const;
    // A flag's value by long name: false / empty when it was not given.
    bool boolFlag(std::string_view longName) const;
    std::string textFlag(std::string_view longName) const;
    // Every value of a repeatable text flag, in the order given.
    std::vector<std::string> textFlags(std::string_view longName) const;
    // The flag of this command with that long name, or nullptr.
    const FlagInfo* flag(std::string_view longName) const;
    // Adds a flag after those of the definition (one every command of a
    // tree takes).
    void addFlag(const FlagInfo& flag);

    // The flags in the order help shows them, -h/--help first.
    const std::vector<FlagInfo>& flags() const { return def_.flags; }
    const std::vector<HelpEntry>& environment() const { return def_.environment; }
    const std::vector<HelpEntry>& exitStatuses() const { return def_.exitStatuses; }
    const std::string& argsSyntax() const { return def_.argsSyntax; }
    bool hidden() const { return def_.hidden; }

    // The version text that --version prints (the root's).
    void setVersion(std::string version) { version_ = std::move(version); }
    const std::string& version() const { return version_; }

    // The subcommands in the order they were added, hidden ones included.
    std::vector<const Command*> children() const;
    std::vector<Command*> children();
    // The same without the hidden ones.
    std::vector<const Command*> visibleChildren() const;
    // The parsed subcommand, or nullptr.
    const Command* selected() const;
    Command* selected() { return const_cast<Command*>(std::as_const(*this).selected()); }
    // The names from the root down to this command, joined by spaces.
    std::string path() const;
    const std::vector<std::string>& args() const { return args_; }
    // Adds positional arguments that came after "--".
    void addArgs(const std::vector<std::string>& args) { args_.insert(args_.end(), args.begin(), args.end()); }

private:
    void addToParser(const FlagInfo& flag);

    CommandDefinition def_;
    std::string version_;
    std::vector<std::string> args_;
    std::map<std::string, bool, std::less<>> bools_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::vector<std::string>, std::less<>> lists_;
};

using CommandPtr = std::shared_ptr<Command>;

// The command object for `def`, ready to be added to a tree.
inline CommandPtr makeCommand(CommandDefinition def) { return std::make_shared<Command>(std::move(def)); }

}  // namespace mlf::commands
