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

// The hidden command that prints the forwarder names, one per line, which
// the scripts run to complete the value of --forwarder.
inline constexpr const char* ForwarderNamesCommand = "__forwarder-names";

// `completion` with one subcommand per shell.
CommandPtr completionCmd();

}  // namespace mlf::commands
