#include "commands/handlers.h"

namespace mlf::commands {

Status showStatus(bool) {
    return fail(Error("the status command is not available in this build yet"));
}

}  // namespace mlf::commands
