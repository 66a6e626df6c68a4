#include "version.h"

namespace mlf {

std::string AgentVersion = "dev";

}  // namespace mlf
