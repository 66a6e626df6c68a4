#pragma once

#include <string>

namespace mlf {

// The program's version text: "dev" until the entry point sets the build's.
extern std::string AgentVersion;

}  // namespace mlf
