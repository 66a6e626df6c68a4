#include "commands/command.h"

namespace mlf::commands {
Command::Command(std::string name, std::string shortHelp, std::string longHelp, RunFn run,
                 bool acceptsArgs)
    : CLI::App(std::move(shortHelp), std::move(name)),
      longHelp_(std::move(longHelp)),
      run_(std::move(run)),
      acceptsArgs_(acceptsArgs) {
    // Help is an ordinary flag here: the tree decides what to print, and the
    // parser never prints anything itself.
    set_help_flag();
    if (acceptsArgs) add_option("args", args_);
    // One subcommand per command: a later command word is an argument.
    require_subcommand(0, 1);
}

namespace {

// The parser's name list: "-v,--verbose", or "--config" without a short name.
std::string optionNames(const std::string& shortName, const std::string& longName) {
    return (shortName.empty() ? "" : "-" + shortName + ",") + "--" + longName;
}

}  // namespace

void Command::addBoolFlag(const std::string& shortName, const std::string& longName,
                          const std::string& help) {
    bool& value = bools_[longName];
    add_flag(optionNames(shortName, longName), value, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    flags_.push_back({shortName, longName, false, "", help, ValueKind::Text});
}

void Command::addTextFlag(const std::string& shortName, const std::string& longName,
                          const std::string& valueName, const std::string& help, ValueKind kind) {
    std::string& value = texts_[longName];
    add_option(optionNames(shortName, longName), value, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    flags_.push_back({shortName, longName, true, valueName, help, kind});
}

bool Command::textFlagGiven(std::string_view longName) const {
    const CLI::Option* opt = get_option_no_throw("--" + std::string(longName));
    return opt != nullptr && opt->count() > 0;
}

bool Command::boolFlag(std::string_view longName) const {
    auto it = bools_.find(longName);
    return it != bools_.end() && it->second;
}

std::string Command::textFlag(std::string_view longName) const {
    auto it = texts_.find(longName);
    return it == texts_.end() ? std::string() : it->second;
}

std::vector<const Command*> Command::children() const {
    std::vector<const Command*> out;
    for (const CLI::App* app : get_subcommands([](const CLI::App*) { return true; })) {
        if (auto* cmd = dynamic_cast<const Command*>(app)) out.push_back(cmd);
    }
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
    for (const CLI::App* app = get_parent(); app != nullptr; app = app->get_parent()) {
        out = app->get_name() + " " + out;
    }
    return out;
}

}  // namespace mlf::commands
