#include "commands/handlers.h"

namespace mlf::commands {

Status runCheckConnectivity(const std::string&) {
    return fail(Error("the check-connectivity command is not available in this build yet"));
}

}  // namespace mlf::commands
