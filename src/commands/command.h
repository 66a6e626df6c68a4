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

#include "util/error.h"

namespace mlf::commands {

class Command;

// A run operation: the command (flags are read from it by name), the
// positional arguments, and the stream for help-like output.
using RunFn = std::function<Status(const Command& cmd, const std::vector<std::string>& args,
                                   std::ostream& out)>;

// What a flag's value is, so that completion scripts can offer values.
enum class ValueKind {
    Text,           // anything: nothing is offered
    ForwarderName,  // a forwarder of the configuration
    Directory,      // a directory of the file system
};

// A flag as help texts and completion scripts show it.
struct FlagInfo {
    std::string shortName;  // without the dash, or empty
    std::string longName;   // without the dashes
    bool takesValue = false;
    std::string valueName;  // as help shows the value, e.g. "name"
    std::string help;
    ValueKind valueKind = ValueKind::Text;
};

// A line of the "Environment:" or "Exit status:" part of a command's help.
struct HelpEntry {
    std::string name;  // a variable's name, or an exit status
    std::string text;
};

class Command : public CLI::App {
public:
    // `acceptsArgs`: positional arguments are accepted (and left to the run
    // operation, which may ignore them); otherwise a word after the command
    // that is no subcommand is an unknown command.
    Command(std::string name, std::string shortHelp, std::string longHelp, RunFn run,
            bool acceptsArgs);

    std::string shortHelp() const { return get_description(); }
    const std::string& longHelp() const { return longHelp_; }
    bool runnable() const { return static_cast<bool>(run_); }
    Status run(std::ostream& out) const { return run_(*this, args_, out); }

    // Flags with a long name and possibly a short one (empty for none),
    // e.g. ("v", "verbose", help).
    void addBoolFlag(const std::string& shortName, const std::string& longName,
                     const std::string& help);
    void addTextFlag(const std::string& shortName, const std::string& longName,
                     const std::string& valueName, const std::string& help,
                     ValueKind kind = ValueKind::Text);
    // Whether a text flag was given on the command line (even as "").
    bool textFlagGiven(std::string_view longName) const;

    // The environment variables the command reads and its exit statuses,
    // for its help.
    void setEnvironment(std::vector<HelpEntry> entries) { environment_ = std::move(entries); }
    const std::vector<HelpEntry>& environment() const { return environment_; }
    void setExitStatuses(std::vector<HelpEntry> entries) { exitStatuses_ = std::move(entries); }
    const std::vector<HelpEntry>& exitStatuses() const { return exitStatuses_; }

    // A hidden command runs but is listed neither in help nor in completion.
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool hidden() const { return hidden_; }

    // What usage lines show after the command's path for its positional
    // arguments, e.g. "[command]"; empty by default.
    void setArgsSyntax(std::string syntax) { argsSyntax_ = std::move(syntax); }
    const std::string& argsSyntax() const { return argsSyntax_; }

    // The version text that --version prints (the root's).
    void setVersion(std::string version) { version_ = std::move(version); }
    const std::string& version() const { return version_; }

    // A flag's value by long name: false / empty when it was not given.
    bool boolFlag(std::string_view longName) const;
    std::string textFlag(std::string_view longName) const;

    // The flags in the order they were added.
    const std::vector<FlagInfo>& flags() const { return flags_; }

    // The subcommands in the order they were added, hidden ones included.
    std::vector<const Command*> children() const;
    // The same without the hidden ones.
    std::vector<const Command*> visibleChildren() const;
    // The parsed subcommand, or nullptr.
    const Command* selected() const;
    Command* selected() { return const_cast<Command*>(std::as_const(*this).selected()); }
    // The names from the root down to this command, joined by spaces.
    std::string path() const;
    const std::vector<std::string>& args() const { return args_; }
    bool acceptsArgs() const { return acceptsArgs_; }
    // Adds positional arguments that came after "--".
    void addArgs(const std::vector<std::string>& args) { args_.insert(args_.end(), args.begin(), args.end()); }

private:
    std::string longHelp_;
    RunFn run_;
    std::string argsSyntax_;
    std::string version_;
    bool acceptsArgs_;
    std::vector<std::string> args_;
    std::vector<FlagInfo> flags_;
    std::vector<HelpEntry> environment_;
    std::vector<HelpEntry> exitStatuses_;
    bool hidden_ = false;
    std::map<std::string, bool, std::less<>> bools_;
    std::map<std::string, std::string, std::less<>> texts_;
};

using CommandPtr = std::shared_ptr<Command>;

}  // namespace mlf::commands
