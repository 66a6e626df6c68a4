/*
 * Turns each command's flag list into parser entries and answers flag and tree queries by long
 * name. Values live in three maps that the parser writes into, through references taken when each
 * flag is added. Entries of a std::map do not move, so those references stay valid as later flags
 * are added. The tree is walked through the parser's own subcommand links, keeping only children
 * that are Commands.
 */
#include "commands/command.h"

namespace mlf::commands {

FlagInfo FlagInfo::boolean(std::string shortName, std::string longName, std::string help) {
    FlagInfo flag;
    flag.shortName = std::move(shortName);
    flag.longName = std::move(longName);
    flag.help = std::move(help);
    return flag;
}

FlagInfo FlagInfo::text(std::string shortName, std::string longName, std::string valueName, std::string help,
                        ValueKind kind) {
    FlagInfo flag = boolean(std::move(shortName), std::move(longName), std::move(help));
    flag.takesValue = true;
    flag.valueName = std::move(valueName);
    flag.valueKind = kind;
    return flag;
}

FlagInfo FlagInfo::choice(std::string shortName, std::string longName, std::string valueName, std::string help,
                          std::vector<std::string> choices) {
    FlagInfo flag =
        text(std::move(shortName), std::move(longName), std::move(valueName), std::move(help), ValueKind::Choice);
    flag.choices = std::move(choices);
    return flag;
}

// Callable only on an rvalue, so it chains on a fresh flag, as in FlagInfo::text(...).repeated(),
// and moves that flag out.
FlagInfo FlagInfo::repeated() && {
    repeatable = true;
    return std::move(*this);
}

std::string FlagInfo::shownName() const { return shortName.empty() ? "--" + longName : "-" + shortName; }

Command::Command(CommandDefinition def) : CLI::App(def.shortHelp, def.name), def_(std::move(def)) {
    // Help is an ordinary flag here: the tree decides what to print, and the
    // parser never prints anything itself.
    set_help_flag();
    // Inserted at the front so that help lists -h/--help first; it is an ordinary boolean stored
    // under "help".
    def_.flags.insert(def_.flags.begin(), FlagInfo::boolean("h", "help", "help for " + def_.name));
    for (const FlagInfo& flag : def_.flags) addToParser(flag);
    // Only a command with a run operation gets a slot for positional arguments.
    if (acceptsArgs()) add_option("args", args_);
    // One subcommand per command: a later command word is an argument.
    require_subcommand(0, 1);
}

namespace {

// The parser's name list: "-v,--verbose", or "--config" without a short name.
std::string optionNames(const FlagInfo& flag) {
    return (flag.shortName.empty() ? "" : "-" + flag.shortName + ",") + "--" + flag.longName;
}

}  // namespace

void Command::addToParser(const FlagInfo& flag) {
    // Each occurrence takes exactly one value, and every value is kept in order, so "-f a -f b"
    // collects {"a", "b"}.
    if (flag.repeatable) {
        add_option(optionNames(flag), lists_[flag.longName], flag.help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->expected(1)
            ->allow_extra_args(false);
        return;
    }
    CLI::Option* option = flag.takesValue ? add_option(optionNames(flag), texts_[flag.longName], flag.help)
                                          : add_flag(optionNames(flag), bools_[flag.longName], flag.help);
    // Given twice, a plain flag keeps its last value: "--output a --output b" reads as "b".
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void Command::addFlag(const FlagInfo& flag) {
    def_.flags.push_back(flag);
    addToParser(def_.flags.back());
}

// The pointer points into the flag list, so a later addFlag may invalidate it.
const FlagInfo* Command::flag(std::string_view longName) const {
    for (const FlagInfo& f : def_.flags) {
        if (f.longName == longName) return &f;
    }
    return nullptr;
}

bool Command::textFlagGiven(std::string_view longName) const {
    // Asked through the parser, so a flag given as "" still counts.
    const CLI::Option* opt = get_option_no_throw("--" + std::string(longName));
    return opt != nullptr && opt->count() > 0;
}

bool Command::boolFlag(std::string_view longName) const {
    auto it = bools_.find(longName);
    return it != bools_.end() && it->second;
}

std::string Command::textFlag(std::string_view longName) const {
    if (auto list = lists_.find(longName); list != lists_.end()) {
        // A repeatable flag read as a single value gives the last one given.
        return list->second.empty() ? std::string() : list->second.back();
    }
    auto it = texts_.find(longName);
    return it == texts_.end() ? std::string() : it->second;
}

std::vector<std::string> Command::textFlags(std::string_view longName) const {
    if (auto list = lists_.find(longName); list != lists_.end()) return list->second;
    // A plain text flag yields one value when given, even "", and none otherwise.
    if (textFlagGiven(longName)) return {textFlag(longName)};
    return {};
}

std::vector<const Command*> Command::children() const {
    std::vector<const Command*> out;
    // The filter accepts everything, so every subcommand is returned; those that are not Commands
    // are skipped.
    for (const CLI::App* app : get_subcommands([](const CLI::App*) { return true; })) {
        if (auto* cmd = dynamic_cast<const Command*>(app)) out.push_back(cmd);
    }
    return out;
}

std::vector<Command*> Command::children() {
    std::vector<Command*> out;
    // Reuses the const walk; the casts only drop the constness that this non-const object does not
    // have.
    for (const Command* child : std::as_const(*this).children()) out.push_back(const_cast<Command*>(child));
    return out;
}

std::vector<const Command*> Command::visibleChildren() const {
    std::vector<const Command*> out;
    for (const Command* child : children()) {
        if (!child->hidden()) out.push_back(child);
    }
    return out;
}

const Command* Command::selected() const {
    // parsed() rather than the parser's list of selected commands: a command
    // word after "--" is parsed without being listed there.
    for (const Command* child : children()) {
        if (child->parsed()) return child;
    }
    return nullptr;
}

std::string Command::path() const {
    std::string out = get_name();
    // Each parent's name is prepended, so "list" under "fwd" under "mlf" gives "mlf fwd list".
    for (const CLI::App* app = get_parent(); app != nullptr; app = app->get_parent()) {
        out = app->get_name() + " " + out;
    }
    return out;
}

}  // namespace mlf::commands
