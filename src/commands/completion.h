// Shell-completion scripts for bash, zsh, fish and powershell, generated
// from the command tree: they complete command names and each command's
// flags (and the shell names after `completion`).
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"

namespace mlf::commands {

// The completion script for `shell` ("bash", "zsh", "fish", "powershell")
// over the tree of `root`.
Result<std::string> completionScript(std::string_view shell, const Command& root);

// `completion` with one subcommand per shell.
CommandPtr completionCmd();

}  // namespace mlf::commands
