// The command tree: the root and its commands, and the one place where the
// command line is parsed and the selected command is run.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "util/error.h"

namespace mlf::commands {

// Declared only: what includes this header needs no command-line parser
// (commands/command.h has the whole class).
class Command;

// The root "morvane-log-forwarder" with `version` as its version text and
// the commands start, status, check-connectivity, validate, render,
// completion and help, added in that order, and a hidden one that lists the
// forwarder names for the completion scripts.
std::shared_ptr<Command> newRootCmd(const std::string& version);

// Whether `cmd` is the daemon, `start` of the root: it keeps the signal
// handling the daemon needs, every other command gets the defaults back.
bool isDaemonCommand(const Command& cmd);

// Called with the selected command right before its run operation, or with
// the command whose help or version is about to be printed.
using BeforeRun = std::function<void(const Command& cmd)>;

// The failure of a run whose standard output could not be written whole:
// "the output is incomplete: write to standard output: <reason>"; `err` is
// the errno, or 0 when none is known.
Error outputFailed(int err);

// Parses `args` (without the program name) over the tree, prints help or the
// version to `out`, or runs the selected command. Parser failures (unknown
// command or flag, missing or malformed value) come back as errors; nothing
// is printed for them. `out` is flushed at the end: a command that succeeded
// but whose output could not be written fails with outputFailed().
Status execute(Command& root, const std::vector<std::string>& args, std::ostream& out, const BeforeRun& beforeRun = {});

}  // namespace mlf::commands
