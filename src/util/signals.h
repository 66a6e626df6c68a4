// Names of operating-system signals as the program prints them.
#pragma once

#include <string>

namespace mlf {

// The conventional lower-case name of a signal ("interrupt", "terminated",
// "killed", "hangup", ...), or "signal N" for one without a name.
std::string signalName(int number);

}  // namespace mlf
