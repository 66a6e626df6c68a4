// What the configuration leaves out, filled in one step right after decoding:
// the loader fills the defaults and then checks the rules, which only check;
// the generator and the fuzz oracle read the same defaults from here.
#pragma once

#include <cstdint>
#include <string>

#include "config/models.h"

namespace mlf {

// Where a file or journal input starts reading: as written, else "end".
std::string readFromOf(const ForwarderInput& input);

// How long a multi-line event waits for its next line: as written, else
// DefaultMultilineTimeoutMs.
inline constexpr int64_t DefaultMultilineTimeoutMs = 1000;
int64_t timeoutMsOf(const MultilineInput& multiline);

// What a forwarder's full buffer does: as written, else the input's default
// (defaultWhenFull()).
WhenFull whenFullOf(const Forwarder& f);

// A forwarder's defaults: the output type (http), what its full buffer does
// (by the kind of input: defaultWhenFull()) and, for a file or journal input,
// where reading starts (at the end) and how long a multi-line event waits.
// Values written stay as they are.
void fillDefaults(Forwarder& f);

// The forwarder with its defaults filled in.
Forwarder withDefaults(Forwarder f);

// The main settings' defaults (the disk buffer size, log level "info", log
// format "text", 10 requests in flight), the log settings lower-cased, and
// every forwarder's defaults.
void fillDefaults(Config& cfg);

}  // namespace mlf
