// What the configuration leaves out, filled in one step right after decoding:
// the loader fills the defaults and then checks the rules, which only check;
// the generator and the fuzz oracle read the same defaults from here.
#pragma once

#include <string>

#include "config/models.h"

namespace mlf {

// Where a file input starts reading: as written, else "end".
std::string readFromOf(const ForwarderInput& input);

// What a forwarder's full buffer does: as written, else the input's default
// (defaultWhenFull()).
WhenFull whenFullOf(const Forwarder& f);

// A forwarder's defaults: the output type (http), what its full buffer does
// (by the kind of input: defaultWhenFull()) and, for a file input, where
// reading starts (at the end). Values written stay as they are.
void fillDefaults(Forwarder& f);

// The forwarder with its defaults filled in.
Forwarder withDefaults(Forwarder f);

// The main settings' defaults (the disk buffer size, log level "info", log
// format "text", 10 requests in flight), the log settings lower-cased, and
// every forwarder's defaults.
void fillDefaults(Config& cfg);

}  // namespace mlf
