// Help texts of the command tree and the `help [command]` command.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace mlf::commands {

// The help of a command: its long help (or short help), usage lines, its
// subcommands with their short helps, and its flags with their help texts.
std::string helpText(const Command& cmd);

// The command named by `names` below `root` (e.g. {"completion", "bash"}), or
// an error naming the first word that is no command.
Result<const Command*> findCommand(const Command& root, const std::vector<std::string>& names);

// `help [command]`: prints the help of the root or of the named command.
CommandPtr helpCmd();

}  // namespace mlf::commands
