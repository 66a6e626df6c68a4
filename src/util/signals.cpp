/*
 * Turns a signal number into the lower-case text the program prints, looked up by its position in
 * a fixed table, with a generic "signal N" for numbers the table does not cover.
 */
#include "util/signals.h"

#include <iterator>

#include <fmt/format.h>

namespace mlf {

std::string signalName(int number) {
    static const char* const names[] = {
        nullptr,
        "hangup",
        "interrupt",
        "quit",
        "illegal instruction",
        "trace/breakpoint trap",
        "aborted",
        "bus error",
        "floating point exception",
        "killed",
        "user defined signal 1",
        "segmentation fault",
        "user defined signal 2",
        "broken pipe",
        "alarm clock",
        "terminated",
        "stack fault",
        "child exited",
        "continued",
        "stopped (signal)",
        "stopped",
        "stopped (tty input)",
        "stopped (tty output)",
        "urgent I/O condition",
        "CPU time limit exceeded",
        "file size limit exceeded",
        "virtual timer expired",
        "profiling timer expired",
        "window changed",
        "I/O possible",
        "power failure",
        "bad system call",
    };
    // Index 0 holds nullptr and is excluded by number > 0, as are negative numbers. 15 gives
    // "terminated", while 0, -1 and 64 give "signal 0", "signal -1" and "signal 64".
    if (number > 0 && number < static_cast<int>(std::size(names))) return names[number];
    return fmt::format("signal {}", number);
}

}  // namespace mlf
